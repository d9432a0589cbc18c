/* The KORUHV_* functions of the fake wrapper: each records its call, then
 * answers from the scripted systems (FakeWrapper.h). */
#include "FakeWrapper.h"
#include "FakeWrapperState.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/socket.h>

namespace fakehv {

namespace {

using internal::state;

/* Longest text a fake reads from a caller's pointer. */
constexpr size_t maxText = 1 << 16; /* a board's item list runs to some 18,000 characters */

// Reads a NUL-terminated text from a caller's pointer, stopping after maxText bytes if no NUL
// comes first. A null pointer gives an empty string, so a recorded call holds "" for a name that
// was not passed.
std::string textAt(const void *p)
{
    if (!p)
        return std::string();
    const char *c = static_cast<const char *>(p);
    return std::string(c, strnlen(c, maxText));
}

// Copies exactly n bytes, whatever they hold. A null pointer gives an empty Raw, so a write
// without a value is recorded with empty bytes.
Raw bytesAt(const void *p, size_t n)
{
    Raw r;
    if (p) {
        const auto *c = static_cast<const unsigned char *>(p);
        r.bytes.assign(c, c + n);
    }
    return r;
}

// The text followed by its NUL, the form in which text parameters and properties are stored.
Raw textRawAt(const void *p)
{
    return Raw::text(textAt(p));
}

// Writes the scripted bytes into dst, cut to limit. Nothing is written when dst is null or the
// value is empty, so the caller's buffer keeps what it held. For example, a 4-byte f32 with limit
// 8 writes 4 bytes and leaves bytes 4 to 7 untouched.
void copyOut(const Raw &r, void *dst, size_t limit = SIZE_MAX)
{
    if (dst && !r.bytes.empty())
        std::memcpy(dst, r.bytes.data(), std::min(r.bytes.size(), limit));
}

/* A parameter's value into a caller's cell: a text whole (as the real
 * wrapper does), anything else at most the 4-byte cell. */
void copyParameterOut(const Param &p, void *dst)
{
    // Type 5 is taken as the text type here. Raw::text("abc") copies all 4 bytes, while a number
    // scripted with 8 bytes is cut to 4.
    copyOut(p.value, dst, p.type == 5 ? SIZE_MAX : 4);
}

/* Bytes of a parameter write: a text for string parameters, a 4-byte cell
 * otherwise. */
Raw parameterValueAt(const Param &p, const void *value)
{
    // A text parameter's written value is read up to its NUL. For every other type the 4 bytes at
    // value are taken as they stand.
    return p.type == 5 ? textRawAt(value) : bytesAt(value, 4);
}

// Appends the call to the shared list and returns a reference into it. A later push_back on
// state().calls may move the elements, so each function fills its fields through this reference
// before anything else is recorded.
Call &record(const char *function, int handle)
{
    Call c;
    c.function = function;
    c.handle = handle;
    state().calls.push_back(c);
    return state().calls.back();
}

// A handle is an index into state().systems. Negative, out-of-range or closed handles give null,
// which Entry turns into KORUHV_ERR_NOT_OPEN.
System *openSystem(int handle)
{
    internal::State &s = state();
    if (handle < 0 || handle >= static_cast<int>(s.systems.size()) || !s.systems[handle].open)
        return nullptr;
    return &s.systems[handle].script;
}

/* The start of every call on a handle: the call recorded (its fields are
 * filled in through call), then its system looked up. decided() holds the
 * code when a closed handle or a forced code ends the call before any
 * scripted item decides; sys is the open system otherwise. */
/* The cause the calling thread's last write would give, were it failed. */
thread_local int lastWriteFailure = KORUHV_WRITE_NO_CAUSE;
// Both causes are thread_local, so each thread's KORUHV_GetInitFailure and KORUHV_GetWriteFailure
// report its own last open or write, not another thread's.
thread_local int lastInitFailure = KORUHV_INIT_NO_CAUSE;

// The five functions whose failure cause KORUHV_GetWriteFailure reports.
bool isWrite(const char *function)
{
    const std::string f = function;
    return f == "KORUHV_SetSysProp" || f == "KORUHV_SetBdParam" || f == "KORUHV_SetChName" ||
           f == "KORUHV_SetChParam" || f == "KORUHV_ExecComm";
}

class Entry {
public:
    // The call is recorded first, so calls on closed handles still appear in calls(). The write
    // cause is set before any code is decided, so a write on a closed handle resets it to no
    // cause. A forced code from System::codes is settled here, which puts it ahead of every
    // per-system and per-item code that the functions check afterwards.
    Entry(const char *function, int handle) : call(record(function, handle)), sys(openSystem(handle))
    {
        if (isWrite(function))
            lastWriteFailure = sys ? sys->writeFailure : KORUHV_WRITE_NO_CAUSE;
        if (!sys) {
            decided_ = KORUHV_ERR_NOT_OPEN;
            return;
        }
        auto it = sys->codes.find(function);
        if (it != sys->codes.end())
            decided_ = it->second;
    }
    /* The count and items of a slot or channel list. */
    void list(unsigned count, const unsigned short *items)
    {
        // The count is recorded even when items is null; the list then stays empty.
        call.count = count;
        if (items)
            call.list.assign(items, items + count);
    }
    // Empty when the call goes on to the script; otherwise holds the code the function returns at
    // once.
    const std::optional<int> &decided() const { return decided_; }

