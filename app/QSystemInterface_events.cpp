/* The steps of one value event on the system interface (GUI thread): apply
 * the value to its node, queue its change-log line, show it in this
 * interface's views. The main window only chains the steps over the
 * interfaces that show the system. */
#include "QSystemInterface.h"

#include "KORUHVChannelAlarm.h"
#include "KORUHVConfig.h"
#include "KORUHVLogBuffer.h"
#include "KORUHVNode.h"
#include "KORUHVPanelUpdaters.h"
#include "KORUHVUtils.h"
#include "KORUHVWidgetItem.h"
#include "QBoardInformations.h"
#include "QSubWindow.h"
#include "ShellGlobals.h"

KORUHVNode *QSystemInterface::applyEventValue(int bdIndex, int chIndex, const QString &itmName,
                                              const IDValue_t &val, QVariant *previous)
{
    if (!systemNode)
        return nullptr;
    KORUHVNode *node = KORUHVConfig::KORUHVConfigGetNodeFromItemId(systemNode, itmName, bdIndex, chIndex);
    if (!node)
        return nullptr;
    const KORUHVNodeValue value = KORUHVUtils::KORUHVCreateValueFromNodeTypeAndEventType(node, val);
    if (previous)
        *previous = node->getNodeValue().KORUHVGetValue();
    node->setNodeValue(value);
    /* The monitor of the range the channel left gets no more records: its
     * last value is no longer the device's, so it looks unread (not a
     * made-up value, not a stale live one) until a record of it comes. */
    const QString left = KORUHVUtils::KORUHVMonitorOutsideRange(node->getSystemType(), node->getNodeName(),
                                                                node->getNodeValue().KORUHVGetValue());
    if (!left.isEmpty() && node->getNodeType() == NODE_CHANNEL_PARAM) {
        KORUHVNode *monitor = KORUHVConfig::KORUHVConfigGetNodeFromItemId(systemNode, left, bdIndex, chIndex);
        if (monitor && !monitor->valueIsUnread()) {
            KORUHVNodeValue stale = monitor->getNodeValue();
            stale.KORUHVSetQuality(QUALITY_READ_FAILED);
            monitor->setNodeValue(stale);
        }
    }
    if (isChannelStatus(node)) {
        /* The lookup above found the channel. */
        const KORUHVNode *channel = systemNode->getChildren()[bdIndex]->channelNumbered(chIndex);
        const bool ok = KORUHVUtils::KORUHVCheckChStatusValue(node->getSystemType(),
                                                              node->getNodeValue().KORUHVGetValue().toInt());
        KORUHVSetChannelAlarm(node, channel->getParameters(), !ok);
    }
    return node;
}

void QSystemInterface::queueChangeLogLine(KORUHVNode *node, const QVariant &previous, int bdIndex,
                                          int chIndex, const QString &itmName, bool isFirstEv, bool isLastEv)
{
    if (!node || !systemNode)
        return;
    /* A crate's lines are all kept and its writer wakes once per batch. */
    const bool crate =
        node->getSystemType() == KORUHV_SYSTYPE_HX4400 || node->getSystemType() == KORUHV_SYSTYPE_HX5500;
    /* A change is one from the value the device last sent, whoever made
     * it: the operator's own write has already put the new value in the
     * node, so the node's value before this event would hide it. */
    const QVariant now = node->getNodeValue().KORUHVGetValue();
    const QVariant heard = node->getLogHeardValue();
    node->setLogHeardValue(now);
    if (node->getHasLogEnabled() && isLogStarted) {
        /* A change is found by comparing values of one type. */
        QVariant before = heard.isValid() ? heard : previous;
        if (before.typeId() != now.typeId())
            before.convert(now.metaType());
        if (crate || before != now) {
            auto *event = new KORUHVLogEvent;
            event->board = systemNode->getSystemType() == KORUHV_SYSTYPE_W38XX ? w38xxBoardIndex : bdIndex;
            event->channel = chIndex;
            event->parameterName = itmName;
            event->value = now;
            KORUHVQueueLogEvent(this, event, isFirstEv, systemNode->getSystemType(),
                                systemNode->getNodeName());
        }
    }
    if (!crate || isLastEv)
        KORUHVWakeLogWriter(this);
}

bool QSystemInterface::isChannelStatus(const KORUHVNode *node)
{
    return node && node->getParWrapperType() == WRAPPER_TYPE_CHSTATUS &&
           node->getNodeType() == NODE_CHANNEL_PARAM;
}

