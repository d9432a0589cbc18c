// Subscriptions of the text-protocol backends and the polling thread that
// reads every subscribed parameter once a period and sends the values as one
// local event batch to the program's event server.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "item_name.h"
#include "link.h"
#include "local_events.h"
#include "modules/text_internal.h"
#include "reply_list.h"

namespace koruhv {

namespace {

constexpr size_t kMaxItemLength = 99;

// Items of a ':'-joined list; a ':' in the first place does not count.
std::vector<std::string> splitItems(const char *items)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = items; *p; ++p) {
        if (*p == ':' && p != items) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(*p);
        }
    }
    out.push_back(cur);
    return out;
}

struct ParsedItem {
    int kind = -1;
    int row = -1;     // -1: refused
    uint32_t bit = 0; // mask bit of the item
};

// Looks an item up: channel items name a channel parameter of an existing
// channel, board items a board parameter; command rows are never polled.
ParsedItem parseItem(const TextInstance &in, const std::string &item)
{
    ParsedItem p;
    if (item.size() > kMaxItemLength) {
        p.kind = ITEM_CHANNEL; // refused below
        return p;
    }
    int16_t board = 0;
    uint16_t channel = 0;
    char name[64] = {};
    p.kind = ParseItemName(item.c_str(), &board, &channel, name, sizeof name);
    if (p.kind != ITEM_CHANNEL && p.kind != ITEM_BOARD)
        return p;
    const ParamRow *row = TextFindRow(in, name);
    if (!row || row->mode() == PM_COMMAND)
        return p;
    const int r = static_cast<int>(row - in.rows.data());
    if (p.kind == ITEM_BOARD) {
        if (r >= in.boardRowCount)
            return p;
        p.row = r;
        p.bit = 1;
        return p;
    }
    if (channel >= in.channelCount || r < in.boardRowCount)
        return p;
    bool listed = false;
    for (uint16_t i : in.channelLists[channel])
        listed = listed || i == r;
    if (!listed)
        return p;
    p.row = r;
    p.bit = 1u << channel;
    return p;
}

void addRecord(EventBatchWriter &w, const TextInstance &in, const ParamRow &row, int channel,
               const RowValue &v)
{
    if (!v.given)
        return; // the unit sent no number: nothing to report
    switch (row.type()) {
    case PT_NUMERIC:
        w.addFloat(in.index, 0, channel, row.name, v.f);
        break;
    case PT_TEXT:
        w.addText(in.index, 0, channel, row.name, v.text.c_str());
        break;
    default:
        w.addInt(row.type(), in.index, 0, channel, row.name, v.i);
        break;
    }
}

// A channel's record; a range record is followed first, so that the
// current monitors after it in the walk are those of the range the unit is
// in now, whoever switched it.
void addChannelRecord(EventBatchWriter &w, TextInstance &in, const ParamRow &row, int channel,
                      const RowValue &v)
{
    if (v.given)
        TextFollowRange(in, row, channel, v.i);
    addRecord(w, in, row, channel, v);
}

bool waitStop(TextInstance &in, int ms)
{
    std::unique_lock<std::mutex> g(in.stopMutex);
    return in.stopCv.wait_for(g, std::chrono::milliseconds(ms), [&] { return in.stop.load(); });
}

// Sends a batch; a connection that fails is closed (false), and the next
// polling cycle opens a new one.
bool sendBatch(TextInstance &in, int sock, EventBatchWriter &w)
{
    const std::vector<uint8_t> &bytes = w.bytes();
    int rc;
    {
        std::lock_guard<std::mutex> s(in.sendLock);
        rc = LocalEvent_Send(sock, bytes.data(), bytes.size());
        if (rc == 0)
            in.lastSendMs = TextNowMs();
    }
    if (rc == 0)
        return true;
    std::lock_guard<std::mutex> g(in.lock);
    if (in.eventSock == sock)
        TextPoll_CloseEventSocket(in);
    return false;
}

// The value as compared for boardChangesOnly: the 4 bytes sent, or the text.
std::string valueKey(const ParamRow &row, const RowValue &v)
{
    if (row.type() == PT_TEXT)
        return "t" + v.text;
    char b[4];
    if (row.type() == PT_NUMERIC)
        std::memcpy(b, &v.f, 4);
    else
        std::memcpy(b, &v.i, 4);
    return std::string("n") + std::string(b, 4);
}

