/*
 * Runs each crate-protocol operation on a logged-in context. Crate_Request builds a header and
 * arguments in the context's byte order and runs one transaction. Each CrateOp_ function reads its
 * reply with a ByteCursor and copies the results into the caller's memory, either malloc'ed arrays
 * the caller frees or fixed text cells. The context's cached system information, filled by
 * CrateOp_GetSysInfo, answers parameter-info and property queries without a request, decodes and
 * encodes parameter words, and turns a crate's refusal into a specific code. Success always ends
 * through ok; failures leave their code and text in the context through Crate_SetError.
 */
#include "crate_ops.h"
#include "reply_list.h"
#include "write_failure.h"
#include "write_word.h"

#include <cstring>
#include <string>
#include <vector>

namespace koruhv {

namespace {

// Every successful operation ends here, so a success always leaves the context's status at 0.
int ok(CrateContext &ctx)
{
    ctx.status = 0;
    return CRATE_OK;
}

// Allocates at least one element, so an empty result still gives the caller a non-null pointer to
// free: n=0 returns one zeroed T. Null comes back only when memory ran out.
template <typename T> T *allocCopy(const T *src, size_t n)
{
    T *p = static_cast<T *>(std::calloc(n ? n : 1, sizeof(T)));
    if (p && n)
        std::memcpy(p, src, n * sizeof(T));
    return p;
}

int noMemory(CrateContext &ctx)
{
    return Crate_SetError(ctx, CRATE_ERR_NO_MEMORY, kTextNoMemoryTransport);
}

// Used when a reply holds an item that the cached system information no longer describes.
int configChanged(CrateContext &ctx)
{
    return Crate_SetError(ctx, CRATE_ERR_CONFIG_CHANGED, kTextConfigChanged);
}

// The cell is zero-filled; a name of 10 characters fills it without NUL.
void putNameCell(char *cell, const char *name)
{
    // At most kParamNameCell bytes are copied, so a longer name is cut to the cell and the next
    // cell is left untouched.
    std::memcpy(cell, name, strnlen(name, kParamNameCell));
}

// The list holds indexes into info.descriptors. One extra zero cell ends the array; for example, 3
// parameters give 4 cells, the last all zero.
int nameCells(CrateContext &ctx, const CrateSystemInfo &info, const std::vector<uint16_t> &list, char **names)
{
    char *cells = static_cast<char *>(std::calloc(list.size() + 1, kParamNameCell));
    if (!cells)
        return noMemory(ctx);
    for (size_t i = 0; i < list.size(); ++i)
        putNameCell(cells + i * kParamNameCell, info.descriptors[list[i]].name);
    *names = cells;
    return ok(ctx);
}

// A refusal of the crate's own status for an item the system information
// does not hold gets the code the header lists for it (7 slot, 10 channel,
// 22 parameter) with its text; any other refusal passes through as the
// crate's. board: the name is a board parameter of every listed slot; else
// a channel parameter of the one slot's listed channels. A null name asks
// for the slot and channels only.
int refusedItem(CrateContext &ctx, int rc, uint16_t slotCount, const uint16_t *slots, const char *name,
                bool board, uint16_t channelCount = 0, const uint16_t *channels = nullptr)
{
    const CrateSystemInfo *info = ctx.sysInfo;
    // Only a refusal the crate answered is examined. Success, CRATE_ERR_NO_ECHO, a request with no
    // answer, or a context without system information keep their own code.
    if (rc == CRATE_OK || rc == CRATE_ERR_NO_ECHO || !ctx.answered || !info)
        return rc;
    // Items are checked in list order, so the code names the first slot, and then the first
    // parameter or channel, that the cached information lacks.
    for (uint16_t i = 0; i < slotCount; ++i) {
        const CrateBoardEntry *b = info->findBoard(slots[i]);
        if (!b)
            return Crate_SetError(ctx, CRATE_ERR_SLOT_NOT_PRESENT, kTextSlotNotPresent);
        if (board) {
            if (name && !info->boardParam(*b, name))
                return Crate_SetError(ctx, CRATE_ERR_PARAM_NOT_FOUND, kTextParamNotFound);
            continue;
        }
        ChannelParamLookup lookup(*info, *b, name ? name : "");
        for (uint16_t k = 0; k < channelCount; ++k) {
            // -2 is taken as a channel outside the board (out of range). Any other negative value
            // is a missing parameter, and it counts only when a name was asked for.
            const int d = lookup.index(channels[k]);
            if (d == -2)
                return Crate_SetError(ctx, CRATE_ERR_OUT_OF_RANGE, kTextOutOfRange);
            if (d < 0 && name)
                return Crate_SetError(ctx, CRATE_ERR_PARAM_NOT_FOUND, kTextParamNotFound);
        }
    }
    // Every item is known to the cached information, so the crate refused for a reason of its own
    // and its code stands.
    return rc;
}

} // namespace

CrateContext *CrateFamily_Context(const CrateFamily &f, int handle)
{
    // A context belongs to a handle only while inUse is set; a released or never-opened context
    // gives null.
    if (handle < 0 || handle >= kCrateContexts || !f.contexts[handle].inUse)
        return nullptr;
    return &f.contexts[handle];
}

int Crate_Malformed(CrateContext &ctx)
{
    // A reply that does not read as the answer to its request may belong to
    // another one.
    Crate_MarkOutOfStep(ctx);
    return Crate_SetError(ctx, CRATE_ERR_RECEIVE, kTextMalformedReply);
}

int Crate_Request(CrateContext &ctx, const char *keyword, const RequestBuffer *args, CrateReply *reply,
                  bool raw)
{
    // The command is kept in the context for the header and the transaction. An unknown keyword, a
    // header that cannot be built, or arguments that cannot be appended are all reported as no
    // memory.
    ctx.command = Crate_FindCommand(keyword);
    RequestBuffer req(ctx.order);
    if (!ctx.command || !Crate_BuildHeader(ctx, req) || (args && !req.raw(args->data(), args->size())))
        return noMemory(ctx);
    // A caller that passes no reply still has the answer read into a local reply.
    CrateReply local;
    CrateReply *r = reply ? reply : &local;
    // Any earlier bytes held by the caller's reply are freed first, so one reply object can serve
    // a second request.
    std::free(r->bytes);
    r->bytes = nullptr;
    r->len = 0;
    // raw starts the reply's offset at 1 instead of 0; Crate_Transact takes the offset along with
    // the length and bytes.
    r->offset = raw ? 1u : 0u;
    return Crate_Transact(ctx, req.data(), req.size(), &r->len, &r->bytes, &r->offset);
}

int CrateOp_GetSysInfo(CrateContext &ctx)
{
    CrateReply reply;
    int rc = Crate_Request(ctx, "GETSYSINFO", nullptr, &reply);
    if (rc)
        return rc;
    ByteCursor cur = reply.data(ctx.order);
    CrateSystemInfo *info = nullptr;
    // The description's bytes are parsed into a new CrateSystemInfo, which is handed to the
    // context only when parsing succeeded. A failed parse keeps the previous description.
    rc = Crate_ParseSystemInfo(cur, &info);
    if (rc == CRATE_ERR_NO_MEMORY)
        return Crate_SetError(ctx, rc, kTextNoMemorySysInfo);
    if (rc)
        return Crate_Malformed(ctx);
    Crate_SetSystemInfo(ctx, info);
    return ok(ctx);
}

int CrateOp_GetCrateMap(const CrateFamily &f, CrateContext &ctx, uint16_t *slotCount, char **models,
                        char **descriptions, uint32_t **serialNumbers, uint8_t **firmwareMinors,
                        uint8_t **firmwareMajors)
{
    CrateReply reply;
    int rc = Crate_Request(ctx, "GETCRATEMAP", nullptr, &reply);
    if (rc)
        return rc;
    ByteCursor cur = reply.data(ctx.order);
    uint16_t n = cur.u16();
    // Each slot needs at least its separator and a NUL, so n slots need 2*n bytes left before any
    // vector is sized; n=5 needs 10 bytes.
    if (!cur.ok() || cur.remaining() < size_t(n) * 2)
        return Crate_Malformed(ctx);
    std::string modelText, descText;
    std::vector<uint32_t> serials(n, 0);
    std::vector<uint8_t> minors(n, 0), majors(n, 0);
    // The loop stops once the cursor fails; that failure is caught after the loop, before anything
    // is allocated.
    for (uint16_t i = 0; i < n && cur.ok(); ++i) {
        cur.skip(1); // separator
        std::string_view rest = cur.rest();
        // An empty slot is a NUL right after its separator. It adds an empty model and description
        // and keeps serial and firmware at 0.
        if (!rest.empty() && rest[0] == '\0') {
            cur.skip(1);
            modelText.push_back('\0');
            descText.push_back('\0');
            continue;
        }
        std::string_view model, desc;
        cur.until(':', &model);
        cur.until(':', &desc);
        // An occupied slot reads model:description:serial:firmware. The firmware word's high byte
        // is the major and its low byte the minor, so 0x0203 gives major 2, minor 3.
        uint16_t serial = cur.u16();
        cur.expect(':');
        uint16_t fw = cur.u16();
        modelText.append(model).push_back('\0');
        descText.append(desc).push_back('\0');
        serials[i] = serial;
        majors[i] = uint8_t(fw >> 8);
        minors[i] = uint8_t(fw);
    }
    // With crateMapSerialTail, 32-bit serials follow the slot list, one for every slot including
    // empty ones, and they replace the 16-bit serials read above.
    if (f.crateMapSerialTail)
        for (uint16_t i = 0; i < n; ++i)
            serials[i] = cur.u32();
    if (!cur.ok())
        return Crate_Malformed(ctx);
    // Models and descriptions go out as NUL-joined texts, one per slot. All five buffers are
    // allocated before any output is set, so on failure the caller's pointers are left untouched.
    char *m = allocCopy(modelText.data(), modelText.size());
    char *d = allocCopy(descText.data(), descText.size());
    uint32_t *s = allocCopy(serials.data(), n);
    uint8_t *mi = allocCopy(minors.data(), n);
    uint8_t *ma = allocCopy(majors.data(), n);
    if (!m || !d || !s || !mi || !ma) {
        std::free(m), std::free(d), std::free(s), std::free(mi), std::free(ma);
        return noMemory(ctx);
    }
    *slotCount = n;
    *models = m;
    *descriptions = d;
    *serialNumbers = s;
    *firmwareMinors = mi;
    *firmwareMajors = ma;
    CrateOp_GetSysInfo(ctx); // refresh; its result does not change the map's
    return ok(ctx);
}

int CrateOp_GetSysComp(CrateContext &ctx, uint8_t *crateCount, uint16_t **crateWords, uint32_t **slotWords)
{
    CrateReply reply;
    int rc = Crate_Request(ctx, "GETSYSCOMP", nullptr, &reply);
    if (rc)
        return rc;
    ByteCursor cur = reply.data(ctx.order);
    // The reply holds a crate count and ':', then one 16-bit word per crate whose low byte is that
    // crate's slot count, then ':', then one 32-bit word for every slot of every crate.
    uint8_t c = cur.u8();
    cur.expect(':');
    std::vector<uint16_t> crates(c);
    size_t slots = 0;
    for (uint16_t &w : crates) {
        w = cur.u16();
        slots += w & 0xFFu;
    }
    cur.expect(':');
    // Crate words 0x0104 and 0x0206 give 4+6 slots, so 40 bytes must remain before the slot words
    // are read.
    if (!cur.ok() || cur.remaining() < slots * 4)
        return Crate_Malformed(ctx);
    std::vector<uint32_t> words(slots);
    for (uint32_t &w : words)
        w = cur.u32();
    uint16_t *cw = allocCopy(crates.data(), crates.size());
    uint32_t *sw = allocCopy(words.data(), words.size());
    if (!cw || !sw) {
        std::free(cw), std::free(sw);
        return noMemory(ctx);
    }
    *crateCount = c;
    *crateWords = cw;
    *slotWords = sw;
    return ok(ctx);
}

int CrateOp_TestBdPresence(CrateContext &ctx, uint16_t slot, char *model, char *description,
                           uint16_t *serialNumber, uint8_t *firmwareMinor, uint8_t *firmwareMajor)
{
    // The cached information is refreshed first so that refusedItem judges the slot against the
    // current description; a failed refresh ends the test with its code.
    int rc = CrateOp_GetSysInfo(ctx);
    if (rc)
        return rc;
    RequestBuffer args(ctx.order);
    args.raw16(slot);
    CrateReply reply;
    rc = Crate_Request(ctx, "TSTBDPRES", &args, &reply);
    // A refusal for a slot the fresh description lacks becomes the slot-not-present code.
    if (rc)
        return refusedItem(ctx, rc, 1, &slot, nullptr, true);
    ByteCursor cur = reply.data(ctx.order);
    std::string_view m, d;
    cur.until(':', &m);
    cur.until(':', &d);
    uint16_t serial = cur.u16();
    cur.expect(':');
    uint16_t fw = cur.u16();
    if (!cur.ok())
        return Crate_Malformed(ctx);
    Crate_CopyText(model, KORUHV_BOARD_TEXT_SIZE, m);
    Crate_CopyText(description, KORUHV_BOARD_TEXT_SIZE, d);
    if (serialNumber)
        *serialNumber = serial;
    if (firmwareMajor)
        *firmwareMajor = uint8_t(fw >> 8);
    if (firmwareMinor)
        *firmwareMinor = uint8_t(fw);
    return ok(ctx);
}

int CrateOp_GetBdParam(CrateContext &ctx, uint16_t n, const uint16_t *slots, const char *name, void *values)
{
    RequestBuffer args(ctx.order);
    // The request holds the parameter name, ':', the slot count, and then each slot.
    bool built = args.text(name) && args.colon() && args.put16(n);
    for (uint16_t i = 0; built && i < n; ++i)
        built = args.raw16(slots[i]);
    if (!built)
        return noMemory(ctx);
    CrateReply reply;
    int rc = Crate_Request(ctx, "GETBDPARAM", &args, &reply);
    if (rc)
        return refusedItem(ctx, rc, n, slots, name, true);
    ByteCursor cur = reply.data(ctx.order);
    // The reply must hold one 32-bit word per slot.
    if (!ReplyList_HoldsItems(cur.remaining(), n, 4))
        return Crate_Malformed(ctx);
    const CrateSystemInfo *info = ctx.sysInfo;
    auto *out = static_cast<uint32_t *>(values);
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t raw = cur.u32();
        // Each word is decoded with that slot's descriptor. A slot or parameter the cached
        // information lacks fails the call, and the values decoded before it are already in the
        // caller's array.
        const CrateBoardEntry *b = info ? info->findBoard(slots[i]) : nullptr;
        const ParamDescriptor *d = b ? info->boardParam(*b, name) : nullptr;
        if (!d)
            return configChanged(ctx);
        // A numeric word becomes a float stored bit for bit in its 4-byte cell. A PARAM_CHSTATUS
        // word leaves its cell as the caller had it, and any other type is copied raw.
        if (d->type == PARAM_NUMERIC) {
            float v = Crate_RawToValue(*d, raw);
            std::memcpy(&out[i], &v, 4);
        } else if (d->type != PARAM_CHSTATUS) {
            out[i] = raw;
        }
    }
    return ok(ctx);
}

