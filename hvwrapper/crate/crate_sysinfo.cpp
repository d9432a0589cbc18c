/*
 * Parses a crate's system-information reply into a CrateSystemInfo, and answers lookups, scaling
 * and parameter-property queries from it. The reply holds a descriptor table, then board slots,
 * channel counts, and per-board and per-channel lists of indexes into that table. Every count is
 * checked against the remaining bytes before anything is resized, and every index is checked
 * against the descriptor count. Name lookups walk an index list and compare descriptor names;
 * ChannelParamLookup reuses the last answer while consecutive channels carry equal lists. Writes
 * are scaled to raw words and handed to Write_WordOf, which decides whether to refuse a value.
 */
#include "crate_sysinfo.h"
#include "write_word.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace koruhv {

const CrateBoardEntry *CrateSystemInfo::findBoard(int slot) const
{
    // Linear scan: when two boards share a slot, the first one wins.
    for (const CrateBoardEntry &b : boards)
        if (b.slot == slot)
            return &b;
    return nullptr;
}

int CrateSystemInfo::findParam(const std::vector<uint16_t> &list, const char *name) const
{
    if (!name)
        return -1;
    // The bound check covers lists not built by the parser; the first matching name in list order
    // is returned.
    for (uint16_t idx : list)
        if (idx < descriptors.size() && std::strcmp(descriptors[idx].name, name) == 0)
            return idx;
    return -1;
}

const ParamDescriptor *CrateSystemInfo::boardParam(const CrateBoardEntry &b, const char *name) const
{
    int i = findParam(b.params, name);
    return i < 0 ? nullptr : &descriptors[i];
}

const ParamDescriptor *CrateSystemInfo::channelParam(const CrateBoardEntry &b, unsigned channel,
                                                     const char *name) const
{
    // A channel past the board's list gives null instead of indexing out of range.
    if (channel >= b.channels.size())
        return nullptr;
    int i = findParam(b.channels[channel].params, name);
    return i < 0 ? nullptr : &descriptors[i];
}

int ChannelParamLookup::index(unsigned channel)
{
    if (channel >= board_.channels.size())
        return -2;
    const std::vector<uint16_t> &list = board_.channels[channel].params;
    // Searches on the first call, or when this channel's list is a different vector with different
    // contents. Example: eight channels with identical lists cost one name search and seven vector
    // comparisons. last_ points into board_, so the board must not change while the lookup is in
    // use. A -2 return leaves the cache alone.
    if (!last_ || (&list != last_ && list != *last_))
        lastIndex_ = info_.findParam(list, name_);
    last_ = &list;
    return lastIndex_;
}

namespace {

// 10 name bytes, a 4-byte type/mode word, then 18 bytes: either 8+8 state texts and 2 skipped
// bytes, or 4+4 limits and five 16-bit fields.
constexpr size_t kDescriptorWireSize = 32;

std::string_view cutAtNul(std::string_view v)
{
    // Names arrive NUL-padded; cutting at the first NUL keeps the padding out of the copy.
    if (v.empty())
        return v;
    const void *z = std::memchr(v.data(), 0, v.size());
    return z ? v.substr(0, static_cast<const char *>(z) - v.data()) : v;
}

bool readIndexList(ByteCursor &cur, size_t descriptorCount, std::vector<uint16_t> *out)
{
    // Layout: count, ':', count 16-bit indexes, ':'. The length check comes before resize, so a
    // bogus count cannot force a large allocation.
    uint16_t n = cur.u16();
    cur.expect(':');
    if (!cur.ok() || cur.remaining() < size_t(n) * 2)
        return false;
    out->resize(n);
    for (uint16_t i = 0; i < n; ++i) {
        uint16_t idx = cur.u16();
        if (idx >= descriptorCount)
            return false; // an index without descriptor is a broken reply
        (*out)[i] = idx;
    }
    cur.expect(':');
    return cur.ok();
}

} // namespace

