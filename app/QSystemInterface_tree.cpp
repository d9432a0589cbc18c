/* Building the system tree at connection and after a live board change. */
#include "QSystemInterface.h"

#include "KORUHVChannelAlarm.h"

#include "KORUHVGuiPulse.h"

#include "KORUHVConfig.h"
#include "KORUHVDeviceCall.h"
#include "KORUHVMirrorNode.h"
#include "KORUHVNode.h"
#include "KORUHVNodeProperty.h"
#include "KORUHVUtils.h"
#include "KORUHVWrapper.h"
#include "QSubWindow.h"
#include "ShellGlobals.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProgressDialog>

#include <atomic>
#include <cstring>

namespace {

/* How far the build went, taken by the progress dialog on the GUI thread
 * while the build runs on the library call's own thread. */
void progressTo(std::atomic<int> *progress, int value)
{
    if (progress)
        progress->store(value);
}

QString unitText(unsigned wrapperType, const QString &exp, const QString &unit)
{
    return wrapperType == WRAPPER_TYPE_BINARY ? QStringLiteral("0x") : exp + unit;
}

/* A board parameter's properties, attached, and its unit text and decimals
 * taken from them: the same at connection and for a board inserted later,
 * so that a board pulled and put back shows its values as before. */
void takeBoardParameterProperties(KORUHVNode *param, int handle, unsigned short slot)
{
    QString unit, exp;
    for (KORUHVNodeProperty *p : KORUHVConfig::KORUHVConfigCreateBoardParameterProperties(
             handle, param->getNodeName(), param->getParWrapperType(), slot)) {
        const QString name = p->getPropName();
        const QVariant v = p->getPropVal().KORUHVGetValue();
        if (name.compare(QLatin1String("Unit"), Qt::CaseInsensitive) == 0)
            unit = KORUHVUtils::KORUHVConvertPropertyUnitShortForm(static_cast<unsigned short>(v.toUInt()));
        else if (name.compare(QLatin1String("Exp"), Qt::CaseInsensitive) == 0)
            exp = KORUHVUtils::KORUHVConvertPropertyExpShortForm(static_cast<short>(v.toInt()));
        else if (name.compare(QLatin1String("Decimal"), Qt::CaseInsensitive) == 0)
            param->setNodeDecimals(v.toInt());
        param->addProperty(p);
    }
    param->setExpUnitShortForm(unitText(param->getParWrapperType(), exp, unit));
}

/* The value equals integer 0 (any numeric type holding 0). */
bool isIntegerZero(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::UChar:
        return v.toDouble() == 0.0;
    default:
        return false;
    }
}

} // namespace

int QSystemInterface::systemInterfaceCreateSystemTree(QProgressDialog *progress, QString user,
                                                      QString password)
{
    if (initParam.isEmpty())
        return -1;
    /* The wrapper takes at most 79 characters; a longer address is refused,
     * never cut to one that might name another device. */
    const QByteArray address8 = initParam.toLatin1();
    if (address8.size() > 79)
        return -1;
    /* The open and each board and channel cost requests to the device: they
     * run off the GUI thread, which goes on meanwhile, its progress dialog
     * (the open widget: its Cancel, like Exit, ends the wait) following the
     * build. Nothing of the build shows before it ends. */
    std::atomic<int> reached{5};
    const auto tick = [&] {
        /* The dialog closes itself at its maximum; the build stays below. */
        if (progress && reached.load() > progress->value())
            progress->setValue(qMin(reached.load(), 99));
    };
    /* The open (a register board's reads it all) is given up at Exit or
     * Cancel: it holds its own copies, and closes what it opened if it
     * ends after that. */
    struct Open {
        int type = 0, link = 0;
        char address[80] = {};
        QByteArray user, password;
        int rc = -1, handle = -1, failure = KORUHV_INIT_NO_CAUSE;
    };
    auto open = std::make_shared<Open>();
    open->type = systemType;
    open->link = linkType;
    std::memcpy(open->address, address8.constData(), static_cast<size_t>(address8.size()));
    open->user = user.toLatin1();
    open->password = password.toLatin1();
    const bool opened = KORUHVDeviceCall::runOrGiveUp(
        [open] {
            open->rc = KORUHV_InitSystem(open->type, open->link, open->address, open->user.constData(),
                                         open->password.constData(), &open->handle);
            if (open->rc != 0)
                open->failure = KORUHV_GetInitFailure();
        },
        [open] {
            if (open->rc == 0)
                KORUHV_DeinitSystem(open->handle);
        },
        tick, progress);
    if (!opened) {
        systemHandle = -1;
        return -3;
    }
    if (open->rc != 0) {
        systemHandle = -1;
        initFailure = open->failure;
        return open->rc;
    }
    systemHandle = open->handle;
    if (isStopRequested())
        return -3;
    /* The build makes its tree apart: while it runs, the GUI thread's walks
     * over the systems see this one as not yet built, and what the build
     * made becomes the interface's once it ended. */
    Built built;
    built.type = systemType;
    built.handle = systemHandle;
    int rc = -1;
    KORUHVDeviceCall::run([&] { rc = buildSystemTree(&reached, user, password, &built); }, tick, progress);
    systemNode = built.root;
    systemType = built.type;
    systemHandle = built.handle;
    if (systemNode && systemHandle >= 0)
        systemNode->setSysHandle(systemHandle);
    return rc;
}

