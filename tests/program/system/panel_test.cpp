// The system panel over scripted systems of the fake wrapper: texts and
// layout per system type, selection looks, confirmed commands (Yes and No,
// refused ones), 48 V, fan speed, lamps and the parameter and fan rows.
#include "FakeWrapper.h"
#include "KORUHVNode.h"
#include "KORUHVSwitch.h"
#include "KORUHVWidgetItem.h"
#include "QSystemInformations.h"
#include "QSystemInterface.h"
#include "SysDialogLamps.h"
#include "panel_fixture.h"
#include "panel_support.h"
#include "qt_gtest_print.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace paneltest;
using syspanel::Cmd;
using syspanel::Lamp;

namespace {

// One word per widget of the main layout, top to bottom.
std::vector<QString> layoutSignature(QSystemInformations *panel)
{
    // Walks the panel's top-level layout in order and turns each widget into one word, so a whole
    // layout can be compared as a list. The tests are tried in order and the first match wins: a
    // widget is known by its distinctive child or object name before the generic first-label
    // fallback, which would otherwise also match the header or the log row.
    std::vector<QString> out;
    QLayout *layout = panel->layout();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget *w = layout->itemAt(i)->widget();
        // Layout items without a widget (spacers, nested layouts) add no word, so the signature
        // counts widgets only.
        if (!w)
            continue;
        if (w->findChild<QLabel *>(QStringLiteral("modelLabel")))
            out.push_back(QStringLiteral("header"));
        else if (w->objectName() == QLatin1String("connLabel"))
            out.push_back(QStringLiteral("conn"));
        else if (auto *b = qobject_cast<QPushButton *>(w))
            out.push_back(b->text());
        else if (w->findChild<QWidget *>(QStringLiteral("advWid")))
            out.push_back(QStringLiteral("advanced"));
        else if (w->findChild<KORUHVSwitch *>(QStringLiteral("logSwitch")))
            out.push_back(QStringLiteral("log"));
        else if (w->objectName() == QLatin1String("buttonRow")) {
            // A button row becomes one bracketed word with its captions joined by "|", and
            // newlines inside a caption become spaces. For example, buttons "A\nB" and "C" give
            // "[A B|C]".
            QStringList texts;
            // findChildren also finds nested buttons, and the joined order is the order it returns
            // them in. The expected rows below are compared against that order exactly as written.
            for (QPushButton *b : w->findChildren<QPushButton *>())
                texts << b->text().replace(QLatin1Char('\n'), QLatin1Char(' '));
            out.push_back(QStringLiteral("[%1]").arg(texts.join(QLatin1Char('|'))));
        } else if (auto *label = w->findChild<QLabel *>())
            out.push_back(label->text());
        else
            out.push_back(QStringLiteral("?"));
    }
    // The result holds one entry per widget-bearing layout item, top to bottom, ready to compare
    // with a list built by sig.
    return out;
}

// Turns a list of UTF-8 literals into QStrings so expected signatures compare element by element
// with layoutSignature's result.
std::vector<QString> sig(std::initializer_list<const char *> words)
{
    std::vector<QString> out;
    for (const char *w : words)
        out.push_back(QString::fromUtf8(w));
    return out;
}

// Builds one panel per system type and checks the header's model text and the connection label
// that is derived from the address and link kind.
TEST_F(PanelTest, ModelTextAndConnectionLabelPerType)
{
    // Each case gives the system type, link kind, address string and slot count passed to make,
    // and the expected model prefix and connection text.
    struct Case {
        int type;
        int link;
        const char *address;
        unsigned short slotCount;
        const char *model;
        const char *conn;
    } cases[] = {
        {2, 0, "127.0.0.2", 10, "HX4400LC", "127.0.0.2"},
        {2, 0, "127.0.0.2", 16, "HX4400\n", "127.0.0.2"},
        {3, 0, "127.0.0.2", 4, "HX5500LC", "127.0.0.2"},
        {5, 4, "1_3_32100000", 0, "VME HV Crate", "OPTICAL LINK 1_3"},
        {6, 5, "ttyUSB0_9600", 0, "NIM HV", "ttyUSB0"},
        {8, 0, "127.0.0.4_1", 0, "L317E", "127.0.0.4"},
        {16, 0, "127.0.0.5", 0, "P8080\nBranch Controller", "127.0.0.5"},
    };
    // Each case builds a fresh panel over an empty scripted system. The host and the fake wrapper
    // are reset at the end so panels and recorded calls don't carry into the next case.
    for (const Case &c : cases) {
        make(c.type, scripted({}), QString::fromLatin1(c.address), c.link, c.slotCount);
        auto *model = panel()->findChild<QLabel *>(QStringLiteral("modelLabel"));
        auto *conn = panel()->findChild<QLabel *>(QStringLiteral("connLabel"));
        // Only the start of the model text is compared, so text after the expected prefix still
        // passes. Type 2 expects different prefixes for 10 and 16 slots, so the slot count given
        // to make picks the model.
        EXPECT_TRUE(model->text().startsWith(QString::fromLatin1(c.model)))
            << c.type << model->text().toStdString();
        EXPECT_EQ(conn->text(), QString::fromLatin1(c.conn)) << c.type;
        // The host is destroyed before the fake state is cleared, so the panel goes away while the
        // system it was built over still exists.
        host.reset();
        fakehv::reset();
    }
    // The custom view: no tree, "Misc", no connection text.
    PanelHost custom(-1, -1, QString(), nullptr);
    // A host with type -1, link -1, no address and no root is expected to give the custom view.
    EXPECT_EQ(custom.panel->findChild<QLabel *>(QStringLiteral("modelLabel"))->text(),
              QStringLiteral("Misc"));
    EXPECT_TRUE(custom.panel->findChild<QLabel *>(QStringLiteral("connLabel"))->text().isEmpty());
    // The custom-view flag reports the mode chosen when the panel was built.
    EXPECT_TRUE(custom.panel->getIsCustomView());
}