namespace {

// Raw word of a write into *raw: 0, or the refusal (with the context's
// message) of a type without a raw form or of a value no word carries as
// given (nothing is sent).
int rawForWrite(CrateContext &ctx, const ParamDescriptor &d, void *value, bool writeBack, uint32_t *raw)
{
    // The caller's 4 bytes are read as a float. Crate_ValueToRaw either encodes it or returns a
    // word fault whose text becomes the message, and nothing is sent.
    if (d.type == PARAM_NUMERIC) {
        float v;
        std::memcpy(&v, value, 4);
        if (const int fault = Crate_ValueToRaw(d, v, raw))
            return Write_NotSent(Crate_SetError(ctx, CRATE_ERR_OUT_OF_RANGE, Write_WordFaultText(fault)));
        // With writeBack, the caller's value is replaced by the float the encoded word decodes to,
        // which is the value the device gets.
        if (writeBack) {
            float sent = Crate_RawToValue(d, *raw);
            std::memcpy(value, &sent, 4);
        }
        return 0;
    }
    // On/off and binary values are sent as the caller's 4 bytes, with no check.
    if (d.type == PARAM_ONOFF || d.type == PARAM_BINARY) {
        std::memcpy(raw, value, 4);
        return 0;
    }
    // Any other type has no raw form. It is refused before sending, and the thread's write cause
    // is noted as not sent.
    return Write_NotSent(Crate_SetError(ctx, CRATE_ERR_NO_SET_PROP, kTextNoEncoding));
}

} // namespace

