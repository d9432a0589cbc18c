// BQ71XX operations: open (identification and calibration), close, and the
// channel parameter operations of the API. The unit has no board parameters,
// no system properties and no commands.
#include "bq71xx_backend.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bq71xx_device.h"
#include "comm_entries.h"
#include "range_monitor.h"
#include "scaled_step.h"
#include "write_failure.h"

namespace koruhv {

namespace {

constinit RegisterBoardTable g_table;

constexpr uint32_t kIdentReg = 0x8140, kFirmwareReg = 0x8124, kControlReg = 0x1034;
constexpr uint32_t kScaleReg = 0x1038, kMaxReg = 0x1040, kMinReg = 0x1044;

// Packs the type into bits 0-2 and the mode into bits 3-4, the layout RegisterParamRow::type() and
// mode() unpack. For example, TM(1, 2) is 1 | 16 = 17. A type of 8 or more, or a mode of 4 or
// more, would spill into the other field.
constexpr uint8_t TM(unsigned type, unsigned mode)
{
    return uint8_t(type | (mode << 3));
}

// Limits, scales, exponents and decimals come from the unit's calibration.
// Unit codes: 1 ampere, 2 volt, 7 volt per second.
const RegisterParamRow kRows[kBq71xxRows] = {
    {"VSet", TM(0, 2), 0x1020, 0xB0, 0, 0, 0, 2, 0, 0, "", ""},
    {"ISet", TM(0, 2), 0x1024, 0xB1, 0, 0, 0, 1, 0, 0, "", ""},
    {"VMon", TM(0, 0), 0x1040, 0xB4, 0, 0, 0, 2, 0, 0, "", ""},
    {"IMRange", TM(1, 2), 0x1034, 0, 0, 0, 0, 0, 0, 0, "Low", "Hi"},
    {"IMonL", TM(0, 0), 0x1044, 0xB5, 0, 0, 0, 1, 0, 0, "", ""},
    {"IMonH", TM(0, 0), 0x1044, 0xB5, 0, 0, 0, 1, 0, 0, "", ""},
    {"RampUp", TM(0, 2), 0x1028, 0xB2, 0, 0, 0, 7, 0, 0, "", ""},
    {"RampDwn", TM(0, 2), 0x102C, 0xB2, 0, 0, 0, 7, 0, 0, "", ""},
    {"VMax", TM(0, 2), 0x1030, 0xB3, 0, 0, 0, 2, 0, 0, "", ""},
    {"Pw", TM(1, 2), 0x1034, 0, 0, 0, 0, 0, 0, 0, "On", "Off"},
    {"PDwn", TM(1, 2), 0x1034, 0, 0, 0, 0, 0, 0, 0, "Ramp", "Kill"},
    {"Status", TM(2, 0), 0x1038, 0, 0, 0, 0, 0, 0, 0, "", ""},
};

// Unlike liveInstanceOf, this only asks the table for the handle's instance. getChParam and
// setChParam turn a null result into BD_NOT_OPEN themselves.
Bq71xxInstance *instanceOf(const BackendRef &b)
{
    return static_cast<Bq71xxInstance *>(g_table.open(b.handle));
}

// For the calls that answer from what the open read: null with the code
// once the unit is closed or lost.
Bq71xxInstance *liveInstanceOf(const BackendRef &b, int *rc)
{
    return static_cast<Bq71xxInstance *>(g_table.live(b.handle, rc));
}

// A limit word in the row's units, kept as the 16-bit word the properties
// read back unsigned.
int16_t limitOf(uint16_t raw, double scale)
{
    // Converts the raw word to row units when the row has a scale, then clamps the result to
    // 0..65535. A value above 32767 is stored as a negative int16_t. For example, 40000 is kept as
    // -25536, and getChParamProp casts it back through uint16_t to 40000.
    double v = scale != 0 ? Scaled_WholeStep(raw / scale) : raw;
    if (v < 0)
        v = 0;
    if (v > 65535)
        v = 65535;
    return int16_t(uint16_t(v));
}

// Runs the calibration sequence on channel 0; false on any failed access.
bool calibrate(Bq71xxInstance &in, CommRead16 rd, CommRead32 rd32, CommWrite16 wr, uint32_t *firmware)
{
    // Each calibration code is written to the control register, and the unit is given this pause
    // before its answer is read back.
    const int pause = Board_Timing().calibrationMs;
    // Rows whose calibration code is 0 (IMRange, Pw, PDwn, Status) keep the table's zeros for
    // scale and limits.
    for (int r = 0; r < kBq71xxRows; ++r) {
        RegisterParamRow &row = in.rows[r];
        if (!row.calibration)
            continue;
        if (wr(in.comm, kControlReg, row.calibration) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        // RampDwn shares RampUp's code, but this step reads the 32-bit firmware word instead. So
        // RampDwn keeps the table's scale of 0 and decimals of 0, and its limits stay in raw
        // units.
        if (r == BQ_RAMPDWN) {
            if (rd32(in.comm, kFirmwareReg, firmware) != 0)
                return false;
        } else {
            uint16_t w = 0;
            if (rd(in.comm, kScaleReg, &w) != 0)
                return false;
            if (r == BQ_RAMPUP) {
                in.fwMinor = uint8_t(w & 0xFF);
                in.fwMajor = uint8_t(w >> 8);
            } else if (r == BQ_ISET || r == BQ_IMONH || r == BQ_IMONL) {
                // The top two bits give the exponent in steps of -3, and the low 14 bits give the
                // scale. For example, w = 0x4064 gives exponent -3 and scale 100, and IMonL
                // multiplies that by ten to 1000.
                row.exponent = int8_t(-3 * (w >> 14));
                row.scale = double(w & 0x3FFF) * (r == BQ_IMONL ? 10.0 : 1.0);
            } else if (w & 0x8000) {
                // A zero divisor means the unit gave no scale.
                row.scale = (w & 0x7FFF) ? 1.0 / double(w & 0x7FFF) : 0.0;
            } else {
                // With bit 15 clear, the word itself is the scale. With bit 15 set (the branch
                // above), the scale is the reciprocal of the low 15 bits: 0x8004 gives 0.25.
                row.scale = w;
            }
            // Board_Decimals only sees the whole part of the scale, so a reciprocal scale such as
            // 0.25 arrives as 0.
            row.decimals = Board_Decimals(uint32_t(row.scale));
        }
        // The maximum and minimum registers are read after every calibration code, so each row
        // gets the limits that its own code selected.
        uint16_t mx = 0, mn = 0;
        if (rd(in.comm, kMaxReg, &mx) != 0 || rd(in.comm, kMinReg, &mn) != 0)
            return false;
        row.maximum = limitOf(mx, row.scale);
        row.minimum = limitOf(mn, row.scale);
    }
    return true;
}

int openDevice(int connType, const char *, int linkNumber, int node, uint32_t base, void *library)
{
    auto rd = CommEntry<CommRead16>(library, "KORUComm_Read16");
    auto rd32 = CommEntry<CommRead32>(library, "KORUComm_Read32");
    auto wr = CommEntry<CommWrite16>(library, "KORUComm_Write16");
    auto open = CommEntry<CommOpenDevice2>(library, "KORUComm_OpenDevice2");
    auto close = CommEntry<CommCloseDevice>(library, "KORUComm_CloseDevice");
    if (!rd || !rd32 || !wr || !open)
        return -1;

    auto *in = new Bq71xxInstance;
    // When the table has no free place, -1 is returned before any device is opened.
    if (!g_table.claim(in))
        return -1;
    // release is called with false until the comm open succeeds. After that it is called with
    // true, so every later failure also closes the handle.
    auto release = [&](bool closeComm) { return g_table.release(in, close, closeComm); };

    if (open(connType, &linkNumber, node, base, &in->comm) != 0)
        return release(false);
    // Each instance gets its own copy of the rows, because calibration writes scales, exponents,
    // decimals and limits into them.
    std::memcpy(in->rows, kRows, sizeof kRows);
    uint16_t ident = 0, control = 0;
    // Only a unit whose identification word has 0x0A as its low byte is accepted.
    if (rd(in->comm, kIdentReg, &ident) != 0 || (ident & 0xFF) != 0x0A)
        return release(true);
    // The control word is saved before calibration overwrites it with calibration codes.
    if (rd(in->comm, kControlReg, &control) != 0)
        return release(true);
    uint32_t firmware = 0;
    const bool calibrated = calibrate(*in, rd, rd32, wr, &firmware);
    // The unit's control word is put back whether or not the calibration
    // went through, so a failed open leaves its outputs as they were.
    const bool restored = wr(in->comm, kControlReg, control) == 0;
    if (!calibrated || !restored)
        return release(true);
    // Every channel's current range as the unit has it now: a guessed one
    // would hand out one monitor with the other range's reading.
    for (int c = 0; c < kBq71xxChannels; ++c) {
        uint16_t word = control;
        if (c != 0 && rd(in->comm, Bq71xx_Register(in->rows[BQ_IMRANGE], c), &word) != 0)
            return release(true);
        Bq71xx_FollowRange(*in, BQ_IMRANGE, c, word);
    }
    // Firmware 0x00120305, for example, gives "05.03 build 12".
    std::snprintf(in->description, sizeof in->description, "%02d.%02d build %x", int(firmware & 0xFF),
                  int((firmware >> 8) & 0xFF), unsigned(firmware >> 16));
    in->connType = connType;
    in->link = linkNumber;
    in->node = node;
    in->base = base;
    in->library = library;
    // publish also takes the poll thread's body, which reads the subscribed rows of this instance.
    return g_table.publish(in, close, [in] { Bq71xx_PollThread(in); });
}

int deinit(const BackendRef &b)
{
    return g_table.close(b);
}

int getCrateMap(const BackendRef &b, uint16_t *slotCount, char **models, char **descriptions,
                uint32_t **serials, uint8_t **minors, uint8_t **majors)
{
    int rc = BD_OK;
    Bq71xxInstance *in = liveInstanceOf(b, &rc);
    if (!in)
        return rc;
    // The unit appears as a single slot with serial 0, using the firmware numbers read during
    // calibration.
    return Board_CrateMap("BQ71XX", in->description, 0, in->fwMinor, in->fwMajor, slotCount, models,
                          descriptions, serials, minors, majors);
}

int getSysComp(const BackendRef &b, uint8_t *crateCount, uint16_t **crateWords, uint32_t **slotWords)
{
    int rc = BD_OK;
    if (!liveInstanceOf(b, &rc))
        return rc;
    // The system composition reports one slot holding the unit's four channels.
    return Board_SysComp(kBq71xxChannels, crateCount, crateWords, slotWords);
}

// Operations with a fixed answer give it whatever the state of the instance.
int getSysProp(const BackendRef &, const char *, void *)
{
    return BD_UNKNOWN;
}
int setSysProp(const BackendRef &, const char *, void *)
{
    return BD_UNKNOWN;
}
int getBdParam(const BackendRef &, uint16_t, const uint16_t *, const char *, void *)
{
    return BD_UNKNOWN;
}
int getBdParamProp(const BackendRef &, uint16_t, const char *, const char *, void *)
{
    // The unit has no board parameters, so any property request is out of range.
    return BD_OUT_OF_RANGE;
}

int getBdParamInfo(const BackendRef &b, uint16_t slot, char **names)
{
    int rc = BD_OK;
    if (!liveInstanceOf(b, &rc))
        return rc;
    if (slot != 0)
        return BD_OUT_OF_RANGE;
    // Only slot 0 exists, and it has an empty list of board parameter names.
    return Board_NameSlots({}, names);
}

int getChParamProp(const BackendRef &b, uint16_t, uint16_t channel, const char *param, const char *prop,
                   void *out)
{
    int rc = BD_OK;
    Bq71xxInstance *in = liveInstanceOf(b, &rc);
    if (!in)
        return rc;
    // The slot argument is ignored here; only the channel is checked.
    if (channel >= kBq71xxChannels)
        return BD_OUT_OF_RANGE;
    const int r = param ? Bq71xx_Find(*in, param) : -1;
    if (r < 0)
        return BD_OUT_OF_RANGE;
    const RegisterParamRow &row = in->rows[r];
    BoardParamFacts f;
    f.type = row.type();
    // Both command (mode 1) and read/write (mode 2) rows count as writable.
    f.writable = row.mode() != 0;
    // The limits are read back through uint16_t, undoing the int16_t storage done by limitOf.
    f.minimum = float(uint16_t(row.minimum));
    f.maximum = float(uint16_t(row.maximum));
    f.unit = row.unit;
    f.exponent = row.exponent;
    f.decimals = row.decimals;
    f.onText = row.onText;
    f.offText = row.offText;
    return Board_ParamProperty(f, prop, out);
}

int getChParamInfo(const BackendRef &b, uint16_t, uint16_t channel, char **names, int *count)
{
    int found = BD_OK;
    Bq71xxInstance *in = liveInstanceOf(b, &found);
    if (!in)
        return found;
    if (channel >= kBq71xxChannels)
        return BD_OUT_OF_RANGE;
    // A null count is refused before any name buffer is built. *count is set to 12 only when the
    // names were handed out, and to 0 otherwise.
    if (!count)
        return BD_NO_MEMORY;
    std::vector<const char *> list;
    for (const RegisterParamRow &r : in->rows)
        list.push_back(r.name);
    const int rc = Board_NameSlots(list, names);
    *count = rc == 0 ? kBq71xxRows : 0;
    return rc;
}

int getChName(const BackendRef &b, uint16_t slot, uint16_t count, const uint16_t *channels,
              char (*names)[KORUHV_CHANNEL_NAME_SIZE])
{
    int rc = BD_OK;
    if (!liveInstanceOf(b, &rc))
        return rc;
    // Board_ChannelNames checks the slot and the channel numbers against the four channels.
    return Board_ChannelNames(slot, count, channels, kBq71xxChannels, names);
}

int getChParam(const BackendRef &b, uint16_t slot, const char *name, uint16_t count, const uint16_t *channels,
               void *values)
{
    Bq71xxInstance *in = instanceOf(b);
    if (!in)
        return BD_NOT_OPEN;
    if (slot != 0)
        return BD_OUT_OF_RANGE;
    const int r = name ? Bq71xx_Find(*in, name) : -1;
    if (r < 0)
        return BD_UNKNOWN;
    // Command rows have nothing to read.
    if (in->rows[r].mode() == 1)
        return BD_READ_FAILED;
    // The read entry is looked up from the library on every call.
    auto rd = CommEntry<CommRead16>(b.library, "KORUComm_Read16");
    if (!rd)
        return BD_READ_FAILED;
    // With a count of 0, null pointers are allowed, and the call returns BD_OK without reading.
    if (count && (!channels || !values))
        return BD_OUT_OF_RANGE;
    // Refused before any read, no cell written, when one listed channel is
    // not in the monitor's range.
    for (uint16_t k = 0; k < count; ++k)
        if (channels[k] < kBq71xxChannels && Bq71xx_OutsideRange(*in, r, channels[k]))
            return BD_NOT_SUPPORTED;
    // A channel of 4 or more stops the walk here. Values for channels listed before it have
    // already been written.
    for (uint16_t k = 0; k < count; ++k) {
        const int c = channels[k];
        if (c >= kBq71xxChannels)
            return BD_OUT_OF_RANGE;
        uint16_t raw = 0;
        if (rd(in->comm, Bq71xx_Register(in->rows[r], c), &raw) != 0)
            return BD_READ_FAILED;
        if (Bq71xx_OutsideRange(*in, r, c))
            return BD_NOT_SUPPORTED; // switched meanwhile
        // Each listed channel fills its own 4-byte cell, either a float or an int32_t depending on
        // the row's type.
        if (!Bq71xx_RawToValue(*in, r, c, raw, static_cast<uint8_t *>(values) + 4 * k))
            return BD_READ_FAILED;
        // Reading Pw, PDwn or IMRange also updates the stored range from the word just read.
        Bq71xx_FollowRange(*in, r, c, raw);
    }
    return BD_OK;
}

int controlBit(int row)
{
    // These are the control register bits: Pw is bit 0, PDwn is bit 1 and IMRange is bit 2. Rows
    // not in this list get -1.
    return row == BQ_PW ? 0 : row == BQ_PDWN ? 1 : row == BQ_IMRANGE ? 2 : -1;
}

int setChParam(const BackendRef &b, uint16_t slot, const char *name, uint16_t count, const uint16_t *channels,
               void *value)
{
    Bq71xxInstance *in = instanceOf(b);
    if (!in)
        return BD_NOT_OPEN;
    if (slot != 0)
        return BD_OUT_OF_RANGE;
    const int r = name ? Bq71xx_Find(*in, name) : -1;
    if (r < 0)
        return BD_UNKNOWN;
    const RegisterParamRow &row = in->rows[r];
    if (row.mode() == 0)
        return BD_WRITE_FAILED;
    auto wr = CommEntry<CommWrite16>(b.library, "KORUComm_Write16");
    auto rd = CommEntry<CommRead16>(b.library, "KORUComm_Read16");
    // The write entry is checked first, so a library missing both entries reports a write failure.
    if (!wr)
        return BD_WRITE_FAILED;
    if (!rd)
        return BD_READ_FAILED;
    if (count && (!channels || !value))
        return BD_OUT_OF_RANGE;
    // What the unit took, handed back only once every channel took it: a
    // scaled value goes down to the step below, and the caller shows the step.
    unsigned char taken[4] = {};
    bool anyTaken = false;
    for (uint16_t k = 0; k < count; ++k) {
        const int c = channels[k];
        if (c >= kBq71xxChannels)
            return BD_OUT_OF_RANGE;
        // Types above 4 are refused. Because this check sits inside the loop, it only applies when
        // count is above 0.
        if (row.type() > 4)
            return BD_WRITE_FAILED;
        uint16_t raw = 0;
        int32_t iv = 0;
        std::memcpy(&iv, value, sizeof iv);
        const int bit = controlBit(r);
        if (row.type() == 0) {
            float v;
            std::memcpy(&v, value, sizeof v);
            // The value is multiplied by the row's scale before becoming a raw word. For example,
            // VSet with scale 0.25 and 1000 V gives 250.
            const double x = Scaled_WholeStep(row.scale != 0 ? double(v) * row.scale : double(v));
            // A value the 16-bit register cannot hold is refused, not wrapped.
            if (!std::isfinite(x) || x < 0 || x > 65535)
                return BD_WRITE_FAILED;
            raw = uint16_t(x);
        } else if (bit >= 0) {
            // The control word is read, changed in one bit and written back, so the other two
            // control bits are kept. For example, raw 0x0005 with Pw set to 0 becomes 0x0004.
            if (rd(in->comm, Bq71xx_Register(row, c), &raw) != 0)
                return BD_READ_FAILED;
            raw = uint16_t((raw & ~(1u << bit)) | (unsigned(iv & 1) << bit));
        } else {
            raw = uint16_t(iv);
        }
        if (wr(in->comm, Bq71xx_Register(row, c), raw) != 0)
            return Comm_WriteFailed(BD_WRITE_FAILED); // the range state stays what the unit has
        // Writing Pw, PDwn or IMRange updates the channel's stored range from the word the unit
        // took.
        Bq71xx_FollowRange(*in, r, c, raw);
        // Each channel's conversion overwrites taken, so the value handed back is the one from the
        // last channel written.
        anyTaken = Bq71xx_RawToValue(*in, r, c, raw, taken);
    }
    if (anyTaken)
        std::memcpy(value, taken, sizeof taken);
    return BD_OK;
}

int getExecCommList(const BackendRef &, uint16_t *count, char **names)
{
    if (!count || !names)
        return BD_NO_MEMORY;
    // The command list is an empty string of one zeroed byte from calloc, with a count of 0. The
    // caller receives the buffer through *names.
    char *buf = static_cast<char *>(std::calloc(1, 1));
    if (!buf)
        return BD_NO_MEMORY;
    *count = 0;
    *names = buf;
    return BD_OK;
}

int execComm(const BackendRef &, const char *)
{
    return BD_NO_COMMANDS;
}

bool anyOpen()
{
    return g_table.anyOpen();
}
void resetInstances()
{
    g_table.reset();
}

constexpr BackendOps makeOps()
{
    // Starts from the shared register-board operations and replaces each entry that this unit
    // answers itself.
    BackendOps o = RegisterBoard_Ops(9, "KORU_BQ71XX_HVW_", 0);
    o.OpenDevice = openDevice;
    o.DeinitSystem = deinit;
    o.GetCrateMap = getCrateMap;
    o.GetSysComp = getSysComp;
    o.GetSysProp = getSysProp;
    o.SetSysProp = setSysProp;
    o.GetBdParam = getBdParam;
    o.GetBdParamProp = getBdParamProp;
    o.GetBdParamInfo = getBdParamInfo;
    o.GetChParamProp = getChParamProp;
    o.GetChParamInfo = getChParamInfo;
    o.GetChName = getChName;
    o.GetChParam = getChParam;
    o.SetChParam = setChParam;
    o.GetExecCommList = getExecCommList;
    o.ExecComm = execComm;
    o.Subscribe = Bq71xx_Subscribe;
    o.UnSubscribe = Bq71xx_UnSubscribe;
    o.AnyInstanceOpen = anyOpen;
    o.ResetInstances = resetInstances;
    return o;
}

} // namespace

Bq71xxInstance *Bq71xx_Instance(int index)
{
    // The subscription calls use this to find the instance for a handle.
    return static_cast<Bq71xxInstance *>(g_table.at(index));
}

int Bq71xx_Find(const Bq71xxInstance &in, const char *name)
{
    // Names are compared exactly, and the first matching row wins. Callers make sure the name is
    // not null.
    for (int r = 0; r < kBq71xxRows; ++r)
        if (std::strcmp(in.rows[r].name, name) == 0)
            return r;
    return -1;
}

void Bq71xx_FollowRange(Bq71xxInstance &in, int r, int channel, uint16_t raw)
{
    // Only rows stored at the control register (IMRange, Pw, PDwn) update the range, and only for
    // channels 0-3. For example, raw 0x0005 has bit 2 set, which marks the low range.
    if (in.rows[r].reg == kControlReg && channel >= 0 && channel < kBq71xxChannels)
        in.lowRange[channel] = uint8_t((raw >> 2) & 1);
}

bool Bq71xx_OutsideRange(const Bq71xxInstance &in, int r, int channel)
{
    // Only IMonL and IMonH are tied to a range. Every other row maps to None, and
    // RangeMonitor_Outside decides using the channel's stored range.
    const RangeMonitor monitor = r == BQ_IMONL   ? RangeMonitor::Low
                                 : r == BQ_IMONH ? RangeMonitor::High
                                                 : RangeMonitor::None;
    return channel >= 0 && channel < kBq71xxChannels && RangeMonitor_Outside(monitor, in.lowRange[channel]);
}

bool Bq71xx_RawToValue(const Bq71xxInstance &in, int r, int channel, uint16_t raw, void *slot)
{
    const RegisterParamRow &row = in.rows[r];
    switch (row.type()) {
    case 0: {
        if (Bq71xx_OutsideRange(in, r, channel))
            return false;
        // A float row is converted by dividing by its scale: raw 250 with scale 0.25 gives 1000.
        const float v = float(row.scale != 0 ? raw / row.scale : raw);
        std::memcpy(slot, &v, sizeof v);
        return true;
    }
    case 1:
    case 2:
    case 4: {
        int32_t v = raw;
        // For the control rows, only the row's own bit is handed back: Pw from raw 0x0005 gives 1.
        if (const int bit = controlBit(r); bit >= 0)
            v = (raw >> bit) & 1;
        std::memcpy(slot, &v, sizeof v);
        return true;
    }
    // Type 3, and any type above 4, has no value to hand back.
    default:
        return false;
    }
}

// This is the unit's operation table, built once from makeOps.
const BackendOps kBQ71XXBackend = makeOps();

} // namespace koruhv