// Checks, per system type, the order of widgets in the main layout and that exactly the buttons
// placed in rows are visible.
TEST_F(PanelTest, LayoutOrderAndButtonsPerType)
{
    const auto lamps = sig({"Channel ON", "OVV", "UNV", "OVC", "Trip"});
    // head is only a prefix of the signature. Types with a parameter area add lamp and parameter
    // rows after it.
    struct Case {
        int type;
        std::vector<QString> head; // the signature's beginning
    } cases[] = {
        {2, sig({"header", "conn", "SETTINGS", "advanced", "[SESSIONS|CRATE MAP|TECH INFO|SYS INFO]",
                 "[RESET FLAG CFG|GEN SIGN CFG|KILL|CLEAR ALARM]", "Channel ON"})},
        {3, sig({"header", "conn", "SETTINGS", "advanced", "[SESSIONS|CRATE MAP|TECH INFO|SYS INFO]",
                 "[RESET FLAG CFG|GEN SIGN CFG|KILL|CLEAR ALARM]", "Channel ON"})},
        {16, sig({"header", "conn", "log", "[SESSIONS|RACK MAP|TECH INFO|CPU INFO]",
                  "[RECOVERY FLAG|RESET FLAG CFG|48V PW|SYS INFO]", "[CLEAR ALARM|KILL|GLOBAL ON|GLOBAL OFF]",
                  "Channel ON"})},
        {5, sig({"header", "conn", "log", "[CRATE MAP|KILL]"})},
        {6, sig({"header", "conn", "log", "[KILL|CLEAR ALARM]"})},
        {11, sig({"header", "conn", "log", "[TURN OFF ALL|CLEAR ALARM]"})},
        {13, sig({"header", "conn", "log", "[TURN OFF ALL|CLEAR ALARM]"})},
        {9, sig({"header", "conn", "log"})},
        {8, sig({"header", "conn"})},
    };
    for (const Case &c : cases) {
        // Every type gets the same crate properties, so any difference in layout comes from the
        // type alone.
        make(c.type, scripted(crateProps()));
        const std::vector<QString> got = layoutSignature(panel());
        ASSERT_GE(got.size(), c.head.size()) << c.type;
        // Compares only the first head.size() words. The long cast is for the iterator arithmetic.
        EXPECT_EQ(std::vector<QString>(got.begin(), got.begin() + long(c.head.size())), c.head) << c.type;
        // For these types the expected prefix must be the whole signature: they add no lamp or
        // parameter rows even when crate properties are present.
        if (c.type == 8 || c.type == 9 || c.type == 5 || c.type == 6 || c.type == 11 || c.type == 13) {
            EXPECT_EQ(got.size(), c.head.size()) << c.type; // no parameter area
        }
        // Buttons in no row are never visible.
        int visible = 0;
        // Counts the command buttons visible relative to the panel, over all CommandButtonCount
        // commands. isVisibleTo works even though the panel itself is never shown.
        for (int i = 0; i < syspanel::CommandButtonCount; ++i)
            visible += panel()->commandButton(Cmd(i))->isVisibleTo(panel()) ? 1 : 0;
        // The expected visible count is the sum, over bracketed rows, of separators plus one. For
        // example, "[CRATE MAP|KILL]" contributes 2, so type 5 expects exactly 2 visible buttons;
        // other words contribute 0.
        int placed = 0;
        for (const QString &w : c.head)
            placed += w.startsWith(QLatin1Char('[')) ? int(w.count(QLatin1Char('|'))) + 1 : 0;
        EXPECT_EQ(visible, placed) << c.type;
        host.reset();
        fakehv::reset();
    }
    (void)lamps;
}

// Checks which crate properties get a parameter row, which widget each row holds, and how the fan
// rows are filled.
TEST_F(PanelTest, ParameterRowsHideNamesAndPickWidgets)
{
    make(2, scripted(crateProps()));
    const std::vector<QString> got = layoutSignature(panel());
    // After the two button rows and five lamp rows: one row per shown name.
    const std::vector<QString> rows(got.begin() + 11, got.end());
    // One row per shown name in this order. crateProps' "ipaddr" gets no row, as the null lookup
    // below confirms.
    EXPECT_EQ(rows, sig({"HVFanSpeed", "HVFanStat", "PWFanStat", "HVFanStatX", "Temp"}));
    EXPECT_NE(panel()->findChild<KORUHVWidgetItem *>(QStringLiteral("Temp")), nullptr);
    EXPECT_NE(panel()->findChild<KORUHVWidgetItem *>(QStringLiteral("HVFanStatX")), nullptr);
    EXPECT_EQ(panel()->findChild<KORUHVWidgetItem *>(QStringLiteral("ipaddr")), nullptr);
    // Asserted first so a null button fails the test here instead of crashing on the dereference.
    ASSERT_NE(panel()->midFanButton, nullptr);
    // The fan speed scripted by crateProps selects the middle button when the panel is built.
    EXPECT_TRUE(panel()->midFanButton->isChecked());
    // "PWFanStat" as the crate spells it fills the power fan rows.
    EXPECT_EQ(panel()->hvFanStatWidgets.size(), 2);
    // The power fan value yields one row and the HV value two, following the complete-pair rule
    // tested further down.
    EXPECT_EQ(panel()->pwFanStatWidgets.size(), 1);
}

// A panel with no root node must build no parameter widgets, and its command slots must neither
// ask nor call the wrapper.
TEST_F(PanelTest, NullRootBuildsNothingAndCommandsDoNothing)
{
    PanelHost empty(2, 0, QStringLiteral("127.0.0.2"), nullptr);
    // The layout size is taken before the call so a second build can be shown to add nothing.
    const int before = empty.panel->layout()->count();
    empty.panel->createSystemParameterWidgets();
    EXPECT_EQ(empty.panel->layout()->count(), before);
    // ModalAnswerer records every modal box it sees, so an empty list proves no confirmation was
    // shown.
    ModalAnswerer answers;
    empty.panel->killClicked();
    empty.panel->genSignCfgClicked();
    empty.panel->recoveryHVClicked();
    EXPECT_TRUE(answers.seen().empty());
    // No wrapper call was recorded either, so the slots returned before reaching the device.
    EXPECT_TRUE(fakehv::calls().empty());
}