    // Refers into state().calls, so fields set here after construction show in calls().
    Call &call;
    System *const sys;

private:
    std::optional<int> decided_;
};

// A slot past the end of the crate, or one with channelCount 0, answers as unknown. For a crate
// grown to 3 by adding only slots 0 and 2, boardAt(sys, 1) is null.
Board *boardAt(System *sys, unsigned short slot)
{
    if (slot >= sys->crate.size() || sys->crate[slot].channelCount == 0)
        return nullptr;
    return &sys->crate[slot];
}

// The channel index is checked against channels.size(), not against channelCount.
Channel *channelAt(System *sys, unsigned short slot, unsigned short channel)
{
    Board *b = boardAt(sys, slot);
    if (!b || channel >= b->channels.size())
        return nullptr;
    return &b->channels[channel];
}

/* The parameter of a listed board or channel, or null. */
Param *boardParam(System *sys, unsigned short slot, const std::string &name)
{
    Board *b = boardAt(sys, slot);
    return b ? b->find(name) : nullptr;
}

Param *channelParam(System *sys, unsigned short slot, unsigned short channel, const std::string &name)
{
    Channel *ch = channelAt(sys, slot, channel);
    return ch ? ch->find(name) : nullptr;
}

/* Reads the i-th listed item's parameter (find(i)) into the i-th 4-byte
 * cell; the first unknown item or scripted code ends it. */
template <typename Find> int readCells(unsigned count, void *values, Find find)
{
    // Cells are 4 bytes apart: for count 3 the values go at offsets 0, 4 and 8. Cells before a
    // failing item are already filled when the code returns.
    auto *out = static_cast<unsigned char *>(values);
    for (unsigned i = 0; i < count; ++i) {
        Param *p = find(i);
        if (!p)
            return UNKNOWN_ITEM;
        if (p->getCode)
            return p->getCode;
        copyParameterOut(*p, out + 4 * i);
    }
    return 0;
}

/* Writes value to each listed item's parameter, the bytes recorded with the
 * call (read by the parameter's type); the first unknown item or scripted
 * code ends it. */
template <typename Find> int writeEach(Call &c, unsigned count, void *value, Find find)
{
    // The same value pointer serves every listed item. c.value ends up with the bytes read for the
    // last item reached, including one whose setCode ends the loop, so the record shows the
    // attempted write even on failure. Items before the failing one keep their new value.
    for (unsigned i = 0; i < count; ++i) {
        Param *p = find(i);
        if (!p)
            return UNKNOWN_ITEM;
        c.value = parameterValueAt(*p, value);
        if (p->setCode)
            return p->setCode;
        p->value = c.value;
        // Rounding applies only to type 0 parameters with a step. With step 0.5, a write of 12.3
        // gives round(24.6) = 25, so 12.5 is stored and copied back into the caller's buffer.
        // c.value keeps the 12.3 that was handed over.
        if (p->type == 0 && p->step > 0.f) {
            const float taken = std::round(c.value.asF32() / p->step) * p->step;
            p->value = Raw::f32(taken);
            std::memcpy(value, &taken, sizeof taken);
        }
    }
    return 0;
}

// Places the texts end to end, each followed by a NUL from calloc. {"A1535", "", "X"} gives 6 + 1
// + 2 = 9 bytes. An empty list still allocates one zero byte for the caller to free with
// KORUHV_Free.
char *mallocBlock(const std::vector<std::string> &texts)
{
    size_t size = 0;
    for (const auto &t : texts)
        size += t.size() + 1;
    char *block = static_cast<char *>(std::calloc(size ? size : 1, 1));
    char *p = block;
    for (const auto &t : texts) {
        std::memcpy(p, t.data(), t.size());
        p += t.size() + 1;
    }
    return block;
}

/* Names in 10-byte cells, followed by one empty cell. */
char *mallocNameCells(const std::vector<NamedParam> &params)
{
    // Names longer than 9 characters are cut to 9, so each cell keeps a NUL. The extra zeroed cell
    // ends the list. Two parameters give 30 bytes: two named cells and one empty cell.
    char *cells = static_cast<char *>(std::calloc(params.size() + 1, 10));
    for (size_t i = 0; i < params.size(); ++i)
        std::strncpy(cells + 10 * i, params[i].first.c_str(), 9);
    return cells;
}

/* A property of a parameter (null: an unknown item). "Type" and "Mode" are
 * answered from the parameter unless scripted. */
int readProperty(const Param *p, const std::string &property, void *result)
{
    // Checks in this order: no parameter gives UNKNOWN_ITEM, then a non-zero propCodes entry, then
    // a scripted prop copied whole, then Type and Mode from the fields. A propCodes entry of 0
    // forces nothing.
    if (!p)
        return UNKNOWN_ITEM;
    auto code = p->propCodes.find(property);
    if (code != p->propCodes.end() && code->second != 0)
        return code->second;
    auto it = p->props.find(property);
    if (it != p->props.end()) {
        copyOut(it->second, result);
        return 0;
    }
    if (property == "Type") {
        copyOut(Raw::u32(p->type), result);
        return 0;
    }
    if (property == "Mode") {
        copyOut(Raw::u32(p->mode), result);
        return 0;
    }
    return UNKNOWN_ITEM;
}

int subscribeCommon(const char *function, int handle, short port, int slot, int channel, const char *names,
                    unsigned count, char *results)
{
    // Shared body of all eight subscribe and unsubscribe functions. They differ only in the
    // function name and in the slot and channel recorded, which are -1 where the function has
    // none.
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    Entry e(function, handle);
    Call &c = e.call;
    c.port = port;
    c.slot = slot;
    c.channel = channel;
    c.items = textAt(names);
    c.count = count;
    if (e.decided())
        return *e.decided();
    if (results) {
        // Gives one result byte per counted item, zeroed first, so an item that is not refused
        // reads 0.
        std::memset(results, 0, count);
        /* Names in order: a refused one gets a non-zero byte. */
        std::string all = c.items;
        size_t pos = 0;
        // For items "S.Board00.CHAN001.VMon:V0Set" with refusedSubscriptions {"VMon"}, the first
        // name shrinks to "VMon", so results[0] = 1 and results[1] = 0. If the text holds fewer
        // names than count, the loop stops at the last name and the remaining bytes stay 0.
        for (unsigned i = 0; i < count; ++i) {
            const size_t end = all.find(':', pos);
            std::string name = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            /* An item name ("<system>.Board00.CHAN001.VMon") is refused by its parameter. */
            if (const size_t dot = name.rfind('.'); dot != std::string::npos)
                name.erase(0, dot + 1);
            for (const auto &r : e.sys->refusedSubscriptions)
                if (r == name)
                    results[i] = 1;
            if (end == std::string::npos)
                break;
            pos = end + 1;
        }
    }
    return 0;
}

// Frees the array and nulls the caller's pointer. A null p is accepted and still answers 0.
template <typename T> int freeAndClear(T **p)
{
    if (p) {
        std::free(*p);
        *p = nullptr;
    }
    return 0;
}

} // namespace

} // namespace fakehv