// On any failure, *out stays null and info is deleted. Broken data throws an int so that every
// check shares one cleanup; std::bad_alloc from a resize maps to CRATE_ERR_NO_MEMORY.
int Crate_ParseSystemInfo(ByteCursor &cur, CrateSystemInfo **out)
{
    *out = nullptr;
    CrateSystemInfo *info = new (std::nothrow) CrateSystemInfo;
    if (!info)
        return CRATE_ERR_NO_MEMORY;
    try {
        uint16_t n = cur.u16();
        cur.expect(':');
        // Example: n = 100 needs at least 3200 bytes. Because of this check, the fixed-size reads
        // in the loop below cannot run short.
        if (!cur.ok() || cur.remaining() < size_t(n) * kDescriptorWireSize)
            throw 0;
        info->descriptors.resize(n);
        for (ParamDescriptor &d : info->descriptors) {
            std::string_view name;
            cur.take(10, &name);
            Crate_CopyText(d.name, sizeof d.name, cutAtNul(name));
            uint32_t word = cur.u32();
            // High 16 bits give the type, bit 15 marks writable, bit 14 marks signed; the other
            // bits are not used.
            d.type = uint16_t(word >> 16);
            d.mode = uint8_t((word & 0x8000u) ? PARAM_MODE_WRITABLE : 0) |
                     uint8_t((word & 0x4000u) ? PARAM_MODE_SIGNED : 0);
            if (d.type == PARAM_ONOFF) {
                std::string_view on, off;
                cur.take(8, &on);
                cur.take(8, &off);
                cur.skip(2);
                Crate_CopyText(d.onText, sizeof d.onText, cutAtNul(on));
                Crate_CopyText(d.offText, sizeof d.offText, cutAtNul(off));
            } else {
                d.minimum = int32_t(cur.u32());
                d.maximum = int32_t(cur.u32());
                d.decimals = cur.u16();
                d.factor = cur.u16();
                d.unit = cur.s16();
                d.exponent = cur.s16();
                d.reserved = cur.u16();
            }
        }
        cur.expect(':');
        uint16_t m = cur.u16();
        cur.expect(':');
        // Each board needs at least its 2-byte slot and its 2-byte channel count.
        if (!cur.ok() || cur.remaining() < size_t(m) * 4)
            throw 0;
        info->boards.resize(m);
        for (CrateBoardEntry &b : info->boards)
            b.slot = cur.s16();
        cur.expect(':');
        // All slots come first and all counts next; only then do the index lists follow, so the
        // counts are kept aside until the lists are read.
        std::vector<uint16_t> channelCounts(m);
        for (uint16_t &c : channelCounts)
            c = cur.u16();
        cur.expect(':');
        if (!cur.ok())
            throw 0;
        for (uint16_t i = 0; i < m; ++i) {
            CrateBoardEntry &b = info->boards[i];
            if (!readIndexList(cur, n, &b.params))
                throw 0;
            // Each channel needs at least its count and two separators.
            if (cur.remaining() < size_t(channelCounts[i]) * 4)
                throw 0;
            b.channels.resize(channelCounts[i]);
            for (CrateChannelEntry &c : b.channels)
                if (!readIndexList(cur, n, &c.params))
                    throw 0;
        }
    } catch (const std::bad_alloc &) {
        delete info;
        return CRATE_ERR_NO_MEMORY;
    } catch (int) {
        delete info;
        return CRATE_ERR_RECEIVE;
    }
    *out = info;
    return CRATE_OK;
}

// ---- scaling ----

namespace {

float effectiveFactor(const ParamDescriptor &d)
{
    return d.factor ? float(d.factor) : 1.0f;
}

} // namespace

int Crate_ValueToRaw(const ParamDescriptor &d, float value, uint32_t *raw)
{
    if (std::isnan(value))
        return Write_WordOf(value, value, d.isSigned(), 32, raw);
    float f = effectiveFactor(d);
    // Inverse of Crate_Scale. Example: decimals 1, factor 10, value 12.34 gives 123.4, plus 0.5
    // gives 123.9, truncated to 123.
    float scaled = d.decimals ? value * f : value / f;
    if (d.isSigned()) {
        // The sign-matched offset rounds half away from zero: -123.6 - 0.5 = -124.1, truncated to
        // -124.
        float s = value < 0 ? -0.5f : 0.5f;
        return Write_WordOf(value, double(std::trunc(scaled + s)), true, 32, raw);
    }
    // Negative values still reach Write_WordOf here, so it, not the scaling, decides their
    // outcome.
    return Write_WordOf(value, std::trunc(double(scaled) + 0.5), false, 32, raw);
}

// Indexes follow Crate_ParamPropertyIndex: Type 0 through Decimal 9.
int Crate_DescriptorProperty(const ParamDescriptor &d, int propIndex, void *result)
{
    switch (propIndex) {
    case 0:
        *static_cast<uint32_t *>(result) = d.type;
        return 0;
    case 1:
        *static_cast<int32_t *>(result) = d.writable() ? 2 : 0;
        return 0;
    case 2:
        *static_cast<int32_t *>(result) = d.isSigned() ? 1 : 0;
        return 0;
    case 3:
        *static_cast<float *>(result) = Crate_RawToValue(d, uint32_t(d.minimum));
        return 0;
    case 4:
        *static_cast<float *>(result) = Crate_RawToValue(d, uint32_t(d.maximum));
        return 0;
    case 5:
        *static_cast<int16_t *>(result) = d.unit;
        return 0;
    case 6:
        *static_cast<int16_t *>(result) = d.exponent;
        return 0;
    case 7:
        // The caller's result must hold 8 bytes.
        Crate_CopyText(static_cast<char *>(result), sizeof d.onText, d.onText);
        return 0;
    case 8:
        Crate_CopyText(static_cast<char *>(result), sizeof d.offText, d.offText);
        return 0;
    case 9:
        *static_cast<uint16_t *>(result) = d.decimals;
        return 0;
    default:
        return CRATE_ERR_PARAM_PROP_NOT_FOUND;
    }
}

} // namespace koruhv