// Checks the panel background and the button looks for selected and unselected panels, and the
// exception for a switched-on 48 V button.
TEST_F(PanelTest, SelectionLooks)
{
    make(2, scripted(crateProps()));
    // Selecting changes the panel's own style sheet and restyles the buttons placed for type 2.
    // GlobalOn has no row on this type and keeps an empty sheet.
    panel()->setSelected(true);
    EXPECT_EQ(panel()->styleSheet(), QStringLiteral("background: #f4f5f7;"));
    EXPECT_TRUE(hasSelectedLook(panel()->commandButton(Cmd::Kill)));
    EXPECT_TRUE(hasSelectedLook(panel()->commandButton(Cmd::SysInfo)));
    EXPECT_TRUE(panel()->commandButton(Cmd::GlobalOn)->styleSheet().isEmpty());
    panel()->setSelected(false);
    EXPECT_EQ(panel()->styleSheet(), QStringLiteral("background: #d5d5d5;"));
    EXPECT_TRUE(hasUnselectedLook(panel()->commandButton(Cmd::Kill)));
    EXPECT_FALSE(panel()->getIsSelected());
    host.reset();

    // A rack built with the 48 V supply on, so its button starts checked.
    make(16, scripted(rackProps(true, 1)));
    QPushButton *pw = panel()->commandButton(Cmd::Pw48);
    ASSERT_TRUE(pw->isChecked());
    panel()->setSelected(true);
    // The on state's grey look wins over the panel's selection for this one button.
    EXPECT_TRUE(hasUnselectedLook(pw)) << "a switched-on 48 V keeps its grey look";
    EXPECT_TRUE(hasSelectedLook(panel()->commandButton(Cmd::GlobalOff)));
}

// A mouse click anywhere on the panel must be forwarded once through its interface's clicked
// signal.
TEST_F(PanelTest, ClickingThePanelReachesItsInterface)
{
    make(6, scripted({}));
    QSignalSpy spy(host->iface, &QSystemInterface::clicked);
    QTest::mouseClick(panel(), Qt::LeftButton);
    ASSERT_EQ(spy.count(), 1);
    // The signal carries one argument, expected to be 0 for this panel.
    EXPECT_EQ(spy.at(0).at(0).toInt(), 0);
}

// ---------------------------------------------------------------- commands

struct CommandCase {
    // Describes one confirmed command: the system type, the slot to invoke, the button whose look
    // is watched, and the question text expected in the box.
    int type;
    // A pointer to a member slot, invoked as (panel()->*slot)() so each case can drive a different
    // command through the same steps.
    void (QSystemInformations::*slot)();
    Cmd button;
    const char *question;
    // What Yes sends: a command, or "Pw" 0 / "ClrAlarm" 1 writes.
    const char *command;
    const char *write;
};

// Flattens the recorded calls of one wrapper function for one parameter name into
// "slot/item=value" strings, one per item in the call's list. The slot prefix is left out when the
// slot is negative. For example, a call for slot 1, items {0,1} and value 0 gives "1/0=0" and
// "1/1=0".
std::vector<std::string> written(const char *function, const char *name)
{
    std::vector<std::string> out;
    for (const fakehv::Call &c : fakehv::callsOf(function))
        if (c.name == name)
            for (unsigned short item : c.list)
                out.push_back((c.slot >= 0 ? std::to_string(c.slot) + "/" : std::string()) +
                              std::to_string(item) + "=" + std::to_string(c.value.asU32()));
    return out;
}

// For each command, answering No sends nothing, and Yes sends either one command or the expected
// parameter writes. The button shows its pressed look while the box is open and gets its look back
// afterwards.
TEST_F(PanelTest, ConfirmedCommandsYesSendsNoDoesNot)
{
    const CommandCase cases[] = {
        {2, &QSystemInformations::killClicked, Cmd::Kill, "You are sending kill signal to system HVSYS.",
         "Kill", ""},
        {3, &QSystemInformations::clearAlarmClicked, Cmd::ClearAlarm,
         "You are sending Clear Alarm signal to system HVSYS.", "ClearAlarm", ""},
        {13, &QSystemInformations::clearAlarmClicked, Cmd::ClearAlarm,
         "You are sending Clear Alarm signal to system HVSYS.", "BDCLR", ""},
        {16, &QSystemInformations::globalOnClicked, Cmd::GlobalOn,
         "You are sending Global ON signal to system HVSYS.", "GlobalOn", ""},
        {16, &QSystemInformations::globalOffClicked, Cmd::GlobalOff,
         "You are sending Global OFF signal to system HVSYS.", "GlobalOff", ""},
        {6, &QSystemInformations::killClicked, Cmd::Kill, "You are sending kill signal to system HVSYS.", "",
         "Pw"},
        {5, &QSystemInformations::killClicked, Cmd::Kill, "You are sending kill signal to system HVSYS.", "",
         "Pw"},
        {11, &QSystemInformations::turnOffAllClicked, Cmd::Kill,
         "You are turning off all channels of the system HVSYS.", "", "Pw"},
        {6, &QSystemInformations::clearAlarmClicked, Cmd::ClearAlarm,
         "You are sending Clear Alarm signal to system HVSYS.", "", "ClrAlarm"},
    };
    // Each case runs twice, No then Yes, and each run uses a freshly built panel and fake system.
    for (const CommandCase &c : cases) {
        for (bool yes : {false, true}) {
            // These commands need no properties, so the system is scripted with none.
            fakehv::System sys = scripted({});
            /* A TRIXHV unit lists its own clear-alarm word. */
            if (c.type == 13)
                sys.commands = {"BDCLR"};
            make(c.type, sys);
            // The panel is selected so the restored look can be checked as the selected look.
            panel()->setSelected(true);
            bool pressedWhileAsking = false;
            ModalAnswerer answers;
            // The handler runs while the box is open. It samples the button's look during the
            // question, then clicks the chosen answer to close the box.
            answers.then([&](QWidget *w) {
                pressedWhileAsking = hasPressedLook(panel()->commandButton(c.button));
                qobject_cast<QMessageBox *>(w)->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
            });
            (panel()->*c.slot)();
            ASSERT_EQ(answers.seen().size(), 1u) << c.type << c.command << c.write;
            EXPECT_EQ(answers.seen()[0].text, QString::fromLatin1(c.question));
            EXPECT_EQ(answers.seen()[0].informative, QStringLiteral("Are you sure?"));
            EXPECT_TRUE(pressedWhileAsking);
            EXPECT_TRUE(hasSelectedLook(panel()->commandButton(c.button))) << "looks restored";
            // The recorded calls are read after the box has closed and the slot has returned.
            const auto commands = fakehv::callsOf("KORUHV_ExecComm");
            const auto pw = written("KORUHV_SetChParam", "Pw");
            const auto clr = written("KORUHV_SetBdParam", "ClrAlarm");
            if (!yes) {
                EXPECT_TRUE(commands.empty());
                EXPECT_TRUE(pw.empty());
                EXPECT_TRUE(clr.empty());
            } else if (*c.command) {
                // A command case must send exactly one ExecComm, with that name, on the fixture's
                // system handle.
                ASSERT_EQ(commands.size(), 1u);
                EXPECT_EQ(commands[0].name, c.command);
                EXPECT_EQ(commands[0].handle, handle);
            } else if (std::string(c.write) == "Pw") {
                EXPECT_TRUE(commands.empty());
                // Every channel in order, and never the look-alike "pw".
                EXPECT_EQ(pw, (std::vector<std::string>{"0/0=0", "0/1=0", "1/0=0", "1/1=0"}));
                EXPECT_TRUE(written("KORUHV_SetChParam", "pw").empty());
            } else {
                // One board write with no slot prefix: item 0 set to 1.
                EXPECT_EQ(clr, (std::vector<std::string>{"0=1"})) << "write-only rows only";
            }
            // The host and the fake are reset after every run, so the next run starts with no
            // calls.
            host.reset();
            fakehv::reset();
        }
    }
}