int CrateOp_SetBdParam(CrateContext &ctx, uint16_t n, const uint16_t *slots, const char *name, void *value)
{
    // Each slot is checked, encoded and sent in turn, so a failure at one slot leaves the earlier
    // slots already written.
    for (uint16_t i = 0; i < n; ++i) {
        const CrateSystemInfo *info = ctx.sysInfo;
        const CrateBoardEntry *b = info ? info->findBoard(slots[i]) : nullptr;
        if (!b)
            return Crate_SetError(ctx, CRATE_ERR_SLOT_NOT_PRESENT, kTextSlotNotPresent);
        const ParamDescriptor *d = info->boardParam(*b, name);
        if (!d)
            return Crate_SetError(ctx, CRATE_ERR_PARAM_NOT_FOUND, kTextParamNotFound);
        uint32_t raw = 0;
        // Encoding is done per slot because each board has its own descriptor for the parameter.
        if (int rc = rawForWrite(ctx, *d, value, false, &raw))
            return rc;
        RequestBuffer args(ctx.order);
        if (!(args.put16(slots[i]) && args.text(name) && args.colon() && args.raw32(raw)))
            return noMemory(ctx);
        int rc = Crate_Request(ctx, "SETBDPARAM", &args, nullptr);
        if (rc)
            return refusedItem(ctx, rc, 1, &slots[i], name, true);
    }
    return ok(ctx);
}

