// BQ71XXE desktop HV supplies: parameter tables, identification, the current
// range probe and limits at open, over the text engine.
#include "modules/bq71xxe_backend.h"

#include <cstring>
#include <iterator>

#include "modules/bd_dialect.h"
#include "modules/cmd_dialect.h"
#include "modules/text_family.h"
#include "modules/text_hv_rows.h"
#include "modules/text_rows.h"

namespace koruhv {

namespace {

using namespace rows;

// Added first at open, right after identification and before any channel row; BDCLR is a command
// row that is also in kBareSets, and it is left out of kIdleWords, so a clear request is never
// skipped.
constexpr ParamRow kBoardRows[] = {
    hv::kIlkStat,
    make({.name = "BdAlarm", .mnemonic = "BDALARM", .type = PT_BDSTATUS, .mode = PM_READ}),
    make({.name = "ClearAlarm", .mnemonic = "BDCLR", .type = PT_ONOFF, .mode = PM_COMMAND}),
};

// Each row is copied into the instance in this order, and the limits for it are read from channel
// 0; ImonRange is left out when the IMRANGE probe fails.
constexpr ParamRow kChannelRows[] = {
    hv::kVSet,
    make({.name = "VMon",
          .mnemonic = "VMON",
          .type = PT_NUMERIC,
          .mode = PM_READ,
          .decimals = 1,
          .digits = 4,
          .textDecimals = 1,
          .unit = U_VOLT}),
    hv::kISet,
    make({.name = "IMon",
          .mnemonic = "IMON",
          .type = PT_NUMERIC,
          .mode = PM_READ,
          .digits = 4,
          .textDecimals = 2,
          .unit = U_AMPERE,
          .exponent = -6}),
    // Units without current ranges do not know it; it is dropped at open.
    make({.name = "ImonRange",
          .mnemonic = "IMRANGE",
          .type = PT_ONOFF,
          .mode = PM_READWRITE,
          .words = {"LOW", "HIGH", "Low", "Hi"}}),
    hv::kMaxV,
    hv::kRUp,
    hv::kRDwn,
    hv::kTrip,
    hv::kPDwn,
    hv::kPolarity,
    hv::kChStatus,
    hv::kPw,
};

// The same bound goes into kIdentity and into the family's maxChannels, so identification and the
// family agree on eight channels.
constexpr int kMaxChannels = 8;

// Limits and decimals the unit reports per channel row; the current rows
// have their low-range queries.
constexpr LimitQuery kLimits[] = {
    {"VSET", "VMIN", "VMAX", nullptr, "VSDEC", nullptr},
    {"VMON", nullptr, nullptr, nullptr, "VMDEC", nullptr},
    {"ISET", "IMIN", "IMAXH", "IMAXL", "ISDEC", nullptr},
    {"IMON", nullptr, nullptr, nullptr, "IMDECH", "IMDECL"},
    {"MAXV", "MVMIN", "MVMAX", nullptr, "MVDEC", nullptr},
    {"RUP", "RUPMIN", "RUPMAX", nullptr, "RUPDEC", nullptr},
    {"RDW", "RDWMIN", "RDWMAX", nullptr, "RDWDEC", nullptr},
    {"TRIP", "TRIPMIN", "TRIPMAX", nullptr, "TRIPDEC", nullptr},
};

constexpr TextIdentity kIdentity = {"BDNAME",     99,       nullptr, "BDNCH", 0,
                                    kMaxChannels, "BDFREL", true,    false,   "BDSNUM"};

// Open runs in this order: identity, board rows, the IMRANGE probe, then channel rows with their
// limits; only a failed identity read or a failed limit read fails the open.
int openUnit(TextInstance &in)
{
    if (Text_ReadIdentity(in, kIdentity) != 0)
        return -1;
    for (const ParamRow &r : kBoardRows)
        Text_AddBoardRow(in, r);
    char v[1024];
    // The probe asks channel 0 only. Its answer decides both whether ImonRange is kept and the
    // last argument of every Text_ReadLimits call, which goes with the low-range entries (IMAXL,
    // IMDECL) of kLimits.
    const bool ranges = Text_Monitor(in, 0, "IMRANGE", v, sizeof v) == 0;
    for (const ParamRow &r : kChannelRows) {
        if (!ranges && std::strcmp(r.mnemonic, "IMRANGE") == 0)
            continue;
        // The returned index points at the stored copy, so the limits are written into in.rows and
        // not into the constexpr table.
        const int index = Text_AddChannelRow(in, r);
        if (Text_ReadLimits(in, 0, in.rows[static_cast<size_t>(index)], kLimits, std::size(kLimits),
                            ranges) != 0)
            return -1;
        // The engine's row pause is taken after each channel row, including the last one.
        Text_SleepMs(Text_Timing().rowPauseMs);
    }
    return 0;
}

// Given to Text_BuildRequest as this family's bare-set list, together with Bd_FormatValuePart for
// the value part.
constexpr const char *kBareSets[] = {"BDCLR", "On", "Off", nullptr};

// ON and OFF with the value 0 mean "nothing to do"; the alarm reset always goes out.
constexpr const char *kIdleWords[] = {"ON", "OFF", nullptr};
// Returns Text_ZeroSetOf's answer for ON and OFF only, so a BDCLR set is never skipped here.
bool skipSet(const char *mnemonic, const void *value)
{
    return Text_ZeroSetOf(kIdleWords, mnemonic, value);
}

TextFamilyState gState;

} // namespace

// Speaks the "$CMD" dialect on TCP port 23 with shared links, but values are formatted by the
// "$BD" formatter; the on/off state comes from bit 0 of STAT.
const TextFamily kBQ71XXEFamily = {
    .name = "BQ71XXE",
    .tcpPort = 23,
    .maxInstances = 32,
    .maxChannels = kMaxChannels,
    .pauseAfterTcpOpen = true,
    .shareTcpLinks = true,
    .channelNameFormat = "CH0%d",
    .statusMnemonic = "STAT",
    .switchFromStatus = Text_SwitchFromBit0,
    .dialect = Cmd_Dialect(Cmd_ParseAddress,
                           Text_BuildRequest<kBareSets, Bd_FormatValuePart, Cmd_RequestLine>, skipSet),
    .openUnit = openUnit,
    .state = &gState,
    .replyCheck = true,
};

// Builds the engine's operations for this family with the number 11 and its name prefix.
constinit const BackendOps kBQ71XXEBackend = MakeTextBackendOps<kBQ71XXEFamily>(11, "KORU_BQ71XXE_HVW_");

TEXT_FAMILY_ENTRY_DEFS(BQ71XXE, kBQ71XXEFamily)

} // namespace koruhv