// A command that the fake answers with a nonzero code brings up a second box, a warning that names
// the command. A command that succeeds brings up only its question.
TEST_F(PanelTest, RefusedCommandShowsOneWarning)
{
    fakehv::System sys = scripted({});
    // The fake returns code 5 for "Kill", which the panel is expected to report as refused.
    sys.commandCodes["Kill"] = 5;
    make(2, sys);
    {
        ModalAnswerer answers;
        // Answers are used in queue order: Yes for the question, then Ok for the warning.
        answers.thenButton(QMessageBox::Yes);
        answers.thenButton(QMessageBox::Ok);
        panel()->killClicked();
        ASSERT_EQ(answers.seen().size(), 2u);
        EXPECT_EQ(answers.seen()[1].title, QStringLiteral("LUMO2020"));
        // The warning quotes the command name and says it was refused.
        EXPECT_TRUE(answers.seen()[1].text.contains(QLatin1String("\"Kill\"")));
        EXPECT_TRUE(answers.seen()[1].text.contains(QLatin1String("Refused by the device")));
    }
    // A command that works shows nothing more than its question.
    host.reset();
    fakehv::reset();
    // A fresh system with no command codes, so the next command succeeds.
    make(2, scripted({}));
    ModalAnswerer quiet;
    quiet.thenButton(QMessageBox::Yes);
    panel()->clearAlarmClicked();
    // Exactly one box: the question, and no warning.
    EXPECT_EQ(quiet.seen().size(), 1u);
}

// Two of the four channel writes are refused. The panel must still try every channel and report
// the refusals in a single warning.
TEST_F(PanelTest, RefusedChannelWritesAreCountedInOneWarning)
{
    fakehv::System sys = scripted({});
    // setCode 2 on one channel of each slot makes the fake refuse those two "Pw" writes.
    sys.crate[0].channels[1].find("Pw")->setCode = 2;
    sys.crate[1].channels[0].find("Pw")->setCode = 2;
    make(6, sys);
    ModalAnswerer answers;
    answers.thenButton(QMessageBox::Yes);
    answers.thenButton(QMessageBox::Ok);
    panel()->killClicked();
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[1].title, QStringLiteral("LUMO2020"));
    // The warning starts with the number of refused channels, here 2.
    EXPECT_TRUE(answers.seen()[1].text.startsWith(QLatin1String("2 channel(s)")));
    // Every channel was still asked.
    EXPECT_EQ(written("KORUHV_SetChParam", "Pw").size(), 4u);
}

// -------------------------------------------------------------------- 48 V

TEST_F(PanelTest, Pw48YesNoCheckedUncheckedAndRefused)
{
    // Each case gives the 48 V state the rack starts in, the answer to the question, the code the
    // fake returns for the write, the checked state expected afterwards, and the value expected to
    // be written.
    struct Case {
        bool startsOn;
        bool yes;
        int writeCode;
        bool endsOn;
        int sent; // -1: nothing
    } cases[] = {
        {false, true, 0, true, 1},  {false, false, 0, false, -1}, {true, true, 0, false, 0},
        {true, false, 0, true, -1}, {false, true, 2, false, 1},   {true, true, 2, true, 0},
    };
    for (const Case &c : cases) {
        // The rack starts with its supply on or off as the case says, and the fake answers the
        // supply write with writeCode.
        make(16, scripted(rackProps(true, c.startsOn ? 1 : 0, c.writeCode)));
        panel()->setSelected(true);
        QPushButton *pw = panel()->commandButton(Cmd::Pw48);
        // The button's checked state and the 48 V lamp must both show the starting state before
        // the click.
        ASSERT_EQ(pw->isChecked(), c.startsOn);
        EXPECT_TRUE(showsLamp(panel()->pw48Led, c.startsOn ? Lamp::On : Lamp::Off));
        ModalAnswerer answers;
        answers.thenButton(c.yes ? QMessageBox::Yes : QMessageBox::No);
        // The question asks to power off when the supply is on, and to power on when it is off.
        click(pw);
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_EQ(answers.seen()[0].text, c.startsOn ? QStringLiteral("You are powering OFF the 48V")
                                                     : QStringLiteral("You are powering ON the 48V"));
        // The checked state follows what the device accepted. For example, {false, true, 2} writes
        // 1, but the write is refused, so the button ends unchecked.
        EXPECT_EQ(pw->isChecked(), c.endsOn) << c.startsOn << c.yes << c.writeCode;
        // On shows the grey unselected look. Off shows the selected look, because the panel was
        // selected above.
        EXPECT_TRUE(c.endsOn ? hasUnselectedLook(pw) : hasSelectedLook(pw));
        const auto sets = fakehv::callsOf("KORUHV_SetSysProp");
        if (c.sent < 0) {
            EXPECT_TRUE(sets.empty());
        } else {
            ASSERT_EQ(sets.size(), 1u);
            // Exactly one system-property write, named "acdcpwr", with 1 to switch on and 0 to
            // switch off.
            EXPECT_EQ(sets[0].name, "acdcpwr");
            EXPECT_EQ(sets[0].value.asU16(), c.sent);
            // The node's quality records the outcome: WRITE_FAILED for a refused write, GOOD
            // otherwise.
            EXPECT_EQ(param(QStringLiteral("acdcpwr"))->getNodeValue().KORUHVGetQuality(),
                      c.writeCode ? QUALITY_WRITE_FAILED : QUALITY_GOOD);
        }
        host.reset();
        fakehv::reset();
    }
}