using namespace fakehv;
using fakehv::internal::state;

// The mutex is recursive, so code already holding it may take it again on the same thread.
#define FAKE_LOCK std::lock_guard<std::recursive_mutex> guard(state().lock)

extern "C" {

int KORUHV_InitSystem(int systemType, int linkType, void *address, const char *user, const char *password,
                      int *handle)
{
    FAKE_LOCK;
    // Recorded with handle -1, since no handle exists until the open succeeds.
    Call &c = record(__func__, -1);
    c.systemType = systemType;
    c.linkType = linkType;
    c.address = textAt(address);
    c.user = textAt(user);
    c.password = textAt(password);
    System sys;
    int code = 0;
    // Queued opens are taken first in, first out. Without one, a default System opens empty with
    // code 0.
    if (!state().pendingInits.empty()) {
        sys = state().pendingInits.front().first;
        code = state().pendingInits.front().second;
        state().pendingInits.pop_front();
    }
    // The init cause comes from the taken script even when the open then fails. With nothing
    // queued it comes from the default System.
    lastInitFailure = sys.initFailure;
    // A failing code adds no system and leaves *handle untouched.
    if (code != 0)
        return code;
    const int h = addSystem(sys);
    if (handle)
        *handle = h;
    return 0;
}

int KORUHV_DeinitSystem(int handle)
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    if (e.decided())
        return *e.decided();
    // The entry stays in systems and only its open flag drops, so later calls on this handle
    // answer KORUHV_ERR_NOT_OPEN through Entry.
    state().systems[handle].open = false;
    return 0;
}

