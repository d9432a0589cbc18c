// Instances and the parameter operations of the text-protocol backends
// (links and transactions: text_link.cpp).
#include "modules/text_engine.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "boards/board_common.h"
#include "link.h"
#include "modules/text_internal.h"
#include "modules/text_wire.h"
#include "range_monitor.h"
#include "sys_table.h"
#include "write_failure.h"

namespace koruhv {

namespace {

// Millisecond timings shared by every family in this file. Text_Timing reads them,
// Text_UnitAnswers and the TCP pause in Text_InitSystem read them directly, and
// Text_SetTimingForTests replaces all five. They are atomics so readers and the setter on
// different threads need no lock. Each is loaded on its own, so a reader sees whole values but not
// a single snapshot of all five.
std::atomic<int> gPollMs{500};
std::atomic<int> gKeepAliveMs{4000};
std::atomic<int> gSilenceMs{5000};
std::atomic<int> gRowPauseMs{100};
std::atomic<int> gTcpSettleMs{1000};

// Uses the steady clock so that differences taken from it, such as the silence check in
// Text_UnitAnswers, never jump when wall time is adjusted. Its epoch is unspecified, so only
// differences between two readings mean anything.
int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// An index outside 0..maxInstances-1 and an empty slot both give nullptr, which the public calls
// turn into TEXT_NOT_OPEN. The acquire load pairs with the release store in Text_InitSystem, so a
// thread that sees the pointer also sees the fields set before it was published.
TextInstance *instanceOf(const TextFamily &f, int index)
{
    if (index < 0 || index >= f.maxInstances)
        return nullptr;
    return f.state->instances[index].load(std::memory_order_acquire);
}

// Names lists give each name in a cell of this many characters: a longer
// name is listed cut to it, and the cut name reaches the row too.
constexpr size_t kListCell = 10;

// The name is the row's, or the row's name as a names list gives it.
bool exactName(const ParamRow &r, const char *name)
{
    // The length check comes first. A query at least as long as the fixed name array could never
    // equal a stored name, so it is rejected without comparing.
    return std::strlen(name) < sizeof r.name && std::strcmp(r.name, name) == 0;
}
bool listedName(const ParamRow &r, const char *name)
{
    // Matches only a query of exactly kListCell characters against a row whose real name is
    // longer, comparing just the first kListCell characters. For example, a row named
    // "VoltageLimit" is found by "VoltageLim". A row whose name is exactly kListCell characters
    // long is left to exactName.
    return std::strlen(name) == kListCell && std::strlen(r.name) > kListCell &&
           std::strncmp(r.name, name, kListCell) == 0;
}

// Works in two passes. An exact name anywhere in the table wins over a cut-name match, so a row
// really called by those ten characters is preferred over a longer row that shares them. A null
// name returns nullptr, which callers report as TEXT_UNKNOWN_PARAM.
const ParamRow *findRow(const TextInstance &in, const char *name)
{
    if (!name)
        return nullptr;
    for (const ParamRow &r : in.rows)
        if (exactName(r, name))
            return &r;
    // A cut name that two rows share names neither: refused, never the
    // other row's value.
    const ParamRow *found = nullptr;
    for (const ParamRow &r : in.rows)
        if (listedName(r, name)) {
            if (found)
                return nullptr;
            found = &r;
        }
    return found;
}

// Runs the same two-pass lookup, restricted to the row indices in list (the board list or one
// channel's list). A board-only name is therefore not found through a channel list, and the
// reverse. The indices must be valid in in.rows; Text_AddBoardRow keeps them so when it shifts
// rows.
const ParamRow *findInList(const TextInstance &in, const std::vector<uint16_t> &list, const char *name)
{
    if (!name)
        return nullptr;
    for (uint16_t i : list)
        if (exactName(in.rows[i], name))
            return &in.rows[i];
    const ParamRow *found = nullptr;
    for (uint16_t i : list)
        if (listedName(in.rows[i], name)) {
            if (found)
                return nullptr; // shared by two rows: names neither
            found = &in.rows[i];
        }
    return found;
}

// Board rows occupy indices 0..boardRowCount-1 because Text_AddBoardRow inserts them in front of
// the channel rows. The list is rebuilt on every call; a boardRowCount of 3 gives {0, 1, 2}.
std::vector<uint16_t> boardList(const TextInstance &in)
{
    std::vector<uint16_t> l;
    for (int i = 0; i < in.boardRowCount; ++i)
        l.push_back(static_cast<uint16_t>(i));
    return l;
}

const char *readMnemonic(const TextInstance &in, const ParamRow &row)
{
    // A switch row of a family that reports on/off through a status word is read with the family's
    // status mnemonic. TextConvertValue then turns that status number into on or off with
    // switchFromStatus. Every other row is read with its own mnemonic.
    if (row.rule == RULE_SWITCH && in.family->statusMnemonic)
        return in.family->statusMnemonic;
    return row.mnemonic;
}

int rowProperty(const TextInstance &in, const ParamRow &row, const char *prop, void *result)
{
    // When the family supplies a property hook, it replaces the generic table for the call
    // completely. There is no fallback here, unlike liveOrRowProperty.
    return in.family->rowProperty ? in.family->rowProperty(row, prop, result)
                                  : Text_RowProperty(row, prop, result);
}

} // namespace

// Copies with memcpy, so result need not be aligned. The caller must give room for the chosen
// property: 4 bytes for Type, Mode, Minval and Maxval, 2 bytes for Unit, Exp and Decimal, and the
// label plus its NUL for Onstate and Offstate. Property names are compared case-sensitively. An
// unknown or null property returns TEXT_UNKNOWN_PROPERTY with result untouched.
int Text_RowProperty(const ParamRow &row, const char *prop, void *result)
{
    if (!prop || !result)
        return TEXT_UNKNOWN_PROPERTY;
    auto put32 = [&](int32_t v) { std::memcpy(result, &v, sizeof v); };
    auto putF = [&](float v) { std::memcpy(result, &v, sizeof v); };
    auto put16 = [&](int16_t v) { std::memcpy(result, &v, sizeof v); };
    if (!std::strcmp(prop, "Type"))
        put32(row.type());
    else if (!std::strcmp(prop, "Mode"))
        put32(row.mode());
    else if (!std::strcmp(prop, "Minval"))
        putF(row.minimum);
    else if (!std::strcmp(prop, "Maxval"))
        putF(row.maximum);
    else if (!std::strcmp(prop, "Unit"))
        put16(row.unit);
    else if (!std::strcmp(prop, "Exp"))
        put16(row.exponent);
    else if (!std::strcmp(prop, "Decimal"))
        put16(row.decimals);
    else if (!std::strcmp(prop, "Onstate"))
        std::memcpy(result, row.onLabel, std::strlen(row.onLabel) + 1);
    else if (!std::strcmp(prop, "Offstate"))
        std::memcpy(result, row.offLabel, std::strlen(row.offLabel) + 1);
    else
        return TEXT_UNKNOWN_PROPERTY;
    return 0;
}

namespace {

// Names in 10-byte slots followed by an empty slot, for the caller.
int nameList(const TextInstance &in, const std::vector<uint16_t> &list, char **names)
{
    constexpr size_t kSlot = kListCell;
    // calloc zeroes the block, so the unused tail of each slot and the extra final slot are all
    // NUL. For example, "Vset" and "Iset" give 30 bytes: "Vset" padded in bytes 0-9, "Iset" in
    // 10-19, and zeros in 20-29. The block comes from calloc, so the receiver releases it with
    // free.
    char *buf = static_cast<char *>(std::calloc(list.size() + 1, kSlot));
    if (!buf) {
        *names = nullptr;
        return TEXT_NO_MEMORY;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const char *name = in.rows[list[i]].name;
        // A name of the slot's full length fills it without a NUL: readers
        // take at most the slot's bytes, and the list still ends in an empty slot.
        std::memcpy(buf + i * kSlot, name, strnlen(name, kSlot));
    }
    *names = buf;
    return 0;
}

bool channelsValid(const TextInstance &in, uint16_t count, const uint16_t *channels)
{
    // Every listed channel must be below channelCount. A count of 0 passes even with a null array;
    // with 4 channels, {0, 3} passes and {4} fails.
    if (count && !channels)
        return false;
    for (uint16_t k = 0; k < count; ++k)
        if (channels[k] >= in.channelCount)
            return false;
    return true;
}

bool valueChannelsValid(const TextFamily &f, const TextInstance &in, uint16_t count, const uint16_t *channels)
{
    // Families with valuesAnyChannel skip the range check. Only a count without an array is
    // refused, so any channel number goes on to the unit as given.
    if (!f.valuesAnyChannel)
        return channelsValid(in, count, channels);
    return !count || channels;
}

// Per-channel range state exists only for the channels the unit has.
bool hasRangeState(const TextInstance &in, int ch)
{
    // Bounded both by the fixed per-channel arrays (kTextMaxChannels) and by the unit's own count.
    // Board reads, which use channel -1, therefore never have range state.
    return ch >= 0 && ch < kTextMaxChannels && ch < in.channelCount;
}

// A current monitor of the range the channel is not in: the unit measures
// no such current, so there is no value of it to hand out (a read fails
// with TEXT_NOT_SUPPORTED, a poll leaves it out).
bool otherRangeMonitor(const TextInstance &in, const ParamRow &row, int ch)
{
    // Only RULE_RANGE_LOW and RULE_RANGE_HIGH rows are monitors of a range; every other row passes
    // RangeMonitor::None. Whether the channel's stored flag lies outside that monitor is decided
    // by RangeMonitor_Outside.
    const RangeMonitor monitor = row.rule == RULE_RANGE_LOW    ? RangeMonitor::Low
                                 : row.rule == RULE_RANGE_HIGH ? RangeMonitor::High
                                                               : RangeMonitor::None;
    return hasRangeState(in, ch) && RangeMonitor_Outside(monitor, in.rangeFlag[ch]);
}

} // namespace

// External form of otherRangeMonitor for callers outside this file's anonymous namespace.
bool TextOtherRangeMonitor(const TextInstance &in, const ParamRow &row, int channel)
{
    return otherRangeMonitor(in, row, channel);
}

void TextFollowRange(TextInstance &in, const ParamRow &row, int channel, int32_t value)
{
    // Only a range-select row updates the flag: any nonzero value stores 1 and zero stores 0.
    // Channels without range state, including -1, are ignored. Callers pass the value just read or
    // written, so later calls judge the monitors against the last range known.
    if (row.rule == RULE_RANGE_SELECT && hasRangeState(in, channel))
        in.rangeFlag[channel] = value ? 1 : 0;
}

namespace {

template <typename T> T *allocList(size_t n)
{
    // A request for zero elements still allocates one. A successful call therefore never returns
    // nullptr, and nullptr keeps meaning out of memory. The memory is zeroed by calloc.
    return static_cast<T *>(std::calloc(n ? n : 1, sizeof(T)));
}

// Enumerations travel as their index, like the integer types.
bool sendableType(int type)
{
    // Depends on the order of the PT_ constants: every type numbered at or below PT_INTEGER counts
    // as sendable.
    return type <= PT_INTEGER || type == PT_ENUM;
}

// Puts the text of item k where the family's layout wants it; *packed is the
// running offset of the packed layout. Texts are cut to kTextValueMax bytes.
void putText(TextValueLayout layout, void *values, uint16_t k, size_t *packed, const std::string &text)
{
    // n leaves room for the terminator, so each stored text takes at most kTextValueMax bytes
    // including its NUL.
    const size_t n = std::min(text.size(), kTextValueMax - 1);
    char *dst = nullptr;
    // In the packed layout, texts lie end to end, each followed by its NUL, and *packed advances
    // by n+1. For example, "ON" then "OFF" land at offsets 0 and 3 and leave *packed at 7. In the
    // pointer layout, values is an array of caller-supplied char pointers, and entry k is read
    // with memcpy. A null entry, or any other layout, writes nothing.
    if (layout == TEXT_VALUES_PACKED) {
        dst = static_cast<char *>(values) + *packed;
        *packed += n + 1;
    } else if (layout == TEXT_VALUES_POINTERS) {
        std::memcpy(&dst, static_cast<char *>(values) + k * sizeof(char *), sizeof dst);
    }
    if (!dst)
        return;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

int liveOrRowProperty(TextInstance &in, int channel, const ParamRow &row, const char *prop, void *result)
{
    // The family's live hook is asked first. A negative return means it does not answer this
    // property, so the static row table does. Any zero or positive return, success or error code,
    // is final. Without prop or result the hook is skipped, and the null check is left to
    // rowProperty.
    if (in.family->liveProperty && prop && result) {
        const int rc = in.family->liveProperty(in, channel, row, prop, result);
        if (rc >= 0)
            return rc;
    }
    return rowProperty(in, row, prop, result);
}

} // namespace

// ---- Services ----------------------------------------------------------------

TextTiming Text_Timing()
{
    TextTiming t;
    t.pollMs = gPollMs.load();
    t.keepAliveMs = gKeepAliveMs.load();
    t.silenceMs = gSilenceMs.load();
    t.rowPauseMs = gRowPauseMs.load();
    t.tcpSettleMs = gTcpSettleMs.load();
    return t;
}

bool Text_UnitAnswers(const TextInstance &in)
{
    // True while less than gSilenceMs has passed since the last answer. With a silence of 5000 and
    // the last answer at 10000, the unit counts as answering at 14999 and as silent from 15000 on.
    // lastAnswerMs must be stored in the same TextNowMs milliseconds.
    return TextNowMs() - in.lastAnswerMs.load() < gSilenceMs.load();
}

void Text_SetTimingForTests(const TextTiming &t)
{
    gPollMs = t.pollMs;
    gKeepAliveMs = t.keepAliveMs;
    gSilenceMs = t.silenceMs;
    gRowPauseMs = t.rowPauseMs;
    gTcpSettleMs = t.tcpSettleMs;
}

void Text_SetTcpPortForTests(const TextFamily &f, unsigned short port)
{
    // A port of 0 clears the override, so Text_TcpPort falls back to the family's own port. The
    // override lives in the family state, so it applies to every later open of that family.
    f.state->tcpPortOverride = port;
}

unsigned short Text_TcpPort(const TextFamily &f)
{
    // Used as the default port before parseAddress runs, in both Text_PlaceOf and Text_InitSystem.
    // An address that names its own port can replace it there.
    const unsigned short p = f.state->tcpPortOverride.load();
    return p ? p : f.tcpPort;
}

TextInstance *Text_FindInstance(const TextFamily &f, int index)
{
    return instanceOf(f, index);
}

void Text_SleepMs(int ms)
{
    // Zero or negative is a no-op, so a test timing of 0 removes the pause.
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int Text_StrictSetResult(const char *line, const char *okReply)
{
    // The reply is split on commas. Any field whose text after its first colon is exactly "ERR" or
    // "NOK" marks a refusal, and Text_ErrorToken picks the code from the field names. For example,
    // "#BD:01,VAL:ERR" returns 4.
    const std::vector<std::string> f = SplitText(line, ',');
    for (const std::string &field : f) {
        const size_t c = field.find(':');
        if (c != std::string::npos && (field.compare(c + 1, std::string::npos, "ERR") == 0 ||
                                       field.compare(c + 1, std::string::npos, "NOK") == 0))
            return Text_ErrorToken(line);
    }
    if (okReply)
        return std::strcmp(line, okReply) == 0 ? 0 : kTextSetReplyNotOwn;
    // Without okReply, the accepted shape is exactly two fields: the first starting with "#BD:"
    // and the second equal to "CMD:OK". "#BD:01,CMD:OK" gives 0; an extra field or any other text
    // gives kTextSetReplyNotOwn.
    return f.size() == 2 && f[0].compare(0, 4, "#BD:") == 0 && f[1] == "CMD:OK" ? 0 : kTextSetReplyNotOwn;
}

int Text_ErrorToken(const char *reply)
{
    // Returns the 1-based position in this table of the first token found anywhere in the reply,
    // searched in table order, and -1 when none is found. It is a substring search, so a reply
    // holding both "CMD" and "VAL" yields 1 whatever their order, and "CH" also matches inside
    // longer words.
    static const char *const kTokens[] = {"CMD", "CH", "PAR", "VAL", "LOC"};
    for (int i = 0; i < 5; ++i)
        if (std::strstr(reply, kTokens[i]))
            return i + 1;
    return -1;
}

const ParamRow *Text_FindRowByMnemonic(const TextInstance &in, const char *mnemonic)
{
    // When several rows share a mnemonic, the first row in the table wins; Text_HandBackSent
    // relies on this. The length guard works as in exactName.
    for (const ParamRow &r : in.rows)
        if (std::strlen(mnemonic) < sizeof r.mnemonic && std::strcmp(r.mnemonic, mnemonic) == 0)
            return &r;
    return nullptr;
}

const ParamRow *Text_FindRowByName(const TextInstance &in, const char *name)
{
    return findRow(in, name);
}

void Text_AddBoardRow(TextInstance &in, const ParamRow &row)
{
    // Board rows stay in front of the channel rows.
    in.rows.insert(in.rows.begin() + in.boardRowCount, row);
    for (auto &list : in.channelLists)
        for (uint16_t &i : list)
            ++i;
    ++in.boardRowCount;
    // Resizes masks to the new row count and zeroes every entry, so any bits set before are lost.
    in.masks.assign(in.rows.size(), 0);
}

int Text_AddChannelRow(TextInstance &in, const ParamRow &row)
{
    // Channel rows go after all board rows and join every channel's list, so all channels share
    // the same parameter. The lists are first grown to channelCount. push_back can move the rows,
    // as insertion does for board rows.
    in.rows.push_back(row);
    const int index = static_cast<int>(in.rows.size()) - 1;
    if (in.channelLists.size() < static_cast<size_t>(in.channelCount))
        in.channelLists.resize(static_cast<size_t>(in.channelCount));
    for (int c = 0; c < in.channelCount; ++c)
        in.channelLists[c].push_back(static_cast<uint16_t>(index));
    in.masks.assign(in.rows.size(), 0);
    return index;
}

// ---- Opening and closing --------------------------------------------------------

bool Text_PlaceOf(const TextFamily &f, const char *link, const char *address, char *out, size_t cap)
{
    // Produces a text naming where the unit is, so two addresses that reach the same unit give
    // equal strings. A rejected address, or one without a module number, gives false.
    LinkParams params;
    params.tcpPort = Text_TcpPort(f);
    if (!link || !address || !out || cap == 0 || f.dialect.parseAddress(f, link, address, &params) != 0)
        return false;
    // Without a module number several systems may share one unit's link by
    // design (each its own system); a module number names one unit.
    if (params.moduleAddress < 0)
        return false;
    int n;
    if (params.kind == TEXT_LINK_TCP) {
        // "127.0.0.17" and "2130706449" reach one address.
        char ip[kSlotTextSize];
        Sys_RouteAddressOf(params.ip.c_str(), ip, sizeof ip);
        n = std::snprintf(out, cap, "tcp %s:%u module %d", ip, unsigned(params.tcpPort),
                          params.moduleAddress);
    } else {
        n = std::snprintf(out, cap, "serial %s module %d", params.port.c_str(), params.moduleAddress);
    }
    // snprintf returns the length it wanted. A value of cap or more means the text was cut, and a
    // cut place could compare equal to another unit's, so the call answers false instead.
    return n > 0 && size_t(n) < cap;
}

int Text_InitSystem(const TextFamily &f, const char *link, const char *address, int *index)
{
    // *index stays -1 unless the whole open succeeds. The steps run in order: parse the address,
    // reserve a slot and a link under tableLock, publish the instance, pause, open the unit, then
    // start the poll and keep-alive threads. Every failure after publishing is undone with
    // Text_DeinitSystem.
    if (index)
        *index = -1;
    if (!link || !address || !index)
        return -1;
    LinkParams params;
    params.tcpPort = Text_TcpPort(f);
    if (f.dialect.parseAddress(f, link, address, &params) != 0)
        return -1;

    TextFamilyState &st = *f.state;
    pthread_mutex_lock(&st.tableLock);
    int slot = -1;
    // Scans up to the smaller of the family's limit and kTextMaxInstances and takes the first
    // empty slot. Holding tableLock keeps two opens from choosing the same slot. With no slot
    // free, in stays null and the call fails with -1.
    for (int i = 0; i < f.maxInstances && i < kTextMaxInstances; ++i)
        if (!st.instances[i].load()) {
            slot = i;
            break;
        }
    TextInstance *in = slot >= 0 ? new (std::nothrow) TextInstance : nullptr;
    // The link is taken under the same tableLock that Text_DeinitSystem holds when it calls
    // TextReleaseLink.
    TextLink *l = in ? TextAcquireLink(f, params) : nullptr;
    if (!l) {
        pthread_mutex_unlock(&st.tableLock);
        delete in;
        return -1;
    }
    in->family = &f;
    in->index = slot;
    in->address = address;
    in->params = params;
    in->link = l;
    // The release store publishes the fields set above to readers that use instanceOf's acquire
    // load. From here on, other calls can find the instance even though openUnit has not yet run.
    st.instances[slot].store(in, std::memory_order_release);
    pthread_mutex_unlock(&st.tableLock);

    // Only TCP links of families with pauseAfterTcpOpen wait, for gTcpSettleMs, before the first
    // exchange.
    if (params.kind == TEXT_LINK_TCP && f.pauseAfterTcpOpen)
        Text_SleepMs(gTcpSettleMs.load());
    // No thread has started yet, so Text_DeinitSystem only releases the link, clears the slot and
    // deletes the instance.
    if (f.openUnit(*in) != 0) {
        Text_DeinitSystem(f, slot);
        return -1;
    }
    // The masks are sized to the rows as openUnit left them, all zero. unitChannelCount is raised
    // to at least channelCount.
    in->masks.assign(in->rows.size(), 0);
    in->pollCount = 0;
    if (in->unitChannelCount < in->channelCount)
        in->unitChannelCount = in->channelCount;
    // std::thread throws std::system_error when it cannot start. If the keep-alive thread fails,
    // the poll thread is already running, and Text_DeinitSystem stops and joins it. Both name
    // buffers hold 16 bytes, so a long family name is cut by snprintf instead of being refused by
    // pthread_setname_np.
    try {
        in->thread = std::thread(TextPoll_Run, in);
        char name[16];
        std::snprintf(name, sizeof name, "%s poll", f.name);
        pthread_setname_np(in->thread.native_handle(), name);
        in->keepAliveThread = std::thread(TextPoll_KeepAlive, in);
        std::snprintf(name, sizeof name, "%s alive", f.name);
        pthread_setname_np(in->keepAliveThread.native_handle(), name);
    } catch (const std::system_error &) {
        Text_DeinitSystem(f, slot);
        return -1;
    }
    *index = slot;
    return 0;
}

int Text_DeinitSystem(const TextFamily &f, int index)
{
    // An unknown or already closed index returns 0, so closing twice has no further effect. The
    // order matters: interrupt the event socket, flag stop, wake and join both threads, close the
    // socket, then release the link and empty the slot under tableLock before delete.
    TextInstance *in = instanceOf(f, index);
    if (!in)
        return 0;
    {
        // Unblocks a send in progress; the descriptor stays valid until the
        // thread has ended.
        std::lock_guard<std::mutex> g(in->lock);
        if (in->eventSock >= 0)
            ::shutdown(in->eventSock, SHUT_RDWR);
    }
    {
        // stop is set under stopMutex before notify_all. A thread between its check of stop and
        // its wait on stopCv therefore cannot miss the wake-up.
        std::lock_guard<std::mutex> g(in->stopMutex);
        in->stop = true;
    }
    in->stopCv.notify_all();
    if (in->thread.joinable())
        in->thread.join();
    if (in->keepAliveThread.joinable())
        in->keepAliveThread.join();
    {
        std::lock_guard<std::mutex> g(in->lock);
        TextPoll_CloseEventSocket(*in);
    }
    TextFamilyState &st = *f.state;
    pthread_mutex_lock(&st.tableLock);
    TextReleaseLink(st, in->link);
    // The slot is emptied only after both threads have been joined and the link released.
    st.instances[index].store(nullptr, std::memory_order_release);
    pthread_mutex_unlock(&st.tableLock);
    delete in;
    return 0;
}

bool Text_AnyInstanceOpen(const TextFamily &f)
{
    // Uses the same bounds as the slot search in Text_InitSystem.
    for (int i = 0; i < f.maxInstances && i < kTextMaxInstances; ++i)
        if (f.state->instances[i].load(std::memory_order_acquire))
            return true;
    return false;
}

void Text_ResetInstances(const TextFamily &f)
{
    // Empty slots return 0 at once, so this closes every open instance of the family.
    for (int i = 0; i < f.maxInstances && i < kTextMaxInstances; ++i)
        Text_DeinitSystem(f, i);
}

// ---- Composition ------------------------------------------------------------------

int Text_GetCrateMap(const TextFamily &f, int index, uint16_t *slotCount, char **models, char **descriptions,
                     uint32_t **serialNumbers, uint8_t **firmwareMinors, uint8_t **firmwareMajors)
{
    TextInstance *in = instanceOf(f, index);
    if (!in)
        return TEXT_NOT_OPEN;
    // A missing output pointer is reported as TEXT_NO_MEMORY; there is no separate bad-argument
    // code.
    if (!slotCount || !models || !descriptions || !serialNumbers || !firmwareMinors || !firmwareMajors)
        return TEXT_NO_MEMORY;
    // One slot: the unit, without a description.
    return Board_CrateMap(in->model.c_str(), "", static_cast<uint32_t>(in->serialNumber), in->firmwareMinor,
                          in->firmwareMajor, slotCount, models, descriptions, serialNumbers, firmwareMinors,
                          firmwareMajors);
}

int Text_GetSysComp(const TextFamily &f, int index, uint8_t *crateCount, uint16_t **crateWords,
                    uint32_t **slotWords)
{
    TextInstance *in = instanceOf(f, index);
    if (!in)
        return TEXT_NOT_OPEN;
    if (!crateCount || !crateWords || !slotWords)
        return TEXT_NO_MEMORY;
    // One crate word with the value 1, and one slot word equal to 0x10000 plus the channel count,
    // taken as 1 when there are none. For example, 8 channels give 0x10008 and 0 channels give
    // 0x10001. On partial failure both lists are freed; on success the caller owns both.
    uint16_t *cw = allocList<uint16_t>(1);
    uint32_t *sw = allocList<uint32_t>(1);
    if (!cw || !sw) {
        std::free(cw);
        std::free(sw);
        return TEXT_NO_MEMORY;
    }
    cw[0] = 1;
    sw[0] = 0x10000u + static_cast<uint32_t>(in->channelCount ? in->channelCount : 1);
    // One crate word follows, so the crate count is 1 (not the channel count,
    // which would have a reader walk past the list).
    *crateCount = 1;
    *crateWords = cw;
    *slotWords = sw;
    return 0;
}

int Text_GetSysPropList(const TextFamily &f, int index, uint16_t *count, char **names)
{
    if (!instanceOf(f, index))
        return TEXT_NOT_OPEN;
    // Always reports an empty list: a count of 0 and null names. Either output may be null.
    if (count)
        *count = 0;
    if (names)
        *names = nullptr;
    return 0;
}

// ---- Board parameters ----------------------------------------------------------------

namespace {

// Hexadecimal status words ("00A3"): digits up to the first other character,
// 0 without digits, at most 32 bits.
int32_t parseHexText(const char *text)
{
    // Leading spaces and tabs are skipped. Each digit is shifted in and masked to 32 bits, so only
    // the last eight digits survive. For example, "00A3" gives 163, "123456789" gives 0x23456789,
    // and "" or "x1" give 0.
    while (*text == ' ' || *text == '\t')
        ++text;
    uint64_t v = 0;
    for (;; ++text) {
        const char c = *text;
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0)
            break;
        v = ((v << 4) | static_cast<uint64_t>(d)) & 0xFFFFFFFFull;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// The text holds a number (leading blanks and a sign allowed): an empty or
// non-numeric value is not one, and is never read as 0.
// Whether the field is wholly one number (blanks round it aside): a field
// with anything else in it ("1.0x") is no value, as "abc" is not.
bool holdsNumber(const char *text, bool hex)
{
    // Hex mode allows no sign and no point. Decimal mode allows one sign and a fraction after '.'.
    // Digits count on both sides of the point, so ".5" and "5." pass while "." and "-" fail. In
    // hex mode "0x1F" fails at the 'x'. "12.5;13.0" passes as its first field.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const auto digit = [hex](char c) {
        return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                   : std::isdigit(static_cast<unsigned char>(c)) != 0;
    };
    while (blank(*text))
        ++text;
    if (!hex && (*text == '+' || *text == '-'))
        ++text;
    int digits = 0;
    for (; digit(*text); ++text)
        ++digits;
    if (!hex && *text == '.')
        for (++text; digit(*text); ++text)
            ++digits;
    while (blank(*text))
        ++text;
    // A read of every channel at once answers a list: its first field.
    return digits > 0 && (*text == '\0' || *text == ';');
}

} // namespace

RowValue TextConvertValue(const TextInstance &in, const ParamRow &row, int channel, const char *text)
{
    // given is set false when the channel lies outside the monitor's range, when numeric text is
    // not wholly a number, or when a range word matches neither word. Each numeric text is checked
    // before parsing, so junk never reaches the parsers to come back as 0.
    RowValue v;
    v.kind = row.type();
    if (otherRangeMonitor(in, row, channel)) {
        v.given = false;
        return v;
    }
    // A switch row whose on/off state the family derives from a status number. Its text must then
    // be a number, in hex when statusIsHex is set.
    const bool switched = row.type() == PT_ONOFF && row.rule == RULE_SWITCH && in.family->switchFromStatus;
    const bool numeric = row.type() == PT_NUMERIC || row.type() == PT_CHSTATUS || row.type() == PT_BDSTATUS ||
                         row.type() == PT_INTEGER || row.type() == PT_ENUM || switched;
    if (numeric && !holdsNumber(text, row.rule == RULE_HEX || (switched && in.family->statusIsHex))) {
        v.given = false;
        return v;
    }
    switch (row.type()) {
    case PT_NUMERIC:
        v.f = static_cast<float>(ParseDecimal(text));
        break;
    case PT_ONOFF:
        // Other on/off rows compare the text with onWord, ignoring case for RULE_ONOFF_NOCASE. Any
        // other text, including offWord, yields 0.
        if (row.rule == RULE_SWITCH && in.family->switchFromStatus)
            v.i =
                in.family->switchFromStatus(in.family->statusIsHex ? parseHexText(text) : ParseIntText(text));
        else
            v.i = (row.rule == RULE_ONOFF_NOCASE ? strcasecmp(text, row.onWord)
                                                 : std::strcmp(text, row.onWord)) == 0
                      ? 1
                      : 0;
        // A range is one of its two words: anything else taken as the high
        // range would hand out the low range's reading as the high monitor.
        if (row.rule == RULE_RANGE_SELECT && !v.i && std::strcmp(text, row.offWord) != 0)
            v.given = false;
        break;
    case PT_CHSTATUS:
    case PT_BDSTATUS:
    case PT_INTEGER:
    case PT_ENUM:
        // RULE_HEX rows parse as hexadecimal, so "00A3" gives 163; the rest use ParseIntText.
        v.i = row.rule == RULE_HEX ? parseHexText(text) : ParseIntText(text);
        break;
    case PT_TEXT:
        // Kept whole here; putText does the cut to kTextValueMax.
        v.text = text;
        break;
    default:
        break;
    }
    return v;
}

int Text_GetBdParam(const TextFamily &f, int index, uint16_t slotCount, const uint16_t *slots,
                    const char *name, void *values)
{
    // Each requested slot gets its own read of the same board value. A failing read returns at
    // once, leaving earlier cells already written.
    TextInstance *in = instanceOf(f, index);
    if (!in)
        return TEXT_NOT_OPEN;
    const ParamRow *row = findRow(*in, name);
    if (!row)
        return TEXT_UNKNOWN_PARAM;
    if (row->mode() == PM_COMMAND)
        return TEXT_READ_FAILED;
    // A nonzero count needs both the slot list and the value buffer.
    if ((slotCount && (!slots || !values)))
        return TEXT_READ_FAILED;
    // One board, slot 0: a value lands at its position in the caller's list.
    for (uint16_t k = 0; k < slotCount && !f.bdReadsAnySlot; ++k)
        if (slots[k] != 0)
            return TEXT_OUT_OF_RANGE;
    size_t packed = 0;
    for (uint16_t k = 0; k < slotCount; ++k) {
        char text[1024];
        if (Text_Monitor(*in, -1, readMnemonic(*in, *row), text, sizeof text) != 0)
            return TEXT_READ_FAILED;
        const RowValue v = TextConvertValue(*in, *row, -1, text);
        if (!v.given)
            return TEXT_READ_FAILED;
        // Numbers and integers fill 4 bytes at offset 4*k. Text goes by the family's board layout.
        // Any other type leaves the cell untouched.
        if (row->type() == PT_NUMERIC)
            std::memcpy(static_cast<char *>(values) + 4 * k, &v.f, 4);
        else if (row->type() == PT_TEXT)
            putText(f.boardTexts, values, k, &packed, v.text);
        else if (sendableType(row->type()))
            std::memcpy(static_cast<char *>(values) + 4 * k, &v.i, 4);
    }
    return 0;
}

int Text_SetBdParam(const TextFamily &f, int index, uint16_t slotCount, const uint16_t *slots,
                    const char *name, const void *values)
{
    TextInstance *in = instanceOf(f, index);
    if (!in)
        return TEXT_NOT_OPEN;
    const ParamRow *row = findRow(*in, name);
    if (!row)
        return TEXT_UNKNOWN_PARAM;
    // Read-only rows are refused before anything is sent.
    if (row->mode() == PM_READ)
        return TEXT_WRITE_FAILED;
    if (slotCount && (!slots || !values))
        return TEXT_WRITE_FAILED;
    // Unlike reads, no family flag lets a nonzero slot through here.
    for (uint16_t k = 0; k < slotCount; ++k)
        if (slots[k] != 0)
            return TEXT_OUT_OF_RANGE;
    // Whether the code is TEXT_WRITE_FAILED or TEXT_NOT_SUPPORTED depends on refuseUnsendableSets,
    // and the result passes through Write_NotPerformed.
    if (!sendableType(row->type()))
        return Write_NotPerformed(f.refuseUnsendableSets ? TEXT_WRITE_FAILED : TEXT_NOT_SUPPORTED);
    for (uint16_t k = 0; k < slotCount; ++k) {
        int32_t raw;
        std::memcpy(&raw, static_cast<const char *>(values) + 4 * k, 4);
        int rc;
        // A switch row sends its on word for any nonzero value and its off word for 0, as commands
        // without a value. Every other row sends its mnemonic with the four bytes taken as an
        // int32_t. The first failing set stops the loop.
        if (row->rule == RULE_SWITCH)
            rc = Text_Set(*in, -1, raw ? row->onWord : row->offWord, nullptr);
        else
            rc = Text_Set(*in, -1, row->mnemonic, &raw);
        if (rc != 0)
            return TEXT_WRITE_FAILED;
    }
    return 0;
}

int Text_GetBdParamProp(const TextFamily &f, int index, uint16_t slot, const char *param, const char *prop,
                        void *result)
{
    TextInstance *in = instanceOf(f, index);
    if (!in)
        return TEXT_NOT_OPEN;
    // Only board rows are searched, so a channel parameter's name is unknown here. With no row, a
    // nonzero slot reports TEXT_OUT_OF_RANGE ahead of TEXT_UNKNOWN_PARAM. With a row, the property
    // is written before the slot is judged, so a nonzero slot still fills result but returns
    // TEXT_OUT_OF_RANGE.
    const ParamRow *row = findInList(*in, boardList(*in), param);
    if (!row)
        return slot != 0 ? TEXT_OUT_OF_RANGE : TEXT_UNKNOWN_PARAM;
    const int rc = liveOrRowProperty(*in, -1, *row, prop, result);
    if (rc != 0)
        return rc;
    return slot != 0 ? TEXT_OUT_OF_RANGE : 0;
}

int Text_GetBdParamInfo(const TextFamily &f, int index, uint16_t slot, char **names)
{
    TextInstance *in = instanceOf(f, index);
    if (!in)
        return TEXT_NOT_OPEN;
    if (!names)
        return TEXT_NO_MEMORY;
    if (slot != 0)
        return TEXT_OUT_OF_RANGE;
    // Lists board rows only, in kListCell-byte slots, and only for slot 0.
    return nameList(*in, boardList(*in), names);
}

// ---- Channel parameters ------------------------------------------------------------------

int Text_GetChParamProp(const TextFamily &f, int index, uint16_t slot, uint16_t channel, const char *param,
                        const char *prop, void *result)
{
    TextInstance *in = instanceOf(f, index);
    if (!in)
        return TEXT_NOT_OPEN;
    // The channel is checked before its list is indexed.
    if (channel >= in->channelCount)
        return TEXT_OUT_OF_RANGE;
    // As for board rows, the slot is judged after the property is written.
    const ParamRow *row = findInList(*in, in->channelLists[channel], param);
    if (!row)
        return slot != 0 ? TEXT_OUT_OF_RANGE : f.chPropUnknownParam;
    const int rc = liveOrRowProperty(*in, channel, *row, prop, result);
    if (rc != 0)
        return rc;
    // With chPropFoundIgnoresSlot set, a found property returns 0 even for a nonzero slot.
    return slot != 0 && !f.chPropFoundIgnoresSlot ? TEXT_OUT_OF_RANGE : 0;
}

int Text_GetChParamInfo(const TextFamily &f, int index, uint16_t, uint16_t channel, char **names, int *count)
{
    TextInstance *in = instanceOf(f, index);
    if (!in)
        return TEXT_NOT_OPEN;
    if (!names || !count)
        return TEXT_NO_MEMORY;
    if (channel >= in->channelCount)
        return TEXT_OUT_OF_RANGE;
    const int rc = nameList(*in, in->channelLists[channel], names);
    *count = rc == 0 ? static_cast<int>(in->channelLists[channel].size()) : 0;
    return rc;
}

int Text_GetChName(const TextFamily &f, int index, uint16_t slot, uint16_t count, const uint16_t *channels,
                   char (*names)[KORUHV_CHANNEL_NAME_SIZE])
{
    TextInstance *in = instanceOf(f, index);
    if (!in)
        return TEXT_NOT_OPEN;
    if (slot != 0 || (count && (!channels || !names)))
        return TEXT_OUT_OF_RANGE;
    // With chNamesUpToRefused set, there is no check up front. The loop writes names until the
    // first bad channel and then refuses. With 4 channels, {0, 1, 9} writes two names and then
    // returns TEXT_OUT_OF_RANGE. Without the flag, nothing is written for a list that fails.
    if (!f.chNamesUpToRefused && !channelsValid(*in, count, channels))
        return TEXT_OUT_OF_RANGE;
    for (uint16_t k = 0; k < count; ++k) {
        if (channels[k] >= in->channelCount)
            return TEXT_OUT_OF_RANGE;
        // channelNameFormat is a printf format that receives the channel number. Its result is cut
        // to KORUHV_CHANNEL_NAME_SIZE bytes including the NUL.
        std::snprintf(names[k], KORUHV_CHANNEL_NAME_SIZE, f.channelNameFormat, channels[k]);
    }
    return 0;
}

namespace {

// What a channel value read or write finds before it talks to the unit.
struct ChValueCall {
    int rc; // 0, or the error the call returns
    // in is null only with TEXT_NOT_OPEN; row is null only with TEXT_NOT_OPEN or
    // TEXT_UNKNOWN_PARAM.
    TextInstance *in;
    const ParamRow *row;
};

// The checks both take in this order: the instance, the row, its mode (a read
// refuses commands, a write read-only rows; both with TEXT_READ_FAILED), the
// slot and channels, then a value buffer for the channels (noValues without).
ChValueCall openChValues(const TextFamily &f, int index, uint16_t slot, const char *name, uint16_t count,
                         const uint16_t *channels, const void *values, int refusedMode, int noValues)
{
    TextInstance *in = instanceOf(f, index);
    if (!in)
        return {TEXT_NOT_OPEN, nullptr, nullptr};
    const ParamRow *row = findRow(*in, name);
    if (!row)
        return {TEXT_UNKNOWN_PARAM, in, nullptr};
    if (row->mode() == refusedMode)
        return {TEXT_READ_FAILED, in, row};
    // Slot 0 is always accepted and slot 1 only for families with acceptSlotOne. Without that
    // flag, slot 1 returns TEXT_OUT_OF_RANGE.
    if (slot > (f.acceptSlotOne ? 1 : 0) || !valueChannelsValid(f, *in, count, channels))
        return {TEXT_OUT_OF_RANGE, in, row};
    if (count && !values)
        return {noValues, in, row};
    return {0, in, row};
}

} // namespace

int Text_GetChParam(const TextFamily &f, int index, uint16_t slot, const char *name, uint16_t count,
                    const uint16_t *channels, void *values)
{
    const auto [err, in, row] =
        openChValues(f, index, slot, name, count, channels, values, PM_COMMAND, TEXT_READ_FAILED);
    if (err != 0)
        return err;
    const int type = row->type();
    if (type == PT_BDSTATUS || type == PT_NONE || (type == PT_TEXT && f.channelTexts == TEXT_VALUES_NONE))
        return 0; // nothing a channel read can carry in a 4-byte value
    // Refused before any request, no cell written, when one listed channel
    // is not in the monitor's range.
    for (uint16_t k = 0; k < count; ++k)
        if (otherRangeMonitor(*in, *row, channels[k]))
            return TEXT_NOT_SUPPORTED;
    size_t packed = 0;
    // One request per listed channel, in list order. A failure returns at once, with earlier cells
    // and their range flags already updated.
    for (uint16_t k = 0; k < count; ++k) {
        const int ch = channels[k];
        char *out = static_cast<char *>(values) + 4 * k;
        char text[1024];
        if (Text_Monitor(*in, ch, readMnemonic(*in, *row), text, sizeof text) != 0)
            return TEXT_READ_FAILED;
        const RowValue v = TextConvertValue(*in, *row, ch, text);
        if (!v.given)
            return TEXT_READ_FAILED;
        if (type == PT_NUMERIC)
            std::memcpy(out, &v.f, 4);
        else if (type == PT_TEXT)
            putText(f.channelTexts, values, k, &packed, v.text);
        else
            std::memcpy(out, &v.i, 4);
        // A range-select read records the channel's range. Monitors in this same call were judged
        // before the loop, so the record affects only later calls.
        TextFollowRange(*in, *row, ch, v.i);
    }
    return 0;
}

int Text_SetChParam(const TextFamily &f, int index, uint16_t slot, const char *name, uint16_t count,
                    const uint16_t *channels, void *values)
{
    const auto [err, in, row] =
        openChValues(f, index, slot, name, count, channels, values, PM_READ, TEXT_WRITE_FAILED);
    if (err != 0)
        return err;
    const int type = row->type();
    // Only these types can be sent from a channel write. Text, board status and the rest are
    // refused without contacting the unit.
    if (type != PT_NUMERIC && type != PT_ONOFF && type != PT_CHSTATUS && type != PT_INTEGER &&
        type != PT_ENUM)
        return Write_NotPerformed(f.refuseUnsendableSets ? TEXT_WRITE_FAILED : TEXT_NOT_SUPPORTED);
    for (uint16_t k = 0; k < count; ++k) {
        const int ch = channels[k];
        int32_t raw;
        std::memcpy(&raw, static_cast<const char *>(values) + 4 * k, 4);
        int rc;
        if (row->rule == RULE_SWITCH) {
            // The off word goes out as a command: a set of it with the value
            // 0 would be skipped, and the channel would stay on.
            rc = Text_Set(*in, ch, raw ? row->onWord : row->offWord, nullptr);
        } else {
            rc = Text_Set(*in, ch, row->mnemonic, &raw);
        }
        if (rc != 0)
            return TEXT_WRITE_FAILED;
        // For numeric rows, the caller's cell is overwritten with the value as it went out on the
        // wire. A later comparison with a read therefore uses the value the unit actually
        // received.
        if (type == PT_NUMERIC && row->rule != RULE_SWITCH)
            Text_HandBackSent(*in, *row, static_cast<char *>(values) + 4 * k);
        TextFollowRange(*in, *row, ch, raw);
    }
    return 0;
}

void Text_HandBackSent(const TextInstance &in, const ParamRow &row, void *cell)
{
    // The request's value part is formatted by the first row of the
    // mnemonic, as the request builders find it.
    const ParamRow *wire = Text_FindRowByMnemonic(in, row.mnemonic);
    if (!wire)
        wire = &row;
    const TextDialect &d = in.family->dialect;
    // The dialect's wireDecimals hook, when present, overrides the row's textDecimals.
    const int decimals = d.wireDecimals ? d.wireDecimals(*wire) : wire->textDecimals;
    float given, sent;
    std::memcpy(&given, cell, sizeof given);
    // The cell is read and written as a float through memcpy. It is left unchanged when WireNumber
    // reports failure.
    if (WireNumber(given, decimals, &sent))
        std::memcpy(cell, &sent, sizeof sent);
}

// ---- Commands ------------------------------------------------------------------------------

int Text_GetExecCommList(const TextFamily &f, int index, uint16_t *count, char **names)
{
    TextInstance *in = instanceOf(f, index);
    if (!in)
        return TEXT_NOT_OPEN;
    if (!count || !names)
        return TEXT_NO_MEMORY;
    *count = 0;
    *names = nullptr;
    // Names are stored back to back, each ending in a NUL and cut to the row's name array. For
    // example, "Reset" and "Clear" give "Reset\0Clear\0" with a count of 2. With no command rows,
    // count is 0, names is null and the call returns 0.
    std::string packed;
    uint16_t n = 0;
    for (const ParamRow &r : in->rows)
        if (r.mode() == PM_COMMAND) {
            packed.append(r.name, strnlen(r.name, sizeof r.name));
            packed.push_back('\0');
            ++n;
        }
    if (n == 0)
        return 0;
    char *buf = allocList<char>(packed.size());
    if (!buf)
        return TEXT_NO_MEMORY;
    std::memcpy(buf, packed.data(), packed.size());
    *count = n;
    *names = buf;
    return 0;
}

int Text_ExecComm(const TextFamily &f, int index, const char *name)
{
    TextInstance *in = instanceOf(f, index);
    if (!in)
        return TEXT_NOT_OPEN;
    const ParamRow *row = findRow(*in, name);
    // Only command rows can be executed; any other name, even a valid one, answers
    // TEXT_UNKNOWN_PARAM. The mnemonic is sent without a value, and any failure becomes
    // TEXT_WRITE_FAILED.
    if (!row || row->mode() != PM_COMMAND)
        return TEXT_UNKNOWN_PARAM;
    return Text_Set(*in, -1, row->mnemonic, nullptr) == 0 ? 0 : TEXT_WRITE_FAILED;
}

// External names for the anonymous-namespace helpers, so code outside this file uses the same
// clock, instance lookup, row lookup and read mnemonic as the calls here.
int64_t TextNowMs()
{
    return nowMs();
}
TextInstance *TextInstanceOf(const TextFamily &f, int index)
{
    return instanceOf(f, index);
}
const ParamRow *TextFindRow(const TextInstance &in, const char *name)
{
    return findRow(in, name);
}
const char *TextReadMnemonic(const TextInstance &in, const ParamRow &row)
{
    return readMnemonic(in, row);
}

} // namespace koruhv