int CrateOp_GetChParam(CrateContext &ctx, uint16_t slot, const char *name, uint16_t n,
                       const uint16_t *channels, void *values)
{
    RequestBuffer args(ctx.order);
    bool built = args.put16(slot) && args.text(name) && args.colon() && args.put16(n);
    for (uint16_t i = 0; built && i < n; ++i)
        built = args.raw16(channels[i]);
    if (!built)
        return noMemory(ctx);
    CrateReply reply;
    int rc = Crate_Request(ctx, "GETCHPARAM", &args, &reply);
    if (rc)
        return refusedItem(ctx, rc, 1, &slot, name, false, n, channels);
    ByteCursor cur = reply.data(ctx.order);
    if (!ReplyList_HoldsItems(cur.remaining(), n, 4))
        return Crate_Malformed(ctx);
    const CrateSystemInfo *info = ctx.sysInfo;
    const CrateBoardEntry *b = info ? info->findBoard(slot) : nullptr;
    // With no channels asked, nothing needed decoding, so n=0 succeeds even for a slot the cached
    // information lacks.
    if (!b)
        return n ? configChanged(ctx) : ok(ctx);
    ChannelParamLookup lookup(*info, *b, name);
    auto *out = static_cast<uint32_t *>(values);
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t raw = cur.u32();
        const ParamDescriptor *d = lookup.descriptor(channels[i]);
        if (!d)
            return configChanged(ctx);
        // A numeric word becomes a float stored bit for bit in its cell, a PARAM_BDSTATUS word
        // leaves the caller's cell untouched, and any other type is copied raw.
        if (d->type == PARAM_NUMERIC) {
            float v = Crate_RawToValue(*d, raw);
            std::memcpy(&out[i], &v, 4);
        } else if (d->type != PARAM_BDSTATUS) {
            out[i] = raw;
        }
    }
    return ok(ctx);
}