int KORUHV_GetCrateMap(int handle, unsigned short *slotCount, unsigned short **channelCounts, char **models,
                       char **descriptions, unsigned **serialNumbers, unsigned char **firmwareMinors,
                       unsigned char **firmwareMajors)
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    if (e.decided())
        return *e.decided();
    System *sys = e.sys;
    // Checked after a forced code and before any output pointer is written.
    if (sys->crateMapCode)
        return sys->crateMapCode;
    const size_t n = sys->crate.size();
    std::vector<std::string> modelTexts, descriptionTexts;
    // Each array is allocated even for an empty crate (one element), so the caller gets four
    // arrays and two text blocks to free.
    auto *counts = static_cast<unsigned short *>(std::calloc(n ? n : 1, sizeof(unsigned short)));
    auto *serials = static_cast<unsigned *>(std::calloc(n ? n : 1, sizeof(unsigned)));
    auto *minors = static_cast<unsigned char *>(std::calloc(n ? n : 1, 1));
    auto *majors = static_cast<unsigned char *>(std::calloc(n ? n : 1, 1));
    // Empty slots are listed as well, with channelCount 0. Their model and description go into the
    // blocks like any other, so each block holds one NUL-ended text per slot.
    for (size_t i = 0; i < n; ++i) {
        const Board &b = sys->crate[i];
        counts[i] = b.channelCount;
        serials[i] = b.serial;
        minors[i] = b.fwMinor;
        majors[i] = b.fwMajor;
        modelTexts.push_back(b.model);
        descriptionTexts.push_back(b.description);
    }
    *slotCount = static_cast<unsigned short>(n);
    *channelCounts = counts;
    *models = mallocBlock(modelTexts);
    *descriptions = mallocBlock(descriptionTexts);
    *serialNumbers = serials;
    *firmwareMinors = minors;
    *firmwareMajors = majors;
    return 0;
}

