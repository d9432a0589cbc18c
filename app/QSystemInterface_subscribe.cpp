/* Subscribing and unsubscribing a system's parameters, one wrapper call per
 * level (system, each board, and each channel, or all channels of a board
 * in one list where the library sends a list in one request). */
#include "QSystemInterface.h"

#include "KORUHVDeviceCall.h"
#include "KORUHVGuiPulse.h"

#include "AppGlobals.h"
#include "KORUHVNode.h"
#include "KORUHVUtils.h"
#include "KORUHVWrapper.h"
#include "ShellGlobals.h"

#include <QStringList>

#include <vector>

namespace {

bool excludedAtSystemLevel(const QString &name)
{
    return name == QLatin1String("ConnStat") || name == QLatin1String("NrOfSlot") ||
           name == QLatin1String("DummyReg") || name == QLatin1String("CMDExecMode");
}

QStringList namesOf(const QVector<KORUHVNode *> &params, bool systemLevel)
{
    QStringList names;
    for (KORUHVNode *p : params) {
        if (p->getAccessRights() == ACCESS_WRITE_ONLY)
            continue;
        if (systemLevel && excludedAtSystemLevel(p->getNodeName()))
            continue;
        names.append(p->getNodeName());
    }
    return names;
}

/* Records the refused names of one call, each of its channel (channels
 * empty: all of `channel`); false when the call failed as a whole. */
bool record(int rc, const QStringList &names, const std::vector<char> &codes, int slot, int channel,
            QVector<failSubscribeStruct> *list, const QVector<int> &channels = {})
{
    if (rc > 1)
        return false;
    for (int i = 0; i < names.size(); ++i)
        if (rc == 1 || codes[static_cast<size_t>(i)] != 0)
            list->append({slot, channels.isEmpty() ? channel : channels[i], names[i]});
    return true;
}

/* Items of one list request at most: a board's channels go in as many
 * lists as they need, each channel whole in one. */
constexpr int kItemsPerList = 512;

/* The part of an item name before the board: the library takes only the
 * board, channel and parameter after it. */
constexpr char kItemSystem[] = "LUMO2020";

/* The channels of one board, their parameters as items of one list per
 * call; false when a call failed as a whole. */
bool subscribeChannelLists(bool subscribe, int handle, short port, unsigned short slot,
                           const QVector<KORUHVNode *> &channels, QVector<failSubscribeStruct> *list)
{
    QStringList items, names;
    QVector<int> numbers;
    const auto send = [&] {
        if (items.isEmpty())
            return true;
        const QByteArray joined = items.join(QLatin1Char(':')).toLatin1();
        const auto count = static_cast<unsigned short>(items.size());
        std::vector<char> codes(static_cast<size_t>(count), 0);
        const int rc = subscribe ? KORUHV_Subscribe(handle, port, count, joined.constData(), codes.data())
                                 : KORUHV_UnSubscribe(handle, port, count, joined.constData(), codes.data());
        if (!record(rc, names, codes, int(slot), -1, list, numbers))
            return false;
        items.clear();
        names.clear();
        numbers.clear();
        return true;
    };
    for (int c = 0; c < channels.size(); ++c) {
        const QStringList chNames = namesOf(channels[c]->getParameters(), false);
        if (chNames.isEmpty())
            continue;
        if (items.size() + chNames.size() > kItemsPerList && !send())
            return false;
        /* By the channel's number, as in a channel's own call. */
        const int number = channels[c]->getNodeType() == NODE_CHANNEL ? int(channels[c]->getChIdx()) : c;
        for (const QString &name : chNames) {
            items.append(
                QString::asprintf("%s.Board%02u.CHAN%03u.", kItemSystem, unsigned(slot), unsigned(number)) +
                name);
            names.append(name);
            numbers.append(number);
        }
        KORUHVGuiPulse::beat(); /* while the connection's progress dialog is up */
    }
    return send();
}

} // namespace

int QSystemInterface::subscribeForParameters(bool subscribe, QVector<QVector<failSubscribeStruct>> *failures,
                                             QVector<KORUHVNode *> boards)
{
    /* Each call waits on the device: off the GUI thread. */
    int rc = 1;
    KORUHVDeviceCall::run([&] { rc = subscribeForParametersNow(subscribe, failures, boards); });
    return rc;
}