int CrateOp_SetChParam(const CrateFamily &f, CrateContext &ctx, uint16_t slot, const char *name, uint16_t n,
                       const uint16_t *channels, void *value)
{
    // Unlike reads, a write needs the slot in the cached information before anything is sent,
    // because its value is encoded by the slot's descriptors.
    const CrateSystemInfo *info = ctx.sysInfo;
    const CrateBoardEntry *b = info ? info->findBoard(slot) : nullptr;
    if (!b)
        return Crate_SetError(ctx, CRATE_ERR_SLOT_NOT_PRESENT, kTextSlotNotPresent);
    // One request per descriptor, in the order the descriptors first appear:
    // all channels in one request when they share it (the usual case).
    ChannelParamLookup lookup(*info, *b, name);
    std::vector<int> desc; // per channel, only once the channels differ
    int shared = -1;
    // desc stays empty while every channel shares the first descriptor. At the first differing
    // channel it is filled back for the earlier ones; descriptors 4,4,7 give [4,4,7].
    for (uint16_t i = 0; i < n; ++i) {
        const int d = lookup.index(channels[i]);
        if (d == -2)
            return Crate_SetError(ctx, CRATE_ERR_OUT_OF_RANGE, kTextOutOfRange);
        if (d < 0)
            return Crate_SetError(ctx, CRATE_ERR_PARAM_NOT_FOUND, kTextParamNotFound);
        if (i == 0)
            shared = d;
        else if (!desc.empty() || d != shared) {
            if (desc.empty())
                desc.assign(i, shared);
            desc.push_back(d);
        }
    }
    // The value is encoded once per group with that group's descriptor. With writeBackSetValue the
    // caller's value is replaced by the sent one, so a later group encodes that replaced value.
    auto send = [&](int d, const uint16_t *group, uint16_t count) {
        uint32_t raw = 0;
        if (int rc = rawForWrite(ctx, info->descriptors[size_t(d)], value, f.writeBackSetValue, &raw))
            return rc;
        RequestBuffer args(ctx.order);
        bool built =
            args.put16(slot) && args.text(name) && args.colon() && args.put32(raw) && args.put16(count);
        for (uint16_t k = 0; built && k < count; ++k)
            built = args.raw16(group[k]);
        if (!built)
            return noMemory(ctx);
        return refusedItem(ctx, Crate_Request(ctx, "SETCHPARAM", &args, nullptr), 1, &slot, name, false,
                           count, group);
    };
    if (desc.empty()) {
        // With no channels, nothing is sent and the call succeeds.
        if (n == 0)
            return ok(ctx);
        if (int rc = send(shared, channels, n))
            return rc;
        return ok(ctx);
    }
    // Channels are grouped by descriptor in order of first appearance: descriptors [4,7,4] send
    // channels 0 and 2 first, then channel 1. Groups sent before a failure stay written.
    std::vector<bool> pending(n, true);
    for (uint16_t first = 0; first < n; ++first) {
        if (!pending[first])
            continue;
        std::vector<uint16_t> group;
        for (uint16_t j = first; j < n; ++j)
            if (pending[j] && desc[j] == desc[first]) {
                group.push_back(channels[j]);
                pending[j] = false;
            }
        if (int rc = send(desc[first], group.data(), uint16_t(group.size())))
            return rc;
    }
    return ok(ctx);
}