int KORUHV_GetSysPropList(int handle, unsigned short *propertyCount, char **propertyNames)
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    if (e.decided())
        return *e.decided();
    if (e.sys->propListCode)
        return e.sys->propListCode;
    // Names in script order, packed by mallocBlock.
    std::vector<std::string> names;
    for (const auto &p : e.sys->props)
        names.push_back(p.first);
    *propertyCount = static_cast<unsigned short>(names.size());
    *propertyNames = mallocBlock(names);
    return 0;
}

int KORUHV_GetSysPropInfo(int handle, const char *propertyName, unsigned *propertyMode,
                          unsigned *propertyType)
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    e.call.name = textAt(propertyName);
    if (e.decided())
        return *e.decided();
    SysProp *p = e.sys->findProp(e.call.name);
    if (!p)
        return UNKNOWN_ITEM;
    if (p->infoCode)
        return p->infoCode;
    *propertyMode = p->mode;
    *propertyType = p->type;
    return 0;
}

int KORUHV_GetSysProp(int handle, const char *propertyName, void *result)
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    e.call.name = textAt(propertyName);
    if (e.decided())
        return *e.decided();
    // This answer comes before any scripted property of that name. When eventDataSocket is below
    // 0, the name is looked up like any other.
    if (e.call.name == "EventDataSocket" && e.sys->eventDataSocket >= 0) {
        copyOut(Raw::i32(e.sys->eventDataSocket), result);
        return 0;
    }
    SysProp *p = e.sys->findProp(e.call.name);
    if (!p)
        return UNKNOWN_ITEM;
    if (p->getCode)
        return p->getCode;
    /* Like the real wrapper: a text whole, a number into the 8-byte cell. */
    copyOut(p->value, result, p->type == SYSPROP_TEXT ? SIZE_MAX : 8);
    return 0;
}

int KORUHV_SetSysProp(int handle, const char *propertyName, void *value)
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    Call &c = e.call;
    c.name = textAt(propertyName);
    if (e.decided())
        return *e.decided();
    SysProp *p = e.sys->findProp(c.name);
    if (!p)
        return UNKNOWN_ITEM;
    // The width of the write depends on the property type: the text up to its NUL for TEXT, 2
    // bytes for U16, I16 and ONOFF, and 4 bytes for every other type. The bytes are recorded
    // before setCode is checked.
    if (p->type == SYSPROP_TEXT)
        c.value = textRawAt(value);
    else if (p->type == SYSPROP_U16 || p->type == SYSPROP_I16 || p->type == SYSPROP_ONOFF)
        c.value = bytesAt(value, 2);
    else
        c.value = bytesAt(value, 4);
    // A scripted refusal returns after the attempt is recorded and leaves the stored value
    // unchanged.
    if (p->setCode)
        return p->setCode;
    p->value = c.value;
    return 0;
}

int KORUHV_GetBdParam(int handle, unsigned short slotCount, const unsigned short *slotList,
                      const char *parameterName, void *values)
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    e.call.name = textAt(parameterName);
    e.list(slotCount, slotList);
    if (e.decided())
        return *e.decided();
    return readCells(slotCount, values,
                     [&](unsigned i) { return boardParam(e.sys, slotList[i], e.call.name); });
}

int KORUHV_SetBdParam(int handle, unsigned short slotCount, const unsigned short *slotList,
                      const char *parameterName, void *value)
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    e.call.name = textAt(parameterName);
    e.list(slotCount, slotList);
    if (e.decided())
        return *e.decided();
    // Every listed slot takes the same value, and the first unknown slot or setCode stops the
    // loop. For slots {0, 5} where 5 is empty, slot 0 keeps the new value and the call answers
    // UNKNOWN_ITEM.
    return writeEach(e.call, slotCount, value,
                     [&](unsigned i) { return boardParam(e.sys, slotList[i], e.call.name); });
}

