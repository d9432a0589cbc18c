// W38XX operations: open (reading the board's own description), close, and
// the parameter, property and command operations of the API.
#include "w38xx_backend.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm_entries.h"
#include "w38xx_device.h"
#include "write_failure.h"

namespace koruhv {

namespace {

// Holds every open W38XX device, at most RegisterBoardTable::kMax of them; constinit makes it
// zero-filled before any code runs, and the handle a caller passes is the index into it.
constinit RegisterBoardTable g_table;

constexpr uint32_t kTableBase = 0x4000, kMaskBase = 0x4400;
constexpr uint32_t kChannelCountReg = 33024, kDescriptionReg = 0x8102, kModelReg = 0x8116,
                   kFirmwareReg = 0x8120;
constexpr uint32_t kCommandOffset = 0x2000;

// The open device behind b's handle, lost or not; calls that go to the device use it, and a lost
// device's calls then fail in the bounded entries themselves.
W38xxDevice *deviceOf(const BackendRef &b)
{
    return static_cast<W38xxDevice *>(g_table.open(b.handle));
}

// For the calls that answer from what the open read: null with the code
// once the board is closed or lost.
W38xxDevice *liveDeviceOf(const BackendRef &b, int *rc)
{
    return static_cast<W38xxDevice *>(g_table.live(b.handle, rc));
}

// A parameter whose table entry the board describes in a way that is replaced here: by name, its
// type and the texts for its on and off states.
struct NameOverride {
    const char *name;
    int type;
    const char *on, *off;
};
// Matched by exact name in fillDescriptor; a parameter not in this list keeps the type from its
// attribute byte and empty on and off texts.
const NameOverride kOverrides[] = {
    {"Status", 2, "", ""},     {"Pw", 1, "On", "Off"},        {"PDwn", 1, "Ramp", "Kill"},
    {"Polarity", 1, "+", "-"}, {"ImonRange", 1, "Low", "Hi"},
};

// Reads n words from a into out, low byte first; false on any failure.
bool readText(CommRead16 rd, int comm, uint32_t a, int words, char *out)
{
    // out must hold 2 * words + 1 bytes: a model of 4 words fills 8 characters and the NUL at
    // out[8].
    for (int w = 0; w < words; ++w) {
        uint16_t v = 0;
        if (rd(comm, a + 2 * uint32_t(w), &v) != 0)
            return false;
        out[2 * w] = char(v & 0xFF);
        out[2 * w + 1] = char(v >> 8);
    }
    out[2 * words] = '\0';
    return true;
}

// e is one 32-byte entry of the table image: bytes 0..9 the name, 10 the attribute whose low 3
// bits are the type, 11 the offset, 12..17 minimum, maximum and resolution as little-endian words,
// 18 the unit and 19 the exponent.
void fillDescriptor(W38xxDescriptor &d, const uint8_t *e)
{
    // The name field has no NUL of its own when it uses all 10 bytes, so one is set at d.name[10].
    std::memcpy(d.name, e, 10);
    d.name[10] = '\0';
    d.attr = e[10];
    int type = e[10] & 7;
    for (const NameOverride &o : kOverrides)
        if (std::strcmp(d.name, o.name) == 0) {
            type = o.type;
            std::snprintf(d.onText, sizeof d.onText, "%s", o.on);
            std::snprintf(d.offText, sizeof d.offText, "%s", o.off);
        }
    // Only the type bits change; the other attribute bits stay as the board gave them.
    d.attr = uint8_t((d.attr & ~7u) | unsigned(type));
    d.offset = int8_t(e[11]);
    d.minimum = uint16_t(e[12] | (e[13] << 8));
    d.maximum = uint16_t(e[14] | (e[15] << 8));
    d.resolution = uint16_t(e[16] | (e[17] << 8));
    d.unit = int8_t(e[18]);
    d.exponent = int8_t(e[19]);
    // The exponent is made non-positive: a byte of 3 and a byte of -3 both become -3.
    if (d.exponent > 0)
        d.exponent = int8_t(-d.exponent);
    d.decimals = Board_Decimals(d.resolution);
}

// Reads the description of the board behind comm into dev; false on any
// failed read.
bool readDescription(W38xxDevice &dev, CommRead16 rd)
{
    // The whole table is read before any of it is used: 512 words make 1024 bytes, 32 entries of
    // 32 bytes; any failed read ends the open.
    uint8_t image[1024];
    for (uint32_t n = 0; n < 512; ++n) {
        uint16_t w = 0;
        if (rd(dev.comm, kTableBase + 2 * n, &w) != 0)
            return false;
        image[2 * n] = uint8_t(w);
        image[2 * n + 1] = uint8_t(w >> 8);
    }
    dev.paramCount = 0;
    // Entries are taken in order up to the first whose name begins with a zero byte, so paramCount
    // counts the entries before that gap.
    for (int i = 0; i < kW38xxMaxParams && image[32 * i] != 0; ++i) {
        fillDescriptor(dev.desc[i], image + 32 * i);
        dev.paramCount = i + 1;
    }
    // commands lists the descriptor indices of the command entries in table order; getExecCommList
    // and execComm work from them.
    dev.commandCount = 0;
    for (int i = 0; i < dev.paramCount; ++i)
        if (dev.desc[i].command())
            dev.commands[dev.commandCount++] = uint8_t(i);

    uint16_t channels = 0;
    if (rd(dev.comm, kChannelCountReg, &channels) != 0)
        return false;
    // The rows hold at most 32 channels; a board claiming more is served
    // with its first 32.
    dev.channelCount = channels > kW38xxMaxChannels ? kW38xxMaxChannels : channels;
    // Row 0 is the board and row v is channel v - 1, so channelCount + 1 masks are read, each two
    // words 4 bytes apart: with 2 channels, masks at kMaskBase, +4 and +8.
    for (int v = 0; v <= dev.channelCount; ++v) {
        uint16_t lo = 0, hi = 0;
        if (rd(dev.comm, kMaskBase + 4 * uint32_t(v), &lo) != 0 ||
            rd(dev.comm, kMaskBase + 4 * uint32_t(v) + 2, &hi) != 0)
            return false;
        const uint32_t mask = uint32_t(lo) | (uint32_t(hi) << 16);
        // The row is cleared before its bits are added, so nothing of an earlier description stays
        // in it.
        W38xxRow &row = dev.rows[v];
        row = W38xxRow{};
        for (int bit = 0; bit < 32; ++bit) {
            // A mask bit without a table entry names nothing.
            if (!(mask & (1u << bit)) || bit >= dev.paramCount)
                continue;
            row.index[row.count] = uint8_t(bit);
            // Board items get 0xFFFF00 | bit, channel items (channel << 8) | bit: bit 5 of channel
            // 2's row (v = 3) gives 0x205.
            row.id[row.count] =
                v == 0 ? (0xFFFF00u | uint32_t(bit)) : ((uint32_t(v - 1) << 8) | uint32_t(bit));
            ++row.count;
        }
    }

    uint16_t s0 = 0, s1 = 0;
    if (rd(dev.comm, 0xA084, &s0) != 0 || rd(dev.comm, 0xA080, &s1) != 0)
        return false;
    // The serial is built from the low bytes of two registers, the first as its low byte; only
    // when both are 0xFF is it read instead as four bytes from four other registers, lowest byte
    // first.
    uint32_t serial = uint32_t(s0 & 0xFF) | (uint32_t(s1 & 0xFF) << 8);
    if (serial == 0xFFFF) {
        serial = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            uint16_t b = 0;
            if (rd(dev.comm, 0xA070 + 4 * k, &b) != 0)
                return false;
            serial |= uint32_t(b & 0xFF) << (8 * k);
        }
    }
    dev.serial = serial;
    uint16_t fw = 0;
    if (rd(dev.comm, kFirmwareReg, &fw) != 0)
        return false;
    // The firmware register's low byte is kept as the minor number; the major number is given as
    // 0.
    dev.fwMinor = uint8_t(fw & 0xFF);
    dev.fwMajor = 0;
    return readText(rd, dev.comm, kModelReg, 4, dev.model) &&
           readText(rd, dev.comm, kDescriptionReg, 10, dev.description);
}

// Claims a table entry, opens the device, reads its description and starts its polling thread; the
// table index on success, -1 on any failure, with the entry released and dev freed.
int openDevice(int connType, const char *ipText, int linkNumber, int node, uint32_t base, void *library)
{
    auto rd = CommEntry<CommRead16>(library, "KORUComm_Read16");
    auto open = CommEntry<CommOpenDevice2>(library, "KORUComm_OpenDevice2");
    auto close = CommEntry<CommCloseDevice>(library, "KORUComm_CloseDevice");
    // Without the 16-bit read or the open entry nothing can be described, so the open fails before
    // anything is claimed.
    if (!rd || !open)
        return -1;
    // Connection type 6 passes the IP text as its link argument, so it cannot be null there.
    if (connType == 6 && !ipText)
        return -1;

    auto *dev = new W38xxDevice;
    // claim frees dev itself when the table is full.
    if (!g_table.claim(dev))
        return -1;

    dev->connType = connType;
    dev->link = linkNumber;
    dev->node = node;
    dev->base = base;
    if (connType == 6)
        std::snprintf(dev->ip, sizeof dev->ip, "%s", ipText);
    // For connection type 6 the IP text goes to the open, for any other type a pointer to the link
    // number.
    const void *linkArg = connType == 6 ? static_cast<const void *>(ipText) : &linkNumber;
    if (open(connType, linkArg, node, base, &dev->comm) != 0)
        return g_table.release(dev, close, false);
    if (!readDescription(*dev, rd))
        return g_table.release(dev, close, true); // the device opened above is closed again
    // library is set only once the description is read, just before publish starts the polling
    // thread.
    dev->library = library;
    return g_table.publish(dev, close, [dev] { W38xx_PollThread(dev); });
}

int deinit(const BackendRef &b)
{
    return g_table.close(b);
}

// Answers from what the open read, so a closed or lost board gets the code from liveDeviceOf
// instead of stale values.
int getCrateMap(const BackendRef &b, uint16_t *slotCount, char **models, char **descriptions,
                uint32_t **serials, uint8_t **minors, uint8_t **majors)
{
    int rc = BD_OK;
    W38xxDevice *d = liveDeviceOf(b, &rc);
    if (!d)
        return rc;
    return Board_CrateMap(d->model, d->description, d->serial, d->fwMinor, d->fwMajor, slotCount, models,
                          descriptions, serials, minors, majors);
}

int getSysComp(const BackendRef &b, uint8_t *crateCount, uint16_t **crateWords, uint32_t **slotWords)
{
    int rc = BD_OK;
    W38xxDevice *d = liveDeviceOf(b, &rc);
    if (!d)
        return rc;
    return Board_SysComp(d->channelCount, crateCount, crateWords, slotWords);
}

// Reads a descriptor's register (both words for a 32-bit one).
int readRaw(void *library, const W38xxDevice &d, const W38xxDescriptor &desc, int channel, uint32_t *raw)
{
    // Both read entries must be present even though only the 16-bit one is called: a 32-bit
    // register is read as two 16-bit words, low word first.
    auto rd = CommEntry<CommRead16>(library, "KORUComm_Read16");
    if (!rd || !CommEntry<CommRead32>(library, "KORUComm_Read32"))
        return BD_READ_FAILED;
    const uint32_t a = W38xx_Register(desc, channel);
    uint16_t lo = 0, hi = 0;
    if (rd(d.comm, a, &lo) != 0)
        return BD_READ_FAILED;
    if (desc.wide() && rd(d.comm, a + 2, &hi) != 0)
        return BD_READ_FAILED;
    *raw = uint32_t(lo) | (uint32_t(hi) << 16);
    return BD_OK;
}

// The value slot to the raw register value; false when the value cannot be
// written to this parameter (a type without a raw form, or a value outside
// the register's range).
bool valueToRaw(const W38xxDescriptor &d, void *slot, uint32_t *raw, bool writeBack)
{
    // The register's range by width and sign: a narrow unsigned register takes 0..65535, a wide
    // signed one INT32_MIN..INT32_MAX.
    const int64_t lo = d.wide() ? (d.isSigned() ? INT32_MIN : 0) : (d.isSigned() ? INT16_MIN : 0);
    const int64_t hi =
        d.wide() ? (d.isSigned() ? INT32_MAX : UINT32_MAX) : (d.isSigned() ? INT16_MAX : UINT16_MAX);
    int64_t r;
    switch (d.type()) {
    // Type 0 is a float scaled into the register: with a scale of 10, 1.25 becomes 12.5 and rounds
    // to 13 in both branches; with writeBack the slot then holds 13 / 10 = 1.3, the step the board
    // takes.
    case 0: {
        float v;
        std::memcpy(&v, slot, sizeof v);
        if (!std::isfinite(v))
            return false;
        const double x = double(d.scale()) * double(v);
        // Signed values round half away from zero (-12.5 gives -13); unsigned ones add 0.5 and
        // floor.
        const double rounded = d.isSigned() ? std::round(x) : std::floor(x + 0.5);
        if (rounded < double(lo) || rounded > double(hi))
            return false;
        r = int64_t(rounded);
        if (writeBack) {
            const float back = float(double(r) / double(d.scale()));
            std::memcpy(slot, &back, sizeof back);
        }
        break;
    }
    case 1:
    case 4: {
        int32_t v;
        std::memcpy(&v, slot, sizeof v);
        // A 16-bit register takes what fits in 16 bits, signed or not.
        const int64_t l = d.wide() ? INT32_MIN : INT16_MIN, h = d.wide() ? UINT32_MAX : UINT16_MAX;
        if (v < l || v > h)
            return false;
        r = v;
        break;
    }
    // Every other type, 2 and 3 among them, has no raw form here and is never written.
    default:
        return false;
    }
    *raw = uint32_t(r);
    return true;
}

// A command runs only by ExecComm, at its command register: a write of its
// value through a parameter or property call is refused unsent (it would
// reach the parameter's own register, not the command). 0 for any other.
int refuseCommandWrite(const W38xxDescriptor &desc)
{
    return desc.command() ? Write_NotPerformed(BD_NOT_SUPPORTED) : BD_OK;
}

int writeRaw(void *library, const W38xxDevice &d, const W38xxDescriptor &desc, uint32_t a, uint32_t raw)
{
    auto wr = CommEntry<CommWrite16>(library, "KORUComm_Write16");
    // Both write entries must be present; a wide register goes out as two 16-bit writes, low word
    // first.
    if (!wr || !CommEntry<CommWrite32>(library, "KORUComm_Write32"))
        return BD_READ_FAILED;
    if (wr(d.comm, a, uint16_t(raw)) != 0)
        return Comm_WriteFailed(BD_READ_FAILED);
    // The low half went out: a failed high half leaves the write sent in part.
    if (desc.wide() && wr(d.comm, a + 2, uint16_t(raw >> 16)) != 0)
        return Write_NoteOutcome(true, false), BD_READ_FAILED;
    return BD_OK;
}

// Board-level value as GetBdParam and GetSysProp give it; only GetBdParam
// gives a type-3 value (as an integer).
int boardValue(const BackendRef &b, const W38xxDevice &d, int i, void *slot, bool type3 = true)
{
    const W38xxDescriptor &desc = d.desc[i];
    if (desc.command())
        return BD_READ_FAILED;
    uint32_t raw = 0;
    if (const int rc = readRaw(b.library, d, desc, -1, &raw))
        return rc;
    if (desc.type() == 3) {
        // For GetSysProp a type-3 value leaves the slot as it was and still answers BD_OK.
        if (!type3)
            return BD_OK;
        const int32_t v = int32_t(raw);
        std::memcpy(slot, &v, sizeof v);
        return BD_OK;
    }
    W38xx_RawToValue(desc, raw, slot);
    return BD_OK;
}

// Only SwRelease is answered, and only when the board row holds it; every other name, a null name
// or a null result is BD_UNKNOWN.
int getSysProp(const BackendRef &b, const char *name, void *result)
{
    W38xxDevice *d = deviceOf(b);
    if (!d)
        return BD_NOT_OPEN;
    if (!name || std::strcmp(name, "SwRelease") != 0 || !result)
        return BD_UNKNOWN;
    const int i = W38xx_Find(*d, name);
    if (i < 0 || W38xx_InRow(*d, 0, i) < 0)
        return BD_UNKNOWN;
    return boardValue(b, *d, i, result, false);
}

// Read-only parameters answer BD_WRITE_FAILED before the board row is checked, so a read-only
// channel parameter gets that code rather than BD_UNKNOWN; command parameters are refused unsent.
int setSysProp(const BackendRef &b, const char *name, void *value)
{
    W38xxDevice *d = deviceOf(b);
    if (!d)
        return BD_NOT_OPEN;
    const int i = name ? W38xx_Find(*d, name) : -1;
    if (i < 0 || !value)
        return BD_UNKNOWN;
    const W38xxDescriptor &desc = d->desc[i];
    if (desc.mode() == 0)
        return BD_WRITE_FAILED;
    if (W38xx_InRow(*d, 0, i) < 0)
        return BD_UNKNOWN;
    if (const int rc = refuseCommandWrite(desc))
        return rc;
    uint32_t raw = 0;
    if (!valueToRaw(desc, value, &raw, false))
        return BD_WRITE_FAILED;
    return writeRaw(b.library, *d, desc, W38xx_Register(desc, -1), raw);
}

// The board-level row of that name: its index with *device, or -1 with the
// code (not open, unknown).
int boardRow(const BackendRef &b, const char *name, W38xxDevice **device, int *rc)
{
    *device = deviceOf(b);
    // Sets *device and *rc as well as returning -1, so callers return *rc unchanged.
    if (!*device) {
        *rc = BD_NOT_OPEN;
        return -1;
    }
    const int i = name ? W38xx_Find(**device, name) : -1;
    if (i < 0 || W38xx_InRow(**device, 0, i) < 0) {
        *rc = BD_UNKNOWN;
        return -1;
    }
    return i;
}

// values receives 4 bytes per slot; every slot must be 0, the board's only slot, and each one
// reads the register again.
int getBdParam(const BackendRef &b, uint16_t slotCount, const uint16_t *slots, const char *name, void *values)
{
    W38xxDevice *d = nullptr;
    int found = BD_OK;
    const int i = boardRow(b, name, &d, &found);
    if (i < 0)
        return found;
    // A zero slotCount reads nothing and answers BD_OK.
    if (slotCount && (!slots || !values))
        return BD_OUT_OF_RANGE;
    for (uint16_t k = 0; k < slotCount; ++k) {
        // A nonzero slot ends the call there; values of earlier slots are already written.
        if (slots[k] != 0)
            return BD_OUT_OF_RANGE;
        if (const int rc = boardValue(b, *d, i, static_cast<uint8_t *>(values) + 4 * k))
            return rc;
    }
    return BD_OK;
}

// A writable board parameter goes to its board register, converted as a
// channel write.
int setBdParam(const BackendRef &b, uint16_t slotCount, const uint16_t *slots, const char *name, void *value)
{
    W38xxDevice *d = nullptr;
    int found = BD_OK;
    const int i = boardRow(b, name, &d, &found);
    if (i < 0)
        return found;
    const W38xxDescriptor &desc = d->desc[i];
    if (const int rc = refuseCommandWrite(desc))
        return rc;
    if (desc.mode() == 0)
        return Write_NotPerformed(BD_WRITE_FAILED);
    if (slotCount && (!slots || !value))
        return BD_OUT_OF_RANGE;
    // All slots are checked before anything is sent, so a bad slot writes nothing.
    for (uint16_t k = 0; k < slotCount; ++k)
        if (slots[k] != 0)
            return Write_NotPerformed(BD_OUT_OF_RANGE);
    uint32_t raw = 0;
    // The value is converted once, and the same raw value goes to the board register once per
    // slot.
    if (slotCount && !valueToRaw(desc, value, &raw, false))
        return Write_NotPerformed(BD_WRITE_FAILED);
    for (uint16_t k = 0; k < slotCount; ++k)
        if (const int rc = writeRaw(b.library, *d, desc, W38xx_Register(desc, -1), raw))
            return rc;
    // The step the board took goes back to the caller, as a channel write's.
    if (slotCount)
        valueToRaw(desc, value, &raw, true);
    return BD_OK;
}

// A table limit in the parameter's units, in whole numbers, read with the
// sign rule of the value it limits (a signed parameter's -100 is 0xFF9C).
float limitValue(const W38xxDescriptor &d, uint16_t raw)
{
    // Integer division drops the fraction: with a scale of 10, a limit of 0xFF9C on a signed
    // parameter is -100, giving -10; on an unsigned one it is 65436, giving 6543.
    const auto scale = int64_t(d.scale());
    const int64_t limit = d.isSigned() ? int64_t(int16_t(raw)) : int64_t(raw);
    return float(limit / scale);
}

// Builds the facts Board_ParamProperty answers from; only channel properties carry the on and off
// texts.
int rowProperty(const W38xxDescriptor &d, const char *prop, bool channel, void *out)
{
    BoardParamFacts f;
    f.type = d.type();
    f.writable = d.mode() != 0;
    f.minimum = limitValue(d, d.minimum);
    f.maximum = limitValue(d, d.maximum);
    f.unit = d.unit;
    f.exponent = d.exponent;
    f.decimals = d.decimals;
    if (channel) {
        f.onText = d.onText;
        f.offText = d.offText;
    }
    return Board_ParamProperty(f, prop, out);
}

// Descriptor of a name among one row's parameters, or -1.
int findInRow(const W38xxDevice &d, int row, const char *name)
{
    // Unlike W38xx_Find this looks only at the row's own parameters, so a name the board has but
    // this row lacks is -1.
    if (!name)
        return -1;
    const W38xxRow &r = d.rows[row];
    for (int k = 0; k < r.count; ++k)
        if (std::strcmp(d.desc[r.index[k]].name, name) == 0)
            return r.index[k];
    return -1;
}

int getBdParamProp(const BackendRef &b, uint16_t, const char *param, const char *prop, void *result)
{
    int rc = BD_OK;
    W38xxDevice *d = liveDeviceOf(b, &rc);
    if (!d)
        return rc;
    const int i = findInRow(*d, 0, param);
    if (i < 0)
        return BD_OUT_OF_RANGE;
    return rowProperty(d->desc[i], prop, false, result);
}

// The pointers are into the device's descriptors and stay valid only while the device is open.
std::vector<const char *> rowNames(const W38xxDevice &d, int row)
{
    std::vector<const char *> names;
    for (int k = 0; k < d.rows[row].count; ++k)
        names.push_back(d.desc[d.rows[row].index[k]].name);
    return names;
}

int getBdParamInfo(const BackendRef &b, uint16_t slot, char **names)
{
    int rc = BD_OK;
    W38xxDevice *d = liveDeviceOf(b, &rc);
    if (!d)
        return rc;
    if (slot != 0)
        return BD_OUT_OF_RANGE;
    return Board_NameSlots(rowNames(*d, 0), names);
}

int getChParamProp(const BackendRef &b, uint16_t, uint16_t channel, const char *param, const char *prop,
                   void *result)
{
    int rc = BD_OK;
    W38xxDevice *d = liveDeviceOf(b, &rc);
    if (!d)
        return rc;
    // channel is 0-based; its row is channel + 1, row 0 being the board.
    if (channel >= d->channelCount)
        return BD_OUT_OF_RANGE;
    const int i = findInRow(*d, channel + 1, param);
    if (i < 0)
        return BD_OUT_OF_RANGE;
    return rowProperty(d->desc[i], prop, true, result);
}

int getChParamInfo(const BackendRef &b, uint16_t, uint16_t channel, char **names, int *count)
{
    int rc = BD_OK;
    W38xxDevice *d = liveDeviceOf(b, &rc);
    if (!d)
        return rc;
    if (channel >= d->channelCount)
        return BD_OUT_OF_RANGE;
    // *count is set to the row's size only on success, else 0.
    if (!count)
        return BD_NO_MEMORY;
    rc = Board_NameSlots(rowNames(*d, channel + 1), names);
    *count = rc == 0 ? d->rows[channel + 1].count : 0;
    return rc;
}

int getChName(const BackendRef &b, uint16_t slot, uint16_t count, const uint16_t *channels,
              char (*names)[KORUHV_CHANNEL_NAME_SIZE])
{
    int rc = BD_OK;
    W38xxDevice *d = liveDeviceOf(b, &rc);
    if (!d)
        return rc;
    return Board_ChannelNames(slot, count, channels, d->channelCount, names);
}

// Reads each channel's own register and converts it; values receives 4 bytes per channel, and a
// failure on one channel ends the call with earlier values already written.
int getChParam(const BackendRef &b, uint16_t slot, const char *name, uint16_t count, const uint16_t *channels,
               void *values)
{
    W38xxDevice *d = deviceOf(b);
    if (!d)
        return BD_NOT_OPEN;
    if (slot != 0)
        return BD_OUT_OF_RANGE;
    const int i = name ? W38xx_Find(*d, name) : -1;
    if (i < 0)
        return BD_UNKNOWN;
    const W38xxDescriptor &desc = d->desc[i];
    if (desc.command())
        return BD_READ_FAILED;
    if (count && (!channels || !values))
        return BD_OUT_OF_RANGE;
    // Each channel is checked just before its read, so an out-of-range or unknown channel stops
    // the call after the earlier channels were read.
    for (uint16_t k = 0; k < count; ++k) {
        const int c = channels[k];
        if (c >= d->channelCount)
            return BD_OUT_OF_RANGE;
        if (W38xx_InRow(*d, c + 1, i) < 0)
            return BD_UNKNOWN;
        uint32_t raw = 0;
        if (const int rc = readRaw(b.library, *d, desc, c, &raw))
            return rc;
        W38xx_RawToValue(desc, raw, static_cast<uint8_t *>(values) + 4 * k);
    }
    return BD_OK;
}

int setChParam(const BackendRef &b, uint16_t slot, const char *name, uint16_t count, const uint16_t *channels,
               void *value)
{
    W38xxDevice *d = deviceOf(b);
    if (!d)
        return BD_NOT_OPEN;
    if (slot != 0)
        return BD_OUT_OF_RANGE;
    const int i = name ? W38xx_Find(*d, name) : -1;
    if (i < 0)
        return BD_UNKNOWN;
    const W38xxDescriptor &desc = d->desc[i];
    if (desc.mode() == 0)
        return BD_WRITE_FAILED;
    if (const int rc = refuseCommandWrite(desc))
        return rc;
    if (count && (!channels || !value))
        return BD_OUT_OF_RANGE;
    // Channels are written in turn; a failed one stops the call with the earlier channels already
    // written.
    for (uint16_t k = 0; k < count; ++k) {
        const int c = channels[k];
        if (c >= d->channelCount)
            return BD_OUT_OF_RANGE;
        if (W38xx_InRow(*d, c + 1, i) < 0)
            return BD_UNKNOWN;
        uint32_t raw = 0;
        if (!valueToRaw(desc, value, &raw, false))
            return BD_WRITE_FAILED;
        if (const int rc = writeRaw(b.library, *d, desc, W38xx_Register(desc, c), raw))
            return rc;
    }
    // The step the board took goes back to the caller only once every
    // channel took it: a failed write leaves the caller's value.
    uint32_t raw = 0;
    if (count)
        valueToRaw(desc, value, &raw, true);
    return BD_OK;
}

// The names go out NUL-terminated one after another in one buffer from calloc: "Reset" and "Clear"
// make 12 bytes, count 2.
int getExecCommList(const BackendRef &b, uint16_t *count, char **names)
{
    if (!count || !names)
        return BD_NO_MEMORY;
    int rc = BD_OK;
    W38xxDevice *d = liveDeviceOf(b, &rc);
    if (rc == BD_READ_FAILED)
        return rc; // lost: the list the open read is not the board's now
    // A closed device (rc BD_NOT_OPEN) gets an empty list and BD_OK, with a one-byte zeroed
    // buffer.
    const int n = d ? d->commandCount : 0;
    size_t len = 0;
    for (int k = 0; k < n; ++k)
        len += std::strlen(d->desc[d->commands[k]].name) + 1;
    char *buf = static_cast<char *>(std::calloc(len ? len : 1, 1));
    if (!buf)
        return BD_NO_MEMORY;
    char *p = buf;
    for (int k = 0; k < n; ++k) {
        const char *s = d->desc[d->commands[k]].name;
        std::memcpy(p, s, std::strlen(s) + 1);
        p += std::strlen(s) + 1;
    }
    *count = uint16_t(n);
    *names = buf;
    return BD_OK;
}

int execComm(const BackendRef &b, const char *name)
{
    W38xxDevice *d = deviceOf(b);
    if (!d)
        return BD_NOT_OPEN;
    const int i = name ? W38xx_Find(*d, name) : -1;
    // Only a command descriptor can be run; any other name is BD_UNKNOWN.
    if (i < 0 || !d->desc[i].command())
        return BD_UNKNOWN;
    auto wr = CommEntry<CommWrite16>(b.library, "KORUComm_Write16");
    if (!wr || !CommEntry<CommWrite32>(b.library, "KORUComm_Write32"))
        return BD_READ_FAILED;
    // A command runs by writing 1 to its board register moved by kCommandOffset, not to its own
    // register.
    if (wr(d->comm, W38xx_Register(d->desc[i], -1) + kCommandOffset, 1) == 0)
        return BD_OK;
    return Comm_WriteFailed(BD_READ_FAILED);
}

bool anyOpen()
{
    return g_table.anyOpen();
}
void resetInstances()
{
    g_table.reset();
}

// The shared register answers come from RegisterBoard_Ops; the W38XX family fills in its own
// operations on top.
constexpr BackendOps makeOps()
{
    BackendOps o = RegisterBoard_Ops(5, "KORU_W38XX_HVW_", BACKEND_DEINIT_ALWAYS);
    o.OpenDevice = openDevice;
    o.DeinitSystem = deinit;
    o.GetCrateMap = getCrateMap;
    o.GetSysComp = getSysComp;
    o.GetSysProp = getSysProp;
    o.SetSysProp = setSysProp;
    o.GetBdParam = getBdParam;
    o.SetBdParam = setBdParam;
    o.GetBdParamProp = getBdParamProp;
    o.GetBdParamInfo = getBdParamInfo;
    o.GetChParamProp = getChParamProp;
    o.GetChParamInfo = getChParamInfo;
    o.GetChName = getChName;
    o.GetChParam = getChParam;
    o.SetChParam = setChParam;
    o.GetExecCommList = getExecCommList;
    o.ExecComm = execComm;
    o.Subscribe = W38xx_Subscribe;
    o.UnSubscribe = W38xx_UnSubscribe;
    o.AnyInstanceOpen = anyOpen;
    o.ResetInstances = resetInstances;
    return o;
}

} // namespace