// The unit's texts of a channel row for the channels of mask: one request
// for all channels, or each channel alone for the families that poll that
// way and whenever the all-channel answer is not one field per channel of
// the unit (a field more or less would put each value on a neighbour's
// channel; asked alone, every channel still gets its own). A field that is
// no value of the row (garbled, empty, a range that is neither) is asked
// alone as well. A request the unit does not answer gives nothing this
// cycle.
std::vector<std::pair<int, std::string>> channelTexts(TextInstance &in, const ParamRow &row, uint32_t mask)
{
    std::vector<std::pair<int, std::string>> out;
    char text[1024];
    const char *mnemonic = TextReadMnemonic(in, row);
    if (!in.family->pollEachChannel) {
        if (Text_Monitor(in, in.unitChannelCount, mnemonic, text, sizeof text) != 0)
            return out;
        std::vector<std::string> fields;
        if (ReplyList_SplitFields(text, static_cast<size_t>(in.unitChannelCount), ';', &fields)) {
            for (int c = 0; c < in.channelCount; ++c) {
                const std::string &t = fields[static_cast<size_t>(c)];
                if ((mask & (1u << c)) && TextConvertValue(in, row, c, t.c_str()).given) {
                    out.emplace_back(c, t);
                    mask &= ~(1u << c);
                }
            }
        }
    }
    for (int c = 0; c < in.channelCount && !in.stop; ++c)
        if ((mask & (1u << c)) && Text_Monitor(in, c, mnemonic, text, sizeof text) == 0)
            out.emplace_back(c, text);
    return out;
}

// seen: the board row's value last sent on this connection (boardChangesOnly
// families), empty before the first.
void pollRow(TextInstance &in, int r, uint32_t mask, int budget, EventBatchWriter &w, std::string *seen)
{
    const ParamRow &row = in.rows[static_cast<size_t>(r)];
    char text[1024];
    if (r < in.boardRowCount) {
        if (Text_Monitor(in, -1, TextReadMnemonic(in, row), text, sizeof text) != 0)
            return;
        const RowValue v = TextConvertValue(in, row, -1, text);
        if (!v.given)
            return;
        if (seen) {
            const std::string key = valueKey(row, v);
            if (key == *seen)
                return;
            *seen = key;
        }
        addRecord(w, in, row, -1, v);
        return;
    }
    // A current monitor of the range a channel is not in has no value:
    // it is not asked for that channel.
    for (int c = 0; c < in.channelCount && c < kTextMaxChannels; ++c)
        if ((mask & (1u << c)) && TextOtherRangeMonitor(in, row, c))
            mask &= ~(1u << c);
    if (!mask)
        return;
    for (const auto &[c, t] : channelTexts(in, row, mask))
        if (static_cast<int>(w.count()) < budget)
            addChannelRecord(w, in, row, c, TextConvertValue(in, row, c, t.c_str()));
}

// Before a cycle's walk: the channels whose current monitor is subscribed
// take the range the unit is in now, so a range switched elsewhere (the
// panel, another client) never hands out a monitor's reading under the
// other range's name. A channel whose range row is subscribed and walked
// before its monitors is followed by the walk itself.
void refreshRanges(TextInstance &in, const std::vector<uint32_t> &masks)
{
    int rangeRow = -1;
    int firstMonitor = -1;
    uint32_t monitored = 0;
    for (size_t r = 0; r < masks.size() && r < in.rows.size(); ++r) {
        const ParamRow &row = in.rows[r];
        if (row.rule == RULE_RANGE_SELECT && rangeRow < 0)
            rangeRow = static_cast<int>(r);
        if (row.rule == RULE_RANGE_LOW || row.rule == RULE_RANGE_HIGH) {
            monitored |= masks[r];
            if (firstMonitor < 0)
                firstMonitor = static_cast<int>(r);
        }
    }
    if (rangeRow < 0 || !monitored)
        return;
    if (rangeRow < firstMonitor)
        monitored &= ~masks[static_cast<size_t>(rangeRow)];
    if (!monitored)
        return;
    Text_ReadRanges(in, monitored);
}

} // namespace

