/* The system panel's decisions as data and plain functions: which buttons,
 * rows and pictures each system type gets, the texts the panel shows, the
 * lamp pictures of the status words, the fan-status pairs and the flag masks
 * of the panel's dialogs. No widget here, so tests reach it by tables. */
#ifndef SYSTEMPANELLAYOUT_H
#define SYSTEMPANELLAYOUT_H

#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <vector>

namespace syspanel {

/* The thirteen command buttons, in the panel's order. */
enum class Cmd : int {
    Sessions,
    Kill,
    ClearAlarm,
    ResetFlagCfg,
    CrateMap,
    GenSignCfg,
    TechInfo,
    SysInfo,
    CpuInfo,
    GlobalOn,
    GlobalOff,
    RecoveryFlag,
    Pw48
};
constexpr int CommandButtonCount = 13;

/* What a command button runs (one slot of the panel each). */
enum class Action : int {
    Session,
    CrateMap,
    TechInfo,
    TechInfoRack,
    SysInfo,
    SysInfoRack,
    ResetFlags,
    ResetHV,
    RecoveryHV,
    GenSignCfg,
    Kill,
    TurnOffAll,
    ClearAlarm,
    GlobalOn,
    GlobalOff,
    Pw48
};

struct ButtonPlace {
    Cmd button;
    Action action;
};

/* The frame below the header of one system type. */
enum class Frame { None, MainWidgets, LogRow };

struct TypeLayout {
    int type;
    Frame frame;
    /* Pictures of the selection look; empty: the picture is left alone. */
    const char *pictureSelected;
    const char *pictureUnselected;
    std::vector<ButtonPlace> row1, row2, row3;
    /* Main layout order of the rows (1..3), the spacing before the first
     * and the spacing after each. */
    std::vector<int> rowOrder;
    int spacingBefore;
    std::vector<int> spacingAfter;
    /* Buttons restyled by the selection look. */
    std::vector<Cmd> restyled;
};

/* The layout of a system type; the last entry (type -2) stands for every
 * type without a row of its own. The custom view is type -1. */
const TypeLayout &layoutFor(int systemType);

QString buttonText(Cmd button, int systemType);
/* The first eight buttons take the small panel font. */
bool buttonHasSmallFont(Cmd button);

QString modelText(int systemType, bool hasRoot, int slotCount);
QString connectionText(int systemType, int linkType, const QString &address);

/* Names of system parameters that get no row (whole name, any case). */
const QStringList &hiddenParameterNames();
bool isHiddenParameter(const QString &name);

/* Lamp pictures. */
enum class Lamp { On, Off, Err };
QString lampPicture(Lamp lamp);

/* The five status lamps in the order "Channel ON", "OVV", "UNV", "OVC",
 * "Trip". */
using StatusLamps = std::array<Lamp, 5>;
/* "FrontPanOut": a crate's trip is bit 4, the rack supply's bit 9. */
StatusLamps lampsFromOutputWord(unsigned word, int systemType);
StatusLamps lampsFromFrontPanelWord(unsigned word); /* "FrontPan" */
/* The one reading of the AC/DC status word ("ACDCStatus") for the 48 V
 * supply, for its lamp and its "48V PW" button, when the panel is built and
 * at every live value: on when bit 0 is set. The word's other bits say other
 * things and do not light the lamp. */
bool pw48IsOn(unsigned acdcStatus);
Lamp pw48Lamp(unsigned acdcStatus);

/* Fan status "s0:r0:s1:r1...": the complete (status, reading) pairs; a
 * field that is no number reads 0, a trailing field without partner is
 * left out. */
struct FanPair {
    int status = 0;
    int reading = 0;
};
QVector<FanPair> fanPairs(const QString &value);
Lamp fanLamp(int status);

/* Six-bit flag masks of the general-signal and reset-flag dialogs. */
std::array<bool, 6> flagsOfMask(int mask);
int maskOfFlags(const std::array<bool, 6> &flags);
/* What the mainframe is sent for a mask: bits 8-15 set. */
int flagWriteValue(int mask);

/* "RstRecFlag" values of the HV recovery (reset = false) and HV reset
 * buttons 0..5. */
int rstRecFlagValue(bool reset, int buttonIndex);

/* Confirmed commands: the confirmation text (%0 = system name) and the
 * wrapper command of an action on a system type; the command is empty when
 * the action turns the channels off or clears the NIM modules' alarms by
 * writes instead. */
enum class CommandEffect { ExecComm, TurnOffAllChannels, ClearAlarmForNim };
struct CommandPlan {
    QString question;
    CommandEffect effect = CommandEffect::ExecComm;
    QString command;
};
CommandPlan commandPlan(Action action, int systemType);

/* The spelling under which the system lists a command (its library's
 * command list, `listed`): the entry that names the wanted command in any of
 * its families' words ("ClearAlarm" is "BDCLR" on a TRIXHV unit, "ClrAlarm"
 * on an L2290), ignoring case. The wanted name itself when the list holds
 * none of them (or could not be read): the device's answer then says so. */
QString listedCommand(const QString &wanted, const QStringList &listed);

/* How a family switches one channel off: the channel parameter written and
 * the value that means off. Most families have an on/off "Pw"; a TRIXHV
 * channel is switched by its commands "ON" and "OFF" (its state is in
 * "STAT"), so off is 1 written to "OFF". */
struct ChannelSwitchOff {
    QString parameter;
    int value = 0;
};
ChannelSwitchOff channelSwitchOff(int systemType);

/* The warning text of a refused command; noAnswer: the system did not
 * answer it, so whether it was carried out is not known. */
QString commandFailedText(const QString &command, const QString &systemName, int code, const QString &error,
                          bool noAnswer = false);
/* A command neither refused nor unanswered, yet not carried out (kept back
 * by the write gate: a system shown lost, ...): the gate's text of it. */
QString commandOutcomeText(const QString &command, const QString &systemName, const QString &outcome);

/* A command carried out by one write per channel (KILL by switching each
 * channel off) or per board (CLEAR ALARM): what became of each, by the
 * write gate's outcomes. */
enum class SwitchKind { ChannelsOff, AlarmsCleared };
enum class SwitchResult { Done, Refused, NoAnswer, NotSent };
struct SwitchEntry {
    QString who; /* "board / channel" */
    SwitchResult result = SwitchResult::Done;
    int code = 0;
    QString why; /* NotSent: why nothing went out (the gate's text), when known */
    /* The channel was on before the switch, or its state was not known (a
     * board's alarm: always): only those count as switched off. */
    bool wasOn = true;
};
/* The warning after such a command; empty when every write was taken. It
 * counts and names the refused ones (with the device's error text), those
 * that got no answer (which may still take effect, never called refused),
 * those not sent, and how many were taken; with no entry at all, that
 * nothing was there to write. */
/* How many such writes did what the command is for: a channel counts when
 * it was on (or not known to be off) and took its switch, a board when it
 * took its clear; never a write sent to a channel already off. The one count
 * of every report of KILL, TURN OFF ALL and CLEAR ALARM, whole or partial. */
int switchedCount(const QVector<SwitchEntry> &entries);
/* What a switch command that every device took did: "N channel(s) of system X switched off." */
QString switchDoneText(SwitchKind kind, const QString &systemName, int count);
QString switchReportText(SwitchKind kind, const QString &systemName, const QVector<SwitchEntry> &entries,
                         const QString &error);

} // namespace syspanel

#endif
