// L5026 and L5126 amplifiers: parameter tables and their model variants,
// identification at open, the value formatting of their "$BD" dialect, and
// the two families' entry operations over the text engine.
#include "modules/l5026_backend.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "modules/bd_dialect.h"
#include "modules/text_family.h"
#include "modules/text_rows.h"

namespace koruhv {

namespace {

using namespace rows;

// The amplifiers' rows: .digits is the width of a sent number; on/off rows
// are read and set as 1 and 0.
constexpr ParamRow kBoardRows[] = {
    make({.name = "Offset", .mnemonic = "BDOFFSET", .type = PT_NUMERIC, .mode = PM_READWRITE, .max = 255}),
    make(
        {.name = "MultiThr", .mnemonic = "BDMULTITHR", .type = PT_NUMERIC, .mode = PM_READWRITE, .max = 255}),
};

// Rows both amplifiers have.
constexpr ParamRow kName = make({.name = "Name", .mnemonic = "NAME", .type = PT_TEXT, .mode = PM_READ});
// Shared by both tables. The rows travel as "1" and "0", labelled En and Dis.
constexpr ParamRow kPur = make({.name = "PUR",
                                .mnemonic = "PUR",
                                .type = PT_ONOFF,
                                .mode = PM_READWRITE,
                                .max = 1,
                                .digits = 1,
                                .words = {"1", "0", "En", "Dis"}});
constexpr ParamRow kCfdDelEn = make({.name = "CFDDelEn",
                                     .mnemonic = "CFDED",
                                     .type = PT_ONOFF,
                                     .mode = PM_READWRITE,
                                     .max = 1,
                                     .digits = 1,
                                     .words = {"1", "0", "En", "Dis"}});
// The digits field of 1 is only a minimum width for the zero padding, so 31 goes out as "31" and 5
// as "5".
constexpr ParamRow kCfdDelay = make({.name = "CFDDelay",
                                     .mnemonic = "CFDDEL",
                                     .type = PT_NUMERIC,
                                     .mode = PM_READWRITE,
                                     .max = 31,
                                     .digits = 1});
constexpr ParamRow kCfdWidth = make({.name = "CFDWidth",
                                     .mnemonic = "CFDWDT",
                                     .type = PT_NUMERIC,
                                     .mode = PM_READWRITE,
                                     .max = 31,
                                     .digits = 1});
constexpr ParamRow kOrWidth = make({.name = "ORWidth",
                                    .mnemonic = "ORWDT",
                                    .type = PT_NUMERIC,
                                    .mode = PM_READWRITE,
                                    .max = 31,
                                    .digits = 1});

// Enumeration labels are listed in index order. L5026 variants replace the Shape, TInt and TDiff
// labels when the model is known.
constexpr ParamRow kL5026Rows[] = {
    kName,
    make({.name = "MuxOut",
          .mnemonic = "MUX",
          .type = PT_ENUM,
          .mode = PM_READWRITE,
          .max = 2,
          .digits = 1,
          .labels = {{"Disable", "Energy Enabled", "Timing Enabled"}}}),
    make({.name = "InPol",
          .mnemonic = "POL",
          .type = PT_ONOFF,
          .mode = PM_READWRITE,
          .max = 1,
          .digits = 1,
          .words = {"1", "0", "Neg", "Pos"}}),
    make({.name = "Shape",
          .mnemonic = "SHAPE",
          .type = PT_ENUM,
          .mode = PM_READWRITE,
          .max = 4,
          .digits = 1,
          .unit = U_SECOND,
          .exponent = -6,
          .labels = {{"0.5", "1", "2", "4", "0.5 Fast"}}}),
    make({.name = "CoarsGain",
          .mnemonic = "CGAIN",
          .type = PT_ENUM,
          .mode = PM_READWRITE,
          .max = 7,
          .digits = 1,
          .labels = {{"2", "4", "8", "16", "32", "64", "128", "256"}}}),
    make({.name = "FineGain",
          .mnemonic = "FGAIN",
          .type = PT_NUMERIC,
          .mode = PM_READWRITE,
          .max = 127,
          .digits = 1}),
    make({.name = "PoleZAdj",
          .mnemonic = "PZADJ",
          .type = PT_NUMERIC,
          .mode = PM_READWRITE,
          .max = 255,
          .digits = 1}),
    make({.name = "TGain",
          .mnemonic = "TGAIN",
          .type = PT_ENUM,
          .mode = PM_READWRITE,
          .max = 1,
          .digits = 1,
          .labels = {{"1X", "4X"}}}),
    make({.name = "TInt",
          .mnemonic = "TINT",
          .type = PT_ENUM,
          .mode = PM_READWRITE,
          .max = 1,
          .digits = 1,
          .unit = U_SECOND,
          .exponent = -9,
          .labels = {{"20", "80"}}}),
    make({.name = "TDiff",
          .mnemonic = "TDIFF",
          .type = PT_ENUM,
          .mode = PM_READWRITE,
          .max = 1,
          .digits = 1,
          .unit = U_SECOND,
          .exponent = -9,
          .labels = {{"100", "500"}}}),
    make({.name = "OffsetAdj",
          .mnemonic = "OFFADJTST",
          .type = PT_NUMERIC,
          .mode = PM_READWRITE,
          .max = 65535,
          .digits = 1}),
    make({.name = "Threshold",
          .mnemonic = "THR",
          .type = PT_NUMERIC,
          .mode = PM_READWRITE,
          .max = 4095,
          .digits = 1}),
    kCfdDelEn,
    kCfdDelay,
    kCfdWidth,
    make({.name = "OROut",
          .mnemonic = "OR",
          .type = PT_ONOFF,
          .mode = PM_READWRITE,
          .max = 1,
          .digits = 1,
          .words = {"1", "0", "Dis", "En"}}),
    kOrWidth,
    kPur,
};

// Unlike L5026, Shape here is in nanoseconds and has three entries, so patches beyond index 2
// would be cut off by its maximum.
constexpr ParamRow kL5126Rows[] = {
    kName,
    make({.name = "Shape",
          .mnemonic = "SHAPE",
          .type = PT_ENUM,
          .mode = PM_READWRITE,
          .max = 2,
          .digits = 1,
          .unit = U_SECOND,
          .exponent = -9,
          .labels = {{"200", "400", "800"}}}),
    make({.name = "SlowFGain",
          .mnemonic = "SLOWFGAIN",
          .type = PT_NUMERIC,
          .mode = PM_READWRITE,
          .max = 191,
          .digits = 1}),
    make({.name = "AUXFFGain",
          .mnemonic = "AUXFGAIN",
          .type = PT_NUMERIC,
          .mode = PM_READWRITE,
          .max = 191,
          .digits = 1}),
    make({.name = "SlowCGain",
          .mnemonic = "SLOWCGAIN",
          .type = PT_ENUM,
          .mode = PM_READWRITE,
          .max = 3,
          .digits = 1,
          .labels = {{"1X", "4X", "16X", "64X"}}}),
    // The coarse-gain partner of AUXFGAIN, as SLOWCGAIN is of SLOWFGAIN.
    make({.name = "AUXFCGain",
          .mnemonic = "AUXCGAIN",
          .type = PT_ENUM,
          .mode = PM_READWRITE,
          .max = 3,
          .digits = 1,
          .labels = {{"1X", "4X", "16X", "64X"}}}),
    kPur,
    make({.name = "MuxOut",
          .mnemonic = "MUX",
          .type = PT_ENUM,
          .mode = PM_READWRITE,
          .max = 2,
          .digits = 1,
          .labels = {{"Disable", "Slow Enabled", "FAUX Enabled"}}}),
    make({.name = "MuxSel",
          .mnemonic = "OUTSEL",
          .type = PT_ENUM,
          .mode = PM_READWRITE,
          .max = 1,
          .digits = 1,
          .labels = {{"Fast Enabled", "AUX Enabled"}}}),
    make({.name = "Threshold",
          .mnemonic = "THR",
          .type = PT_NUMERIC,
          .mode = PM_READWRITE,
          .max = 4000,
          .digits = 1}),
    kCfdDelEn,
    kCfdDelay,
    kCfdWidth,
    kOrWidth,
    make({.name = "OR",
          .mnemonic = "OR",
          .type = PT_ONOFF,
          .mode = PM_READWRITE,
          .max = 1,
          .digits = 1,
          .words = {"1", "0", "En", "Dis"}}),
};

// A model variant: the default table with other labels on some rows.
struct LabelPatch {
    // Compared with ParamRow::name, not with the mnemonic; a null entry ends nothing, it is only
    // skipped.
    const char *row;
    Labels labels;
};
struct Variant {
    const char *model;
    // Room for three patches; entries left unset are zero-initialised, so their row is null and
    // openModule skips them.
    LabelPatch patches[3];
};

// L5026GE patches Shape only; L5026DB also patches TInt and TDiff.
constexpr Variant kL5026Variants[] = {
    {"L5026GE", {{"Shape", {{"1", "4", "8", "16", "1 Fast"}}}}},
    {"L5026DB",
     {{"Shape", {{"0.2", "0.4", "1", "2", "0.2 Fast"}}},
      {"TInt", {{"15", "30"}}},
      {"TDiff", {{"75 ", "150"}}}}},
};
// The single L5126 variant patches MuxOut only.
constexpr Variant kL5126Variants[] = {
    {"L5126GE", {{"MuxOut", {{"Disable", "Slow Enabled", "FAUX Enable"}}}}},
};

// Ties a model's required name text to its channel table and to its known variants, so one
// openModule serves both families.
struct Model {
    const char *name; // the text BDNAME must contain
    const ParamRow *rows;
    size_t rowCount;
    const Variant *variants;
    size_t variantCount;
};

constexpr Model kL5026Model = {"L5026", kL5026Rows, std::size(kL5026Rows), kL5026Variants,
                               std::size(kL5026Variants)};
constexpr Model kL5126Model = {"L5126", kL5126Rows, std::size(kL5126Rows), kL5126Variants,
                               std::size(kL5126Variants)};

// Both the fixed channel count of identification and the family's maxChannels.
constexpr int kChannels = 16;
constexpr size_t kModelMax = 19; // the model answer is kept in 20 bytes

// BDNCH is not asked: the modules have 16 channels. Both parts of the
// release start with a digit.
constexpr TextIdentity identityOf(const Model &m)
{
    // BDNCH is not queried; the count is fixed at kChannels. kModelMax bounds the model answer,
    // and m.name is the text that answer must contain.
    return {"BDNAME", kModelMax, m.name, nullptr, kChannels, kChannels, "BDFREL", true, true, "SERNUM"};
}

// Open runs in this order: identity, board rows, variant choice, then the channel rows with their
// label patches. Only a failed identity read fails it.
int openModule(TextInstance &in, const Model &m)
{
    if (Text_ReadIdentity(in, identityOf(m)) != 0)
        return -1;
    for (const ParamRow &r : kBoardRows)
        Text_AddBoardRow(in, r);

    // A 7-character model is a variant: a known one patches labels, an
    // unknown one has no channel table; any other length the default table.
    const Variant *variant = nullptr;
    // "L5026DB" is patched; a 7-character model that is not listed returns 0 with board rows only;
    // "L5026" (5 characters) gets the default table unchanged.
    if (in.model.size() == 7) {
        for (size_t i = 0; i < m.variantCount; ++i)
            if (in.model == m.variants[i].model)
                variant = &m.variants[i];
        if (!variant)
            return 0;
    }
    for (size_t i = 0; i < m.rowCount; ++i) {
        ParamRow row = m.rows[i];
        // The inner loop's own k shadows this one, so the patch index is not disturbed by the
        // label loop.
        for (size_t k = 0; variant && k < std::size(variant->patches); ++k) {
            const LabelPatch &p = variant->patches[k];
            if (!p.row || std::strcmp(p.row, row.name) != 0)
                continue;
            // Slots up to the row's maximum take the patch label, and the rest get nullptr. For
            // TInt (maximum 1), slots 0 and 1 become "15" and "30", and slots 2 to 9 are given
            // nullptr.
            for (int k = 0; k < 10; ++k)
                put(row.enumLabels[k], sizeof row.enumLabels[k], k <= row.maximum ? p.labels.l[k] : nullptr);
        }
        // The row is added by value after patching, so the variant tables are never changed.
        Text_AddChannelRow(in, row);
    }
    return 0;
}

// Wraps openModule so that each family has a plain open function pointer to put into its
// TextFamily.
int openL5026(TextInstance &in)
{
    return openModule(in, kL5026Model);
}
int openL5126(TextInstance &in)
{
    return openModule(in, kL5126Model);
}

// Properties of the amplifiers' rows: no decimals, on/off texts only where
// the row has them, enumeration labels of enumeration rows.
int rowProperty(const ParamRow &row, const char *prop, void *result)
{
    // A null name or null result is an unknown property; nothing is written.
    if (!prop || !result)
        return TEXT_UNKNOWN_PROPERTY;
    if (!std::strcmp(prop, "Enum")) {
        // The labels are copied for every row; only enumerations answer 0.
        std::memcpy(result, row.enumLabels, sizeof row.enumLabels);
        return row.type() == PT_ENUM ? 0 : TEXT_UNKNOWN_PROPERTY;
    }
    // Text rows such as Name have no on/off labels, so "Onstate" or "Offstate" on them is an
    // unknown property; "Decimal" and all other names go to Text_RowProperty.
    if ((!std::strcmp(prop, "Onstate") && !row.onLabel[0]) ||
        (!std::strcmp(prop, "Offstate") && !row.offLabel[0]))
        return TEXT_UNKNOWN_PROPERTY;
    return Text_RowProperty(row, prop, result);
}

// Each family has its own state object, so L5026 and L5126 instances are kept apart.
TextFamilyState gL5026State;
TextFamilyState gL5126State;

// Builds the shared settings of both amplifier families; only the name, the open function and the
// state differ. It differs from L317E in its TCP port 23, its packed texts and the extra accept
// and refuse switches.
constexpr TextFamily makeFamily(const char *name, int (*open)(TextInstance &), TextFamilyState *state)
{
    TextFamily f{.name = name,
                 .tcpPort = 23,
                 .maxInstances = 32,
                 .maxChannels = kChannels,
                 .pauseAfterTcpOpen = false,
                 .shareTcpLinks = true,
                 .channelNameFormat = "CH%02d",
                 .statusMnemonic = nullptr,
                 .switchFromStatus = nullptr,
                 .dialect = Bd_AmplifierDialect(),
                 .openUnit = open,
                 .state = state};
    f.rowProperty = rowProperty;
    // Texts (the channel's NAME) are copied into the caller's buffer.
    f.boardTexts = TEXT_VALUES_PACKED;
    f.channelTexts = TEXT_VALUES_PACKED;
    // Set as a flag for the engine, which applies it.
    f.refuseUnsendableSets = true;
    f.acceptSlotOne = true;
    // A channel property of a listed name is answered whatever the slot; a
    // name the channel lacks is an unknown property.
    f.chPropUnknownParam = TEXT_UNKNOWN_PROPERTY;
    f.chPropFoundIgnoresSlot = true;
    // Channel numbers of value reads and writes go to the module unchanged.
    f.valuesAnyChannel = true;
    f.chNamesUpToRefused = true;
    // Replies do not name their parameter: requests carry the reply check.
    f.replyCheck = true;
    return f;
}

} // namespace

// Exposes the amplifiers' whole-number value-part formatting under this name.
bool L5x26_FormatValue(const ParamRow &row, const void *value, char *out, size_t cap)
{
    return Bd_FormatWholeValuePart(row, value, out, cap);
}

// Both families are built by makeFamily at compile time, so they are ready before any backend
// operation refers to them.
constinit const TextFamily kL5026Family = makeFamily("L5026", openL5026, &gL5026State);
constinit const TextFamily kL5126Family = makeFamily("L5126", openL5126, &gL5126State);
namespace {

// The module is one board: every listed slot number, whatever its value,
// reads or writes it.
template <const TextFamily &F> struct OneBoard {
    // Replaces the slot list with as many zeros: n = 3 with slots {2, 5, 7} is sent as {0, 0, 0}.
    // A null list stays null.
    static int Get(const BackendRef &b, uint16_t n, const uint16_t *s, const char *p, void *v)
    {
        const std::vector<uint16_t> zeros(s ? n : 0, 0);
        return Text_GetBdParam(F, b.handle, n, s ? zeros.data() : nullptr, p, v);
    }
    static int Set(const BackendRef &b, uint16_t n, const uint16_t *s, const char *p, void *v)
    {
        const std::vector<uint16_t> zeros(s ? n : 0, 0);
        return Text_SetBdParam(F, b.handle, n, s ? zeros.data() : nullptr, p, v);
    }
};

// Starts from the engine's default operations and replaces only the board get and set with
// OneBoard's slot-zeroing versions.
template <const TextFamily &F> constexpr BackendOps makeOps(int family, const char *prefix)
{
    BackendOps ops = MakeTextBackendOps<F>(family, prefix);
    ops.GetBdParam = OneBoard<F>::Get;
    ops.SetBdParam = OneBoard<F>::Set;
    return ops;
}

} // namespace

// Family numbers 12 and 15, each with its own name prefix, both from makeOps so board access
// ignores the slot.
constinit const BackendOps kL5026Backend = makeOps<kL5026Family>(12, "KORU_L5026_HVW_");
constinit const BackendOps kL5126Backend = makeOps<kL5126Family>(15, "KORU_L5126_HVW_");

// Entry definitions for both families, one macro each.
TEXT_FAMILY_ENTRY_DEFS(L5026, kL5026Family)
TEXT_FAMILY_ENTRY_DEFS(L5126, kL5126Family)

} // namespace koruhv