uint32_t Text_ReadRanges(TextInstance &in, uint32_t mask)
{
    const ParamRow *row = nullptr;
    for (const ParamRow &r : in.rows)
        if (!row && r.rule == RULE_RANGE_SELECT)
            row = &r;
    uint32_t read = 0;
    if (!row)
        return read;
    for (const auto &[c, t] : channelTexts(in, *row, mask)) {
        const RowValue v = TextConvertValue(in, *row, c, t.c_str());
        if (v.given) {
            TextFollowRange(in, *row, c, v.i);
            read |= 1u << c;
        }
    }
    return read;
}

void TextPoll_CloseEventSocket(TextInstance &in)
{
    if (in.eventSock >= 0)
        ::close(in.eventSock);
    in.eventSock = -1;
    in.eventSockBroken = false;
}

// Sends an empty batch whenever the event connection has been silent for the
// keep-alive time, by the clock: the polling thread may wait on a silent unit
// for longer than that. Only while the unit answers: once it has answered no
// request for the silence time nothing is sent, and the subscriber's wait for
// a batch tells it the unit is gone. The descriptor is used under the instance lock, so
// the polling thread cannot close it meanwhile; a failed send only shuts it
// down and leaves the close to the polling thread, which owns the descriptor.
void TextPoll_KeepAlive(TextInstance *inp)
{
    TextInstance &in = *inp;
    while (!in.stop) {
        const int keepAliveMs = Text_Timing().keepAliveMs;
        int64_t waitMs = keepAliveMs;
        {
            std::lock_guard<std::mutex> g(in.lock);
            const int64_t silentMs = TextNowMs() - in.lastSendMs.load();
            if (in.eventSock >= 0 && !in.eventSockBroken && in.pollCount > 0 && Text_UnitAnswers(in)) {
                if (silentMs >= keepAliveMs) {
                    EventBatchWriter empty;
                    const std::vector<uint8_t> &bytes = empty.bytes();
                    std::lock_guard<std::mutex> s(in.sendLock);
                    if (LocalEvent_Send(in.eventSock, bytes.data(), bytes.size()) == 0) {
                        in.lastSendMs = TextNowMs();
                    } else {
                        ::shutdown(in.eventSock, SHUT_RDWR);
                        in.eventSockBroken = true;
                    }
                } else {
                    waitMs = keepAliveMs - silentMs;
                }
            }
        }
        if (waitStop(in, static_cast<int>(waitMs)))
            break;
    }
}

void TextPoll_Run(TextInstance *inp)
{
    TextInstance &in = *inp;
    // boardChangesOnly: per row the value last sent, forgotten when the row
    // is subscribed anew or the connection changes, so every subscriber
    // learns the current value once.
    std::vector<std::string> seen;
    std::vector<uint32_t> lastMasks;
    while (!in.stop) {
        std::vector<uint32_t> masks;
        int count;
        int sock;
        {
            std::lock_guard<std::mutex> g(in.lock);
            if (in.eventSockBroken)
                TextPoll_CloseEventSocket(in);
            // A connection that failed or was refused is opened again here,
            // not only at the next subscription: the subscriber would
            // otherwise wait for batches that never come.
            if (in.pollCount > 0 && in.eventSock < 0 && in.eventPort != 0 && Text_UnitAnswers(in)) {
                int fresh = -1;
                if (LocalEvent_Connect(in.eventPort, in.address.c_str(), &fresh) == 0 && fresh >= 0) {
                    in.eventSock = fresh;
                    in.lastSendMs = TextNowMs();
                }
            }
            count = in.pollCount;
            sock = in.eventSock;
            if (count == 0)
                TextPoll_CloseEventSocket(in);
            else
                masks = in.masks;
        }
        if (in.family->boardChangesOnly) {
            seen.resize(masks.size());
            lastMasks.resize(masks.size());
            for (size_t r = 0; r < masks.size(); ++r)
                if (!masks[r] || !lastMasks[r] || sock < 0)
                    seen[r].clear();
            lastMasks = masks;
        }
        if (count > 0 && sock >= 0) {
            refreshRanges(in, masks);
            EventBatchWriter w;
            bool alive = true;
            for (size_t r = 0; r < masks.size() && alive && !in.stop; ++r) {
                if (!masks[r] || static_cast<int>(w.count()) >= count)
                    continue;
                std::string *last = in.family->boardChangesOnly && static_cast<int>(r) < in.boardRowCount
                                        ? &seen[r]
                                        : nullptr;
                pollRow(in, static_cast<int>(r), masks[r], count, w, last);
            }
            if (in.stop)
                break;
            // A batch always announces one record per subscribed item; the
            // records of rows that failed this cycle stay all zero at its end.
            if (alive && w.count() > 0 && !in.family->boardChangesOnly)
                while (static_cast<int>(w.count()) < count)
                    w.addInt(0, 0, 0, 0, nullptr, 0);
            // The descriptor is used only while this thread has not closed it.
            if (alive && w.count() > 0)
                alive = sendBatch(in, sock, w);
            if (!alive)
                lastMasks.assign(lastMasks.size(), 0); // the next connection gets every value again
        }
        if (waitStop(in, Text_Timing().pollMs))
            break;
    }
    std::lock_guard<std::mutex> g(in.lock);
    in.pollCount = 0;
}