// A rack without "ACDCPwr" has no 48 V supply to switch: the button asks
// nothing, writes nothing, and shows no state the device never took, before
// and after a click and whatever the panel's selection: neither the
// supply's off look (green) nor its on look (grey), but the look of no
// state with the could-not-be-read grey and tip.
TEST_F(PanelTest, Pw48WithoutAcdcPwrDoesNothingAndShowsNoState)
{
    // The rack's only property is "FrontPanOut", so it has no ACDCPwr.
    make(16, scripted({{"FrontPanOut", prop(fakehv::SYSPROP_U16, 0, Raw::u16(0))}}));
    QPushButton *pw = panel()->commandButton(Cmd::Pw48);
    // The look of no state: unchecked, none of the known looks, and the tooltip used for a value
    // that could not be read.
    const auto showsNoState = [&] {
        return !pw->isChecked() && !hasSelectedLook(pw) && !hasUnselectedLook(pw) && !hasPressedLook(pw) &&
               !hasLitLook(pw) && pw->toolTip() == KORUHVNode::unreadValueTip();
    };
    EXPECT_TRUE(showsNoState()) << pw->styleSheet().toStdString();
    // The sheet is kept so later clicks and selection changes can be shown to leave it exactly as
    // it was.
    const QString look = pw->styleSheet();
    EXPECT_TRUE(showsLamp(panel()->pw48Led, Lamp::Off));
    ModalAnswerer answers;
    click(pw);
    EXPECT_TRUE(answers.seen().empty());
    EXPECT_TRUE(showsNoState()) << "no supply-on look after a click";
    EXPECT_EQ(pw->styleSheet(), look);
    // The selection is toggled on, off and on again, with a click after each change, and the look
    // must not move.
    for (bool selected : {true, false, true}) {
        panel()->setSelected(selected);
        click(pw);
        EXPECT_TRUE(showsNoState()) << selected;
        EXPECT_EQ(pw->styleSheet(), look) << selected;
    }
    EXPECT_TRUE(answers.seen().empty());
    // No wrapper call at all, not even a read triggered by a click.
    EXPECT_TRUE(fakehv::calls().empty());
}

// --------------------------------------------------------------- fan speed

// The fan runs at HI. "No" to the caution writes nothing and leaves the
// buttons at HI; a refused "LowFanEnable" is said and no speed follows it.
TEST_F(PanelTest, FanSpeedLowWithFlagTrueFalseAbsent)
{
    // Whether the system has "LowFanEnable", and whether it reads on or off.
    enum Flag { True, False, Absent };
    // asks says whether the caution box is expected. writes lists the system-property writes
    // expected, in order. enableCode is the code the fake returns for the "LowFanEnable" write.
    struct Case {
        Flag flag;
        bool yes; // answer to the caution box
        bool asks;
        std::vector<std::pair<std::string, int>> writes; // in order
        int enableCode = 0;                              // the system's answer to "LowFanEnable"
    } cases[] = {
        {True, true, false, {{"HVFanSpeed", 0}}},
        {False, true, true, {{"LowFanEnable", 1}, {"HVFanSpeed", 0}}},
        {False, false, true, {}},
        {Absent, true, true, {{"HVFanSpeed", 0}}},
        {Absent, false, true, {}},
        {False, true, true, {{"LowFanEnable", 1}}, 2},
    };
    for (const Case &c : cases) {
        auto props = crateProps();
        // Puts an "HVFanSpeed" of raw 2 at index 1. The live-value test below shows that 2 checks
        // the HI button.
        props.insert(props.begin() + 1, {"HVFanSpeed", prop(fakehv::SYSPROP_U16, 2, Raw::u16(2))});
        // Removes crateProps' own "HVFanSpeed". The search starts at index 2 so that the entry
        // just inserted is kept.
        props.erase(
            std::find_if(props.begin() + 2, props.end(), [](auto &p) { return p.first == "HVFanSpeed"; }));
        if (c.flag != Absent) {
            props.push_back(
                {"LowFanEnable", prop(fakehv::SYSPROP_ONOFF, 2, Raw::u16(c.flag == True ? 1 : 0))});
            // The code given here is returned by the fake when "LowFanEnable" is written.
            props.back().second.setCode = c.enableCode;
        }
        make(2, scripted(props));
        ASSERT_TRUE(panel()->hiFanButton->isChecked());
        EXPECT_TRUE(hasLitLook(panel()->hiFanButton));
        ModalAnswerer answers;
        // Answers are queued in the order the boxes come up: the caution first, then Ok for the
        // warning when enabling is refused.
        if (c.asks)
            answers.thenButton(c.yes ? QMessageBox::Yes : QMessageBox::No);
        if (c.enableCode != 0)
            answers.thenButton(QMessageBox::Ok);
        click(panel()->lowFanButton);
        // The number of boxes is one for the caution plus one for a refused enable. For example,
        // the last case expects 2.
        EXPECT_EQ(answers.seen().size(), (c.asks ? 1u : 0u) + (c.enableCode != 0 ? 1u : 0u));
        if (c.asks) {
            EXPECT_EQ(answers.seen()[0].title, QStringLiteral("ENABLE FAN LOW SPEED"));
        }
        // The size check guards the index, so a wrong box count fails the earlier expectation
        // instead of reading past the end.
        if (c.enableCode != 0 && answers.seen().size() == 2u) {
            EXPECT_TRUE(answers.seen()[1].text.contains(QLatin1String("refused to enable low fan speed")))
                << answers.seen()[1].text.toStdString();
            EXPECT_TRUE(answers.seen()[1].text.contains(QLatin1String("The fan speed was not written")));
        }
        std::vector<std::pair<std::string, int>> got;
        for (const fakehv::Call &call : fakehv::callsOf("KORUHV_SetSysProp"))
            got.push_back({call.name, call.value.asU16()});
        EXPECT_EQ(got, c.writes) << c.flag << c.yes;
        // LOW counts as set only when the last write is HVFanSpeed 0. In the refused case only
        // "LowFanEnable" 1 is written, so HI stays checked.
        const bool low = !c.writes.empty() && c.writes.back() == std::pair<std::string, int>{"HVFanSpeed", 0};
        EXPECT_EQ(panel()->lowFanButton->isChecked(), low);
        EXPECT_EQ(panel()->hiFanButton->isChecked(), !low) << "the speed the device holds";
        EXPECT_FALSE(panel()->midFanButton->isChecked());
        EXPECT_TRUE(hasLitLook(low ? panel()->lowFanButton : panel()->hiFanButton));
        EXPECT_FALSE(hasLitLook(panel()->midFanButton));
        host.reset();
        fakehv::reset();
    }
}

