// Operations of the rack supply behind the API front: parameter reads and
// writes, channel names, composition and system properties as one request
// and one reply each; information, properties and the command list from the
// system information without a request. Every operation holds the
// context's operation lock, so the system information it reads is never
// replaced beneath it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "p8080_backend.h"
#include "reply_list.h"
#include "write_failure.h"
#include "write_word.h"

namespace koruhv {

namespace {

constexpr int kNoSetEncoding = 18; // a parameter type without a raw form
constexpr size_t kNameCell = 10;

struct ExecRow {
    const char *name;
    const char *keyword;
};
const ExecRow kExecRows[] = {
    {"Kill", "KILL"},           {"ClearAlarm", "CLRALARM"}, {"GlobalOn", "GLOBALON"},
    {"GlobalOff", "GLOBALOFF"}, {"KeepAlive", "KEEPALIVE"},
};

const ExecRow *findExec(const char *name)
{
    if (!name)
        return nullptr;
    for (const ExecRow &r : kExecRows)
        if (std::strcmp(r.name, name) == 0)
            return &r;
    return nullptr;
}

bool validHandle(int h)
{
    return h >= 0 && h < kCrateContexts;
}

CrateContext *loggedIn(int h)
{
    if (!validHandle(h))
        return nullptr;
    CrateContext &c = P8080_Contexts()[h];
    return c.inUse && c.sessionId ? &c : nullptr;
}

// Runs op under the context's operation lock.
template <typename F> int locked(int h, F op)
{
    if (!validHandle(h))
        return -1;
    std::lock_guard<std::mutex> g(P8080_Links()[h].opLock);
    return op(P8080_Contexts()[h]);
}

// Sends req, checks the reply header and hands the data to onData.
template <typename F> int transact(int h, const RequestBuffer &req, const char *keyword, F onData)
{
    return P8080_Transact(h, req, keyword, true, onData);
}

int noData(ByteCursor &)
{
    return 0;
}

const CrateBoardEntry *board(const CrateContext &ctx, int slot)
{
    return ctx.sysInfo ? ctx.sysInfo->findBoard(slot) : nullptr;
}

void putFloat(void *out, size_t i, float v)
{
    std::memcpy(static_cast<uint8_t *>(out) + 4 * i, &v, 4);
}

void putWord(void *out, size_t i, uint32_t w)
{
    std::memcpy(static_cast<uint8_t *>(out) + 4 * i, &w, 4);
}

// Why the library refused the calling thread's last write to a rack before
// sending it, and to which rack: what KORUHV_GetError gives that thread
// until its next operation on a rack. Per thread, as the write cause is, so
// another thread's operations neither clear nor show it.
struct Refusal {
    int handle = -1;
    char text[128] = {};
};
thread_local Refusal lastRefusal;

// Every operation of the table starts with nothing to tell: a rack reports
// through its codes, and a refusal's text speaks of that write only, never
// after later operations that succeeded.
template <auto Op> struct Told;
template <typename R, typename... A, R (*Op)(A...)> struct Told<Op> {
    static R call(A... a)
    {
        lastRefusal.handle = -1;
        return Op(a...);
    }
};

// A write the library refuses before sending: the reason for
// KORUHV_GetError, the calling thread's write cause, and the code.
int refuse(int h, int code, const char *why)
{
    lastRefusal.handle = h;
    std::snprintf(lastRefusal.text, sizeof lastRefusal.text, "%s", why);
    return Write_NotSent(code);
}

// Raw word of a module parameter write into *raw: 0, or the refusal of a
// type without one or of a value no word carries as given.
int rawForWrite(int h, const ParamDescriptor &d, const void *value, uint32_t *raw)
{
    if (d.type == PARAM_NUMERIC) {
        float v;
        std::memcpy(&v, value, 4);
        if (const int fault = P8080_ValueToRaw(d, v, raw))
            return refuse(h, P8080_ERR_RANGE, Write_WordFaultText(fault));
        return 0;
    }
    if (d.type == PARAM_ONOFF || d.type == PARAM_BINARY) {
        std::memcpy(raw, value, 4);
        return 0;
    }
    return refuse(h, kNoSetEncoding, "No Set Property: the parameter's type has no raw form, nothing sent");
}

// The descriptor that reads a system property's word: signed for the signed
// types (a negative word scaled as unsigned would clamp to the maximum),
// unsigned for every other.
ParamDescriptor systemWordCopy(const ParamDescriptor &d)
{
    ParamDescriptor u = d;
    if (d.type == 4 || d.type == 5)
        u.mode |= PARAM_MODE_SIGNED;
    else
        u.mode &= uint8_t(~PARAM_MODE_SIGNED);
    return u;
}

// Integer part of v, held within [lo, hi] (NaN gives 0).
template <typename T> T clampTo(double v)
{
    if (std::isnan(v))
        return 0;
    double t = std::trunc(v);
    if (t <= double(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (t >= double(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return T(t);
}

int nameCells(const CrateSystemInfo &info, const std::vector<uint16_t> &list, char **names)
{
    char *cells = static_cast<char *>(std::calloc(list.size() + 1, kNameCell));
    if (!cells)
        return P8080_ERR_MEMORY;
    for (size_t i = 0; i < list.size(); ++i)
        // A name of the cell's full length fills it without a NUL (readers
        // take at most the cell's bytes), so the listed name is the whole one.
        std::memcpy(cells + i * kNameCell, info.descriptors[list[i]].name,
                    strnlen(info.descriptors[list[i]].name, kNameCell));
    *names = cells;
    return 0;
}

int joinedNames(const std::vector<std::string> &v, uint16_t *count, char **names)
{
    std::string t;
    for (const std::string &s : v)
        t.append(s).push_back('\0');
    char *p = static_cast<char *>(std::malloc(t.size() + 1));
    if (!p)
        return P8080_ERR_MEMORY;
    std::memcpy(p, t.data(), t.size());
    p[t.size()] = '\0';
    *count = uint16_t(v.size());
    *names = p;
    return 0;
}

int bdParamProp(CrateContext &ctx, uint16_t slot, const char *param, const char *prop, void *result,
                bool flag)
{
    // The system pseudo-board answers too: its descriptors give the system
    // properties' units, exponents and limits.
    if (flag && slot > kP8080MaxModule && slot != kP8080SysBoard)
        return P8080_ERR_SLOT;
    const CrateBoardEntry *b = board(ctx, slot);
    if (!b)
        return P8080_ERR_SLOT;
    const ParamDescriptor *d = ctx.sysInfo->boardParam(*b, param);
    if (!d)
        return P8080_ERR_PARAM;
    int idx = Crate_ParamPropertyIndex(prop);
    if (idx < 0 || !result)
        return P8080_ERR_PROP;
    Crate_DescriptorProperty(*d, idx, result);
    return 0;
}

int sendExec(int h, const char *name)
{
    CrateContext *ctx = loggedIn(h);
    if (!ctx)
        return -1;
    const ExecRow *r = findExec(name);
    if (!r)
        return -1;
    RequestBuffer req(ByteOrder::Little);
    // Three bytes after the session id: ':' and a 16-bit zero.
    if (!(P8080_BeginRequest(req, r->keyword, ctx->sessionId) && req.colon() && req.raw16(0)))
        return -1;
    const int sent = P8080_SendOnly(h, req);
    // The keep-alive answers the rack's own event stream, from its reader.
    if (sent != 0 || std::strcmp(r->keyword, "KEEPALIVE") == 0)
        return sent;
    // The rack does not reply to a command: a request it answers in any
    // state, sent behind it, tells whether it is there to take it. Without
    // that answer within the bound the command went out and may still take
    // effect (a rack that stopped carries it out once it resumes).
    RequestBuffer ping(ByteOrder::Little);
    if (!P8080_BeginRequest(ping, "GETCRATEMAP", ctx->sessionId))
        return 0;
    uint8_t *reply = nullptr;
    size_t len = 0;
    const int rc = P8080_Exchange(h, ping, &reply, &len);
    std::free(reply);
    if (rc == 0)
        return 0;
    Write_NoteOutcome(true, false);
    return P8080_ERR_RECEIVE;
}

int getBdParam(const BackendRef &b, uint16_t n, const uint16_t *slots, const char *name, void *values)
{
    return locked(b.handle, [&](CrateContext &ctx) {
        if (!loggedIn(b.handle))
            return -1;
        RequestBuffer req(ByteOrder::Little);
        bool built = P8080_BeginRequest(req, "GETBDPARAM", ctx.sessionId) && req.colon() && req.text(name) &&
                     req.colon() && req.put16(n);
        for (uint16_t i = 0; built && i < n; ++i)
            built = req.raw16(slots[i]);
        if (!built)
            return -1;
        return transact(b.handle, req, "GETBDPARAM", [&](ByteCursor &cur) {
            if (!ReplyList_HoldsItems(cur.remaining(), n, 4))
                return int(P8080_ERR_REPLY);
            for (uint16_t i = 0; i < n; ++i) {
                const CrateBoardEntry *e = board(ctx, slots[i]);
                const ParamDescriptor *d = e ? ctx.sysInfo->boardParam(*e, name) : nullptr;
                if (!d)
                    return int(P8080_ERR_CONFIG);
                uint32_t w = cur.u32();
                if (d->type == PARAM_NUMERIC)
                    putFloat(values, i, P8080_RawToValue(*d, w));
                else if (d->type <= PARAM_BINARY)
                    putWord(values, i, w);
            }
            return 0;
        });
    });
}

int setBdParam(const BackendRef &b, uint16_t n, const uint16_t *slots, const char *name, void *value)
{
    return locked(b.handle, [&](CrateContext &ctx) {
        if (!loggedIn(b.handle))
            return -1;
        const ParamDescriptor *d = nullptr;
        for (uint16_t i = 0; i < n; ++i) {
            const CrateBoardEntry *e = board(ctx, slots[i]);
            d = e ? ctx.sysInfo->boardParam(*e, name) : nullptr;
            if (!d)
                return int(P8080_ERR_CONFIG);
        }
        uint32_t raw = 0;
        if (!d)
            return kNoSetEncoding;
        if (int rc = rawForWrite(b.handle, *d, value, &raw))
            return rc;
        RequestBuffer req(ByteOrder::Little);
        bool built = P8080_BeginRequest(req, "SETBDPARAM", ctx.sessionId) && req.colon() && req.text(name) &&
                     req.colon() && req.put32(raw) && req.put16(n);
        for (uint16_t i = 0; built && i < n; ++i)
            built = req.raw16(slots[i]);
        if (!built)
            return -1;
        return transact(b.handle, req, "SETBDPARAM", noData);
    });
}

int getChParam(const BackendRef &b, uint16_t slot, const char *name, uint16_t n, const uint16_t *channels,
               void *values)
{
    return locked(b.handle, [&](CrateContext &ctx) {
        if (!loggedIn(b.handle))
            return -1;
        RequestBuffer req(ByteOrder::Little);
        bool built = P8080_BeginRequest(req, "GETCHPARAM", ctx.sessionId) && req.colon() && req.put16(slot) &&
                     req.text(name) && req.colon() && req.put16(n);
        for (uint16_t i = 0; built && i < n; ++i)
            built = req.raw16(channels[i]);
        if (!built)
            return -1;
        return transact(b.handle, req, "GETCHPARAM", [&](ByteCursor &cur) {
            if (!ReplyList_HoldsItems(cur.remaining(), n, 4))
                return int(P8080_ERR_REPLY);
            const CrateBoardEntry *e = board(ctx, slot);
            if (!e)
                return int(P8080_ERR_CONFIG);
            for (uint16_t i = 0; i < n; ++i) {
                uint32_t w = cur.u32();
                const ParamDescriptor *d = ctx.sysInfo->channelParam(*e, channels[i], name);
                if (!d)
                    return int(P8080_ERR_CONFIG);
                if (d->type == PARAM_NUMERIC)
                    putFloat(values, i, P8080_RawToValue(*d, w));
                else if (d->type == PARAM_ONOFF || d->type == PARAM_CHSTATUS || d->type == PARAM_BINARY)
                    putWord(values, i, w);
            }
            return 0;
        });
    });
}

int setChParam(const BackendRef &b, uint16_t slot, const char *name, uint16_t n, const uint16_t *channels,
               void *value)
{
    return locked(b.handle, [&](CrateContext &ctx) {
        if (!loggedIn(b.handle))
            return -1;
        if (slot > kP8080MaxModule)
            return int(P8080_ERR_SLOT);
        const CrateBoardEntry *e = board(ctx, slot);
        if (!e)
            return int(P8080_ERR_CONFIG);
        const ParamDescriptor *d = nullptr;
        for (uint16_t i = 0; i < n; ++i) {
            d = ctx.sysInfo->channelParam(*e, channels[i], name);
            if (!d)
                return int(P8080_ERR_CONFIG);
        }
        uint32_t raw = 0;
        if (!d)
            return kNoSetEncoding;
        if (int rc = rawForWrite(b.handle, *d, value, &raw))
            return rc;
        RequestBuffer req(ByteOrder::Little);
        bool built = P8080_BeginRequest(req, "SETCHPARAM", ctx.sessionId) && req.colon() && req.put16(slot) &&
                     req.text(name) && req.colon() && req.put32(raw) && req.put16(n);
        for (uint16_t i = 0; built && i < n; ++i)
            built = req.raw16(channels[i]);
        if (!built)
            return -1;
        int rc = transact(b.handle, req, "SETCHPARAM", noData);
        if (rc == 0 && d->type == PARAM_NUMERIC) {
            // The caller keeps the value the raw word stands for.
            float sent = P8080_RawToValue(*d, raw);
            std::memcpy(value, &sent, 4);
        }
        return rc;
    });
}

int getChName(const BackendRef &b, uint16_t slot, uint16_t n, const uint16_t *channels,
              char (*names)[KORUHV_CHANNEL_NAME_SIZE])
{
    return locked(b.handle, [&](CrateContext &ctx) {
        if (!loggedIn(b.handle))
            return -1;
        if (slot >= kP8080SysBoard)
            return int(P8080_ERR_SLOT);
        RequestBuffer req(ByteOrder::Little);
        bool built = P8080_BeginRequest(req, "GETCHNAME", ctx.sessionId) && req.colon() && req.put16(slot) &&
                     req.put16(n);
        for (uint16_t i = 0; built && i < n; ++i)
            built = req.raw16(channels[i]);
        if (!built)
            return -1;
        return transact(b.handle, req, "GETCHNAME", [&](ByteCursor &cur) {
            std::vector<std::string_view> got;
            if (!ReplyList_SplitEnded(cur.rest(), n, '\0', &got))
                return int(P8080_ERR_REPLY);
            for (uint16_t i = 0; i < n; ++i)
                Crate_CopyText(names[i], KORUHV_CHANNEL_NAME_SIZE, got[i]);
            return 0;
        });
    });
}

// A text the rack's wire carries both ways: ':' separates a request's
// fields, and '#' ends a text in the event stream (it would come back cut).
bool carriedByTheWire(const char *text)
{
    return !std::strpbrk(text, ":#");
}

int setChName(const BackendRef &b, uint16_t slot, uint16_t n, const uint16_t *channels, const char *name)
{
    return locked(b.handle, [&](CrateContext &ctx) {
        if (!loggedIn(b.handle))
            return -1;
        if (slot >= kP8080SysBoard)
            return int(P8080_ERR_SLOT);
        if (name && !carriedByTheWire(name))
            return int(P8080_ERR_BAD_ARGUMENT); // nothing is sent
        RequestBuffer req(ByteOrder::Little);
        bool built = P8080_BeginRequest(req, "SETCHNAME", ctx.sessionId) && req.colon() && req.put16(slot) &&
                     req.text(name ? name : "") && req.colon() && req.put16(n);
        for (uint16_t i = 0; built && i < n; ++i)
            built = req.raw16(channels[i]);
        if (!built)
            return -1;
        return transact(b.handle, req, "SETCHNAME", noData);
    });
}

int getSysComp(const BackendRef &b, uint8_t *crateCount, uint16_t **crateWords, uint32_t **slotWords)
{
    return locked(b.handle, [&](CrateContext &ctx) {
        if (!loggedIn(b.handle))
            return -1;
        RequestBuffer req(ByteOrder::Little);
        if (!P8080_BeginRequest(req, "GETSYSCOMP", ctx.sessionId))
            return -1;
        return transact(b.handle, req, "GETSYSCOMP", [&](ByteCursor &cur) {
            uint16_t c = cur.u16();
            cur.expect(':');
            if (!cur.ok() || cur.remaining() / 2 < c)
                return int(P8080_ERR_REPLY);
            std::vector<uint16_t> crates(c);
            size_t slots = 0;
            for (uint16_t &w : crates) {
                w = cur.u16();
                slots += w & 0xFFu;
            }
            cur.expect(':');
            if (!cur.ok() || cur.remaining() / 4 < slots)
                return int(P8080_ERR_REPLY);
            auto *cw = static_cast<uint16_t *>(std::calloc(c ? c : 1, sizeof(uint16_t)));
            auto *sw = static_cast<uint32_t *>(std::calloc(slots ? slots : 1, sizeof(uint32_t)));
            if (!cw || !sw) {
                std::free(cw), std::free(sw);
                return int(P8080_ERR_MEMORY);
            }
            for (size_t i = 0; i < c; ++i)
                cw[i] = crates[i];
            for (size_t i = 0; i < slots; ++i)
                sw[i] = cur.u32();
            *crateCount = uint8_t(c);
            *crateWords = cw;
            *slotWords = sw;
            return 0;
        });
    });
}

template <typename T> void storeClamped(double v, void *result)
{
    const T x = clampTo<T>(v);
    std::memcpy(result, &x, sizeof x);
}

// A system word as the caller's value of the property's type: what a read
// gives, and what a write hands back as the value the rack took.
void storeSystemWord(const ParamDescriptor &d, uint32_t w, void *result)
{
    const double v =
        d.type == 1 ? double(P8080_RawToValue(systemWordCopy(d), w)) : P8080_SystemWordValue(d, w);
    switch (d.type) {
    case 1: {
        // The unsigned word scaled as a value's (no factor: the word itself).
        const float fl = float(v);
        std::memcpy(result, &fl, 4);
        break;
    }
    case 2:
        storeClamped<uint16_t>(v, result);
        break;
    case 3:
        storeClamped<uint32_t>(v, result);
        break;
    case 4:
        storeClamped<int16_t>(v, result);
        break;
    case 5:
        storeClamped<int32_t>(v, result);
        break;
    case 6:
        std::memcpy(result, &w, 4);
        break;
    default:
        break;
    }
}

int setSysProp(const BackendRef &b, const char *name, void *value)
{
    if (findExec(name))
        return P8080_ExecComm(b, name);
    return locked(b.handle, [&](CrateContext &ctx) {
        if (!loggedIn(b.handle))
            return -1;
        const CrateBoardEntry *e = board(ctx, kP8080SysBoard);
        const ParamDescriptor *d = e ? ctx.sysInfo->boardParam(*e, name) : nullptr;
        if (!d)
            return int(P8080_ERR_CONFIG);
        RequestBuffer req(ByteOrder::Little);
        bool built = P8080_BeginRequest(req, "SETBDPARAM", ctx.sessionId) && req.colon() && req.text(name) &&
                     req.colon();
        // Every numeric type goes out as its scaled word, truncated. A real
        // whose fraction the word cannot carry (0.7 in a word of whole
        // units) is refused; an integer goes to the step below, which is
        // handed back once the rack took it. A value negative for an
        // unsigned word or beyond the word is refused: nothing is sent,
        // nothing is held at a limit.
        const double f = d->factor ? d->factor : 1.0;
        auto scaled = [&](double v) { return d->decimals ? v * f : v / f; };
        const bool isSigned = d->type == 4 || d->type == 5;
        double given = 0;
        int16_t s16;
        uint16_t u16;
        int32_t s32;
        uint32_t u32;
        float fl;
        uint32_t raw = 0;
        switch (d->type) {
        case 0:
            if (!carriedByTheWire(static_cast<const char *>(value)))
                return int(P8080_ERR_BAD_ARGUMENT); // nothing is sent
            built = built && req.text(static_cast<const char *>(value)) && req.colon();
            break;
        case 1:
            std::memcpy(&fl, value, 4);
            given = fl;
            break;
        case 2:
            std::memcpy(&u16, value, 2);
            given = u16;
            break;
        case 3:
            std::memcpy(&u32, value, 4);
            given = u32;
            break;
        case 4:
            std::memcpy(&s16, value, 2);
            given = s16;
            break;
        case 5:
            std::memcpy(&s32, value, 4);
            given = s32;
            break;
        case 6:
            raw = *static_cast<const uint8_t *>(value);
            break;
        default:
            return refuse(b.handle, kNoSetEncoding,
                          "No Set Property: the property's type has no raw form, "
                          "nothing sent");
        }
        if (d->type >= 1 && d->type <= 5) {
            const int fault = d->type == 1
                                  ? Write_WholeWordOf(scaled(given), false, 32, &raw)
                                  : Write_WordOf(given, std::trunc(scaled(given)), isSigned, 32, &raw);
            if (fault)
                return refuse(b.handle, P8080_ERR_RANGE, Write_WordFaultText(fault));
        }
        if (d->type != 0)
            built = built && req.put32(raw);
        built = built && req.put16(1) && req.raw16(kP8080SysBoard);
        if (!built)
            return -1;
        const int rc = transact(b.handle, req, "SETBDPARAM", noData);
        // An integer went to the step below: the caller gets back what the
        // rack took, once it took it.
        if (rc == 0 && d->type >= 2 && d->type <= 5)
            storeSystemWord(*d, raw, value);
        return rc;
    });
}

int getBdParamProp(const BackendRef &b, uint16_t slot, const char *param, const char *prop, void *result)
{
    return locked(b.handle,
                  [&](CrateContext &ctx) { return bdParamProp(ctx, slot, param, prop, result, true); });
}

int getChParamProp(const BackendRef &b, uint16_t slot, uint16_t channel, const char *param, const char *prop,
                   void *result)
{
    return locked(b.handle, [&](CrateContext &ctx) {
        const CrateBoardEntry *e = board(ctx, slot);
        if (!e)
            return int(P8080_ERR_SLOT);
        if (channel >= e->channels.size())
            return int(P8080_ERR_RANGE);
        const ParamDescriptor *d = ctx.sysInfo->channelParam(*e, channel, param);
        if (!d)
            return int(P8080_ERR_PARAM);
        int idx = Crate_ParamPropertyIndex(prop);
        if (idx < 0 || !result)
            return int(P8080_ERR_PROP);
        Crate_DescriptorProperty(*d, idx, result);
        return 0;
    });
}

int getBdParamInfo(const BackendRef &b, uint16_t slot, char **names)
{
    return locked(b.handle, [&](CrateContext &ctx) {
        const CrateBoardEntry *e = slot > kP8080MaxModule ? nullptr : board(ctx, slot);
        if (!e)
            return int(P8080_ERR_SLOT);
        return nameCells(*ctx.sysInfo, e->params, names);
    });
}

int getChParamInfo(const BackendRef &b, uint16_t slot, uint16_t channel, char **names, int *count)
{
    return locked(b.handle, [&](CrateContext &ctx) {
        const CrateBoardEntry *e = board(ctx, slot);
        if (!e)
            return int(P8080_ERR_SLOT);
        if (channel >= e->channels.size())
            return int(P8080_ERR_RANGE);
        const std::vector<uint16_t> &list = e->channels[channel].params;
        int rc = nameCells(*ctx.sysInfo, list, names);
        if (rc)
            return rc;
        if (count)
            *count = int(list.size());
        if (!P8080_PrepareChannelStore(b.handle, slot, int(e->channels.size()), channel, int(list.size()))) {
            std::free(*names);
            *names = nullptr;
            return int(P8080_ERR_MEMORY);
        }
        return 0;
    });
}

int getSysPropList(const BackendRef &b, uint16_t *count, char **names)
{
    return locked(b.handle, [&](CrateContext &ctx) {
        const CrateBoardEntry *e = board(ctx, kP8080SysBoard);
        if (!e)
            return int(P8080_ERR_SLOT);
        std::vector<std::string> v;
        for (uint16_t idx : e->params)
            v.emplace_back(ctx.sysInfo->descriptors[idx].name);
        for (const ExecRow &r : kExecRows)
            v.emplace_back(r.name);
        return joinedNames(v, count, names);
    });
}

int getSysPropInfo(const BackendRef &b, const char *name, uint32_t *mode, uint32_t *type)
{
    if (findExec(name)) {
        *mode = 1;
        *type = 6;
        return 0;
    }
    return locked(b.handle, [&](CrateContext &ctx) {
        int rc = bdParamProp(ctx, kP8080SysBoard, name, "Type", type, false);
        return rc ? rc : bdParamProp(ctx, kP8080SysBoard, name, "Mode", mode, false);
    });
}

int getExecCommList(const BackendRef &b, uint16_t *count, char **names)
{
    if (!loggedIn(b.handle))
        return -1;
    std::vector<std::string> v;
    for (const ExecRow &r : kExecRows)
        v.emplace_back(r.name);
    return joinedNames(v, count, names);
}

int testBdPresence(const BackendRef &, uint16_t, char *, char *, uint16_t *, uint8_t *, uint8_t *)
{
    return 0;
}

// Empty but for a write the library refused before sending it, to the
// thread that made it and until its next operation: a rack reports through
// its codes, and only that refusal has more to say.
const char *getError(const BackendRef &b)
{
    return validHandle(b.handle) && lastRefusal.handle == b.handle ? lastRefusal.text : "";
}

constexpr BackendOps makeOps()
{
    BackendOps ops{};
    ops.family = 16;
    ops.namePrefix = "KORU_P8080_HVW_";
    ops.flags = BACKEND_DEINIT_RETURNS_CODE | BACKEND_CRATE_MAP_ALL_CRATES | BACKEND_TELLS_WRITES;
    ops.requestLockOps =
        opBit(OP_GET_SYS_PROP) | opBit(OP_SUBSCRIBE) | opBit(OP_UNSUBSCRIBE) | opBit(OP_DEINIT);
    ops.InitSystem = Told<P8080_InitSystem>::call;
    ops.DeinitSystem = Told<P8080_DeinitSystem>::call;
    ops.GetCrateMap = Told<P8080_GetCrateMap>::call;
    ops.GetSysComp = Told<getSysComp>::call;
    ops.GetSysPropList = Told<getSysPropList>::call;
    ops.GetSysPropInfo = Told<getSysPropInfo>::call;
    ops.GetSysProp = Told<P8080_GetSysProp>::call;
    ops.SetSysProp = Told<setSysProp>::call;
    ops.GetBdParam = Told<getBdParam>::call;
    ops.SetBdParam = Told<setBdParam>::call;
    ops.GetBdParamProp = Told<getBdParamProp>::call;
    ops.GetBdParamInfo = Told<getBdParamInfo>::call;
    ops.TestBdPresence = Told<testBdPresence>::call;
    ops.GetChParamProp = Told<getChParamProp>::call;
    ops.GetChParamInfo = Told<getChParamInfo>::call;
    ops.GetChName = Told<getChName>::call;
    ops.SetChName = Told<setChName>::call;
    ops.GetChParam = Told<getChParam>::call;
    ops.SetChParam = Told<setChParam>::call;
    ops.GetExecCommList = Told<getExecCommList>::call;
    ops.ExecComm = Told<P8080_ExecComm>::call;
    ops.Subscribe = Told<P8080_Subscribe>::call;
    ops.UnSubscribe = Told<P8080_UnSubscribe>::call;
    ops.GetError = getError;
    ops.GetEventData = Told<P8080_GetEventData>::call;
    ops.SizeSubscriptionStore = P8080_SizeSubscriptionStore;
    return ops;
}

} // namespace

int P8080_GetSysProp(const BackendRef &b, const char *name, void *result)
{
    if (!result || !name)
        return KORUHV_ERR_BAD_ARGUMENT;
    if (std::strcmp(name, "EventDataSocket") == 0) {
        if (!validHandle(b.handle))
            return -1;
        P8080Link &l = P8080_Links()[b.handle];
        std::lock_guard<std::mutex> g(l.eventLock);
        int32_t s = l.eventSocket;
        std::memcpy(result, &s, 4);
        return 0;
    }
    return locked(b.handle, [&](CrateContext &ctx) {
        if (!loggedIn(b.handle))
            return -1;
        RequestBuffer req(ByteOrder::Little);
        if (!(P8080_BeginRequest(req, "GETBDPARAM", ctx.sessionId) && req.colon() && req.text(name) &&
              req.colon() && req.put16(1) && req.raw16(kP8080SysBoard)))
            return -1;
        return transact(b.handle, req, "GETBDPARAM", [&](ByteCursor &cur) {
            const CrateBoardEntry *e = board(ctx, kP8080SysBoard);
            const ParamDescriptor *d = e ? ctx.sysInfo->boardParam(*e, name) : nullptr;
            if (!d)
                return int(P8080_ERR_CONFIG);
            if (d->type == 0) {
                // The text is the rest of the reply but its last byte.
                std::string_view t = cur.rest();
                if (!t.empty())
                    t.remove_suffix(1);
                Crate_CopyText(static_cast<char *>(result), KORUHV_SYSPROP_TEXT_SIZE, t);
                return 0;
            }
            uint32_t w = cur.u32();
            if (!cur.ok())
                return int(P8080_ERR_REPLY);
            storeSystemWord(*d, w, result);
            return 0;
        });
    });
}

int P8080_ExecComm(const BackendRef &b, const char *name)
{
    // A command the rack does not have is refused before anything is sent,
    // with the crates' code for it.
    if (!findExec(name))
        return refuse(b.handle, 15, "Execute command not found");
    return locked(b.handle, [&](CrateContext &) { return sendExec(b.handle, name); });
}

const BackendOps kP8080Backend = makeOps();

} // namespace koruhv