int KORUHV_GetBdParamProp(int handle, unsigned short slot, const char *parameterName,
                          const char *propertyName, void *result)
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    Call &c = e.call;
    c.slot = slot;
    c.name = textAt(parameterName);
    c.property = textAt(propertyName);
    if (e.decided())
        return *e.decided();
    // An unknown slot and an unknown parameter both reach readProperty as null and answer
    // UNKNOWN_ITEM.
    return readProperty(boardParam(e.sys, slot, c.name), c.property, result);
}

int KORUHV_GetBdParamInfo(int handle, unsigned short slot, char **parameterNames)
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    e.call.slot = slot;
    if (e.decided())
        return *e.decided();
    Board *b = boardAt(e.sys, slot);
    if (!b)
        return UNKNOWN_ITEM;
    // The per-board code is checked only once the board is found, so an empty slot answers
    // UNKNOWN_ITEM instead.
    if (b->paramInfoCode)
        return b->paramInfoCode;
    *parameterNames = mallocNameCells(b->params);
    return 0;
}

int KORUHV_TestBdPresence(int handle, unsigned short slot, unsigned short *channelCount, char **model,
                          char **description, unsigned short *serialNumber, unsigned char *firmwareMinor,
                          unsigned char *firmwareMajor)
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    e.call.slot = slot;
    if (e.decided())
        return *e.decided();
    Board *b = boardAt(e.sys, slot);
    if (!b)
        return UNKNOWN_ITEM;
    if (b->presenceCode)
        return b->presenceCode;
    *channelCount = b->channelCount;
    *model = static_cast<char *>(std::calloc(KORUHV_BOARD_TEXT_SIZE, 1));
    *description = static_cast<char *>(std::calloc(KORUHV_BOARD_TEXT_SIZE, 1));
    // Both texts sit in zeroed blocks of KORUHV_BOARD_TEXT_SIZE bytes, and at most size - 1
    // characters are copied, so each keeps a NUL. The serial is narrowed to 16 bits below: 70000
    // is reported as 4464.
    std::strncpy(*model, b->model.c_str(), KORUHV_BOARD_TEXT_SIZE - 1);
    std::strncpy(*description, b->description.c_str(), KORUHV_BOARD_TEXT_SIZE - 1);
    *serialNumber = static_cast<unsigned short>(b->serial);
    *firmwareMinor = b->fwMinor;
    *firmwareMajor = b->fwMajor;
    return 0;
}

int KORUHV_GetChParamProp(int handle, unsigned short slot, unsigned short channel, const char *parameterName,
                          const char *propertyName, void *result)
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    Call &c = e.call;
    c.slot = slot;
    c.channel = channel;
    c.name = textAt(parameterName);
    c.property = textAt(propertyName);
    if (e.decided())
        return *e.decided();
    return readProperty(channelParam(e.sys, slot, channel, c.name), c.property, result);
}

int KORUHV_GetChParamInfo(int handle, unsigned short slot, unsigned short channel, char **parameterNames,
                          int *parameterCount)
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    e.call.slot = slot;
    e.call.channel = channel;
    if (e.decided())
        return *e.decided();
    // The name cells come from mallocNameCells, and parameterCount counts the parameters without
    // the trailing empty cell.
    Channel *ch = channelAt(e.sys, slot, channel);
    if (!ch)
        return UNKNOWN_ITEM;
    if (ch->paramInfoCode)
        return ch->paramInfoCode;
    *parameterNames = mallocNameCells(ch->params);
    *parameterCount = static_cast<int>(ch->params.size());
    return 0;
}

int KORUHV_GetChName(int handle, unsigned short slot, unsigned short channelCount,
                     const unsigned short *channels, char names[][KORUHV_CHANNEL_NAME_SIZE])
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    e.call.slot = slot;
    e.list(channelCount, channels);
    if (e.decided())
        return *e.decided();
    // Each name row is zeroed, then filled with up to KORUHV_CHANNEL_NAME_SIZE - 1 characters.
    // Rows before a failing channel are already written when the code returns.
    for (unsigned i = 0; i < channelCount; ++i) {
        Channel *ch = channelAt(e.sys, slot, channels[i]);
        if (!ch)
            return UNKNOWN_ITEM;
        if (ch->nameCode)
            return ch->nameCode;
        std::memset(names[i], 0, KORUHV_CHANNEL_NAME_SIZE);
        std::strncpy(names[i], ch->name.c_str(), KORUHV_CHANNEL_NAME_SIZE - 1);
    }
    return 0;
}