// A refused fan-speed write puts the buttons back on the system's speed. Afterwards, live values
// move the buttons without writing anything.
TEST_F(PanelTest, FanSpeedRefusedWriteShowsTheSystemsSpeedAndLiveValues)
{
    auto props = crateProps();
    // setCode 2 makes the fake refuse every "HVFanSpeed" write.
    for (auto &p : props)
        if (p.first == "HVFanSpeed")
            p.second.setCode = 2;
    make(2, scripted(props));
    ASSERT_TRUE(panel()->midFanButton->isChecked());
    // Clicking HI tries a write, which is refused, so the middle button must end checked again.
    click(panel()->hiFanButton);
    EXPECT_TRUE(panel()->midFanButton->isChecked()) << "back to the speed the system has";
    EXPECT_EQ(param(QStringLiteral("HVFanSpeed"))->getNodeValue().KORUHVGetQuality(), QUALITY_WRITE_FAILED);

    // Live values: 2 checks HI, 3 changes nothing, 0 checks LOW; nothing is written.
    fakehv::clearCalls();
    for (auto [value, expected] : std::vector<std::pair<int, QPushButton *>>{
             {2, panel()->hiFanButton}, {3, panel()->hiFanButton}, {0, panel()->lowFanButton}}) {
        setLive(QStringLiteral("HVFanSpeed"), value);
        // The update slot is called directly with the node after its live value has changed.
        panel()->updateFanSpeedSlider(param(QStringLiteral("HVFanSpeed")));
        // Value 3 leaves HI checked from the step before, because that value selects no button.
        EXPECT_TRUE(expected->isChecked()) << value;
    }
    // None of these updates wrote anything to the device.
    EXPECT_TRUE(fakehv::calls().empty());
}

// The parameter rows are value editor cells: a write the system refuses
// shows the system's value again and says so on the cell.
TEST_F(PanelTest, RefusedParameterWritesShowTheSystemsValue)
{
    // The trailing 5 is the refusal code that the switch's tooltip is later expected to show as
    // "code 5".
    auto props = crateProps();
    props.push_back({"ClkOut", prop(fakehv::SYSPROP_ONOFF, 2, Raw::u16(0), 5)});
    props.push_back({"VSel", prop(fakehv::SYSPROP_FLOAT, 2, Raw::f32(10.f), 5)});
    make(2, scripted(props));
    // The window must be active for the spin box to take focus and receive the typed keys.
    panel()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel()));

    auto *clock = panel()->findChild<KORUHVWidgetItem *>(QStringLiteral("ClkOut"));
    ASSERT_TRUE(clock);
    // ClkOut's row holds a switch widget. The cast fails, and the assert stops the test, if the
    // row holds another widget.
    auto *sw = qobject_cast<KORUHVSwitch *>(clock->getValueFieldWidget());
    ASSERT_TRUE(sw);
    // One write is sent, the fake refuses it, and the switch must show the system's "off" again
    // with the refused look.
    click(sw);
    EXPECT_EQ(fakehv::callsOf("KORUHV_SetSysProp").size(), 1u);
    EXPECT_FALSE(sw->isChecked()) << "the system kept it off";
    EXPECT_TRUE(sw->hasRefusedLook());
    EXPECT_TRUE(sw->toolTip().contains("code 5")) << sw->toolTip().toStdString();

    auto *vsel = panel()->findChild<KORUHVWidgetItem *>(QStringLiteral("VSel"));
    ASSERT_TRUE(vsel);
    auto *spin = qobject_cast<QAbstractSpinBox *>(vsel->getValueFieldWidget());
    ASSERT_TRUE(spin);
    spin->setFocus();
    // Selecting all first makes the typed "55" replace the current text, and Return commits it as
    // the second write.
    spin->selectAll();
    QTest::keyClicks(spin, "55");
    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_EQ(fakehv::callsOf("KORUHV_SetSysProp").size(), 2u);
    // The node still holds 10 because the fake refused the write.
    EXPECT_FLOAT_EQ(param(QStringLiteral("VSel"))->getNodeValue().KORUHVGetValue().toFloat(), 10.f);
    EXPECT_EQ(spin->text().trimmed(), "10.00") << "the system's value, not the refused one";
    // The refusal is shown on the cell with a red sheet and a tooltip.
    EXPECT_TRUE(spin->styleSheet().contains("#ff3030"));
    EXPECT_TRUE(spin->toolTip().contains("Refused by the device")) << spin->toolTip().toStdString();
}

TEST_F(PanelTest, FanSpeedRowOfTheSmallHX5500ShowsNothing)
{
    // Type 3 with 4 slots: the fan buttons are created but are not visible.
    make(3, scripted(crateProps()), QStringLiteral("127.0.0.2"), 0, 4);
    ASSERT_NE(panel()->lowFanButton, nullptr);
    EXPECT_FALSE(panel()->lowFanButton->isVisibleTo(panel()));
    EXPECT_FALSE(panel()->hiFanButton->isVisibleTo(panel()));
}

// ------------------------------------------------------------------- lamps