int QSystemInterface::subscribeForParametersNow(bool subscribe,
                                                QVector<QVector<failSubscribeStruct>> *failures,
                                                const QVector<KORUHVNode *> &boards)
{
    QVector<QVector<failSubscribeStruct>> scratch;
    if (!failures)
        failures = &scratch;
    failures->clear();
    if (!systemNode)
        return 1;
    QVector<failSubscribeStruct> sysList, bdList, chList;
    const short port = static_cast<short>(tcpPort.load());
    const int h = systemHandle;
    /* Before the first call: the device may connect before it returns. */
    if (subscribe)
        subscribed.store(true);

    if (boards.isEmpty()) {
        const QStringList names = namesOf(systemNode->getParameters(), true);
        if (!names.isEmpty()) {
            const QByteArray joined = names.join(QLatin1Char(':')).toLatin1();
            std::vector<char> codes(static_cast<size_t>(names.size()), 0);
            const int rc =
                subscribe
                    ? KORUHV_SubscribeSystemParams(h, port, joined.constData(), names.size(), codes.data())
                    : KORUHV_UnSubscribeSystemParams(h, port, joined.constData(), names.size(), codes.data());
            if (!record(rc, names, codes, -1, -1, &sysList))
                return 1;
        }
        if (isStopRequested())
            return -1;
    }

    const QVector<KORUHVNode *> list = boards.isEmpty() ? systemNode->getChildren() : boards;
    for (int pos = 0; pos < list.size(); ++pos) {
        KORUHVNode *board = list[pos];
        if (!board || board->getNodeType() == NODE_GROUP)
            continue;
        const unsigned short slot =
            boards.isEmpty() ? static_cast<unsigned short>(pos) : board->getBdSlotNr();
        const QStringList names = namesOf(board->getParameters(), false);
        if (!names.isEmpty()) {
            const QByteArray joined = names.join(QLatin1Char(':')).toLatin1();
            std::vector<char> codes(static_cast<size_t>(names.size()), 0);
            const int rc = subscribe ? KORUHV_SubscribeBoardParams(h, port, slot, joined.constData(),
                                                                   names.size(), codes.data())
                                     : KORUHV_UnSubscribeBoardParams(h, port, slot, joined.constData(),
                                                                     names.size(), codes.data());
            if (!record(rc, names, codes, slot, -1, &bdList))
                return 1;
        }
        const QVector<KORUHVNode *> channels = board->getChildren();
        if (KORUHVUtils::KORUHVReadsChannelLists(systemType)) {
            if (!subscribeChannelLists(subscribe, h, port, slot, channels, &chList))
                return 1;
            if (isStopRequested())
                return -1;
            continue;
        }
        for (int c = 0; c < channels.size(); ++c) {
            const QStringList chNames = namesOf(channels[c]->getParameters(), false);
            if (chNames.isEmpty())
                continue;
            const QByteArray joined = chNames.join(QLatin1Char(':')).toLatin1();
            std::vector<char> codes(static_cast<size_t>(chNames.size()), 0);
            /* By the channel's number: a channel left out of the tree (its
             * name could not be read) leaves no gap in the positions. */
            const int number = channels[c]->getNodeType() == NODE_CHANNEL ? int(channels[c]->getChIdx()) : c;
            const auto ch = static_cast<unsigned short>(number);
            const int rc = subscribe ? KORUHV_SubscribeChannelParams(h, port, slot, ch, joined.constData(),
                                                                     chNames.size(), codes.data())
                                     : KORUHV_UnSubscribeChannelParams(h, port, slot, ch, joined.constData(),
                                                                       chNames.size(), codes.data());
            if (!record(rc, chNames, codes, slot, number, &chList))
                return 1;
            KORUHVGuiPulse::beat(); /* while the connection's progress dialog is up */
        }
        if (isStopRequested())
            return -1;
    }
    failures->append(sysList);
    failures->append(bdList);
    failures->append(chList);
    return 0;
}