int KORUHV_SetChName(int handle, unsigned short slot, unsigned short channelCount,
                     const unsigned short *channels, const char *name)
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    Call &c = e.call;
    c.slot = slot;
    e.list(channelCount, channels);
    c.name = textAt(name);
    // The name is recorded both as name and as a text value before any code decides, so a refused
    // rename still shows what was asked.
    c.value = Raw::text(c.name);
    if (e.decided())
        return *e.decided();
    for (unsigned i = 0; i < channelCount; ++i) {
        Channel *ch = channelAt(e.sys, slot, channels[i]);
        if (!ch)
            return UNKNOWN_ITEM;
        if (ch->setNameCode)
            return ch->setNameCode;
        // Every listed channel takes the same name. Channels before a failing one keep the new
        // name.
        ch->name = c.name;
    }
    return 0;
}

int KORUHV_GetChParam(int handle, unsigned short slot, const char *parameterName, unsigned short channelCount,
                      const unsigned short *channels, void *values)
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    e.call.slot = slot;
    e.call.name = textAt(parameterName);
    e.list(channelCount, channels);
    if (e.decided())
        return *e.decided();
    return readCells(channelCount, values,
                     [&](unsigned i) { return channelParam(e.sys, slot, channels[i], e.call.name); });
}

int KORUHV_SetChParam(int handle, unsigned short slot, const char *parameterName, unsigned short channelCount,
                      const unsigned short *channels, void *value)
{
    // The hook runs before FAKE_LOCK is taken, so other threads that call into the fake meanwhile
    // are not blocked by this call.
    if (const std::function<void()> &hook = fakehv::beforeChannelWrite())
        hook();
    FAKE_LOCK;
    Entry e(__func__, handle);
    e.call.slot = slot;
    e.call.name = textAt(parameterName);
    e.list(channelCount, channels);
    if (e.decided())
        return *e.decided();
    return writeEach(e.call, channelCount, value,
                     [&](unsigned i) { return channelParam(e.sys, slot, channels[i], e.call.name); });
}

int KORUHV_GetExecCommList(int handle, unsigned short *commandCount, char **commandNames)
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    if (e.decided())
        return *e.decided();
    *commandCount = static_cast<unsigned short>(e.sys->commands.size());
    *commandNames = mallocBlock(e.sys->commands);
    return 0;
}

int KORUHV_ExecComm(int handle, const char *commandName)
{
    FAKE_LOCK;
    Entry e(__func__, handle);
    e.call.name = textAt(commandName);
    if (e.decided())
        return *e.decided();
    // A command missing from commandCodes answers 0, whether or not it is in commands.
    auto it = e.sys->commandCodes.find(e.call.name);
    return it != e.sys->commandCodes.end() ? it->second : 0;
}

int KORUHV_Subscribe(int handle, short port, unsigned short itemCount, const char *items, char *results)
{
    return subscribeCommon(__func__, handle, port, -1, -1, items, itemCount, results);
}

int KORUHV_UnSubscribe(int handle, short port, unsigned short itemCount, const char *items, char *results)
{
    return subscribeCommon(__func__, handle, port, -1, -1, items, itemCount, results);
}

int KORUHV_SubscribeSystemParams(int handle, short port, const char *paramNames, unsigned paramCount,
                                 char *results)
{
    return subscribeCommon(__func__, handle, port, -1, -1, paramNames, paramCount, results);
}

int KORUHV_SubscribeBoardParams(int handle, short port, unsigned short slot, const char *paramNames,
                                unsigned paramCount, char *results)
{
    return subscribeCommon(__func__, handle, port, slot, -1, paramNames, paramCount, results);
}

