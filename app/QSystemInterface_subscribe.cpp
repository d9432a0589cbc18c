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

/* What one subscription or unsubscription sends, call by call. */
struct KORUHVSubscriptionPlan {
    enum Level { System, Board, Channel, ChannelList, StopPoint };
    struct Call {
        Level level = StopPoint;
        unsigned short slot = 0;
        unsigned short channel = 0;
        QByteArray joined;
        QStringList names;
        /* A channel list's: each item's channel. */
        QVector<int> numbers;
    };
    bool subscribe = true;
    int handle = -1;
    short port = 0;
    std::vector<Call> calls;
};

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
 * call (each channel whole in one). */
void planChannelLists(unsigned short slot, const QVector<KORUHVNode *> &channels,
                      KORUHVSubscriptionPlan *plan)
{
    KORUHVSubscriptionPlan::Call call;
    call.level = KORUHVSubscriptionPlan::ChannelList;
    call.slot = slot;
    QStringList items;
    const auto close = [&] {
        if (items.isEmpty())
            return;
        call.joined = items.join(QLatin1Char(':')).toLatin1();
        plan->calls.push_back(call);
        items.clear();
        call.names.clear();
        call.numbers.clear();
    };
    for (int c = 0; c < channels.size(); ++c) {
        const QStringList chNames = namesOf(channels[c]->getParameters(), false);
        if (chNames.isEmpty())
            continue;
        if (items.size() + chNames.size() > kItemsPerList)
            close();
        /* By the channel's number, as in a channel's own call. */
        const int number = channels[c]->getNodeType() == NODE_CHANNEL ? int(channels[c]->getChIdx()) : c;
        for (const QString &name : chNames) {
            items.append(
                QString::asprintf("%s.Board%02u.CHAN%03u.", kItemSystem, unsigned(slot), unsigned(number)) +
                name);
            call.names.append(name);
            call.numbers.append(number);
        }
    }
    close();
}

/* Makes the plan's calls: 0 when all were made, 1 when one failed as a
 * whole, -1 when Exit or Cancel stopped it. */
int sendSubscriptions(const KORUHVSubscriptionPlan &plan, QVector<QVector<failSubscribeStruct>> *failures)
{
    QVector<failSubscribeStruct> sysList, bdList, chList;
    const int h = plan.handle;
    const short port = plan.port;
    const bool on = plan.subscribe;
    for (const KORUHVSubscriptionPlan::Call &c : plan.calls) {
        if (c.level == KORUHVSubscriptionPlan::StopPoint) {
            if (isStopRequested())
                return -1;
            continue;
        }
        const char *joined = c.joined.constData();
        const auto count = static_cast<unsigned short>(c.names.size());
        std::vector<char> codes(static_cast<size_t>(count), 0);
        int rc = 1;
        bool recorded = false;
        switch (c.level) {
        case KORUHVSubscriptionPlan::System:
            rc = on ? KORUHV_SubscribeSystemParams(h, port, joined, count, codes.data())
                    : KORUHV_UnSubscribeSystemParams(h, port, joined, count, codes.data());
            recorded = record(rc, c.names, codes, -1, -1, &sysList);
            break;
        case KORUHVSubscriptionPlan::Board:
            rc = on ? KORUHV_SubscribeBoardParams(h, port, c.slot, joined, count, codes.data())
                    : KORUHV_UnSubscribeBoardParams(h, port, c.slot, joined, count, codes.data());
            recorded = record(rc, c.names, codes, c.slot, -1, &bdList);
            break;
        case KORUHVSubscriptionPlan::Channel:
            rc =
                on ? KORUHV_SubscribeChannelParams(h, port, c.slot, c.channel, joined, count, codes.data())
                   : KORUHV_UnSubscribeChannelParams(h, port, c.slot, c.channel, joined, count, codes.data());
            recorded = record(rc, c.names, codes, c.slot, c.channel, &chList);
            break;
        case KORUHVSubscriptionPlan::ChannelList:
            rc = on ? KORUHV_Subscribe(h, port, count, joined, codes.data())
                    : KORUHV_UnSubscribe(h, port, count, joined, codes.data());
            recorded = record(rc, c.names, codes, c.slot, -1, &chList, c.numbers);
            break;
        case KORUHVSubscriptionPlan::StopPoint:
            break;
        }
        if (!recorded)
            return 1;
        if (c.level == KORUHVSubscriptionPlan::Channel)
            KORUHVGuiPulse::beat(); /* while the connection's progress dialog is up */
    }
    failures->append(sysList);
    failures->append(bdList);
    failures->append(chList);
    return 0;
}

} // namespace