TEST_F(PanelTest, StatusLampsFromFrontPanelWords)
{
    // crateProps(0) gives this lamp pattern: channel-on off, every other lamp on.
    make(2, scripted(crateProps(0)));
    EXPECT_TRUE(showsLamp(panel()->chOnLed, Lamp::Off));
    for (QLabel *l : {panel()->ovvLed, panel()->unvLed, panel()->ovcLed, panel()->tripLed})
        EXPECT_TRUE(showsLamp(l, Lamp::On));
    // A crate has no 48 V lamp; the pointer stays null.
    EXPECT_EQ(panel()->pw48Led, nullptr);
    host.reset();
    fakehv::reset();

    // crateProps(0x1F) lights channel-on and puts the other four lamps in their error state.
    make(2, scripted(crateProps(0x1F)));
    EXPECT_TRUE(showsLamp(panel()->chOnLed, Lamp::On));
    for (QLabel *l : {panel()->ovvLed, panel()->unvLed, panel()->ovcLed, panel()->tripLed})
        EXPECT_TRUE(showsLamp(l, Lamp::Err));

    // Live: the output word, the front-panel word; "FrontPanIn" and
    // "ACDCStatus" leave a crate's lamps alone.
    setLive(QStringLiteral("FrontPanOut"), 0x18);
    // The update slot reads the changed "FrontPanOut" node. After 0x18, trip shows error while
    // channel-on and OVV show on.
    panel()->updateTechInfo(param(QStringLiteral("FrontPanOut")));
    EXPECT_TRUE(showsLamp(panel()->tripLed, Lamp::Err));
    EXPECT_TRUE(showsLamp(panel()->chOnLed, Lamp::On));
    EXPECT_TRUE(showsLamp(panel()->ovvLed, Lamp::On));

    // Stand-alone nodes that are not part of the fake system, fed straight to updateTechInfo to
    // check how it picks nodes by name.
    KORUHVNode frontPan, frontPanIn, acdc;
    frontPan.KORUHVPrepareNode("FrontPan", NODE_SYSTEM_PROPERTY, 2, 0, "", "", "");
    frontPan.setNodeValue(KORUHVNodeValue(0x21, QUALITY_GOOD, QDateTime::currentDateTime()));
    frontPanIn.KORUHVPrepareNode("FrontPanIn", NODE_SYSTEM_PROPERTY, 2, 0, "", "", "");
    frontPanIn.setNodeValue(KORUHVNodeValue(0xFFFF, QUALITY_GOOD, QDateTime::currentDateTime()));
    acdc.KORUHVPrepareNode("ACDCStatus", NODE_SYSTEM_PROPERTY, 2, 0, "", "", "");
    acdc.setNodeValue(KORUHVNodeValue(1, QUALITY_GOOD, QDateTime::currentDateTime()));
    setLive(QStringLiteral("FrontPanOut"), 0);
    // "FrontPanOut" goes to 0 and "FrontPan" to 0x21. The lamps checked after these two calls are
    // trip in error, channel-on and OVC on.
    panel()->updateTechInfo(param(QStringLiteral("FrontPanOut")));
    panel()->updateTechInfo(&frontPan);
    EXPECT_TRUE(showsLamp(panel()->tripLed, Lamp::Err));
    EXPECT_TRUE(showsLamp(panel()->chOnLed, Lamp::On));
    EXPECT_TRUE(showsLamp(panel()->ovcLed, Lamp::On));
    // "FrontPanIn", "ACDCStatus" and a null node must all leave the crate's lamps as they were,
    // and the null node must not crash the slot.
    panel()->updateTechInfo(&frontPanIn);
    panel()->updateTechInfo(&acdc);
    panel()->updateTechInfo(nullptr);
    EXPECT_TRUE(showsLamp(panel()->tripLed, Lamp::Err));
    EXPECT_TRUE(showsLamp(panel()->ovvLed, Lamp::On));
}

TEST_F(PanelTest, RackLampAndButtonFollowAcdcStatus)
{
    // A rack built with ACDCStatus 0 shows the 48 V lamp off.
    make(16, scripted(rackProps(true, 0)));
    EXPECT_TRUE(showsLamp(panel()->pw48Led, Lamp::Off));
    // Live, the word reads as when the panel was built: bit 0 alone.
    setLive(QStringLiteral("ACDCStatus"), 2);
    // 2 has bit 0 clear, so the lamp stays off.
    panel()->updateTechInfo(param(QStringLiteral("ACDCStatus")));
    EXPECT_TRUE(showsLamp(panel()->pw48Led, Lamp::Off)) << "live: bit 0 clear";
    setLive(QStringLiteral("ACDCStatus"), 3);
    // 3 has bit 0 set, so the lamp turns on.
    panel()->updateTechInfo(param(QStringLiteral("ACDCStatus")));
    EXPECT_TRUE(showsLamp(panel()->pw48Led, Lamp::On)) << "live: bit 0 set";
    // Only the low 16 bits count, and the name test respects case.
    KORUHVNode lowerCase;
    lowerCase.KORUHVPrepareNode("acdcstatus", NODE_SYSTEM_PROPERTY, 16, 0, "", "", "");
    lowerCase.setNodeValue(KORUHVNodeValue(0, QUALITY_GOOD, QDateTime::currentDateTime()));
    // Its name differs from "ACDCStatus" only in case. The panel is expected to ignore it, so the
    // lamp stays on despite its value of 0.
    panel()->updateTechInfo(&lowerCase);
    EXPECT_TRUE(showsLamp(panel()->pw48Led, Lamp::On));
    setLive(QStringLiteral("ACDCStatus"), 0x10000u);
    // 0x10000 has all of its low 16 bits clear, so the lamp goes off.
    panel()->updateTechInfo(param(QStringLiteral("ACDCStatus")));
    EXPECT_TRUE(showsLamp(panel()->pw48Led, Lamp::Off));
}

// -------------------------------------------------------------- fan values

TEST_F(PanelTest, FanRowsAreBuiltFromCompletePairs)
{
    // Each case gives a text for "HVFanStat" and the rows expected from it, each as a lamp state
    // and a reading. A row is made for each complete state:speed pair.
    struct Case {
        const char *value;
        std::vector<std::pair<Lamp, QString>> rows;
    } cases[] = {
        {"1:1500:0:0", {{Lamp::On, "1500"}, {Lamp::Err, "0"}}},
        {"1:1500:0", {{Lamp::On, "1500"}}},
        {"", {}},
        {"on:fast", {{Lamp::Err, "0"}}},
        {"-1:5:1:6", {{Lamp::Err, "5"}, {Lamp::On, "6"}}},
    };
    for (const Case &c : cases) {
        auto props = crateProps();
        for (auto &p : props)
            if (p.first == "HVFanStat")
                p.second.value = Raw::text(c.value);
        make(2, scripted(props));
        const QVector<QWidget *> rows = panel()->hvFanStatWidgets;
        ASSERT_EQ(size_t(rows.size()), c.rows.size()) << c.value;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            // In each row the first QLabel is the lamp, and the KORUHVWidgetItem holds the speed
            // reading.
            EXPECT_TRUE(showsLamp(rows[int(i)]->findChild<QLabel *>(), c.rows[i].first)) << c.value << i;
            EXPECT_EQ(rows[int(i)]->findChild<KORUHVWidgetItem *>()->getDataInValueField().toString(),
                      c.rows[i].second);
        }
        // Lines are numbered from Fan0.
        if (!c.rows.empty()) {
            // Collects every label in the panel that starts with "Fan" to find the line names.
            QStringList labels;
            for (QLabel *l : panel()->findChildren<QLabel *>())
                if (l->text().startsWith(QLatin1String("Fan")))
                    labels << l->text();
            EXPECT_TRUE(labels.contains(QStringLiteral("Fan0")));
        }
        host.reset();
        fakehv::reset();
    }
}

