// The panel's decisions as plain tables: model and connection texts, hidden
// names, lamp pictures of the status words, fan pairs, flag masks, HV bits
// and the confirmed commands per system type.
#include "KORUHVWrapper.h"
#include "SystemPanelLayout.h"
#include "qt_gtest_print.h"

#include <gtest/gtest.h>

using namespace syspanel;

namespace {

// Shared tail of the multichannel model texts. It starts with a newline, so the model name stays
// on a line of its own: for example "HX4400LC" + Universal.
const QString Universal = QStringLiteral("\nUniversal Multichannel\nPower Supply System");

// The "LC" suffix depends on the system type, whether this is the root, and the slot count. A type
// 2 root with 10 slots is "HX4400LC" but with 16 slots is plain "HX4400". A non-root with 10 slots
// is also plain. For type 3, a root with 4 slots gets "LC" and one with 10 does not. Types -1 and
// 12 have no text of their own and fall back to "Misc".
TEST(PanelLayout, ModelTexts)
{
    // slotCount only changes the outcome for types 2 and 3 here; the single-unit types pass 0.
    struct Case {
        int type;
        bool root;
        int slotCount;
        QString text;
    } cases[] = {
        {2, true, 10, "HX4400LC" + Universal},
        {2, true, 16, "HX4400" + Universal},
        {2, false, 10, "HX4400" + Universal},
        {3, true, 4, "HX5500LC" + Universal},
        {3, true, 10, "HX5500" + Universal},
        {5, true, 0, "VME HV Crate\n"},
        {6, true, 0, "NIM HV\nPower Supply"},
        {8, true, 0, "L317E\nSpectroscopy Amplifier\n"},
        {9, true, 0, "BQ71XX Desktop\nHV Power Supply"},
        {11, true, 0, "BQ71XXE Desktop\nHV Power Supply"},
        {13, true, 0, "Desktop\nHV Power Supply"},
        {16, true, 0, "P8080\nBranch Controller"},
        {-1, false, 0, "Misc"},
        {12, true, 0, "Misc"},
    };
    // Streams the type on failure, so a mismatch names its row of the table.
    for (const Case &c : cases)
        EXPECT_EQ(modelText(c.type, c.root, c.slotCount), c.text) << c.type;
}

// How an address becomes a connection text, by type and link. Network links show the address as
// given, except type 8, which drops the "_2" tail. Type 5 on link 3 keeps the first field
// ("2_0_..." gives "USB 2"). On link 4 it keeps the first two fields ("OPTICAL LINK 1_3"); a
// single field ("12") gives "". Serial link 5 keeps the first field, and an empty first field
// ("_ttyUSB0") gives "". Empty addresses and unknown types also give "".
TEST(PanelLayout, ConnectionTexts)
{
    struct Case {
        int type;
        int link;
        QString address;
        QString text;
    } cases[] = {
        {2, 0, "127.0.0.2", "127.0.0.2"},
        {16, 0, "10.0.0.1_x", "10.0.0.1_x"},
        {5, 3, "2_0_32100000", "USB 2"},
        {5, 4, "1_3_32100000", "OPTICAL LINK 1_3"},
        {5, 4, "12", ""},
        {5, 0, "1_3_3", ""},
        {9, 3, "7", "USB 7"},
        {6, 5, "ttyUSB0_9600_8_1_0_0", "ttyUSB0"},
        {6, 5, "_ttyUSB0", ""},
        {11, 0, "127.0.0.3", "127.0.0.3"},
        {13, 5, "ttyACM1_0", "ttyACM1"},
        {8, 5, "ttyS0_1", "ttyS0"},
        {8, 0, "127.0.0.4_2", "127.0.0.4"},
        {8, 3, "ttyS0_1", ""},
        {2, 0, "", ""},
        {-1, 0, "x", ""},
        {12, 0, "x", ""},
    };
    // The address is streamed too, because several rows share a type.
    for (const Case &c : cases)
        EXPECT_EQ(connectionText(c.type, c.link, c.address), c.text)
            << c.type << " " << c.address.toStdString();
}

// "ipaddr", "RESFLAG" and "lowfanenable" match regardless of case. "ResFlagX" and "FrontPanel" are
// not hidden even though "RESFLAG" and "FrontPan" are, so a prefix or extension never matches.
TEST(PanelLayout, HiddenNamesIgnoreCaseAndMatchWholeNames)
{
    // Pins the size of the hidden-name table; adding or removing a name means changing this count.
    EXPECT_EQ(hiddenParameterNames().size(), 46);
    for (const char *name :
         {"Sessions", "ipaddr", "RESFLAG", "ResFlagCfg", "lowfanenable", "NrOfSlot", "FrontPan"})
        EXPECT_TRUE(isHiddenParameter(QString::fromLatin1(name))) << name;
    for (const char *name : {"HVFanSpeed", "HVFanStat", "PwFanStat", "ResFlagX", "FrontPanel", "Temp"})
        EXPECT_FALSE(isHiddenParameter(QString::fromLatin1(name))) << name;
}

// Faults show Err and healthy states On, while the Channel ON lamp uses On/Off. From the crate
// rows: bit 0 (0x01) is OVC, bit 1 UNV, bit 2 OVV, bit 3 channel on and bit 4 trip, so 0x18 lights
// channel on and trips. Bit 9 (0x200) means nothing to a crate.
TEST(PanelLayout, StatusLampsOfBothWordLayouts)
{
    using L = Lamp;
    // kPanel is not a system type: it sends the row to lampsFromFrontPanelWord instead of
    // lampsFromOutputWord.
    constexpr int kCrate = KORUHV_SYSTYPE_HX4400, kRack = KORUHV_SYSTYPE_P8080, kPanel = -1;
    struct Case {
        // The front-panel word has its own bit order: 0x02 is OVC, 0x08 UNV and 0x04 OVV (0x0E
        // lights all three).
        int type; // kPanel: the "FrontPan" word
        unsigned word;
        StatusLamps lamps; // Channel ON, OVV, UNV, OVC, Trip
    } cases[] = {
        {kCrate, 0x00, {L::Off, L::On, L::On, L::On, L::On}},
        {kCrate, 0x1F, {L::On, L::Err, L::Err, L::Err, L::Err}},
        {kCrate, 0x18, {L::On, L::On, L::On, L::On, L::Err}},
        {kCrate, 0x01, {L::Off, L::On, L::On, L::Err, L::On}},
        {kCrate, 0x07, {L::Off, L::Err, L::Err, L::Err, L::On}},
        {kCrate, 0x200, {L::Off, L::On, L::On, L::On, L::On}},
        {kCrate, 0x10, {L::Off, L::On, L::On, L::On, L::Err}},
        // The rack keeps the crate's low four lamps; its trip is bit 9.
        {kRack, 0x00, {L::Off, L::On, L::On, L::On, L::On}},
        {kRack, 0x200, {L::Off, L::On, L::On, L::On, L::Err}},
        {kRack, 0x10, {L::Off, L::On, L::On, L::On, L::On}},
        {kRack, 0x301, {L::Off, L::On, L::On, L::Err, L::Err}},
        {kRack, 0x208, {L::On, L::On, L::On, L::On, L::Err}},
        {kRack, 0x04, {L::Off, L::Err, L::On, L::On, L::On}},
        {kRack, 0x02, {L::Off, L::On, L::Err, L::On, L::On}},
        {kPanel, 0x21, {L::On, L::On, L::On, L::On, L::Err}},
        {kPanel, 0x02, {L::Off, L::On, L::On, L::Err, L::On}},
        {kPanel, 0x08, {L::Off, L::On, L::Err, L::On, L::On}},
        {kPanel, 0x0E, {L::Off, L::Err, L::Err, L::Err, L::On}},
    };
    // Each row is checked against its own decoder: the front-panel word decoder or the
    // type-specific output word decoder.
    for (const Case &c : cases)
        EXPECT_EQ(c.type != kPanel ? lampsFromOutputWord(c.word, c.type) : lampsFromFrontPanelWord(c.word),
                  c.lamps)
            << c.type << " " << c.word;
    // A 48 V status of 1 lights the lamp and 2 leaves it off.
    EXPECT_EQ(pw48Lamp(1), Lamp::On);
    EXPECT_EQ(pw48Lamp(2), Lamp::Off);
}

// The value holds colon-separated status:reading pairs. A trailing odd field is dropped:
// "1:1500:0" gives one pair, and "-3:10:2:20:1" gives two. Non-numeric or empty fields read as 0
// (":1200" gives {0, 1200}), negative numbers are kept, and an empty string gives no pairs.
TEST(PanelLayout, FanPairsAreCompletePairs)
{
    struct Case {
        QString value;
        std::vector<std::pair<int, int>> pairs;
    } cases[] = {
        {"1:1500:0:0", {{1, 1500}, {0, 0}}},
        {"1:1500:0", {{1, 1500}}},
        {"", {}},
        {"x:y", {{0, 0}}},
        {":1200", {{0, 1200}}},
        {"-3:10:2:20:1", {{-3, 10}, {2, 20}}},
    };
    for (const Case &c : cases) {
        const QVector<FanPair> got = fanPairs(c.value);
        // ASSERT rather than EXPECT, so a short result stops the case before the loop below
        // indexes past its end.
        ASSERT_EQ(size_t(got.size()), c.pairs.size()) << c.value.toStdString();
        for (size_t i = 0; i < c.pairs.size(); ++i) {
            EXPECT_EQ(got[int(i)].status, c.pairs[i].first);
            EXPECT_EQ(got[int(i)].reading, c.pairs[i].second);
        }
    }
    // Any status of zero or below is a fault; any positive status lights the lamp.
    EXPECT_EQ(fanLamp(0), Lamp::Err);
    EXPECT_EQ(fanLamp(-1), Lamp::Err);
    EXPECT_EQ(fanLamp(1), Lamp::On);
    EXPECT_EQ(fanLamp(7), Lamp::On);
}

// Only the six low bits become boxes. 0x25 = 100101 checks boxes 0, 2 and 5, while 0xC1 keeps only
// bit 0, so the round trip yields 0x01. flagWriteValue sets the high byte to 0xFF above the mask:
// 0x3B is written as 0xFF3B.
TEST(PanelLayout, FlagMasks)
{
    EXPECT_EQ(flagsOfMask(0x25), (std::array<bool, 6>{true, false, true, false, false, true}));
    EXPECT_EQ(flagsOfMask(0xC1), (std::array<bool, 6>{true, false, false, false, false, false}));
    EXPECT_EQ(maskOfFlags(flagsOfMask(0x3F)), 0x3F);
    EXPECT_EQ(maskOfFlags(flagsOfMask(0xC1)), 0x01);
    EXPECT_EQ(flagWriteValue(0x05), 0xFF05);
    EXPECT_EQ(flagWriteValue(0x3B), 0xFF3B);
}

// Recovery uses bit i and reset uses bit 8 + i: index 2 gives 4 or 1024. An index past the six
// boards gives 0.
TEST(PanelLayout, RecoveryAndResetBits)
{
    for (int i = 0; i < 6; ++i) {
        // Each value carries one bit only, never a combined mask.
        EXPECT_EQ(rstRecFlagValue(false, i), 1 << i);
        EXPECT_EQ(rstRecFlagValue(true, i), 256 << i);
    }
    EXPECT_EQ(rstRecFlagValue(false, 6), 0);
}

// The multichannel crates (2, 3) and the rack (16) send a named command. Types 5, 6 and 11 carry
// out Kill and TurnOffAll by switching channels off one by one. Type 6 has a ClearAlarm effect of
// its own.
TEST(PanelLayout, CommandPlans)
{
    struct Case {
        Action action;
        int type;
        CommandEffect effect;
        QString command;
    } cases[] = {
        {Action::Kill, 2, CommandEffect::ExecComm, "Kill"},
        {Action::Kill, 16, CommandEffect::ExecComm, "Kill"},
        {Action::Kill, 5, CommandEffect::TurnOffAllChannels, ""},
        {Action::Kill, 6, CommandEffect::TurnOffAllChannels, ""},
        {Action::TurnOffAll, 11, CommandEffect::TurnOffAllChannels, ""},
        {Action::ClearAlarm, 6, CommandEffect::ClearAlarmForNim, ""},
        {Action::ClearAlarm, 13, CommandEffect::ExecComm, "ClearAlarm"},
        {Action::ClearAlarm, 3, CommandEffect::ExecComm, "ClearAlarm"},
        {Action::GlobalOn, 16, CommandEffect::ExecComm, "GlobalOn"},
        {Action::GlobalOff, 16, CommandEffect::ExecComm, "GlobalOff"},
    };
    for (const Case &c : cases) {
        const CommandPlan plan = commandPlan(c.action, c.type);
        EXPECT_EQ(plan.effect, c.effect);
        EXPECT_EQ(plan.command, c.command);
        // Every confirmation question carries a "%0" placeholder.
        EXPECT_TRUE(plan.question.contains(QLatin1String("%0")));
    }
}

// A command goes out in the word the system's library lists for it; each
// family switches a channel off through its own switch.
TEST(PanelLayout, CommandsAndSwitchesInEachFamilysOwnWords)
{
    // When a listed word stands for the wanted command it is sent, even if it differs in spelling
    // or case ("BDCLR", "ClrAlrm", "KILL"). When nothing listed fits, as with {"Kill"} for
    // ClearAlarm or an empty list, the wanted name goes out unchanged.
    struct Case {
        QString wanted;
        QStringList listed;
        QString sent;
    } cases[] = {
        {"ClearAlarm", {"Kill", "ClearAlarm", "EnMsg"}, "ClearAlarm"}, // crates, the rack
        {"ClearAlarm", {"BDCLR"}, "BDCLR"},                            // TRIXHV
        {"ClearAlarm", {"ClrAlarm"}, "ClrAlarm"},                      // L2290
        {"ClearAlarm", {"SysRes", "ClrAlrm"}, "ClrAlrm"},              // W9300
        {"ClearAlarm", {}, "ClearAlarm"},                              // no list: the device answers
        {"ClearAlarm", {"Kill"}, "ClearAlarm"},
        {"Kill", {"KILL", "BDCLR"}, "KILL"},
        {"GlobalOn", {"BDCLR"}, "GlobalOn"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(listedCommand(c.wanted, c.listed), c.sent) << c.listed.join(',').toStdString();
    // Every family listed here switches a channel off with Pw = 0; type 13 is the exception and
    // sets OFF = 1 instead.
    for (int type : {2, 3, 5, 6, 9, 11, 16}) {
        EXPECT_EQ(channelSwitchOff(type).parameter, QStringLiteral("Pw")) << type;
        EXPECT_EQ(channelSwitchOff(type).value, 0) << type;
    }
    EXPECT_EQ(channelSwitchOff(13).parameter, QStringLiteral("OFF"));
    EXPECT_EQ(channelSwitchOff(13).value, 1);
    // With no entries at all, the report still says so rather than staying empty.
    EXPECT_TRUE(switchReportText(SwitchKind::ChannelsOff, QStringLiteral("S"), {}, QString())
                    .contains(QLatin1String("no channel")));
}

// KILL and CLEAR ALARM say what became of every channel or board: taken,
// refused, not answered (which may still take effect: never "refused"), or
// not sent.
TEST(PanelLayout, SwitchReportsTellEachOutcomeApart)
{
    using R = SwitchResult;
    // says: fragments the report must contain; never: fragments it must not. An empty says list
    // means the whole text must be empty.
    struct Case {
        SwitchKind kind;
        std::vector<std::pair<const char *, R>> entries;
        std::vector<const char *> says;
        std::vector<const char *> never;
    } cases[] = {
        {SwitchKind::ChannelsOff, {{"B0 / C0", R::Done}, {"B0 / C1", R::Done}}, {}, {}},
        {SwitchKind::ChannelsOff,
         {{"B0 / C0", R::Done}, {"B0 / C1", R::Refused}},
         {"1 channel(s) of system S refused to be switched off:\nB0 / C1 (code 2)",
          "1 channel(s) switched off.", "device says no"},
         {"did not answer"}},
        {SwitchKind::ChannelsOff,
         {{"B0 / C0", R::NoAnswer}, {"B0 / C1", R::NoAnswer}, {"B1 / C0", R::Done}},
         {"2 channel(s) of system S did not answer: whether they were switched off is not known; it may "
          "still "
          "take effect:\nB0 / C0\nB0 / C1",
          "1 channel(s) switched off."},
         {"refused", "device says no"}},
        {SwitchKind::ChannelsOff,
         {{"B0 / C0", R::NotSent}, {"B0 / C1", R::NotSent}},
         {"2 channel(s) of system S were not sent the command:\nB0 / C0: not tried\nB0 / C1",
          "0 channel(s) switched off."},
         {"refused", "did not answer"}},
        {SwitchKind::AlarmsCleared,
         {{"B0", R::NoAnswer}, {"B1", R::Refused}},
         {"1 board(s) of system S refused to clear the alarm:\nB1 (code 2)",
          "1 board(s) of system S did not answer: whether their alarm was cleared is not known",
          "0 board(s) cleared."},
         {}},
    };
    // Done entries get code 0 and all others code 2, so a refusal reads "(code 2)". Only the first
    // entry, and only when it was not sent, gets the detail "not tried". That is why the report
    // shows "B0 / C0: not tried" but a bare "B0 / C1".
    for (const Case &c : cases) {
        QVector<SwitchEntry> entries;
        for (const auto &[who, result] : c.entries)
            entries.append(
                {QString::fromLatin1(who), result, result == R::Done ? 0 : 2,
                 entries.isEmpty() && result == R::NotSent ? QStringLiteral("not tried") : QString()});
        const QString text =
            switchReportText(c.kind, QStringLiteral("S"), entries, QStringLiteral("device says no"));
        SCOPED_TRACE(text.toStdString());
        // The device's message ("device says no") belongs only with refusals. The case with only
        // missing answers lists it under never.
        if (c.says.empty()) {
            EXPECT_TRUE(text.isEmpty()) << "all taken: nothing to say";
        }
        for (const char *s : c.says)
            EXPECT_TRUE(text.contains(QLatin1String(s))) << s;
        for (const char *s : c.never)
            EXPECT_FALSE(text.contains(QLatin1String(s))) << s;
    }
}

// A layout may leave a button out, but no button may appear twice across its three rows. The seen
// vector is indexed by button value and sized by CommandButtonCount.
TEST(PanelLayout, EveryLayoutPlacesEachButtonOnce)
{
    for (int type : {2, 3, 5, 6, 8, 9, 11, 13, 16, -1, 12}) {
        const TypeLayout &l = layoutFor(type);
        std::vector<int> seen(CommandButtonCount, 0);
        for (const auto *row : {&l.row1, &l.row2, &l.row3})
            for (const ButtonPlace &p : *row)
                ++seen[size_t(p.button)];
        for (int n : seen)
            EXPECT_LE(n, 1) << type;
    }
    // Type 12 has no layout of its own: the one returned for it carries type -2.
    EXPECT_EQ(layoutFor(12).type, -2);
}

} // namespace
