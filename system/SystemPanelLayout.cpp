/*
 * Holds the system panel's tables and pure helpers: per system type, which buttons sit in which
 * row and which action each triggers, plus the texts, pictures and lamp states the panel shows.
 * layoutFor picks a TypeLayout from the Layouts table by type code, falling back to Other. The
 * remaining functions turn device values into things to show: status words into lamps,
 * colon-separated fan fields into pairs, six-bit flag masks into check states and back, and
 * results of commands into report texts. None of them keep state apart from the static table of
 * hidden parameter names, so they can be called in any order.
 */
#include "SystemPanelLayout.h"
#include "KORUHVWrapper.h"

#include <algorithm>

namespace syspanel {

namespace {

// Qt resource paths for the panel's pictures; the Rack layout passes RackPicture in both picture
// places, so it has no separate grey look.
constexpr const char *DockPicture = ":/Resources/Elementi/sistema-dock.png";
constexpr const char *DockGreyPicture = ":/Resources/Elementi/sistema-dock-grey.png";
constexpr const char *VmePicture = ":/Resources/Elementi/sistema-vme.png";
constexpr const char *VmeGreyPicture = ":/Resources/Elementi/sistema-vme-grey.png";
constexpr const char *RackPicture = ":/Resources/Elementi/p8080-dock.png";
constexpr const char *CustomPicture = ":/Resources/Elementi/cs-verde.png";
constexpr const char *CustomGreyPicture = ":/Resources/Elementi/cs-1.png";

using C = Cmd;
using A = Action;

// The crate's two button rows, shared by Crate2 and Crate3; each pair ties a button to the Action
// it triggers.
const std::vector<ButtonPlace> CrateRow1 = {{C::Sessions, A::Session},
                                            {C::CrateMap, A::CrateMap},
                                            {C::TechInfo, A::TechInfo},
                                            {C::SysInfo, A::SysInfo}};
const std::vector<ButtonPlace> CrateRow2 = {{C::ResetFlagCfg, A::ResetFlags},
                                            {C::GenSignCfg, A::GenSignCfg},
                                            {C::Kill, A::Kill},
                                            {C::ClearAlarm, A::ClearAlarm}};
// Names each of the eight buttons of CrateRow1 and CrateRow2, in a different order from the rows.
const std::vector<Cmd> CrateRestyled = {C::Sessions, C::Kill,       C::ClearAlarm, C::ResetFlagCfg,
                                        C::CrateMap, C::GenSignCfg, C::TechInfo,   C::SysInfo};

// Crate2 and Crate3 differ only in their type code, the first field, which is what layoutFor
// matches.
const TypeLayout Crate2 = {
    2,       Frame::MainWidgets, DockPicture, DockGreyPicture, CrateRow1, CrateRow2, {}, {1, 2}, 0,
    {0, 10}, CrateRestyled};
const TypeLayout Crate3 = {
    3,       Frame::MainWidgets, DockPicture, DockGreyPicture, CrateRow1, CrateRow2, {}, {1, 2}, 0,
    {0, 10}, CrateRestyled};
// VME type: no first row, and a second row of only CrateMap and Kill, which are also its two
// restyled buttons.
const TypeLayout Vme = {5,
                        Frame::LogRow,
                        VmePicture,
                        VmeGreyPicture,
                        {},
                        {{C::CrateMap, A::CrateMap}, {C::Kill, A::Kill}},
                        {},
                        {2},
                        20,
                        {10},
                        {C::CrateMap, C::Kill}};
// Built like Vme, but its two buttons are Kill and ClearAlarm.
const TypeLayout Nim = {6,
                        Frame::LogRow,
                        DockPicture,
                        DockGreyPicture,
                        {},
                        {{C::Kill, A::Kill}, {C::ClearAlarm, A::ClearAlarm}},
                        {},
                        {2},
                        20,
                        {10},
                        {C::Kill, C::ClearAlarm}};
// Amplifier and Desktop9 have no buttons at all; they differ only in type code and frame.
const TypeLayout Amplifier = {8, Frame::None, DockPicture, DockGreyPicture, {}, {}, {}, {}, 0, {}, {}};
const TypeLayout Desktop9 = {9, Frame::LogRow, DockPicture, DockGreyPicture, {}, {}, {}, {}, 0, {}, {}};
// Here the Kill button is tied to Action::TurnOffAll, not Action::Kill, so commandPlan always
// answers it with TurnOffAllChannels.
const TypeLayout Desktop11 = {11,
                              Frame::LogRow,
                              DockPicture,
                              DockGreyPicture,
                              {},
                              {{C::Kill, A::TurnOffAll}, {C::ClearAlarm, A::ClearAlarm}},
                              {},
                              {2},
                              20,
                              {10},
                              {C::Kill, C::ClearAlarm}};
const TypeLayout Desktop13 = {13,
                              Frame::LogRow,
                              DockPicture,
                              DockGreyPicture,
                              {},
                              {{C::Kill, A::TurnOffAll}, {C::ClearAlarm, A::ClearAlarm}},
                              {},
                              {2},
                              20,
                              {10},
                              {C::Kill, C::ClearAlarm}};
// The rack has three rows of four, and some buttons trigger a different action than their name:
// TechInfo opens TechInfoRack, CpuInfo opens SysInfo, SysInfo opens SysInfoRack and ResetFlagCfg
// gives ResetHV. Its restyled list names each of its twelve buttons.
const TypeLayout Rack = {16,
                         Frame::LogRow,
                         RackPicture,
                         RackPicture,
                         {{C::Sessions, A::Session},
                          {C::CrateMap, A::CrateMap},
                          {C::TechInfo, A::TechInfoRack},
                          {C::CpuInfo, A::SysInfo}},
                         {{C::ClearAlarm, A::ClearAlarm},
                          {C::Kill, A::Kill},
                          {C::GlobalOn, A::GlobalOn},
                          {C::GlobalOff, A::GlobalOff}},
                         {{C::RecoveryFlag, A::RecoveryHV},
                          {C::ResetFlagCfg, A::ResetHV},
                          {C::Pw48, A::Pw48},
                          {C::SysInfo, A::SysInfoRack}},
                         {1, 3, 2},
                         0,
                         {0, 10, 10},
                         {C::Sessions, C::Kill, C::ClearAlarm, C::TechInfo, C::CrateMap, C::GlobalOn,
                          C::GlobalOff, C::CpuInfo, C::SysInfo, C::Pw48, C::RecoveryFlag, C::ResetFlagCfg}};
// Negative codes set these two apart from device types; Other has empty picture paths and is also
// what layoutFor returns for any unknown type.
const TypeLayout CustomView = {-1, Frame::None, CustomPicture, CustomGreyPicture, {}, {}, {}, {}, 0, {}, {}};
const TypeLayout Other = {-2, Frame::LogRow, "", "", {}, {}, {}, {}, 0, {}, {}};

// layoutFor scans this array in order and returns the first match, so a second entry with a
// repeated type code could never be found.
const TypeLayout *const Layouts[] = {&Crate2,    &Crate3,    &Vme,  &Nim,        &Amplifier, &Desktop9,
                                     &Desktop11, &Desktop13, &Rack, &CustomView, &Other};

/* The address text up to the first '_' (empty parts kept). */
QString firstPart(const QString &address)
{
    // With empty parts kept, "ab_cd" gives "ab" and "_x" gives an empty text; text without '_'
    // comes back whole.
    return address.split(QLatin1Char('_'), Qt::KeepEmptyParts).value(0);
}

// Only link type 3 (first character of the address) and link type 4 (first three characters, so it
// needs at least three) give text; every other case gives empty text.
QString vmeLinkText(int linkType, const QString &address)
{
    if (address.isEmpty())
        return QString();
    if (linkType == 3)
        return QStringLiteral("USB %0").arg(address.left(1));
    if (linkType == 4 && address.size() >= 3)
        return QStringLiteral("OPTICAL LINK %0%1%2").arg(address.at(0)).arg(address.at(1)).arg(address.at(2));
    return QString();
}

// Whitespace is trimmed before parsing, so " 7 " gives 7, while "x" or "" give 0: a field that is
// not a number counts as zero.
int toIntOrZero(const QString &field)
{
    bool ok = false;
    const int v = field.trimmed().toInt(&ok);
    return ok ? v : 0;
}

} // namespace

// Linear search through Layouts; an unknown type, as well as -2 itself, yields Other.
const TypeLayout &layoutFor(int systemType)
{
    for (const TypeLayout *l : Layouts)
        if (l->type == systemType)
            return *l;
    return Other;
}

// Each '\n' breaks a label over two lines. Only Kill and CrateMap depend on the system type; the
// empty text after the switch is reached only by a Cmd value outside its enumerators.
QString buttonText(Cmd button, int systemType)
{
    switch (button) {
    case Cmd::Sessions:
        return QStringLiteral("SESSIONS");
    case Cmd::Kill:
        return (systemType == KORUHV_SYSTYPE_BQ71XXE || systemType == KORUHV_SYSTYPE_TRIXHV)
                   ? QStringLiteral("TURN OFF\nALL")
                   : QStringLiteral("KILL");
    case Cmd::ClearAlarm:
        return QStringLiteral("CLEAR\nALARM");
    case Cmd::ResetFlagCfg:
        return QStringLiteral("RESET\nFLAG CFG");
    case Cmd::CrateMap:
        return systemType == KORUHV_SYSTYPE_P8080 ? QStringLiteral("RACK\nMAP")
                                                  : QStringLiteral("CRATE\nMAP");
    case Cmd::GenSignCfg:
        return QStringLiteral("GEN SIGN\nCFG");
    case Cmd::TechInfo:
        return QStringLiteral("TECH\nINFO");
    case Cmd::SysInfo:
        return QStringLiteral("SYS\nINFO");
    case Cmd::CpuInfo:
        return QStringLiteral("CPU\nINFO");
    case Cmd::GlobalOn:
        return QStringLiteral("GLOBAL\nON");
    case Cmd::GlobalOff:
        return QStringLiteral("GLOBAL\nOFF");
    case Cmd::RecoveryFlag:
        return QStringLiteral("RECOVERY\nFLAG");
    case Cmd::Pw48:
        return QStringLiteral("48V\nPW");
    }
    return QString();
}

// Depends on the declared order of Cmd: every enumerator up to and including SysInfo gets the
// small font, so reordering Cmd changes which buttons qualify.
bool buttonHasSmallFont(Cmd button)
{
    return static_cast<int>(button) <= static_cast<int>(Cmd::SysInfo);
}

// The "LC" suffix needs a root node and a set slot count: 10 for HX4400, 4 for HX5500; without a
// root the plain model name is shown. Unknown types read "Misc".
QString modelText(int systemType, bool hasRoot, int slotCount)
{
    const QString universal = QStringLiteral("\nUniversal Multichannel\nPower Supply System");
    switch (systemType) {
    case KORUHV_SYSTYPE_HX4400:
        return QStringLiteral("HX4400") + ((hasRoot && slotCount == 10) ? QStringLiteral("LC") : QString()) +
               universal;
    case KORUHV_SYSTYPE_HX5500:
        return QStringLiteral("HX5500") + ((hasRoot && slotCount == 4) ? QStringLiteral("LC") : QString()) +
               universal;
    case KORUHV_SYSTYPE_W38XX:
        return QStringLiteral("VME HV Crate\n");
    case KORUHV_SYSTYPE_L2290:
        return QStringLiteral("NIM HV\nPower Supply");
    case KORUHV_SYSTYPE_L317E:
        return QStringLiteral("L317E\nSpectroscopy Amplifier\n");
    case KORUHV_SYSTYPE_BQ71XX:
        return QStringLiteral("BQ71XX Desktop\nHV Power Supply");
    case KORUHV_SYSTYPE_BQ71XXE:
        return QStringLiteral("BQ71XXE Desktop\nHV Power Supply");
    case KORUHV_SYSTYPE_TRIXHV:
        return QStringLiteral("Desktop\nHV Power Supply");
    case KORUHV_SYSTYPE_P8080:
        return QStringLiteral("P8080") + QStringLiteral("\nBranch Controller");
    default:
        return QStringLiteral("Misc");
    }
}

// An empty address gives empty text for every type. HX and P8080 show the address whole, W38XX and
// BQ71XX go through vmeLinkText, and L317E shows its first part only on link types 5 or 0.
QString connectionText(int systemType, int linkType, const QString &address)
{
    if (address.isEmpty())
        return QString();
    switch (systemType) {
    case KORUHV_SYSTYPE_HX4400:
    case KORUHV_SYSTYPE_HX5500:
    case KORUHV_SYSTYPE_P8080:
        return address;
    case KORUHV_SYSTYPE_W38XX:
    case KORUHV_SYSTYPE_BQ71XX:
        return vmeLinkText(linkType, address);
    case KORUHV_SYSTYPE_L2290:
    case KORUHV_SYSTYPE_BQ71XXE:
    case KORUHV_SYSTYPE_TRIXHV:
        return firstPart(address);
    case KORUHV_SYSTYPE_L317E:
        return (linkType == 5 || linkType == 0) ? firstPart(address) : QString();
    default:
        return QString();
    }
}

// Built once, on first call, as a function-local static, so the returned reference stays valid for
// the program's life.
const QStringList &hiddenParameterNames()
{
    static const QStringList names = {
        "Sessions",       "IPAddr",    "IPNetMsk",     "RS232Par",     "ModelName",   "ResFlagCfg",
        "GenSignCfg",     "KnetCrNum", "IPGw",         "ResFlag",      "CPULoad",     "MemoryStatus",
        "CmdQueueStatus", "HvPwSM",    "PWCurrent",    "PWVoltage",    "ConnStat",    "SwRelease",
        "HVClkConf",      "HwRelease", "FwRelease",    "SerialNumber", "HighFreq",    "FrontPan",
        "LowFreq",        "RecPeriod", "RstPeriod",    "RstRecFlag",   "ACDCStatus",  "Logic",
        "ACDCPwr",        "ACDCIlim",  "ClkFreq",      "FrontPanOut",  "FrontPanIn",  "GlobalOn",
        "GlobalOff",      "Kill",      "ClearAlarm",   "KeepAlive",    "OutputLevel", "DummyReg",
        "CMDExecMode",    "IPCIDR",    "LowFanEnable", "NrOfSlot"};
    return names;
}

bool isHiddenParameter(const QString &name)
{
    // The match ignores case, so "ipaddr" counts as hidden just as "IPAddr" does.
    return hiddenParameterNames().contains(name, Qt::CaseInsensitive);
}

QString lampPicture(Lamp lamp)
{
    switch (lamp) {
    case Lamp::On:
        return QStringLiteral(":/Resources/buttons/led_on.png");
    case Lamp::Off:
        return QStringLiteral(":/Resources/buttons/led_off.png");
    case Lamp::Err:
        return QStringLiteral(":/Resources/buttons/led_err.png");
    }
    // Reached only for a Lamp value outside its three enumerators, giving an empty path.
    return QString();
}

namespace {
// onWhenSet maps a set bit to On and a clear one to Off; errWhenSet maps a set bit to Err and a
// clear one to On.
Lamp onWhenSet(unsigned word, int bit)
{
    return (word >> bit) & 1u ? Lamp::On : Lamp::Off;
}
Lamp errWhenSet(unsigned word, int bit)
{
    return (word >> bit) & 1u ? Lamp::Err : Lamp::On;
}
} // namespace

// Lamps are filled in StatusLamps' member order from bits 3, 2, 1, 0 and a trip bit, which is 9 on
// P8080 and 4 otherwise. Example on P8080, word 0x208: bit 3 set gives On, bits 2, 1 and 0 clear
// give On, bit 9 set gives Err.
StatusLamps lampsFromOutputWord(unsigned word, int systemType)
{
    const int tripBit = systemType == KORUHV_SYSTYPE_P8080 ? 9 : 4;
    return {onWhenSet(word, 3), errWhenSet(word, 2), errWhenSet(word, 1), errWhenSet(word, 0),
            errWhenSet(word, tripBit)};
}

// Same shape as the output word, but read from bits 5, 2, 3, 1, 0 in that order; note that bit 2
// comes before bit 3.
StatusLamps lampsFromFrontPanelWord(unsigned word)
{
    return {onWhenSet(word, 5), errWhenSet(word, 2), errWhenSet(word, 3), errWhenSet(word, 1),
            errWhenSet(word, 0)};
}

// Only bit 0 of the status decides; pw48Lamp builds on this test.
bool pw48IsOn(unsigned acdcStatus)
{
    return (acdcStatus & 1u) != 0;
}

Lamp pw48Lamp(unsigned acdcStatus)
{
    return pw48IsOn(acdcStatus) ? Lamp::On : Lamp::Off;
}

// Fields are taken two at a time, so "3:1:2:0" gives {3,1} and {2,0}; an odd last field, as in
// "3:1:2", is dropped, and an empty value gives no pairs. Non-numeric fields become 0.
QVector<FanPair> fanPairs(const QString &value)
{
    const QStringList fields = value.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    QVector<FanPair> pairs;
    for (int j = 0; 2 * j + 1 < fields.size(); ++j)
        pairs.append({toIntOrZero(fields.at(2 * j)), toIntOrZero(fields.at(2 * j + 1))});
    return pairs;
}

Lamp fanLamp(int status)
{
    // Any status of zero or below shows the error lamp.
    return status < 1 ? Lamp::Err : Lamp::On;
}

// Bit i sets flags[i]; bits above 5 are ignored. Example: mask 0x25 sets flags 0, 2 and 5.
std::array<bool, 6> flagsOfMask(int mask)
{
    std::array<bool, 6> flags{};
    for (int i = 0; i < 6; ++i) {
        flags[i] = (mask & 1) != 0;
        mask >>= 1;
    }
    return flags;
}

// The inverse of flagsOfMask: for any mask from 0 to 63, maskOfFlags(flagsOfMask(m)) == m.
int maskOfFlags(const std::array<bool, 6> &flags)
{
    int mask = 0;
    for (int i = 0; i < 6; ++i)
        if (flags[i])
            mask |= 1 << i;
    return mask;
}

int flagWriteValue(int mask)
{
    // Keeps the six flag bits and sets the whole high byte, so mask 5 becomes 0xFF05.
    return (mask & 0x3F) | 0xFF00;
}

// Indexes outside 0 to 5 give 0. Reset moves the bit up by eight: reset of button 2 gives 1 << 10
// = 1024, while recovery of button 2 gives 4.
int rstRecFlagValue(bool reset, int buttonIndex)
{
    if (buttonIndex < 0 || buttonIndex > 5)
        return 0;
    return 1 << (reset ? buttonIndex + 8 : buttonIndex);
}

// Each handled action sets a question and either a command name to send or an effect that the
// caller carries out; Kill on W38XX or L2290 becomes TurnOffAllChannels and ClearAlarm on L2290
// becomes ClearAlarmForNim. Any other action returns a default plan.
CommandPlan commandPlan(Action action, int systemType)
{
    CommandPlan plan;
    switch (action) {
    case Action::Kill:
        plan.question = QStringLiteral("You are sending kill signal to system %0.");
        if (systemType == KORUHV_SYSTYPE_W38XX || systemType == KORUHV_SYSTYPE_L2290)
            plan.effect = CommandEffect::TurnOffAllChannels;
        else
            plan.command = QStringLiteral("Kill");
        break;
    case Action::TurnOffAll:
        plan.question = QStringLiteral("You are turning off all channels of the system %0.");
        plan.effect = CommandEffect::TurnOffAllChannels;
        break;
    case Action::ClearAlarm:
        plan.question = QStringLiteral("You are sending Clear Alarm signal to system %0.");
        if (systemType == KORUHV_SYSTYPE_L2290)
            plan.effect = CommandEffect::ClearAlarmForNim;
        else
            plan.command = QStringLiteral("ClearAlarm"); /* as the family lists it: listedCommand */
        break;
    case Action::GlobalOn:
        plan.question = QStringLiteral("You are sending Global ON signal to system %0.");
        plan.command = QStringLiteral("GlobalOn");
        break;
    case Action::GlobalOff:
        plan.question = QStringLiteral("You are sending Global OFF signal to system %0.");
        plan.command = QStringLiteral("GlobalOff");
        break;
    default:
        break;
    }
    return plan;
}

// When wanted is any clear-alarm spelling, in any case, each spelling is tried in the order of
// clearAlarm, and the listed name is returned with its own casing. Example: wanted "clralarm" with
// listed {"BdClr"} returns "BdClr". With no match, wanted comes back unchanged.
QString listedCommand(const QString &wanted, const QStringList &listed)
{
    /* The words of one command across the families. */
    static const QStringList clearAlarm = {QStringLiteral("ClearAlarm"), QStringLiteral("ClrAlarm"),
                                           QStringLiteral("ClrAlrm"), QStringLiteral("BdClr")};
    const QStringList words =
        clearAlarm.contains(wanted, Qt::CaseInsensitive) ? clearAlarm : QStringList{wanted};
    for (const QString &word : words)
        for (const QString &name : listed)
            if (name.compare(word, Qt::CaseInsensitive) == 0)
                return name;
    return wanted;
}

// TRIXHV switches a channel off by writing 1 to "OFF"; every other type writes 0 to "Pw".
ChannelSwitchOff channelSwitchOff(int systemType)
{
    if (systemType == KORUHV_SYSTYPE_TRIXHV)
        return {QStringLiteral("OFF"), 1};
    return {QStringLiteral("Pw"), 0};
}

QString commandFailedText(const QString &command, const QString &systemName, int code, const QString &error,
                          bool noAnswer)
{
    // A lack of an answer is reported apart from a refusal, since the command may still have taken
    // effect. The two-argument arg fills %1 and %2, and the next arg fills %3 with the code.
    QString text =
        noAnswer
            ? QStringLiteral("System %2 did not answer the command \"%1\" (code %3): whether it was carried "
                             "out is not known; it may still take effect.")
                  .arg(command, systemName)
                  .arg(code)
            : QStringLiteral("The command \"%1\" was not carried out by system %2 (code %3).")
                  .arg(command, systemName)
                  .arg(code);
    // The error text goes on its own line, and only when there is one.
    if (!error.isEmpty())
        text += QStringLiteral("\n%1").arg(error);
    return text;
}

QString commandOutcomeText(const QString &command, const QString &systemName, const QString &outcome)
{
    return QStringLiteral("The command \"%1\" to system %2: %3.").arg(command, systemName, outcome);
}

namespace {
/* The first few named, one a line; the rest counted. */
QString entryLines(const QStringList &lines)
{
    // Up to eleven lines are all shown, since a count line would take the eleventh line anyway;
    // twelve lines show ten plus "... and 2 more".
    constexpr int shown = 10;
    if (lines.size() <= shown + 1)
        return lines.join(QLatin1Char('\n'));
    return QStringList(lines.mid(0, shown)).join(QLatin1Char('\n')) +
           QStringLiteral("\n... and %1 more").arg(lines.size() - shown);
}
} // namespace

// Counts only entries that succeeded and whose channel was on, so an entry already off is not
// counted even though it is Done.
int switchedCount(const QVector<SwitchEntry> &entries)
{
    return int(std::count_if(entries.cbegin(), entries.cend(),
                             [](const SwitchEntry &e) { return e.result == SwitchResult::Done && e.wasOn; }));
}

QString switchDoneText(SwitchKind kind, const QString &systemName, int count)
{
    return kind == SwitchKind::ChannelsOff
               ? QStringLiteral("%1 channel(s) of system %2 switched off.").arg(count).arg(systemName)
               : QStringLiteral("Alarm cleared on %1 board(s) of system %2.").arg(count).arg(systemName);
}

// Builds the report in a fixed order of refused, unanswered and unsent groups, then a tally,
// joined by blank lines. An empty list gives the nothing-to-do text; a list where every entry is
// Done gives an empty text.
QString switchReportText(SwitchKind kind, const QString &systemName, const QVector<SwitchEntry> &entries,
                         const QString &error)
{
    const bool off = kind == SwitchKind::ChannelsOff;
    const QString unit = off ? QStringLiteral("channel(s)") : QStringLiteral("board(s)");
    /* A command that found nothing to do is never silent. */
    if (entries.isEmpty())
        return off ? QStringLiteral("System %1 has no channel to switch off: nothing was written.")
                         .arg(systemName)
                   : QStringLiteral("System %1 has no board whose alarm can be cleared: nothing was written.")
                         .arg(systemName);
    QStringList refused, silent, unsent;
    for (const SwitchEntry &e : entries) {
        switch (e.result) {
        case SwitchResult::Done:
            break;
        case SwitchResult::Refused:
            // Each refused entry keeps its own code, e.g. "board 3 (code 7)".
            refused << QStringLiteral("%1 (code %2)").arg(e.who).arg(e.code);
            break;
        case SwitchResult::NoAnswer:
            silent << e.who;
            break;
        case SwitchResult::NotSent:
            // An unsent entry shows its reason after a colon when it has one.
            unsent << (e.why.isEmpty() ? e.who : QStringLiteral("%1: %2").arg(e.who, e.why));
            break;
        }
    }
    if (refused.isEmpty() && silent.isEmpty() && unsent.isEmpty())
        return QString();
    QStringList parts;
    if (!refused.isEmpty()) {
        // After the count fills %1, the four-argument arg fills %2 to %5 in order; the shared
        // error text is added to this refused group only.
        QString part = QStringLiteral("%1 %2 of system %3 %4:\n%5")
                           .arg(refused.size())
                           .arg(unit, systemName,
                                off ? QStringLiteral("refused to be switched off")
                                    : QStringLiteral("refused to clear the alarm"),
                                entryLines(refused));
        if (!error.isEmpty())
            part += QStringLiteral("\n%1").arg(error);
        parts << part;
    }
    if (!silent.isEmpty())
        parts << QStringLiteral(
                     "%1 %2 of system %3 did not answer: whether %4 is not known; it may still take "
                     "effect:\n%5")
                     .arg(silent.size())
                     .arg(unit, systemName,
                          off ? QStringLiteral("they were switched off")
                              : QStringLiteral("their alarm was cleared"),
                          entryLines(silent));
    if (!unsent.isEmpty())
        parts << QStringLiteral("%1 %2 of system %3 were not sent the command:\n%4")
                     .arg(unsent.size())
                     .arg(unit, systemName, entryLines(unsent));
    // The tally uses switchedCount, so it can be lower than the number of Done entries when some
    // channels were already off.
    parts << QStringLiteral("%1 %2 %3.")
                 .arg(switchedCount(entries))
                 .arg(unit, off ? QStringLiteral("switched off") : QStringLiteral("cleared"));
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace syspanel