int KORUHV_SubscribeChannelParams(int handle, short port, unsigned short slot, unsigned short channel,
                                  const char *paramNames, unsigned paramCount, char *results)
{
    return subscribeCommon(__func__, handle, port, slot, channel, paramNames, paramCount, results);
}

int KORUHV_UnSubscribeSystemParams(int handle, short port, const char *paramNames, unsigned paramCount,
                                   char *results)
{
    return subscribeCommon(__func__, handle, port, -1, -1, paramNames, paramCount, results);
}

int KORUHV_UnSubscribeBoardParams(int handle, short port, unsigned short slot, const char *paramNames,
                                  unsigned paramCount, char *results)
{
    return subscribeCommon(__func__, handle, port, slot, -1, paramNames, paramCount, results);
}

int KORUHV_UnSubscribeChannelParams(int handle, short port, unsigned short slot, unsigned short channel,
                                    const char *paramNames, unsigned paramCount, char *results)
{
    return subscribeCommon(__func__, handle, port, slot, channel, paramNames, paramCount, results);
}

int KORUHV_GetEventData(int socket, KORUHV_SYSTEMSTATUS_t *status, EventRecord **events, int *count)
{
    FAKE_LOCK;
    // The socket is recorded in port, narrowed to short. The handle stays -1, because this call
    // names no system.
    record(__func__, -1).port = static_cast<short>(socket);
    // The outputs are cleared first, so every failing path leaves *events null and *count 0.
    if (events)
        *events = nullptr;
    if (count)
        *count = 0;
    auto it = state().events.find(socket);
    // Batches queued for the socket come first. With none, device streams are read when enabled,
    // otherwise the call answers KORUHV_ERR_NO_EVENT_READER.
    if (it == state().events.end() || it->second.empty())
        return state().streamsRead ? internal::readDeviceStream(socket, status, events, count)
                                   : KORUHV_ERR_NO_EVENT_READER;
    internal::EventBatch batch = it->second.front();
    it->second.pop_front();
    // A queued failure takes its place in the queue, so a batch queued after it is served on the
    // next call.
    if (batch.failure)
        return batch.failure;
    if (status)
        *status = batch.status;
    const size_t n = batch.events.size();
    // An empty batch still gets a one-element allocation, so *events is non-null with *count 0.
    auto *array = static_cast<EventRecord *>(std::calloc(n ? n : 1, sizeof(EventRecord)));
    if (n)
        std::memcpy(array, batch.events.data(), n * sizeof(EventRecord));
    *events = array;
    *count = static_cast<int>(n);
    return 0;
}

int KORUHV_FreeEventData(EventRecord **events)
{
    return freeAndClear(events);
}

// The old-style reader hands out no events on any call.
int KORUHVGetEventData(int, OldEventRecord **events, int *count)
{
    if (events)
        *events = nullptr;
    if (count)
        *count = 0;
    return KORUHV_ERR_NO_EVENT_READER;
}

int KORUHVFreeEventData(OldEventRecord **events)
{
    return freeAndClear(events);
}

// Frees the blocks handed out by the crate map, the name lists and the other list calls. All of
// them come from calloc, so std::free releases them.
int KORUHV_Free(void *p)
{
    std::free(p);
    return 0;
}

// A closed or unknown handle gives an empty text rather than null.
const char *KORUHV_GetError(int handle)
{
    FAKE_LOCK;
    System *sys = openSystem(handle);
    return sys ? sys->errorText.c_str() : "";
}

int KORUHV_GetInitFailure(void)
{
    // thread_local, so this reflects the calling thread's last KORUHV_InitSystem.
    return lastInitFailure; // the scripted cause of the last open
}

int KORUHV_GetWriteFailure(void)
{
    // The scripted cause of the last write's system; asked after a failure.
    return lastWriteFailure;
}

// The old-style query answers an empty text for any input.
const char *KORUHVGetError(const char *)
{
    return "";
}

// A fixed release text.
const char *KORUHVLibSwRel(void)
{
    return "fake";
}

} // extern "C"