int QSystemInterface::buildSystemTree(std::atomic<int> *progress, const QString &user,
                                      const QString &password, Built *built)
{
    progressTo(progress, 10);

    /* Only what the build owns is written here: its tree, type and handle. */
    const int systemHandle = built->handle;
    int &systemType = built->type;
    KORUHVNode *&systemNode = built->root;
    systemNode = new KORUHVNode;
    systemNode->KORUHVPrepareNode(systemName, NODE_SYSTEM, systemType, linkType, initParam, user, password);
    systemNode->setAccessRights(ACCESS_OTHER);
    systemNode->setConnectionStatus(CONN_OK);
    /* Its handle, which names it among the shown systems, is given on the
     * GUI thread once the build ended. */

    for (KORUHVNode *prop : KORUHVConfig::KORUHVConfigCreateSystemProps(systemHandle, systemType)) {
        /* Named after its system as boards and channels are: what is said
         * of a write to it names the system. */
        prop->setSysName(systemType == KORUHV_SYSTYPE_W38XX ? user : systemName);
        if (prop->getNodeName() == QLatin1String("IPAddr"))
            prop->setNodeValue(
                KORUHVNodeValue(QVariant(initParam), QUALITY_GOOD, QDateTime::currentDateTime()));
        systemNode->addParameter(prop);
        if (isStopRequested())
            return -3;
    }

    const QVector<KORUHVNode *> slotNodes = KORUHVConfig::KORUHVConfigCreateBoards(systemHandle);
    systemNode->setSlotCount(static_cast<unsigned short>(slotNodes.size()));
    if (systemType == KORUHV_SYSTYPE_HX4400) {
        const int n = slotNodes.size();
        if (n == 4 || n == 6) {
            systemType = 3;
        } else if (n != 10 && n != 16) {
            qDeleteAll(slotNodes);
            KORUHV_DeinitSystem(systemHandle); /* on the build's own thread */
            built->handle = -1;
            return -1;
        }
    }

    int value = 15;
    progressTo(progress, value);
    for (KORUHVNode *slotNode : slotNodes)
        systemNode->addChildNode(slotNode);
    const bool w38 = systemType == KORUHV_SYSTYPE_W38XX;
    const QString nodeSysName = w38 ? user : systemName;
    for (KORUHVNode *board : slotNodes) {
        value += 5;
        progressTo(progress, qMin(value, 94));
        board->setSysName(nodeSysName);
        if (w38)
            board->setInitParam(initParam);
        if (board->getNodeType() == NODE_GROUP)
            continue;
        if (isStopRequested())
            return -3;
        const unsigned short slot = board->getBdSlotNr();
        for (KORUHVNodeProperty *p : KORUHVConfig::KORUHVConfigCreateBoardInfo(board))
            board->addProperty(p);

        for (KORUHVNode *param :
             KORUHVConfig::KORUHVConfigCreateBoardParams(systemHandle, slot, systemType)) {
            param->setBdName(board->getNodeName());
            param->setSysName(nodeSysName);
            if (w38)
                param->setInitParam(initParam);
            takeBoardParameterProperties(param, systemHandle, slot);
            board->addParameter(param);
            KORUHVGuiPulse::beat();
        }

        buildBoardChannels(board, slot, true, systemType);
        if (isStopRequested())
            return -3;
    }

    for (KORUHVNode *p : KORUHVConfig::KORUHVConfigCreateSystemFurtherParams(
             systemNode->getConnectionStatus(), systemNode->getSlotCount())) {
        p->setSysHandle(systemHandle);
        systemNode->addParameter(p);
    }
    progressTo(progress, 95);
    return 0;
}