TEST_F(PanelTest, FanRowsFollowLiveValuesWithTheSameRule)
{
    // Live fan values must update the existing rows by the same pair rule. A value with a
    // different number of pairs is ignored, and nothing is ever written.
    make(2, scripted(crateProps()));
    KORUHVNode *hv = param(QStringLiteral("HVFanStat"));
    KORUHVNode *pw = param(QStringLiteral("PWFanStat"));
    auto reading = [](QWidget *row) {
        return row->findChild<KORUHVWidgetItem *>()->getDataInValueField().toString();
    };

    // Two pairs for the two HV rows: state 0 lights the first row's lamp as error, and the
    // readings become 1600 and 1700.
    setLive(QStringLiteral("HVFanStat"), QStringLiteral("0:1600:1:1700"));
    panel()->updateReadFanStatValues(hv);
    EXPECT_TRUE(showsLamp(panel()->hvFanStatWidgets[0]->findChild<QLabel *>(), Lamp::Err));
    EXPECT_EQ(reading(panel()->hvFanStatWidgets[0]), QStringLiteral("1600"));
    EXPECT_EQ(reading(panel()->hvFanStatWidgets[1]), QStringLiteral("1700"));
    // The power row keeps its build-time reading, because only the node passed to the slot is
    // applied.
    EXPECT_EQ(reading(panel()->pwFanStatWidgets[0]), QStringLiteral("1500")) << "only the HV rows";

    // Another number of pairs changes nothing.
    setLive(QStringLiteral("HVFanStat"), QStringLiteral("1:10:1:20:1:30"));
    // Three pairs against two rows, so no row changes.
    panel()->updateReadFanStatValues(hv);
    EXPECT_EQ(reading(panel()->hvFanStatWidgets[0]), QStringLiteral("1600"));

    // The one row built from "1:1500:0" takes a value with a trailing field.
    setLive(QStringLiteral("PWFanStat"), QStringLiteral("0:900:0"));
    // "0:900:0" is one complete pair plus a trailing field, which matches the single power row:
    // the reading becomes 900 and the lamp shows error.
    panel()->updateReadFanStatValues(pw);
    EXPECT_EQ(reading(panel()->pwFanStatWidgets[0]), QStringLiteral("900"));
    EXPECT_TRUE(showsLamp(panel()->pwFanStatWidgets[0]->findChild<QLabel *>(), Lamp::Err));
    EXPECT_EQ(reading(panel()->hvFanStatWidgets[1]), QStringLiteral("1700")) << "only the power rows";
    // A null node must neither crash the slot nor change any row.
    panel()->updateReadFanStatValues(nullptr);
    // Readings are never written back.
    EXPECT_TRUE(fakehv::callsOf("KORUHV_SetSysProp").empty());
}

// Checks, for each type, which buttons the selection restyles. On a rack without the 48 V, reset
// and recovery items, those buttons keep one look whether the panel is selected or not.
TEST_F(PanelTest, SelectionRestylesTheButtonsOfEachType)
{
    using C = Cmd;
    struct Case {
        int type;
        std::vector<Cmd> restyled;
        // props is empty by default, and withoutItem lists buttons whose item the system lacks.
        std::vector<fakehv::NamedSysProp> props = {};
        /* Buttons whose item the system lacks: the look of no state,
         * whatever the selection. */
        std::vector<Cmd> withoutItem = {};
    } cases[] = {
        {2,
         {C::Sessions, C::Kill, C::ClearAlarm, C::ResetFlagCfg, C::CrateMap, C::GenSignCfg, C::TechInfo,
          C::SysInfo}},
        {5, {C::CrateMap, C::Kill}},
        {6, {C::Kill, C::ClearAlarm}},
        {11, {C::Kill, C::ClearAlarm}},
        {8, {}},
        {9, {}},
        {16,
         {C::Sessions, C::Kill, C::ClearAlarm, C::TechInfo, C::CrateMap, C::GlobalOn, C::GlobalOff,
          C::CpuInfo, C::SysInfo, C::Pw48, C::RecoveryFlag, C::ResetFlagCfg},
         rackProps(true)},
        {16,
         {C::Sessions, C::Kill, C::ClearAlarm, C::TechInfo, C::CrateMap, C::GlobalOn, C::GlobalOff,
          C::CpuInfo, C::SysInfo},
         {},
         {C::Pw48, C::RecoveryFlag, C::ResetFlagCfg}},
    };
    for (const Case &c : cases) {
        // Labels failures from the last case, the rack without those items, so they can be told
        // apart from the rack that has them.
        SCOPED_TRACE(c.withoutItem.empty() ? "" : "without the 48 V, reset and recovery items");
        make(c.type, scripted(c.props));
        // Each such button's sheet is kept from before any selection change, to compare against
        // after each change.
        std::vector<QString> noState;
        for (Cmd cmd : c.withoutItem)
            noState.push_back(panel()->commandButton(cmd)->styleSheet());
        for (bool selected : {true, false}) {
            panel()->setSelected(selected);
            for (size_t k = 0; k < c.withoutItem.size(); ++k)
                EXPECT_EQ(panel()->commandButton(c.withoutItem[k])->styleSheet(), noState[k])
                    << selected << " button " << int(c.withoutItem[k]);
        }
        // After the last setSelected(false), a button must show the unselected look exactly when
        // it is listed as restyled for this type.
        for (int i = 0; i < syspanel::CommandButtonCount; ++i) {
            const bool restyled = std::find(c.restyled.begin(), c.restyled.end(), Cmd(i)) != c.restyled.end();
            EXPECT_EQ(hasUnselectedLook(panel()->commandButton(Cmd(i))), restyled)
                << c.type << " button " << i;
        }
        host.reset();
        fakehv::reset();
    }
    // The custom view changes its own background when deselected, but every command button keeps
    // an empty sheet.
    PanelHost custom(-1, -1, QString(), nullptr);
    custom.panel->setSelected(false);
    EXPECT_EQ(custom.panel->styleSheet(), QStringLiteral("background: #d5d5d5;"));
    for (int i = 0; i < syspanel::CommandButtonCount; ++i)
        EXPECT_TRUE(custom.panel->commandButton(Cmd(i))->styleSheet().isEmpty());
}

} // namespace