// The table's entry at index, open or not, or null when none.
W38xxDevice *W38xx_Device(int index)
{
    return static_cast<W38xxDevice *>(g_table.at(index));
}

// The first descriptor with that name among all the board's descriptors, in any row or none; name
// must not be null.
int W38xx_Find(const W38xxDevice &dev, const char *name)
{
    for (int i = 0; i < dev.paramCount; ++i)
        if (std::strcmp(dev.desc[i].name, name) == 0)
            return i;
    return -1;
}

// The position of the descriptor in row row (0 the board, c + 1 channel c), or -1 when the row is
// out of range or lacks it.
int W38xx_InRow(const W38xxDevice &dev, int row, int descriptor)
{
    if (row < 0 || row > dev.channelCount)
        return -1;
    const W38xxRow &r = dev.rows[row];
    for (int k = 0; k < r.count; ++k)
        if (r.index[k] == descriptor)
            return k;
    return -1;
}

bool W38xx_RawToValue(const W38xxDescriptor &d, uint32_t raw, void *slot)
{
    switch (d.type()) {
    // A signed value is sign-extended at its width before scaling: a narrow signed raw 0xFF9C with
    // a scale of 10 gives -10.0, unsigned it gives 6543.6.
    case 0: {
        double x;
        if (d.isSigned())
            x = d.wide() ? double(int32_t(raw)) : double(int16_t(uint16_t(raw)));
        else
            x = double(raw);
        const float v = float(x / double(d.scale()));
        std::memcpy(slot, &v, sizeof v);
        return true;
    }
    // Integer types, including type 2 that valueToRaw never writes, go out as the raw value cast
    // to a signed 32-bit integer.
    case 1:
    case 2:
    case 4: {
        const int32_t v = int32_t(raw);
        std::memcpy(slot, &v, sizeof v);
        return true;
    }
    // Types without a value form leave the slot as it was and answer false.
    default:
        return false;
    }
}

// Built at compile time from makeOps; it is the only name here outside the anonymous namespace
// besides the W38xx_ helpers above.
const BackendOps kW38XXBackend = makeOps();

} // namespace koruhv