void QSystemInterface::buildBoardChannels(KORUHVNode *board, unsigned short slot, bool atConnection,
                                          int systemType)
{
    const bool w38 = systemType == KORUHV_SYSTYPE_W38XX;
    const QString nodeSysName = atConnection && w38 ? board->getSysName() : systemName;
    QVector<KORUHVNodeValue> names;
    const QVector<KORUHVNode *> channels = KORUHVConfig::KORUHVConfigCreateChannels(
        systemHandle, slot, board->getBdChCount(), KORUHVUtils::KORUHVReadsChannelLists(systemType), &names);
    QVector<unsigned short> numbers;
    for (KORUHVNode *ch : channels)
        numbers.append(ch->getChIdx());
    const QVector<QVector<KORUHVNode *>> params =
        KORUHVConfig::KORUHVConfigCreateBoardChannelParams(systemHandle, systemType, slot, numbers, names);
    for (int i = 0; i < channels.size(); ++i) {
        KORUHVNode *ch = channels[i];
        ch->setSysName(nodeSysName);
        if (atConnection && w38)
            ch->setInitParam(initParam);
        ch->setBdName(board->getNodeName());
        board->addChildNode(ch);
        buildChannelParameters(ch, board, slot, params[i], atConnection, systemType);
        if (atConnection)
            KORUHVGuiPulse::beat();
    }
}

void QSystemInterface::buildChannelParameters(KORUHVNode *ch, KORUHVNode *board, unsigned short slot,
                                              const QVector<KORUHVNode *> &params, bool atConnection,
                                              int systemType)
{
    const bool w38 = systemType == KORUHV_SYSTYPE_W38XX;
    for (KORUHVNode *param : params) {
        param->setBdName(board->getNodeName());
        param->setChName(ch->getNodeName());
        param->setChIdx(ch->getChIdx());
        if (atConnection) {
            param->setSysName(w38 ? board->getSysName() : systemName);
            if (w38)
                param->setInitParam(initParam);
        }
        ch->addParameter(param);
        if (param->getParWrapperType() == WRAPPER_TYPE_CHSTATUS &&
            !KORUHVUtils::KORUHVCheckChStatusValue(param->getSystemType(),
                                                   param->getNodeValue().KORUHVGetValue().toInt()))
            alarmStatusNodes.append(param);

        QString tip, unit, exp;
        int plain = 0, nonZero = 0;
        for (KORUHVNodeProperty *p : KORUHVConfig::KORUHVConfigCreateChannelParameterProperties(
                 systemHandle, param->getNodeName(), param->getParWrapperType(), slot, ch->getChIdx())) {
            const QString name = p->getPropName();
            const QVariant v = p->getPropVal().KORUHVGetValue();
            const auto is = [&](const char *n) {
                return atConnection ? name == QLatin1String(n)
                                    : name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0;
            };
            if (is("Unit")) {
                unit =
                    KORUHVUtils::KORUHVConvertPropertyUnitShortForm(static_cast<unsigned short>(v.toUInt()));
            } else if (is("Exp")) {
                exp = KORUHVUtils::KORUHVConvertPropertyExpShortForm(static_cast<short>(v.toInt()));
            } else if (is("Decimal")) {
                param->setNodeDecimals(v.toInt());
            } else if (atConnection && name == QLatin1String("Enum")) {
                const QStringList list = v.toStringList();
                tip += QStringLiteral("Minval : %1\n").arg(list.isEmpty() ? QString() : list.first());
                tip += QStringLiteral("Maxval : %1\n").arg(list.isEmpty() ? QString() : list.last());
            } else if (param->getParWrapperType() == WRAPPER_TYPE_BINARY) {
                tip += name + QStringLiteral(" : ") +
                       KORUHVUtils::KORUHVConvertFromBinaryToHexString(v.toInt()) + QStringLiteral("\n");
            } else if (atConnection && param->getParWrapperType() == WRAPPER_TYPE_ENUM) {
                /* no line */
            } else {
                tip += name + QStringLiteral(" : ") + v.toString() + QStringLiteral("\n");
                ++plain;
                if (!isIntegerZero(v))
                    ++nonZero;
            }
            param->addProperty(p);
        }
        param->setExpUnitShortForm(unitText(param->getParWrapperType(), exp, unit));
        if (atConnection && plain > 0 && nonZero == 0)
            tip.clear();
        if (tip.size() > 1)
            tip.chop(1);
        param->setToolTip(tip);
        if (atConnection && param->getMirrorNode())
            param->getMirrorNode()->setToolTip(tip);
    }
    /* A channel in alarm from the start shows so in every table. */
    for (KORUHVNode *param : ch->getParameters())
        if (param && param->getParWrapperType() == WRAPPER_TYPE_CHSTATUS &&
            !KORUHVUtils::KORUHVCheckChStatusValue(param->getSystemType(),
                                                   param->getNodeValue().KORUHVGetValue().toInt()))
            KORUHVSetChannelAlarm(param, ch->getParameters(), true);
}

