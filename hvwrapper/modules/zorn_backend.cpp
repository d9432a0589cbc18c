// ZORN power supplies: parameter tables, identification at open, the query
// grammar, and the family's entry operations over the text engine.
#include "modules/zorn_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "modules/text_rows.h"
#include "modules/text_wire.h"

namespace koruhv {

namespace {

using namespace rows;

// Board rows, added at open ahead of the channel rows. TempIGBT and TempHF use MRT with a suffix,
// so their replies echo only "MRT".
constexpr ParamRow kBoardRows[] = {
    make({.name = "Loop",
          .mnemonic = "LOOP",
          .type = PT_ONOFF,
          .mode = PM_READWRITE,
          .words = {"I", "V", "I", "V"}}),
    make({.name = "IGC",
          .mnemonic = "MGC",
          .type = PT_NUMERIC,
          .mode = PM_READ,
          .max = 33,
          .decimals = 6,
          .unit = U_AMPERE}),
    make({.name = "Temp",
          .mnemonic = "MRT",
          .type = PT_NUMERIC,
          .mode = PM_READ,
          .max = 99,
          .decimals = 2,
          .unit = U_CELSIUS}),
    make({.name = "TempIGBT",
          .mnemonic = "MRT:1",
          .type = PT_NUMERIC,
          .mode = PM_READ,
          .max = 99,
          .decimals = 2,
          .unit = U_CELSIUS}),
    make({.name = "TempHF",
          .mnemonic = "MRT:2",
          .type = PT_NUMERIC,
          .mode = PM_READ,
          .max = 99,
          .decimals = 2,
          .unit = U_CELSIUS}),
    make({.name = "UpMode",
          .mnemonic = "UPMODE",
          .type = PT_ONOFF,
          .mode = PM_READWRITE,
          .max = 1,
          .words = {"ANALOG", "NORMAL", "ANALOG", "NORMAL"}}),
    make({.name = "ClearAlarm", .mnemonic = "MRESET", .type = PT_NONE, .mode = PM_COMMAND}),
};

// Channel rows of the single channel. For Pw, ZORN_SetChParam sends the on or off word itself (MON
// or MOFF) as a bare command.
constexpr ParamRow kChannelRows[] = {
    make({.name = "VSet",
          .mnemonic = "MWVR",
          .type = PT_NUMERIC,
          .mode = PM_READWRITE,
          .max = 300,
          .decimals = 3,
          .unit = U_VOLT}),
    make({.name = "VMon",
          .mnemonic = "MRV",
          .type = PT_NUMERIC,
          .mode = PM_READ,
          .max = 300,
          .decimals = 3,
          .unit = U_VOLT}),
    make({.name = "ISet",
          .mnemonic = "MWIR",
          .type = PT_NUMERIC,
          .mode = PM_READWRITE,
          .max = 30,
          .decimals = 3,
          .unit = U_AMPERE}),
    make({.name = "IMon",
          .mnemonic = "MRI",
          .type = PT_NUMERIC,
          .mode = PM_READ,
          .max = 30,
          .decimals = 3,
          .unit = U_AMPERE}),
    make({.name = "ISetDir",
          .mnemonic = "MWI",
          .type = PT_NUMERIC,
          .mode = PM_READWRITE,
          .max = 30,
          .decimals = 3,
          .unit = U_AMPERE}),
    make({.name = "VSetDir",
          .mnemonic = "MWV",
          .type = PT_NUMERIC,
          .mode = PM_READWRITE,
          .max = 300,
          .decimals = 3,
          .unit = U_VOLT}),
    make({.name = "IRamp",
          .mnemonic = "MSRI",
          .type = PT_NUMERIC,
          .mode = PM_READWRITE,
          .min = 1,
          .max = 30,
          .decimals = 3,
          .unit = U_AMPERE_PER_S}),
    make({.name = "VRamp",
          .mnemonic = "MSRV",
          .type = PT_NUMERIC,
          .mode = PM_READWRITE,
          .min = 1,
          .max = 300,
          .decimals = 3,
          .unit = U_VOLT_PER_S}),
    // The status word is hexadecimal, in reads and events alike.
    make({.name = "ChStatus", .mnemonic = "MST", .type = PT_CHSTATUS, .mode = PM_READ, .rule = RULE_HEX}),
    // Read from bit 0 of the status word, switched by the MON/MOFF commands.
    make({.name = "Pw",
          .mnemonic = "Pw",
          .type = PT_ONOFF,
          .mode = PM_READWRITE,
          .max = 1,
          .words = {"MON", "MOFF", "On", "Off"},
          .rule = RULE_SWITCH}),
};

// The model text is cut to at most this many characters.
constexpr size_t kModelMax = 99;

// Every number a set sends carries six decimals.
constexpr int kZornDecimals = 6;
// The answer is the same for every row.
int zornWireDecimals(const ParamRow &)
{
    return kZornDecimals;
}

// Clamps to 0..255 so a release number fits one byte: 300 becomes 255.
uint8_t byteValue(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Takes the IP text up to the first '_' or the end, and it must be 1 to 99 characters: "host_1"
// gives "host".
int parseAddress(const TextFamily &, const char *link, const char *address, LinkParams *out)
{
    // The unit has no serial link.
    if (std::strcmp(link, "TCP/IP") != 0)
        return -1;
    const char *end = std::strchr(address, '_');
    const size_t n = end ? static_cast<size_t>(end - address) : std::strlen(address);
    // An address that starts with '_' gives n 0 and fails.
    if (n == 0 || n > 99)
        return -1;
    out->kind = TEXT_LINK_TCP;
    out->ip.assign(address, n);
    out->moduleAddress = -1;
    return 0;
}

// Open order: model from MRID, firmware from VER, then fixed single-channel geometry and the
// static tables. Either failed query fails the open before any row is added.
int openUnit(TextInstance &in)
{
    char v[1024];
    if (Text_Monitor(in, -1, "MRID", v, sizeof v) != 0)
        return -1;
    in.model.assign(v, strnlen(v, kModelMax));
    // BDNCH is not asked: one channel.
    if (Text_Monitor(in, -1, "VER", v, sizeof v) != 0)
        return -1;
    int major, minor, revision;
    // VER's answer must carry major.minor.revision after a ':'. The revision is parsed but not
    // stored.
    if (Zorn_ParseVersion(v, &major, &minor, &revision) != 0)
        return -1;
    // The crate map carries release numbers, one byte each.
    in.firmwareMajor = byteValue(major);
    in.firmwareMinor = byteValue(minor);
    // No serial number is read; it is stored as 0.
    in.serialNumber = 0;
    in.channelCount = 1;
    in.unitChannelCount = 1;
    // One empty channel list for the single channel, set before any channel row is added.
    in.channelLists.assign(1, {});
    for (const ParamRow &r : kBoardRows)
        Text_AddBoardRow(in, r);
    for (const ParamRow &r : kChannelRows) {
        Text_AddChannelRow(in, r);
        // The row pause follows each channel row but not the board rows.
        Text_SleepMs(Text_Timing().rowPauseMs);
    }
    return 0;
}

// Bit 0 of the status word is the switch state: 0x3 gives 1 and 0x2 gives 0.
int switchFromStatus(long status)
{
    return static_cast<int>(status & 1);
}

TextFamilyState gState;

constexpr TextFamily makeFamily()
{
    // One channel on TCP port 10001. channelNameFormat gives CH00. Replies are matched to requests
    // by Zorn_IsReplyTo, and sets carry the decimals from zornWireDecimals.
    TextFamily f{.name = "ZORN",
                 .tcpPort = 10001,
                 .maxInstances = 48,
                 .maxChannels = 1,
                 .pauseAfterTcpOpen = true,
                 .shareTcpLinks = true,
                 .channelNameFormat = "CH%02d",
                 .statusMnemonic = "MST",
                 .switchFromStatus = switchFromStatus,
                 .dialect =
                     {
                         .parseAddress = parseAddress,
                         .buildRequest = Zorn_BuildRequest,
                         .isOwnReply = nullptr,
                         .parseReply = Zorn_ParseReply,
                         .setResult = Zorn_SetResult,
                         .skipSet = nullptr,
                         .isReplyTo = Zorn_IsReplyTo,
                         .wireDecimals = zornWireDecimals,
                     },
                 .openUnit = openUnit,
                 .state = &gState};
    f.refuseUnsendableSets = true;
    f.acceptSlotOne = true;
    f.statusIsHex = true;
    // A name the channel's list lacks writes nothing and answers 0.
    f.chPropUnknownParam = 0;
    return f;
}

// The unit is one board: every listed slot number, whatever its value, reads
// or writes it.
std::vector<uint16_t> oneBoard(uint16_t count, const uint16_t *slots)
{
    // count 3 gives {0, 0, 0}; a null list gives none.
    return std::vector<uint16_t>(slots ? count : 0, 0);
}

} // namespace

// Builds one request line and ignores the channel. A query is "NAME:?", a numeric set is
// "NAME:value" with six decimals, and other types ordered at or below PT_INTEGER go out as
// "NAME:n". A command row, no row or a null value sends the bare mnemonic, and INFO requests are
// refused.
int Zorn_BuildRequest(const TextInstance &in, RequestKind kind, int, const char *mnemonic, const void *value,
                      char *out, size_t cap)
{
    if (!mnemonic || !*mnemonic || kind == REQ_INFO)
        return -1;
    int n;
    // The row is looked up only for a set that carries a value.
    const ParamRow *row = kind == REQ_SET && value ? Text_FindRowByMnemonic(in, mnemonic) : nullptr;
    if (kind == REQ_MONITOR) {
        n = std::snprintf(out, cap, "%s:?\r\n", mnemonic);
    } else if (!row || row->type() == PT_NONE) {
        n = std::snprintf(out, cap, "%s\r\n", mnemonic); // a command
    } else if (row->type() == PT_NUMERIC) {
        float v;
        std::memcpy(&v, value, sizeof v);
        char num[64];
        // 12.5 goes out as "MWVR:12.500000".
        if (!FormatFixed(v, 0, kZornDecimals, num, sizeof num))
            return -1;
        n = std::snprintf(out, cap, "%s:%s\r\n", mnemonic, num);
    } else if (row->type() <= PT_INTEGER) {
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        n = std::snprintf(out, cap, "%s:%d\r\n", mnemonic, static_cast<int>(v));
    } else {
        return -1; // no request form for this type
    }
    return n > 0 && static_cast<size_t>(n) < cap ? 0 : -1;
}

// Checks that the reply holds '#' followed by the mnemonic's part before any ':', minus its last
// two characters. MRV checks for "#M", and a mnemonic of two characters checks "#" alone. The
// value is everything after the line's first ':', so "#MRV:1.234" gives "1.234".
int Zorn_ParseReply(const TextInstance &, const char *mnemonic, const char *line, char *value, size_t cap)
{
    if (value && cap)
        value[0] = '\0';
    const char *colon = std::strchr(mnemonic, ':');
    const size_t n = colon ? static_cast<size_t>(colon - mnemonic) : std::strlen(mnemonic);
    std::string check = "#";
    check.append(mnemonic, n > 2 ? n - 2 : 0);
    if (!std::strstr(line, check.c_str()))
        return -1;
    const char *v = std::strchr(line, ':');
    // The value and its terminator must fit cap.
    if (!v || !value || std::strlen(v + 1) + 1 > cap)
        return -1;
    std::memcpy(value, v + 1, std::strlen(v + 1) + 1);
    return 0;
}

namespace {

// What a reply echoes for a mnemonic: its part before any ':' ("MRT:1"
// answers "#MRT:...").
std::string echoOf(const char *mnemonic)
{
    const char *colon = std::strchr(mnemonic, ':');
    return colon ? std::string(mnemonic, static_cast<size_t>(colon - mnemonic)) : std::string(mnemonic);
}

// True for MRID, VER, or the echo of any table row's mnemonic.
bool isQueryEcho(const std::string &echo)
{
    for (const char *m : {"MRID", "VER"})
        if (echo == m)
            return true;
    auto inTable = [&](const auto &table) {
        return std::any_of(std::begin(table), std::end(table),
                           [&](const ParamRow &r) { return echoOf(r.mnemonic) == echo; });
    };
    return inTable(kBoardRows) || inTable(kChannelRows);
}

} // namespace

// "#MRV:1.2" answers MRV but not MRI, because MRV is a query of this unit. A '#' line whose echo
// is no such query is accepted for any request, and a line without '#' and ':' answers anything
// except a query when the line is #AK.
bool Zorn_IsReplyTo(const TextInstance &, RequestKind kind, const char *mnemonic, const char *line)
{
    const char *colon = std::strchr(line, ':');
    if (line[0] == '#' && colon) {
        // A value: it answers the query whose mnemonic it echoes. An echo
        // that is no query of the unit is left to the reply's own check.
        const std::string echo(line + 1, static_cast<size_t>(colon - line - 1));
        return echo == echoOf(mnemonic) || !isQueryEcho(echo);
    }
    // The acknowledgement answers settings and commands, never a query.
    return kind != REQ_MONITOR || std::strcmp(line, "#AK") != 0;
}

// Any line containing #AK counts as acknowledged.
int Zorn_SetResult(const TextInstance &, const char *line)
{
    return std::strstr(line, "#AK") ? 0 : -1;
}

// Expects digits.digits.digits after the first ':': "x:1.2.3" gives 1, 2 and 3. Text after the
// revision is ignored, and a missing part or dot fails.
int Zorn_ParseVersion(const char *value, int *major, int *minor, int *revision)
{
    const char *colon = std::strchr(value, ':');
    if (!colon)
        return -1;
    const char *p = colon + 1;
    int *parts[3] = {major, minor, revision};
    for (int i = 0; i < 3; ++i) {
        if (*p < '0' || *p > '9')
            return -1;
        *parts[i] = ParseIntText(p);
        while (*p >= '0' && *p <= '9')
            ++p;
        if (i < 2 && *p++ != '.')
            return -1;
    }
    return 0;
}

constinit const TextFamily kZornFamily = makeFamily();

// Command rows are sent as their bare mnemonic once per listed slot, so a slotCount of 0 sends
// nothing and answers 0. Every other case goes to the engine with all slots mapped to 0.
int ZORN_SetBdParam(int instance, uint16_t slotCount, const uint16_t *slots, const char *name,
                    const void *values)
{
    TextInstance *in = Text_FindInstance(kZornFamily, instance);
    if (!in)
        return TEXT_NOT_OPEN;
    const ParamRow *row = Text_FindRowByName(*in, name);
    // A command row is set by sending its bare mnemonic.
    if (!row || row->type() != PT_NONE || row->mode() == PM_READ) {
        const std::vector<uint16_t> zeros = oneBoard(slotCount, slots);
        return Text_SetBdParam(kZornFamily, instance, slotCount, slots ? zeros.data() : nullptr, name,
                               values);
    }
    for (uint16_t k = 0; k < slotCount; ++k)
        if (Text_Set(*in, -1, row->mnemonic, nullptr) != 0)
            return TEXT_WRITE_FAILED;
    return 0;
}

// Names at 10-byte steps; a name of 10 characters fills its step and takes
// its end from the next one (the list's final empty step for the last).
int ZORN_GetBdParamInfo(int instance, uint16_t slot, char **names)
{
    TextInstance *in = Text_FindInstance(kZornFamily, instance);
    if (!in)
        return TEXT_NOT_OPEN;
    if (!names)
        return TEXT_NO_MEMORY;
    if (slot != 0)
        return TEXT_OUT_OF_RANGE;
    constexpr size_t kStep = 10;
    const size_t n = static_cast<size_t>(in->boardRowCount);
    // One 10-byte step per board row plus one zeroed step at the end: 7 rows take 80 bytes. The
    // zero fill ends any name shorter than 10 inside its step.
    char *buf = static_cast<char *>(std::calloc(n + 1, kStep));
    *names = buf;
    if (!buf)
        return TEXT_NO_MEMORY;
    for (size_t i = 0; i < n; ++i)
        std::memcpy(buf + i * kStep, in->rows[i].name, strnlen(in->rows[i].name, kStep));
    return 0;
}

namespace {

constexpr BackendOps makeOps()
{
    // Starts from the engine's operations for this family and replaces those that this file
    // defines.
    BackendOps ops = MakeTextBackendOps<kZornFamily>(14, "KORU_ZORN_HVW_");
    ops.SetBdParam = TextEntryOp<ZORN_SetBdParam>::call;
    ops.GetBdParamInfo = TextEntryOp<ZORN_GetBdParamInfo>::call;
    ops.GetBdParam = TextEntryOp<ZORN_GetBdParam>::call;
    ops.GetBdParamProp = TextEntryOp<ZORN_GetBdParamProp>::call;
    ops.SetChParam = TextEntryOp<ZORN_SetChParam>::call;
    return ops;
}

} // namespace

constinit const BackendOps kZornBackend = makeOps();

int ZORN_GetBdParam(int instance, uint16_t slotCount, const uint16_t *slots, const char *name, void *values)
{
    // Every listed slot is read as slot 0. A null slot list stays null for the engine.
    const std::vector<uint16_t> zeros = oneBoard(slotCount, slots);
    return Text_GetBdParam(kZornFamily, instance, slotCount, slots ? zeros.data() : nullptr, name, values);
}
int ZORN_GetBdParamProp(int instance, uint16_t slot, const char *param, const char *prop, void *result)
{
    // A name that is no board row writes nothing: 0, or 10 for a slot not 0.
    const int rc = Text_GetBdParamProp(kZornFamily, instance, slot, param, prop, result);
    return rc == TEXT_UNKNOWN_PARAM ? 0 : rc;
}
// One request, built from the last listed channel's value (the unit has one
// channel); the unit's answer is returned as it is: 0 acknowledged, -1 not,
// or the link's code. A number acknowledged is handed back in that value's
// cell as it went out.
int ZORN_SetChParam(int instance, uint16_t slot, const char *name, uint16_t count, const uint16_t *channels,
                    void *values)
{
    TextInstance *in = Text_FindInstance(kZornFamily, instance);
    if (!in)
        return TEXT_NOT_OPEN;
    const ParamRow *row = Text_FindRowByName(*in, name);
    // Rows that cannot be written, slots past 1, and empty or null lists are left to the engine's
    // own answers.
    if (!row || row->mode() == PM_READ || slot > 1 || count == 0 || !channels || !values)
        return Text_SetChParam(kZornFamily, instance, slot, name, count, channels, values);
    // Every listed channel must exist even though only the last is used. With one channel, any
    // number above 0 is out of range.
    for (uint16_t k = 0; k < count; ++k)
        if (channels[k] >= in->channelCount)
            return TEXT_OUT_OF_RANGE;
    const int type = row->type();
    if (type != PT_NUMERIC && type != PT_ONOFF && type != PT_CHSTATUS && type != PT_INTEGER)
        return TEXT_WRITE_FAILED; // no request form for this type
    int32_t raw;
    // The last cell is used: with count 3, it is the 4 bytes at offset 8.
    std::memcpy(&raw, static_cast<const char *>(values) + 4 * (count - 1), 4);
    const int ch = channels[count - 1];
    // A switch row sends its on or off word as a bare command: MON for a nonzero value, MOFF for
    // 0.
    if (row->rule == RULE_SWITCH)
        return Text_Set(*in, ch, raw ? row->onWord : row->offWord, nullptr);
    const int rc = Text_Set(*in, ch, row->mnemonic, &raw);
    if (rc == 0 && type == PT_NUMERIC)
        Text_HandBackSent(*in, *row, static_cast<char *>(values) + 4 * (count - 1));
    return rc;
}

// The operations the engine serves as they are.
// clang-format off
TEXT_ENTRY_InitSystem(ZORN, kZornFamily)
TEXT_ENTRY_DeinitSystem(ZORN, kZornFamily)
TEXT_ENTRY_GetError(ZORN, kZornFamily)
TEXT_ENTRY_GetCrateMap(ZORN, kZornFamily)
TEXT_ENTRY_GetSysComp(ZORN, kZornFamily)
TEXT_ENTRY_GetSysPropList(ZORN, kZornFamily)
TEXT_ENTRY_GetChParamProp(ZORN, kZornFamily)
TEXT_ENTRY_GetChParamInfo(ZORN, kZornFamily)
TEXT_ENTRY_GetChName(ZORN, kZornFamily)
TEXT_ENTRY_GetChParam(ZORN, kZornFamily)
TEXT_ENTRY_GetExecCommList(ZORN, kZornFamily)
TEXT_ENTRY_ExecComm(ZORN, kZornFamily)
TEXT_ENTRY_Subscribe(ZORN, kZornFamily)
TEXT_ENTRY_UnSubscribe(ZORN, kZornFamily)
TEXT_ENTRY_ResetInstances(ZORN, kZornFamily)
TEXT_ENTRY_SetTcpPortForTests(ZORN, kZornFamily)
// clang-format on

} // namespace koruhv