int CrateOp_GetChName(CrateContext &ctx, uint16_t slot, uint16_t n, const uint16_t *channels,
                      char (*names)[KORUHV_CHANNEL_NAME_SIZE])
{
    RequestBuffer args(ctx.order);
    bool built = args.put16(slot) && args.put16(n);
    for (uint16_t i = 0; built && i < n; ++i)
        built = args.raw16(channels[i]);
    if (!built)
        return noMemory(ctx);
    CrateReply reply;
    int rc = Crate_Request(ctx, "GETCHNAME", &args, &reply);
    if (rc)
        return refusedItem(ctx, rc, 1, &slot, nullptr, false, n, channels);
    std::vector<std::string_view> got;
    // The reply must split into exactly n NUL-ended names; otherwise it is malformed.
    if (!ReplyList_SplitEnded(reply.data(ctx.order).rest(), n, '\0', &got))
        return Crate_Malformed(ctx);
    for (uint16_t i = 0; i < n; ++i)
        Crate_CopyText(names[i], KORUHV_CHANNEL_NAME_SIZE, got[i]);
    return ok(ctx);
}

int CrateOp_SetChName(CrateContext &ctx, uint16_t slot, uint16_t n, const uint16_t *channels,
                      const char *name)
{
    // A null name or one longer than 255 characters is refused before any request is sent.
    if (!name || std::strlen(name) > 255)
        return Crate_SetError(ctx, CRATE_ERR_OUT_OF_RANGE, kTextOutOfRange);
    // The request's fields are ':'-separated: no crate could parse such a
    // name as meant.
    if (std::strchr(name, ':'))
        return Crate_SetError(ctx, CRATE_ERR_BAD_ARGUMENT, kTextNameSeparator);
    RequestBuffer args(ctx.order);
    bool built = args.put16(slot) && args.text(name) && args.colon() && args.put16(n);
    for (uint16_t i = 0; built && i < n; ++i)
        built = args.raw16(channels[i]);
    if (!built)
        return noMemory(ctx);
    int rc = Crate_Request(ctx, "SETCHNAME", &args, nullptr);
    return rc ? refusedItem(ctx, rc, 1, &slot, nullptr, false, n, channels) : ok(ctx);
}