bool QSystemInterface::showChannelStatus(KORUHVNode *status, bool ok)
{
    if (!subWindow)
        return false;
    subWindow->setRowColorForStatusAlarm(ok, status);
    return true;
}

void QSystemInterface::updateValueForNodeInWidget(KORUHVNode *node)
{
    if (!node)
        return;
    if (node->getNodeType() == NODE_SYSTEM_PROPERTY) {
        KORUHVUpdateSystemPanel(systemPanel, node);
        return;
    }
    if (node->getNodeType() == NODE_BOARD_PARAM && boardPanel && boardPanel->getInternalWidget()) {
        const QString objectName = QStringLiteral("%0:%1:%2")
                                       .arg(node->getSysHandle())
                                       .arg(node->getBdSlotNr())
                                       .arg(node->getNodeName());
        auto *item = boardPanel->getInternalWidget()->findChild<KORUHVWidgetItem *>(objectName);
        if (!item)
            return;
        const bool isSwitch =
            item->getValueFieldWidget() && item->getValueFieldWidget()->inherits("KORUHVSwitch");
        /* A focused field follows too, unless the operator typed in it. */
        if (!item->hasFocus() || isSwitch)
            item->setDataInValueField(node->getNodeValue().KORUHVGetValue());
        else
            item->followNodeValue();
    }
}

namespace {

void collectNodes(KORUHVNode *node, QSet<KORUHVNode *> *out)
{
    if (!node)
        return;
    out->insert(node);
    for (KORUHVNode *p : node->getParameters())
        collectNodes(p, out);
    for (KORUHVNode *c : node->getChildren())
        collectNodes(c, out);
}

} // namespace

bool QSystemInterface::tracksValueSilence() const
{
    return getSysType() == KORUHV_SYSTYPE_W38XX || getSysType() == KORUHV_SYSTYPE_BQ71XX;
}

bool QSystemInterface::noteValueHeard(KORUHVNode *node)
{
    if (!node || !tracksValueSilence())
        return false;
    if (!valueClock.isValid()) {
        /* The first value of the stream: from now on every parameter that
         * is read (not a command) owes one within the bound, also one whose
         * register fails from the start. */
        valueClock.start();
        QSet<KORUHVNode *> inTree;
        collectNodes(systemNode, &inTree);
        for (KORUHVNode *n : inTree)
            if ((n->getNodeType() == NODE_CHANNEL_PARAM || n->getNodeType() == NODE_BOARD_PARAM) &&
                n->getAccessRights() != ACCESS_WRITE_ONLY && n->getSysHandle() == systemHandle)
                valueHeardMs.insert(n, 0);
    }
    valueHeardMs.insert(node, valueClock.elapsed());
    return silentNodes.remove(node);
}

QVector<KORUHVNode *> QSystemInterface::silenceValuesForUnansweredWrites(int unansweredNow)
{
    QVector<KORUHVNode *> now;
    const bool more = unansweredNow > unansweredWritesSeen;
    unansweredWritesSeen = unansweredNow;
    if (!more || !tracksValueSilence() || valueHeardMs.isEmpty())
        return now;
    QSet<KORUHVNode *> inTree;
    collectNodes(systemNode, &inTree);
    for (auto it = valueHeardMs.cbegin(); it != valueHeardMs.cend(); ++it)
        if (inTree.contains(it.key()) && !silentNodes.contains(it.key())) {
            silentNodes.insert(it.key());
            now.append(it.key());
        }
    return now;
}

QVector<KORUHVNode *> QSystemInterface::silentValues()
{
    QVector<KORUHVNode *> now;
    if (valueHeardMs.isEmpty() || !valueClock.isValid())
        return now;
    /* Only nodes still in the tree (a board may have gone meanwhile). */
    QSet<KORUHVNode *> inTree;
    collectNodes(systemNode, &inTree);
    const qint64 at = valueClock.elapsed();
    for (auto it = valueHeardMs.begin(); it != valueHeardMs.end();) {
        if (!inTree.contains(it.key())) {
            silentNodes.remove(it.key());
            it = valueHeardMs.erase(it);
            continue;
        }
        if (at - it.value() > valueSilenceMs() && !silentNodes.contains(it.key())) {
            silentNodes.insert(it.key());
            now.append(it.key());
        }
        ++it;
    }
    return now;
}