QVector<int> QSystemInterface::updateTreeAndBoardInformationsAfterLiveInsertion(QWidget *stackedWidget)
{
    QVector<int> added;
    if (!systemNode)
        return added;
    QWidget *parent = subWindow ? static_cast<QWidget *>(subWindow) : static_cast<QWidget *>(this);
    QProgressDialog progress(QStringLiteral("Crate map has changed, please wait.."), QString(), 0, 100,
                             parent);
    progress.setStyleSheet(QStringLiteral("background: white"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setValue(0);
    progress.show();
    QCoreApplication::processEvents();

    alarmStatusNodes.clear();
    const QVector<KORUHVNode *> boards = KORUHVConfig::KORUHVConfigChangeBoardsLive(systemHandle, systemNode);
    progress.setValue(10);
    const int n = boards.size();
    int value = 10;
    for (KORUHVNode *board : boards) {
        if (board->getNodeType() != NODE_BOARD)
            continue;
        board->setSystemType(systemNode->getSystemType());
        const unsigned short slot = board->getBdSlotNr();
        added.append(slot);
        for (KORUHVNodeProperty *p : KORUHVConfig::KORUHVConfigCreateBoardInfo(board))
            board->addProperty(p);
        for (KORUHVNode *param :
             KORUHVConfig::KORUHVConfigCreateBoardParams(systemHandle, slot, systemType)) {
            param->setBdName(board->getNodeName());
            takeBoardParameterProperties(param, systemHandle, slot);
            board->addParameter(param);
        }
        buildBoardChannels(board, slot, false, systemType);
        restoreLogChoice(board);
        if (n > 0) {
            value += 80 / n;
            progress.setValue(qMin(value, 94));
        }
    }
    updateBoardInformations(stackedWidget);
    progress.setValue(95);
    updateSubWindowLive();
    progress.setValue(100);
    return added;
}

void QSystemInterface::restoreLogChoice(KORUHVNode *board)
{
    const unsigned short slot = board->getBdSlotNr();
    for (int i = 0; i < keptLogChoices.size(); ++i) {
        if (keptLogChoices[i].slot != slot)
            continue;
        /* Another board in the slot starts unchosen, and the operator is
         * told that the pulled board's logging ended (without waiting). */
        const KeptLogChoice kept = keptLogChoices.takeAt(i);
        if (kept.serial != board->getBdSerNr()) {
            auto *box = new QMessageBox(
                QMessageBox::Information, QStringLiteral("LUMO2020"),
                QStringLiteral("Slot %1 of %2 holds another board (serial number %3, was %4).\n"
                               "The channels chosen for logging on the board that was there are no "
                               "longer logged; choose again with LOG.")
                    .arg(slot)
                    .arg(systemName)
                    .arg(board->getBdSerNr())
                    .arg(kept.serial),
                QMessageBox::Ok, this);
            box->setObjectName(QStringLiteral("logChoiceEndedBox"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            box->show();
            return;
        }
        const QVector<KORUHVNode *> channels = board->getChildren();
        for (const auto &[c, name] : kept.parameters)
            if (c < channels.size())
                for (KORUHVNode *p : channels[c]->getParameters())
                    if (p->getNodeName() == name)
                        p->setHasLogEnabled(true);
        return;
    }
}