int CrateOp_GetBdParamInfo(CrateContext &ctx, uint16_t slot, char **names)
{
    const CrateSystemInfo *info = ctx.sysInfo;
    const CrateBoardEntry *b = info ? info->findBoard(slot) : nullptr;
    if (!b)
        return Crate_SetError(ctx, CRATE_ERR_SLOT_NOT_PRESENT, kTextSlotNotPresent);
    // This is answered from the cached information alone; the crate is not asked.
    return nameCells(ctx, *info, b->params, names);
}

int CrateOp_GetChParamInfo(CrateContext &ctx, uint16_t slot, uint16_t channel, char **names, int *count)
{
    const CrateSystemInfo *info = ctx.sysInfo;
    const CrateBoardEntry *b = info ? info->findBoard(slot) : nullptr;
    if (!b)
        return Crate_SetError(ctx, CRATE_ERR_SLOT_NOT_PRESENT, kTextSlotNotPresent);
    // The channel must lie within the board's channels as the cached information describes them.
    if (channel >= b->channels.size())
        return Crate_SetError(ctx, CRATE_ERR_OUT_OF_RANGE, kTextOutOfRange);
    int rc = nameCells(ctx, *info, b->channels[channel].params, names);
    // The count is written only on success, and only when asked for.
    if (rc == 0 && count)
        *count = int(b->channels[channel].params.size());
    return rc;
}

namespace {

int paramProp(CrateContext &ctx, const ParamDescriptor *d, const char *prop, void *result)
{
    if (!d)
        return Crate_SetError(ctx, CRATE_ERR_PARAM_NOT_FOUND, kTextParamNotFound);
    // An unknown property name, or a null result, is reported as the property not being found.
    int idx = Crate_ParamPropertyIndex(prop);
    if (idx < 0 || !result)
        return Crate_SetError(ctx, CRATE_ERR_PARAM_PROP_NOT_FOUND, kTextParamPropNotFound);
    Crate_DescriptorProperty(*d, idx, result);
    return ok(ctx);
}

} // namespace