int QSystemInterface::subscribeForParameters(bool subscribe, QVector<QVector<failSubscribeStruct>> *failures,
                                             QVector<KORUHVNode *> boards)
{
    QVector<QVector<failSubscribeStruct>> scratch;
    if (!failures)
        failures = &scratch;
    failures->clear();
    if (!systemNode)
        return 1;
    const std::shared_ptr<const KORUHVSubscriptionPlan> plan = planSubscriptions(subscribe, boards);
    /* Before the first call: the device may connect before it returns. */
    if (subscribe)
        subscribed.store(true);
    /* Each call waits on the device: off the GUI thread. At the program's
     * end the unsubscription may be left behind: it owns its plan and its
     * outcome. */
    struct Sent {
        int rc = 1;
        QVector<QVector<failSubscribeStruct>> failures;
    };
    const auto sent = std::make_shared<Sent>();
    if (!KORUHVDeviceCall::runWithinExitBound(
            [plan, sent] { sent->rc = sendSubscriptions(*plan, &sent->failures); }))
        return 1;
    *failures = sent->failures;
    return sent->rc;
}

std::shared_ptr<const KORUHVSubscriptionPlan>
QSystemInterface::planSubscriptions(bool subscribe, const QVector<KORUHVNode *> &boards) const
{
    auto plan = std::make_shared<KORUHVSubscriptionPlan>();
    plan->subscribe = subscribe;
    plan->handle = systemHandle;
    plan->port = static_cast<short>(tcpPort.load());
    using Call = KORUHVSubscriptionPlan::Call;
    const auto stopPoint = [&] {
        Call stop;
        stop.level = KORUHVSubscriptionPlan::StopPoint;
        plan->calls.push_back(stop);
    };
    if (boards.isEmpty()) {
        const QStringList names = namesOf(systemNode->getParameters(), true);
        if (!names.isEmpty()) {
            Call call;
            call.level = KORUHVSubscriptionPlan::System;
            call.joined = names.join(QLatin1Char(':')).toLatin1();
            call.names = names;
            plan->calls.push_back(call);
        }
        stopPoint();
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
            Call call;
            call.level = KORUHVSubscriptionPlan::Board;
            call.slot = slot;
            call.joined = names.join(QLatin1Char(':')).toLatin1();
            call.names = names;
            plan->calls.push_back(call);
        }
        const QVector<KORUHVNode *> channels = board->getChildren();
        if (KORUHVUtils::KORUHVReadsChannelLists(systemType)) {
            planChannelLists(slot, channels, plan.get());
            stopPoint();
            continue;
        }
        for (int c = 0; c < channels.size(); ++c) {
            const QStringList chNames = namesOf(channels[c]->getParameters(), false);
            if (chNames.isEmpty())
                continue;
            /* By the channel's number: a channel left out of the tree (its
             * name could not be read) leaves no gap in the positions. */
            const int number = channels[c]->getNodeType() == NODE_CHANNEL ? int(channels[c]->getChIdx()) : c;
            Call call;
            call.level = KORUHVSubscriptionPlan::Channel;
            call.slot = slot;
            call.channel = static_cast<unsigned short>(number);
            call.joined = chNames.join(QLatin1Char(':')).toLatin1();
            call.names = chNames;
            plan->calls.push_back(call);
        }
        stopPoint();
    }
    return plan;
}
