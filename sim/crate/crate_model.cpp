// Crate contents as data: parameter helpers, the crate's own raw/value
// scaling, and the two preset crates.
#include <cmath>
#include <cstdio>

#include "crate/crate_panel.h"
#include "crate/crate_sim.h"

namespace korusim {

// Type 0, numeric. isSigned decides whether rawToValue and valueToRaw read the 32-bit word as
// two's complement; decimals only picks dividing over multiplying by factor.
CrateParam numericParam(const std::string &name, bool writable, int32_t minRaw, int32_t maxRaw,
                        uint16_t decimals, uint16_t factor, int16_t unit, int16_t exp, uint32_t initialRaw,
                        bool isSigned)
{
    CrateParam p;
    p.name = name;
    p.type = 0;
    p.writable = writable;
    p.isSigned = isSigned;
    p.minRaw = minRaw;
    p.maxRaw = maxRaw;
    p.decimals = decimals;
    p.factor = factor;
    p.unit = unit;
    p.exp = exp;
    p.initialRaw = initialRaw;
    return p;
}

// Type 1: the raw range is fixed at 0..1 and the scale fields keep their defaults; hvBoard's Pw
// starts at 0 and switchOnChannels sets it to 1.
CrateParam onOffParam(const std::string &name, bool writable, const std::string &onText,
                      const std::string &offText, uint32_t initialRaw)
{
    CrateParam p;
    p.name = name;
    p.type = 1;
    p.writable = writable;
    p.onText = onText;
    p.offText = offText;
    p.minRaw = 0;
    p.maxRaw = 1;
    p.initialRaw = initialRaw;
    return p;
}

// Status and raw words: any non-negative raw up to INT32_MAX, the highest the int32_t limit field
// holds.
CrateParam wordParam(const std::string &name, uint16_t type, bool writable, uint32_t initialRaw)
{
    CrateParam p;
    p.name = name;
    p.type = type;
    p.writable = writable;
    p.minRaw = 0;
    p.maxRaw = INT32_MAX;
    p.initialRaw = initialRaw;
    return p;
}

// Returns a reference into the board: the channel's own list from channelParamsOverride when there
// is one, else the shared channelParams; replacing that channel's override changes what the
// reference sees.
const std::vector<CrateParam> &CrateBoard::paramsOf(unsigned channel) const
{
    auto it = channelParamsOverride.find(channel);
    return it == channelParamsOverride.end() ? channelParams : it->second;
}

// Signed parameters reinterpret the word: raw 0xFFFFFC18 is -1000, so VCal (factor 10, decimals 1)
// reads -100.0. A factor of 0 counts as 1. With decimals 0 the raw is multiplied: RUp raw 50 reads
// 50.
double rawToValue(const CrateParam &p, uint32_t raw)
{
    double v = p.isSigned ? double(int32_t(raw)) : double(raw);
    double f = p.factor ? double(p.factor) : 1.0;
    return p.decimals ? v / f : v * f;
}

// The inverse of rawToValue, clamped only to the 32-bit word, never to minRaw or maxRaw. Signed
// values round half away from zero within the int32 range; unsigned ones round half up and clamp
// negatives to 0, so -5 V on V0Set gives raw 0 and 444.4 V gives raw 4444.
uint32_t valueToRaw(const CrateParam &p, double value)
{
    double f = p.factor ? double(p.factor) : 1.0;
    double scaled = p.decimals ? value * f : value / f;
    if (p.isSigned) {
        double r = std::round(scaled);
        if (r < double(INT32_MIN))
            r = double(INT32_MIN);
        if (r > double(INT32_MAX))
            r = double(INT32_MAX);
        return uint32_t(int32_t(r));
    }
    double r = std::floor(scaled + 0.5);
    if (r < 0)
        r = 0;
    if (r > double(UINT32_MAX))
        r = double(UINT32_MAX);
    return uint32_t(r);
}

// Unit codes: 1 A, 2 V, 4 degrees Celsius, 7 V/s, 8 s. Exponent -6: micro.
CrateBoard hvBoard(const std::string &model, unsigned channels, uint16_t serial)
{
    // Every board from this helper gets the same parameter tables; only model, channel count and
    // serial differ. serial32 is the 16-bit serial plus 0x10000, so serial 101 gives 0x10065.
    CrateBoard b;
    b.model = model;
    b.description = " " + std::to_string(channels) + " Ch Pos. 3KV 300uA ";
    b.serial = serial;
    b.serial32 = 0x10000u + serial;
    b.fwMajor = 2;
    b.fwMinor = 5;
    b.channels = channels;
    // Temp starts at raw 325, 32.5 degrees Celsius, within -40.0..120.0; HVMax 3100 reads 3100 V
    // since decimals 0 multiplies by factor 1.
    b.boardParams = {
        wordParam("BdStatus", 3, false, 0),
        numericParam("HVMax", false, 0, 3100, 0, 1, 2, 0, 3100),
        numericParam("Temp", false, -400, 1200, 1, 10, 4, 0, 325, true),
        onOffParam("IntlkMode", true, "Open", "Closed", 0),
    };
    // V0Set raw 0..30000 is 0..3000.0 V; I0Set's initial raw 20000 over factor 100 is 200.00 with
    // exponent -6, 200 microamperes; Trip raw 10 is 1.0 s.
    b.channelParams = {
        numericParam("V0Set", true, 0, 30000, 1, 10, 2, 0, 0),
        numericParam("I0Set", true, 0, 30000, 2, 100, 1, -6, 20000),
        numericParam("VMon", false, 0, 31000, 1, 10, 2, 0, 0),
        numericParam("IMon", false, 0, 31000, 2, 100, 1, -6, 0),
        numericParam("RUp", true, 1, 500, 0, 1, 7, 0, 50),
        numericParam("RDWn", true, 1, 500, 0, 1, 7, 0, 50),
        numericParam("Trip", true, 0, 10000, 1, 10, 8, 0, 10),
        numericParam("SVMax", true, 0, 30000, 1, 10, 2, 0, 30000),
        onOffParam("Pw", true, "On", "Off", 0),
        onOffParam("POn", true, "Enabled", "Disable", 0),
        onOffParam("PDwn", true, "Ramp", "Kill", 1),
        wordParam("Status", 2, false, 0),
    };
    // Names have at least two digits: channel 3 is "CH03", channel 100 "CH100", which still fits
    // the 16-byte buffer.
    for (unsigned c = 0; c < channels; ++c) {
        char name[16];
        std::snprintf(name, sizeof name, "CH%02u", c);
        b.channelNames.push_back(name);
    }
    return b;
}

namespace {

// High byte first: 0x0003 becomes the bytes 0x00, 0x03.
std::string be16(uint16_t v)
{
    return std::string{char(v >> 8), char(v & 0xFF)};
}
// The same order for 32 bits, most significant byte first.
std::string be32(uint32_t v)
{
    return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// The current generation's system properties with plausible contents.
std::vector<CrateSysProp> currentSysProps()
{
    using K = SysPropKind;
    std::string psm{char(5), char(7), char(1), char(2), char(0)};
    // Every fan runs at the middle speed; the front panel starts dark.
    std::string hvFans = fanStatusBytes(3, 0, 1);
    std::string pwFans = fanStatusBytes(2, 0, 1, 3);
    // Each entry is name, get keyword, set keyword (empty when read only), kind and starting
    // bytes; ModelName and SymbolicName share GETSYSNAME but hold different bytes.
    return {
        {"Sessions", "GETACTLOG", "", K::Sessions, ""},
        {"ModelName", "GETSYSNAME", "", K::Text, "HX4400"},
        {"SwRelease", "GETSWREL", "", K::Text, "3.1.2"},
        {"GenSignCfg", "GETGENCFG", "SETGENCFG", K::Byte, std::string(1, char(0))},
        {"FrontPanIn", "GETFPIN", "", K::Word16, be16(0x0003)},
        {"FrontPanOut", "GETFPOUT", "", K::Word16, be16(0)},
        {"ResFlagCfg", "GETRSFLAGCFG", "SETRSFLAGCFG", K::Byte, std::string(1, char(0))},
        {"ResFlag", "GETRSFLAG", "", K::Word16, be16(0)},
        {"HvPwSM", "GETHVPSM", "", K::Raw, psm},
        {"HVFanStat", "GETHVFANSTAT", "", K::Raw, hvFans},
        {"ClkFreq", "GETCLKFREQ", "", K::Byte, std::string(1, char(40))},
        {"HVClkConf", "GETHVCLKCFG", "SETHVCLKCFG", K::Clock, std::string{char(0), char(1)}},
        {"IPAddr", "GETIPADDR", "SETIPADDR", K::Text, "192.168.0.250"},
        {"IPNetMsk", "GETIPNETMSK", "SETIPNETMSK", K::Text, "255.255.255.0"},
        {"IPGw", "GETIPGWY", "SETIPGTW", K::Text, "192.168.0.1"},
        {"PWCurrent", "GETPWCUR", "", K::Text, "12.40"},
        {"OutputLevel", "GETOUTPUTLEVEL", "SETOUTPUTLEVEL", K::Word16, be16(0)},
        {"SymbolicName", "GETSYSNAME", "SETSYSNAME", K::Text, "crate-sim"},
        {"CmdQueueStatus", "GETCMDQSTATUS", "", K::Word16, be16(0)},
        {"CPULoad", "GETCPULOAD", "", K::Text, "7.5:6.8:6.1"},
        {"MemoryStatus", "GETMEMORYSTATUS", "", K::Text, "65536 KB:48236 KB:17300 KB:2048 KB"},
        {"HVFanSpeed", "GETFANSPEED", "SETFANSPEED", K::Word16, be16(1)},
        {"PWFanStat", "GETPWFANSTAT", "", K::Raw, pwFans},
        {"PWVoltage", "GETPWVOLT", "", K::Text, "48.10"},
        {"DummyReg", "GETDUMMY", "SETDUMMY", K::Word32, be32(0)},
        {"CMDExecMode", "GETCMDMODE", "SETCMDMODE", K::Word16, be16(0)},
        {"DHCPDStatus", "GETDHCPDSTATUS", "", K::Text, "disabled"},
        {"IPCIDR", "GETIPCIDR", "SETIPCIDR", K::Text, "24"},
        {"LowFanEnable", "GETLOWFANENABLE", "SETLOWFANENABLE", K::Word32, be32(0)},
    };
}

std::vector<std::string> currentCommands()
{
    return {"KILL_1", "KILL_2", "CLRALARM_1", "CLRALARM_2", "ENABLEMSG", "DISABLEMSG", "FORMAT"};
}

} // namespace

// Serials count up over filled slots only: the 12 boards get 101 to 112, so slot 4 holds 104.
CrateModel CrateModel::fullCrate()
{
    CrateModel m;
    m.sysProps = currentSysProps();
    m.commands = currentCommands();
    // Channel counts per slot; 0 is an empty slot.
    const unsigned layout[16] = {24, 12, 48, 0, 36, 24, 12, 0, 48, 24, 0, 12, 36, 24, 48, 0};
    const char *models[] = {"HB3012", "HB3024", "HB3036", "HB3048"};
    uint16_t serial = 101;
    for (unsigned s = 0; s < 16; ++s) {
        if (!layout[s]) {
            // An empty optional keeps each vector index equal to its slot number.
            m.slots.emplace_back(std::nullopt);
            continue;
        }
        // The model follows the channel count: 12/12-1 = 0 picks HB3012, 48/12-1 = 3 picks HB3048.
        m.slots.emplace_back(hvBoard(models[layout[s] / 12 - 1], layout[s], serial++));
    }
    return m;
}

CrateModel CrateModel::smallCrate()
{
    CrateModel m;
    m.sysProps = currentSysProps();
    m.commands = currentCommands();
    // Four empty slots; only 0 and 2 are filled below, so 1 and 3 stay empty.
    m.slots.resize(4);
    m.slots[0] = hvBoard("HB3004", 4, 11);
    CrateBoard b = hvBoard("HB3003", 3, 12);
    b.description = " 3 Ch Bipolar 3KV ";
    // Two board parameters only, and a signed calibration offset per channel.
    b.boardParams = {wordParam("BdStatus", 3, false, 0), b.boardParams[2]};
    // Pushed before own is copied, so channel 1's list carries VCal too; raw -1000..1000 reads
    // -100.0..100.0.
    b.channelParams.push_back(numericParam("VCal", true, -1000, 1000, 1, 10, 2, 0, 0, true));
    // Channel 1 carries V0Set in finer steps: a descriptor of its own.
    std::vector<CrateParam> own = b.channelParams;
    // Same position 0 as the shared V0Set, but raw 0..300000 over factor 100: 0..3000.00 V in 0.01
    // V steps.
    own[0] = numericParam("V0Set", true, 0, 300000, 2, 100, 2, 0, 0);
    b.channelParamsOverride[1] = own;
    // b goes in with its override, so channel 1 alone uses the finer V0Set.
    m.slots[2] = b;
    return m;
}

} // namespace korusim