int CrateOp_GetBdParamProp(CrateContext &ctx, uint16_t slot, const char *param, const char *prop,
                           void *result)
{
    const CrateSystemInfo *info = ctx.sysInfo;
    const CrateBoardEntry *b = info ? info->findBoard(slot) : nullptr;
    if (!b)
        return Crate_SetError(ctx, CRATE_ERR_SLOT_NOT_PRESENT, kTextSlotNotPresent);
    return paramProp(ctx, info->boardParam(*b, param), prop, result);
}

int CrateOp_GetChParamProp(CrateContext &ctx, uint16_t slot, uint16_t channel, const char *param,
                           const char *prop, void *result)
{
    const CrateSystemInfo *info = ctx.sysInfo;
    const CrateBoardEntry *b = info ? info->findBoard(slot) : nullptr;
    if (!b)
        return Crate_SetError(ctx, CRATE_ERR_SLOT_NOT_PRESENT, kTextSlotNotPresent);
    if (channel >= b->channels.size())
        return Crate_SetError(ctx, CRATE_ERR_OUT_OF_RANGE, kTextOutOfRange);
    return paramProp(ctx, info->channelParam(*b, channel, param), prop, result);
}

namespace {

int nameList(CrateContext &ctx, int generation, bool exec, uint16_t *count, char **names)
{
    std::string text;
    uint16_t n = 0;
    // Walks the generation's table up to its PROP_END row. For exec it takes executable rows,
    // otherwise all the others; a null table gives no names.
    for (const PropertyRow *r = Crate_PropertyTable(generation); r && r->access != PROP_END; ++r)
        if ((r->access == PROP_EXEC) == exec) {
            text.append(r->name).push_back('\0');
            ++n;
        }
    // One extra NUL closes the list: names A and BC give "A\0BC\0\0" with a count of 2.
    char *p = static_cast<char *>(std::malloc(text.size() + 1));
    if (!p)
        return noMemory(ctx);
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    *count = n;
    *names = p;
    return ok(ctx);
}

} // namespace

int CrateOp_GetSysPropList(const CrateFamily &f, CrateContext &ctx, uint16_t *count, char **names)
{
    return nameList(ctx, f.generation, false, count, names);
}

int CrateOp_GetExecCommList(const CrateFamily &f, CrateContext &ctx, uint16_t *count, char **names)
{
    return nameList(ctx, f.generation, true, count, names);
}

int CrateOp_ExecComm(const CrateFamily &f, CrateContext &ctx, const char *name)
{
    // A name missing from the table, a row that is not executable, and a command that is not
    // available each get their own code.
    const PropertyRow *r = Crate_FindProperty(f.generation, name);
    if (!r)
        return Crate_SetError(ctx, CRATE_ERR_EXEC_NOT_FOUND, kTextExecNotFound);
    if (r->access != PROP_EXEC)
        return Crate_SetError(ctx, CRATE_ERR_NO_EXEC, kTextNoExec);
    // Only rows with index 1 or 2 have a two-part command; any other index is not available.
    const char *first = r->index == 1 ? "KILL_1" : r->index == 2 ? "CLRALARM_1" : nullptr;
    const char *second = r->index == 1 ? "KILL_2" : r->index == 2 ? "CLRALARM_2" : nullptr;
    if (!r->available || !first)
        return Crate_SetError(ctx, CRATE_ERR_EXEC_NOT_AVAILABLE, kTextExecNotAvailable);
    // The first half is answered but its status is not looked at.
    int rc = Crate_Request(ctx, first, nullptr, nullptr, true);
    if (rc)
        return rc;
    // The second half's code decides the result.
    rc = Crate_Request(ctx, second, nullptr, nullptr);
    return rc ? rc : ok(ctx);
}

int CrateOp_Logout(CrateContext &ctx)
{
    // The logout is a plain request, and its code is the close's result.
    int rc = Crate_Request(ctx, "LOGOUT", nullptr, nullptr);
    return rc ? rc : ok(ctx);
}

} // namespace koruhv