int Text_Subscribe(const TextFamily &f, int index, unsigned short port, uint16_t count, const char *items,
                   char *results)
{
    TextInstance *in = TextInstanceOf(f, index);
    if (!in)
        return TEXT_NOT_OPEN;
    if (!items || !results)
        return TEXT_COUNT_MISMATCH;
    const std::vector<std::string> list = splitItems(items);
    if (list.size() != count)
        return TEXT_COUNT_MISMATCH;

    // Pairs this call added, taken back when the event connection fails, so
    // the poll count always equals the pairs that are polled.
    std::vector<std::pair<int, uint32_t>> added;
    std::vector<size_t> taken; // items this call answered as taken
    for (size_t k = 0; k < list.size(); ++k) {
        const ParsedItem p = parseItem(*in, list[k]);
        if (p.kind != ITEM_CHANNEL && p.kind != ITEM_BOARD)
            continue; // system items: the result byte stays as the caller set it
        if (p.row < 0) {
            results[k] = static_cast<char>(255);
            continue;
        }
        std::lock_guard<std::mutex> g(in->lock);
        uint32_t &m = in->masks[static_cast<size_t>(p.row)];
        if (!(m & p.bit)) {
            m |= p.bit;
            added.emplace_back(p.row, p.bit);
        }
        results[k] = 0;
        taken.push_back(k);
    }

    std::lock_guard<std::mutex> g(in->lock);
    if (in->eventSock < 0) {
        int sock = -1;
        if (LocalEvent_Connect(port, in->address.c_str(), &sock) != 0 || sock < 0) {
            for (const auto &a : added)
                in->masks[static_cast<size_t>(a.first)] &= ~a.second;
            // Nothing of the call is made: no item reads as taken.
            for (size_t k : taken)
                results[k] = static_cast<char>(255);
            return TEXT_EVENT_SOCKET;
        }
        in->eventSock = sock;
        in->lastSendMs = TextNowMs();
    }
    in->eventPort = port;
    in->pollCount += static_cast<int>(added.size());
    return 0;
}

int Text_UnSubscribe(const TextFamily &f, int index, uint16_t count, const char *items, char *results)
{
    TextInstance *in = TextInstanceOf(f, index);
    if (!in)
        return TEXT_NOT_OPEN;
    if (!items || !results)
        return TEXT_COUNT_MISMATCH;
    const std::vector<std::string> list = splitItems(items);
    if (list.size() != count)
        return TEXT_COUNT_MISMATCH;
    int removed = 0;
    for (size_t k = 0; k < list.size(); ++k) {
        const ParsedItem p = parseItem(*in, list[k]);
        if (p.kind != ITEM_CHANNEL && p.kind != ITEM_BOARD)
            continue;
        if (p.row < 0) {
            results[k] = static_cast<char>(255);
            continue;
        }
        std::lock_guard<std::mutex> g(in->lock);
        uint32_t &m = in->masks[static_cast<size_t>(p.row)];
        if (m & p.bit) {
            m &= ~p.bit;
            ++removed;
        }
        results[k] = 0;
    }
    // The polling thread closes the event connection once nothing is left.
    std::lock_guard<std::mutex> g(in->lock);
    in->pollCount -= removed;
    return 0;
}

} // namespace koruhv
