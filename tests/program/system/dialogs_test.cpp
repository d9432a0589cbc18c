// The system dialogs over hand-made trees and the fake wrapper: what each
// dialog shows for the tree's values, live values reaching open dialogs only,
// switch and limit writes (once per click, none from live values), refused
// writes putting the switch back, and the panel lamps of live updates.
#include "FakeWrapper.h"
#include "KORUHVPlainTexts.h"
#include "KORUHVSwitch.h"
#include "QCrateMapDialog.h"
#include "QSysInfoDialog.h"
#include "QTechInfoDialog.h"
#include "QTechInfoP8080Dialog.h"
#include "SysDialogLamps.h"
#include "SysDialogLaunchers.h"
#include "modal_answer.h"
#include "qt_gtest_print.h"
#include "sysdialog_support.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using sdtest::labelText;
using sdtest::lamp;

namespace {

// Collects the text of the first `columns` cells of one item, in column order; a count of zero
// gives an empty list.
QStringList rowOf(QTreeWidgetItem *item, int columns)
{
    QStringList cells;
    for (int c = 0; c < columns; ++c)
        cells << item->text(c);
    return cells;
}

// Reads the dialog's tree named "treeWidget" as one row per top-level item, each as wide as the
// tree's column count. Child items are not read. A dialog without that tree gives an empty list,
// so a case expecting no rows compares against {} instead of failing on a null pointer.
QList<QStringList> tableOf(QDialog *dlg)
{
    QList<QStringList> rows;
    auto *tree = dlg->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    if (!tree)
        return rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        rows << rowOf(tree->topLevelItem(i), tree->columnCount());
    return rows;
}

// Header captions of the same tree. The loop condition tests the pointer too, so a dialog without
// the tree gives an empty list.
QStringList headersOf(QDialog *dlg)
{
    auto *tree = dlg->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
    QStringList h;
    for (int c = 0; tree && c < tree->columnCount(); ++c)
        h << tree->headerItem()->text(c);
    return h;
}

/* ---------------------------------------------------------------- sessions */

TEST(SysDlgSessions, TableFromTheSessionsValue)
{
    // Each case gives the property name put into the tree, its value, and the rows the table must
    // show. The three spellings of "Sessions" are all read, while "Other" gives no rows. Entries
    // are split at ';' and fields at ':'. Underscores in the fourth field become colons
    // ("10_20_30" shows "10:20:30"). The entry "a:1:b:c:d:e", with six fields, is dropped. "x:2"
    // is padded with blanks to five cells. An empty level field stays empty.
    const struct {
        const char *name;
        const char *value;
        QList<QStringList> rows;
    } cases[] = {
        {"Sessions",
         "admin:3:TCP/IP:10_20_30:127.0.0.5;",
         {{"admin", "3", "TCP/IP", "10:20:30", "127.0.0.5"}}},
        {"SESSIONS", "a:1:b:c:d:e;x:2", {{"x", "2", "", "", ""}}},
        {"sessions", "my_user::TCP/IP:1_2:h", {{"my_user", "", "TCP/IP", "1:2", "h"}}},
        {"Other", "a:1", {}},
    };
    for (const auto &c : cases) {
        // A fresh system node for each case, so no case sees a value from the one before.
        auto sys = sdtest::systemNode(2, {{QString::fromLatin1(c.name), QString::fromLatin1(c.value)}});
        QList<QStringList> rows;
        QStringList headers;
        QPointer<QDialog> seen;
        QString title;
        // Arms a handler for the next modal QDialog. The handler runs while the dialog's exec loop
        // is running and copies what it shows; AfterAnswer::Close then closes it. The returned
        // flag tells whether the handler ever ran, which is checked after the blocking call.
        auto reached = koru_test::answerNextModal<QDialog>(
            [&](QDialog *d) {
                // A QPointer clears itself when the dialog is destroyed, which is what the check
                // after exec relies on.
                seen = d;
                rows = tableOf(d);
                headers = headersOf(d);
                title = d->windowTitle();
            },
            5000, koru_test::AfterAnswer::Close);
        // Blocks in the dialog's modal loop until the armed handler closes it.
        sysdlg::runSessionDialog(sys.get());
        // The streamed name or value marks which case failed.
        EXPECT_TRUE(*reached) << c.name;
        EXPECT_EQ(rows, c.rows) << c.value;
        EXPECT_EQ(headers, (QStringList{"User", "Level", "Communication", "Login Time", "Ip Address"}));
        /* Its own name in the window list, not a form's placeholder. */
        EXPECT_EQ(title, QStringLiteral("Sessions"));
        EXPECT_TRUE(seen.isNull()); // deleted before exec returned
    }
    // A null system node gives -1. No handler is armed for this call.
    EXPECT_EQ(sysdlg::runSessionDialog(nullptr), -1);
}

/* ------------------------------------------------------ system information */

TEST(SysDlgSysInfo, OpensWithTheTreeValuesAndFollowsLiveOnesWhileOpen)
{
    // The tree spells the load property "cpuload" and gives only two parts, so the fifteen-minute
    // label stays blank. The memory value has spaces around its parts, and they are shown trimmed.
    // Its fifth part "x" reaches none of the four labels. An empty queue value keeps the queue
    // group hidden at opening.
    auto sys = sdtest::systemNode(
        2, {{"cpuload", "0.5:0.7"}, {"MemoryStatus", " 100 : 50 :25:5:x"}, {"CmdQueueStatus", ""}});
    // The slot keeps the open dialog so update() can reach it. dialog() returns it while it is
    // open and null once it has closed.
    sysdlg::SysInfoDialogSlot slot;
    // Live values are separate nodes owned here, not children of the tree, so updating them leaves
    // the tree's values as they were.
    std::unique_ptr<KORUHVNode> liveCpu(sdtest::propNode("MyCPULoad", "1:2:3"));
    std::unique_ptr<KORUHVNode> lowerCase(sdtest::propNode("cpuload", "9:9:9"));
    std::unique_ptr<KORUHVNode> queue(sdtest::propNode("CmdQueueStatus", "busy"));
    QStringList before, after;
    bool queueHidden = false, queueShown = false;
    QString title;
    auto reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) {
            // While exec runs, the slot already hands out the dialog being shown.
            EXPECT_EQ(slot.dialog(), d);
            title = d->windowTitle();
            before = {labelText(d, "oneMin"), labelText(d, "fiveMin"), labelText(d, "fifteenMin"),
                      labelText(d, "total"),  labelText(d, "free"),    labelText(d, "used"),
                      labelText(d, "buffers")};
            queueHidden = d->findChild<QGroupBox *>(QStringLiteral("groupBox"))->isHidden();
            slot.update(lowerCase.get()); // live path: case-sensitive, ignored
            // The live load comes under the name "MyCPULoad". Its three parts fill all three load
            // labels, including the one the tree left blank.
            slot.update(liveCpu.get());
            // A non-empty live queue value fills "cmdQueue" and shows the group that was hidden at
            // opening.
            slot.update(queue.get());
            after = {labelText(d, "oneMin"), labelText(d, "fiveMin"), labelText(d, "fifteenMin"),
                     labelText(d, "cmdQueue")};
            queueShown = !d->findChild<QGroupBox *>(QStringLiteral("groupBox"))->isHidden();
        },
        5000, koru_test::AfterAnswer::Close);
    // Blocks until the handler closes the dialog. All updates above happen inside that window.
    slot.open(sys.get(), 2, QString());
    ASSERT_TRUE(*reached);
    EXPECT_EQ(title, QStringLiteral("System Informations"));
    EXPECT_EQ(before, (QStringList{"0.5", "0.7", "", "100", "50", "25", "5"}));
    EXPECT_TRUE(queueHidden);
    EXPECT_EQ(after, (QStringList{"1", "2", "3", "busy"}));
    EXPECT_TRUE(queueShown);
    // Once closed, the slot holds no dialog. The updates that follow must do nothing and must not
    // touch freed memory.
    EXPECT_EQ(slot.dialog(), nullptr);
    slot.update(liveCpu.get()); // no dialog open: nothing happens
    slot.update(nullptr);
}

// On a system of type 16, the queue group is hidden at opening even when the queue value is not
// empty.
TEST(SysDlgSysInfo, RackHidesTheQueueGroupAtOpening)
{
    auto sys = sdtest::systemNode(16, {{"CmdQueueStatus", "3 pending"}});
    sysdlg::SysInfoDialogSlot slot;
    bool hidden = false;
    auto reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) { hidden = d->findChild<QGroupBox *>(QStringLiteral("groupBox"))->isHidden(); }, 5000,
        koru_test::AfterAnswer::Close);
    slot.open(sys.get(), 16, QString());
    EXPECT_TRUE(*reached);
    EXPECT_TRUE(hidden);
    // On a mainframe the same value shows the group.
    sys = sdtest::systemNode(2, {{"CmdQueueStatus", "3 pending"}});
    // A new handler is armed for the second opening, and the old flag is replaced.
    reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) { hidden = d->findChild<QGroupBox *>(QStringLiteral("groupBox"))->isHidden(); }, 5000,
        koru_test::AfterAnswer::Close);
    slot.open(sys.get(), 2, QString());
    EXPECT_TRUE(*reached);
    EXPECT_FALSE(hidden);
}

/* --------------------------------------------------------------- crate map */

KORUHVNode *boardNode(const QString &model, unsigned serial, const QString &fwMax, const QString &fwMin,
                      const QString &init = QString())
{
    // A board child with model, description ("desc " plus the model), serial number and the two
    // firmware parts. The crate map joins the two firmware parts as max.min, so "3" and "10" show
    // "3.10".
    auto *b = new KORUHVNode();
    // Prepared as NODE_BOARD with -1 for both indexes and empty extra texts.
    b->KORUHVPrepareNode(model, NODE_BOARD, -1, -1, QString(), QString(), QString());
    // The init parameter defaults to empty. On a VME system (type 5), the map's base address is
    // taken from it.
    b->setInitParam(init);
    b->setBdModel(model);
    b->setBdDescr(QStringLiteral("desc ") + model);
    b->setBdSerNr(serial);
    b->setBdFwRelMax(fwMax);
    b->setBdFwRelMin(fwMin);
    return b;
}

// A NODE_GROUP child with an empty name. The map shows an empty slot as "..." in every column
// except the slot number.
KORUHVNode *emptySlot()
{
    auto *e = new KORUHVNode();
    e->KORUHVPrepareNode(QString(), NODE_GROUP, -1, -1, QString(), QString(), QString());
    return e;
}

// What one opening of the map showed, plus whether the dialog was reached at all.
struct MapResult {
    bool reached = false;
    QString title;
    QStringList headers;
    QList<QStringList> rows;
};

// Opens the crate map for `sys`, captures title, headers and rows inside the modal loop, and
// returns them after the dialog has closed.
MapResult runMap(KORUHVNode *sys)
{
    MapResult r;
    auto reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) {
            r.title = d->windowTitle();
            r.headers = headersOf(d);
            r.rows = tableOf(d);
        },
        5000, koru_test::AfterAnswer::Close);
    sysdlg::runCrateMapDialog(sys, QString());
    r.reached = *reached;
    return r;
}

TEST(SysDlgCrateMap, SixteenSlotsWithAnEmptyOne)
{
    auto sys = sdtest::systemNode(2);
    // Sixteen children; only index 3 is empty.
    for (int i = 0; i < 16; ++i)
        sys->addChildNode(i == 3 ? emptySlot() : boardNode(QStringLiteral("A1535"), 4000000000u, "3", "10"));
    const MapResult r = runMap(sys.get());
    ASSERT_TRUE(r.reached);
    EXPECT_EQ(r.title, QStringLiteral("Crate Map"));
    ASSERT_EQ(r.rows.size(), 16);
    // The first cell of each row is the child's index in the system, here 3.
    EXPECT_EQ(r.rows.at(3), (QStringList{"3", "...", "...", "...", "..."}));
    EXPECT_EQ(r.rows.at(15), (QStringList{"15", "A1535", "desc A1535", "4000000000", "3.10"}));
}

TEST(SysDlgCrateMap, RackPositionsAndVmeBaseAddresses)
{
    auto rack = sdtest::systemNode(16);
    // A rack (type 16) with 28 children, of which only the last is a board.
    for (int i = 0; i < 28; ++i)
        rack->addChildNode(i == 27 ? boardNode(QStringLiteral("M1"), 7, "1", "2") : emptySlot());
    MapResult r = runMap(rack.get());
    EXPECT_EQ(r.title, QStringLiteral("Rack Map"));
    EXPECT_EQ(r.headers.size(), 6);
    ASSERT_EQ(r.rows.size(), 28);
    // Rack rows have six columns. The two position cells come first, here "1" and "2" for the 28th
    // child.
    EXPECT_EQ(r.rows.at(27), (QStringList{"1", "2", "M1", "desc M1", "7", "1.2"}));

    auto vme = sdtest::systemNode(5);
    // The init text is cut at the underscores, and "0x" is put before the last part. "odd", which
    // has no underscore, is prefixed unchanged.
    vme->addChildNode(boardNode(QStringLiteral("V1"), 1, "1", "0", QStringLiteral("usb_0_00EE0000")));
    vme->addChildNode(boardNode(QStringLiteral("V2"), 2, "1", "0", QStringLiteral("odd")));
    r = runMap(vme.get());
    ASSERT_EQ(r.rows.size(), 2);
    EXPECT_EQ(r.headers.first(), QStringLiteral("Base Address"));
    EXPECT_EQ(r.rows.at(0).first(), QStringLiteral("0x00EE0000"));
    EXPECT_EQ(r.rows.at(1).first(), QStringLiteral("0xodd"));

    // A system with no children shows no rows and keeps the generic "Dialog" title.
    auto bare = sdtest::systemNode(2);
    r = runMap(bare.get());
    EXPECT_EQ(r.title, QStringLiteral("Dialog"));
    EXPECT_TRUE(r.rows.isEmpty());
}

/* ------------------------------------------------- technical information */

class SysDlgTech : public ::testing::Test {
protected:
    // Each test starts with a reset fakehv and one system that has three U16 properties. Writes
    // from the dialogs are recorded as KORUHV_SetSysProp calls against this system's handle.
    void SetUp() override
    {
        fakehv::reset();
        fakehv::System s;
        s.props.push_back({"OutputLevel", {fakehv::SYSPROP_U16, 2, fakehv::Raw::u16(0)}});
        s.props.push_back({"Logic", {fakehv::SYSPROP_U16, 2, fakehv::Raw::u16(0)}});
        s.props.push_back({"ACDCIlim", {fakehv::SYSPROP_U16, 2, fakehv::Raw::u16(1)}});
        handle = fakehv::addSystem(s);
    }
    // A U16 property node bound to the fakehv handle and added to `sys` as a parameter. A dialog
    // given this node writes through the wrapper, and the write is recorded.
    KORUHVNode *writable(KORUHVNode *sys, const char *name, unsigned value)
    {
        KORUHVNode *n =
            sdtest::propNode(QString::fromLatin1(name), QVariant(value), handle, fakehv::SYSPROP_U16);
        sys->addParameter(n);
        return n;
    }
    // Every recorded KORUHV_SetSysProp value for `name`, read as U16, in call order. Two clicks
    // therefore show as two entries.
    static std::vector<unsigned> writesTo(const char *name)
    {
        std::vector<unsigned> w;
        for (const fakehv::Call &c : fakehv::callsOf("KORUHV_SetSysProp"))
            if (c.name == name)
                w.push_back(c.value.asU16());
        return w;
    }
    // Stays -1 until SetUp registers the system.
    int handle = -1;
};

TEST_F(SysDlgTech, SettersShowThePartsOfEachText)
{
    // Built with empty texts, zero words and no level node, so each setter can be checked on its
    // own.
    QTechInfoDialog d(QString(), QString(), QString(), QString(), 0, 0, nullptr);
    // The second text overwrites the first. "1" reads Good. "0" reads Not Present and blanks its
    // module. "-1" reads Fail and keeps the module name from the previous call. The fifth part
    // names the third module and marks it Good.
    d.setHvPwSMWidgets(QStringLiteral("1:1:J7750:J7751:J7752"));
    d.setHvPwSMWidgets(QStringLiteral("1:1:0:-1:J7740"));
    EXPECT_EQ(labelText(&d, "mainStat"), QStringLiteral("Good"));
    EXPECT_EQ(labelText(&d, "primStat"), QStringLiteral("Good"));
    EXPECT_EQ(labelText(&d, "firstStat"), QStringLiteral("Not Present"));
    EXPECT_EQ(labelText(&d, "firstMod"), QString());
    EXPECT_EQ(labelText(&d, "secStat"), QStringLiteral("Fail"));
    EXPECT_EQ(labelText(&d, "secMod"), QStringLiteral("J7751")); // kept
    EXPECT_EQ(labelText(&d, "thirdStat"), QStringLiteral("Good"));
    EXPECT_EQ(labelText(&d, "thirdMod"), QStringLiteral("J7740"));

    // Seven parts: the first fills primIdd and the fourth fills primIpw. At 12 primIpw is drawn
    // red, while the other two Ipw labels stay green.
    d.setPowerModulesWidgets(QStringLiteral("1:2:3:12:5:6:20.5"));
    auto style = [&](const char *n) { return d.findChild<QLabel *>(QString::fromLatin1(n))->styleSheet(); };
    EXPECT_EQ(labelText(&d, "primIdd"), QStringLiteral("1"));
    EXPECT_EQ(labelText(&d, "primIpw"), QStringLiteral("12"));
    EXPECT_EQ(style("primIpw"), QStringLiteral("color: red; font: bold;"));
    EXPECT_EQ(style("thirdIpw"), QStringLiteral("color: #35a912; font: bold;")); // J7740: limit 24
    EXPECT_EQ(style("secIpw"), QStringLiteral("color: #35a912; font: bold;"));
    // With J7750 as the third module, the third current is judged against a different limit and
    // turns red, while 11 turns primIpw green.
    d.setHvPwSMWidgets(QStringLiteral("1:1:0:-1:J7750"));
    d.setPowerModulesWidgets(QStringLiteral("1:2:3:11:5:x:20.5"));
    EXPECT_EQ(style("thirdIpw"), QStringLiteral("color: red; font: bold;"));
    EXPECT_EQ(style("primIpw"), QStringLiteral("color: #35a912; font: bold;"));
    // A part that is not a number is still shown as text, but its label keeps the colour from the
    // last numeric value.
    EXPECT_EQ(labelText(&d, "secIpw"), QStringLiteral("x"));
    EXPECT_EQ(style("secIpw"), QStringLiteral("color: #35a912; font: bold;")); // not a number: kept

    // A text without '-' sets only the firmware part. The FPGA label keeps "2.00" from the call
    // before.
    d.setSwRelease(QStringLiteral("1.00-2.00"));
    d.setSwRelease(QStringLiteral("3.01.00"));
    EXPECT_EQ(labelText(&d, "fwRel"), QStringLiteral("3.01.00"));
    EXPECT_EQ(labelText(&d, "fpgaRel"), QStringLiteral("2.00"));

    // Seven parts fill six labels. The seventh goes to none of those checked here.
    d.setVoltagesWidgets(QStringLiteral("1:2:3:4:5:6:7"));
    EXPECT_EQ((QStringList{labelText(&d, "vdd"), labelText(&d, "vcc1"), labelText(&d, "vcc2"),
                           labelText(&d, "vfan"), labelText(&d, "vpw"), labelText(&d, "vcpu")}),
              (QStringList{"1", "2", "3", "4", "5", "6"}));

    for (const auto &[word, enable] : {std::pair{0x30, "Remote"}, {0x20, "Local"}, {0x00, "Off"}}) {
        // The Enable label is chosen from the input word; each pair is a word and the text it must
        // give.
        d.setFrontPanIn(ushort(word));
        EXPECT_EQ(labelText(&d, "enable"), QString::fromLatin1(enable)) << word;
    }
    // Kill and interlock are set from the input word, and the other outputs from the output word.
    d.setFrontPanIn(0x000C);
    EXPECT_EQ(lamp(&d, "kill"), QStringLiteral("on"));
    EXPECT_EQ(lamp(&d, "interlock"), QStringLiteral("on"));
    d.setFrontPanOut(0x0301);
    EXPECT_EQ((QStringList{lamp(&d, "ovc"), lamp(&d, "unv"), lamp(&d, "ovv"), lamp(&d, "chOn"),
                           lamp(&d, "fanFail"), lamp(&d, "out")}),
              (QStringList{"on", "off", "off", "off", "on", "on"}));
}

// A word read well that carries fewer parts than the dialog has fields
// (a release without an FPGA part, one current, one voltage): the fields
// it does not fill are blank, and each says why.
TEST_F(SysDlgTech, FieldsAWordLeavesBlankSayWhy)
{
    // A setter reached through a member pointer, the text given to it, the labels it must fill
    // with no tooltip, and the labels it must leave blank with a tooltip saying why.
    struct Row {
        void (QTechInfoDialog::*set)(QString);
        const char *text;
        std::vector<const char *> given, blank;
    };
    // Each text carries a single part ("3.1.2" has no '-', and the other two have no ':'), so only
    // the first field of each group is filled.
    const Row rows[] = {
        {&QTechInfoDialog::setSwRelease, "3.1.2", {"fwRel"}, {"fpgaRel"}},
        {&QTechInfoDialog::setPowerModulesWidgets,
         "12.40",
         {"primIdd"},
         {"primIVcc1", "primIVcc2", "primIpw", "firstIpw", "secIpw", "thirdIpw"}},
        {&QTechInfoDialog::setVoltagesWidgets, "48.10", {"vdd"}, {"vcc1", "vcc2", "vfan", "vpw", "vcpu"}},
    };
    // One dialog serves all rows, so a row's blank fields must not be filled by an earlier row's
    // text.
    QTechInfoDialog d(QString(), QString(), QString(), QString(), 0, 0, nullptr);
    for (const Row &r : rows) {
        (d.*r.set)(QString::fromLatin1(r.text));
        for (const char *name : r.given) {
            const auto *l = d.findChild<QLabel *>(QString::fromLatin1(name));
            ASSERT_TRUE(l) << name;
            EXPECT_FALSE(l->text().isEmpty()) << name;
            // A filled label must carry no explaining tooltip.
            EXPECT_TRUE(l->toolTip().isEmpty()) << name << ": " << l->toolTip().toStdString();
        }
        for (const char *name : r.blank) {
            const auto *l = d.findChild<QLabel *>(QString::fromLatin1(name));
            ASSERT_TRUE(l) << name;
            EXPECT_TRUE(l->text().isEmpty()) << name;
            // A blank label must explain itself with a tooltip.
            EXPECT_FALSE(l->toolTip().isEmpty()) << name << " is blank and says nothing";
        }
    }
}

// A crate that gives no front-panel words shows none of their fields as
// live (not "Off", not dark lamps) until a value of them comes.
TEST_F(SysDlgTech, EmptySystemShowsNoFrontPanelValueUntilOneComes)
{
    // A crate whose tree holds no properties at all.
    auto sys = sdtest::systemNode(2);
    std::unique_ptr<KORUHVNode> liveOut(sdtest::propNode("FrontPanOut", 0x0301u));
    std::unique_ptr<KORUHVNode> liveIn(sdtest::propNode("FrontPanIn", 0x0030u));
    sysdlg::TechInfoDialogSlot slot;
    QStringList texts, lamps, tips, lampsAfter, tipsAfter;
    // Starts true so the check proves the switch opens unchecked, rather than just being left at
    // false.
    bool ttl = true;
    // Six front-panel fields whose tooltips must name the unread value at opening and must lose it
    // once live words arrive.
    const char *fields[] = {"vsel", "isel", "enable", "kill", "interlock", "out"};
    const auto tipsOf = [&](QDialog *d) {
        QStringList t;
        for (const char *f : fields)
            t << d->findChild<QLabel *>(QString::fromLatin1(f))->toolTip();
        return t;
    };
    auto reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) {
            texts = {labelText(d, "fwRel"), labelText(d, "mainStat"), labelText(d, "primIpw"),
                     labelText(d, "vdd"),   labelText(d, "vsel"),     labelText(d, "isel"),
                     labelText(d, "enable")};
            for (const char *l : {"ovc", "unv", "ovv", "chOn", "fanFail", "out", "kill", "interlock"})
                lamps << lamp(d, l);
            tips = tipsOf(d);
            // With no level node, the switch opens unchecked.
            ttl = d->findChild<KORUHVSwitch *>()->isChecked();
            slot.update(liveOut.get());
            slot.update(liveIn.get());
            for (const char *l : {"ovc", "out", "kill"})
                lampsAfter << lamp(d, l);
            tipsAfter = tipsOf(d);
        },
        5000, koru_test::AfterAnswer::Close);
    // Unlike the system-information slot, this one takes no system-type argument.
    slot.open(sys.get(), QString());
    ASSERT_TRUE(*reached);
    EXPECT_EQ(texts, (QStringList{"", "", "", "", "", "", ""}));
    // All eight lamps are in the "unread" state, neither "on" nor "off".
    EXPECT_EQ(lamps, QStringList(8, QStringLiteral("unread")));
    EXPECT_EQ(tips, QStringList(6, KORUHVNode::unreadValueTip()));
    EXPECT_FALSE(ttl);
    // After the live output word 0x0301 and input word 0x0030, over-current and output are on and
    // kill is off.
    EXPECT_EQ(lampsAfter, (QStringList{"on", "on", "off"}));
    // A lamp not read is drawn unlike one read as off (not only its tip).
    QLabel unread, off;
    // Builds the two lamp states on bare labels to compare their pictures.
    sysdlg::setUnreadDialogLamp(&unread);
    sysdlg::setDialogLamp(&off, false);
    EXPECT_NE(unread.pixmap().toImage(), off.pixmap().toImage());
    // filter() keeps entries that match, so an empty result means no field still carries the
    // unread tooltip.
    EXPECT_EQ(tipsAfter.filter(KORUHVNode::unreadValueTip()), QStringList());
}

TEST_F(SysDlgTech, SwitchWritesOncePerClickAndLiveValuesReachOnlyTheOpenDialog)
{
    // The tree spells the supply property "hvpwsm" in lower case and still fills mainStat and
    // thirdMod. Its release "1.0-2.0" fills fwRel with "1.0".
    auto sys = sdtest::systemNode(2, {{"hvpwsm", "1:1:0:-1:J7740"},
                                      {"SwRelease", "1.0-2.0"},
                                      {"FrontPanOut", 0x0301u},
                                      {"FrontPanIn", 0x0030u}});
    // The level node starts at 0, so the switch opens unchecked and the first click writes 1.
    KORUHVNode *level = writable(sys.get(), "OutputLevel", 0);
    std::unique_ptr<KORUHVNode> liveLevel(sdtest::propNode("OutputLevel", 1u));
    std::unique_ptr<KORUHVNode> liveIn(sdtest::propNode("FrontPanIn", 0x0020u));
    std::unique_ptr<KORUHVNode> liveRel(sdtest::propNode("SwRelease", "9.9-9.9"));
    // A live supply word whose first part is -1 turns mainStat to Fail.
    std::unique_ptr<KORUHVNode> livePsm(sdtest::propNode("HvPwSM", "-1:0:0:0:0"));
    sysdlg::TechInfoDialogSlot slot;
    std::vector<unsigned> afterClicks;
    QStringList seen;
    bool ttlAfterLive = false;
    auto reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) {
            seen << labelText(d, "mainStat") << labelText(d, "thirdMod") << labelText(d, "fwRel")
                 << labelText(d, "enable") << lamp(d, "out");
            auto *sw = d->findChild<KORUHVSwitch *>();
            QTest::mouseClick(sw, Qt::LeftButton);
            // Each click toggles the switch and writes once, so two clicks record 1 then 0.
            QTest::mouseClick(sw, Qt::LeftButton);
            afterClicks = writesTo("OutputLevel");
            // Clears the record so the check after the dialog counts only writes caused by live
            // values.
            fakehv::clearCalls();
            // A live level of 1 checks the switch but must not write it back to the device.
            slot.update(liveLevel.get());
            ttlAfterLive = sw->isChecked();
            slot.update(liveIn.get());
            // A live release is not taken while the dialog is open: fwRel stays "1.0".
            slot.update(liveRel.get());
            slot.update(livePsm.get());
            seen << labelText(d, "enable") << labelText(d, "fwRel") << labelText(d, "mainStat");
        },
        5000, koru_test::AfterAnswer::Close);
    slot.open(sys.get(), QString());
    ASSERT_TRUE(*reached);
    // The first five entries are read at opening; the last three come after the live updates.
    EXPECT_EQ(seen, (QStringList{"Good", "J7740", "1.0", "Remote", "on", "Local", "1.0", "Fail"}));
    EXPECT_EQ(afterClicks, (std::vector<unsigned>{1, 0}));
    EXPECT_TRUE(ttlAfterLive);
    EXPECT_TRUE(writesTo("OutputLevel").empty()); // live values write nothing
    // The tree's level node ends at 0.
    EXPECT_EQ(level->getNodeValue().KORUHVGetValue().toUInt(), 0u);
    slot.update(liveLevel.get()); // closed: nothing to reach
}

TEST_F(SysDlgTech, RefusedWritePutsTheSwitchBack)
{
    // With a set code of 2 in fakehv, each write to OutputLevel is refused.
    fakehv::system(handle).findProp("OutputLevel")->setCode = 2;
    auto sys = sdtest::systemNode(2);
    KORUHVNode *level = writable(sys.get(), "OutputLevel", 0);
    // Built directly with the level node. show() is needed before the click so the widget takes
    // mouse input.
    QTechInfoDialog d(QString(), QString(), QString(), QString(), 0, 0, level);
    auto *sw = d.findChild<KORUHVSwitch *>();
    d.show();
    QTest::mouseClick(sw, Qt::LeftButton);
    // The refused click is still tried once, then the switch returns to unchecked and the node's
    // quality records the failed write.
    EXPECT_EQ(writesTo("OutputLevel").size(), 1u);
    EXPECT_FALSE(sw->isChecked());
    EXPECT_EQ(level->getNodeValue().KORUHVGetQuality(), QUALITY_WRITE_FAILED);
    // Without a node (a system without the level's word) the switch shows
    // no level and takes no click, in both dialogs.
    QTechInfoDialog bare(QString(), QString(), QString(), QString(), 0, 0, nullptr);
    // The rack dialog's constructor takes one text fewer and an extra trailing argument.
    QTechInfoP8080Dialog bareRack(QString(), QString(), QString(), 0, 0, nullptr, 0);
    // Clears the record so the check at the end counts only calls from these clicks.
    fakehv::clearCalls();
    for (QDialog *dialog : std::initializer_list<QDialog *>{&bare, &bareRack}) {
        auto *levelSwitch = dialog->findChild<KORUHVSwitch *>();
        dialog->show();
        QTest::mouseClick(levelSwitch, Qt::LeftButton);
        EXPECT_FALSE(levelSwitch->isChecked());
        EXPECT_FALSE(levelSwitch->isEnabled());
        EXPECT_EQ(levelSwitch->toolTip(), KORUHVNode::unreadValueTip());
    }
    // No call of any kind reaches the wrapper from a dialog without a node.
    EXPECT_TRUE(fakehv::calls().empty());
}

/* ------------------------------------------------------------ rack supply */

TEST_F(SysDlgTech, RackTechInfoShowsTheTreeAndWritesLogic)
{
    // The serial 0x80000001 must show as "2147483649", that is unsigned. ACDCStatus 0x10005 shows
    // as "5", so its high bits do not reach mainStat. The lower-case "fwrelease" fills fwRel, and
    // HwRelease fills the label named fpgaRel.
    auto sys = sdtest::systemNode(16, {{"SwRelease", "1.2"},
                                       {"fwrelease", "3.4"},
                                       {"HwRelease", "5.6"},
                                       {"SerialNumber", QVariant(quint32(0x80000001u))},
                                       {"FrontPanOut", 0x0301u},
                                       {"ACDCStatus", 0x10005u}});
    writable(sys.get(), "Logic", 0);
    QStringList texts, lamps;
    std::vector<unsigned> writes;
    int tab = -1;
    auto reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) {
            texts = {d->windowTitle(),      labelText(d, "PIDValue"), labelText(d, "swRel"),
                     labelText(d, "fwRel"), labelText(d, "fpgaRel"),  labelText(d, "mainStat")};
            for (const char *l : {"ovc", "unv", "ovv", "chOn", "fanFail", "out", "kill", "isel"})
                lamps << lamp(d, l);
            // The rack dialog opens on the tab at index 1.
            tab = d->findChild<QTabWidget *>()->currentIndex();
            auto *sw = d->findChild<KORUHVSwitch *>();
            QTest::mouseClick(sw, Qt::LeftButton);
            QTest::mouseClick(sw, Qt::LeftButton);
            // Logic is written per click, 1 then 0, the same way as the crate's level.
            writes = writesTo("Logic");
        },
        5000, koru_test::AfterAnswer::Close);
    sysdlg::runTechInfoP8080Dialog(sys.get(), QString());
    ASSERT_TRUE(*reached);
    EXPECT_EQ(texts, (QStringList{"Technical Information", "2147483649", "1.2", "3.4", "5.6", "5"}));
    // The rack gives no front-panel input word: those lamps are not live.
    EXPECT_EQ(lamps, (QStringList{"on", "off", "off", "off", "on", "on", "unread", "unread"}));
    EXPECT_EQ(tab, 1);
    EXPECT_EQ(writes, (std::vector<unsigned>{1, 0}));
}

// The rack's open dialog follows its output word, status and level as the
// crate's does; a word it did not have at opening looks live once it comes.
TEST_F(SysDlgTech, RackTechInfoFollowsTheRack)
{
    // Output word 0 and status 1 at opening, with Logic at 0 so the switch opens unchecked.
    auto sys = sdtest::systemNode(16, {{"FrontPanOut", 0u}, {"ACDCStatus", 1u}});
    writable(sys.get(), "Logic", 0);
    std::unique_ptr<KORUHVNode> liveOut(sdtest::propNode("FrontPanOut", 0x0008u));
    std::unique_ptr<KORUHVNode> liveStatus(sdtest::propNode("ACDCStatus", 5u));
    std::unique_ptr<KORUHVNode> liveLogic(sdtest::propNode("Logic", 1u));
    sysdlg::TechInfoDialogSlot slot;
    QStringList before, after;
    bool ttl = false;
    auto reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) {
            before << lamp(d, "chOn") << labelText(d, "mainStat");
            // The output word 0x0008 lights chOn, the status 5 replaces "1", and Logic 1 checks
            // the switch. None of these write.
            for (KORUHVNode *n : {liveOut.get(), liveStatus.get(), liveLogic.get()})
                slot.update(n);
            after << lamp(d, "chOn") << labelText(d, "mainStat");
            ttl = d->findChild<KORUHVSwitch *>()->isChecked();
        },
        5000, koru_test::AfterAnswer::Close);
    // openRack keeps the rack dialog in the slot, so update() reaches it the same way as the crate
    // dialog.
    slot.openRack(sys.get(), QString());
    ASSERT_TRUE(*reached);
    EXPECT_EQ(before, (QStringList{"off", "1"}));
    EXPECT_EQ(after, (QStringList{"on", "5"}));
    EXPECT_TRUE(ttl);
    EXPECT_TRUE(writesTo("Logic").empty()); // live values write nothing
}

TEST_F(SysDlgTech, RackTechInfoEmptyAndRefused)
{
    auto empty = sdtest::systemNode(16);
    QStringList texts;
    // Starts true so the check proves an empty rack opens the switch unchecked.
    bool ttl = true;
    auto reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) {
            texts = {labelText(d, "PIDValue"), labelText(d, "mainStat"), labelText(d, "swRel"),
                     lamp(d, "ovc")};
            ttl = d->findChild<KORUHVSwitch *>()->isChecked();
        },
        5000, koru_test::AfterAnswer::Close);
    sysdlg::runTechInfoP8080Dialog(empty.get(), QString());
    ASSERT_TRUE(*reached);
    // Nothing the rack gave: no serial number, status or lamp looks live.
    EXPECT_EQ(texts, (QStringList{"", "", "", "unread"}));
    EXPECT_FALSE(ttl);

    // From here each write of Logic is refused.
    fakehv::system(handle).findProp("Logic")->setCode = 2;
    auto sys = sdtest::systemNode(16);
    // Logic starts at 1, so the switch opens checked and a click tries to write 0.
    KORUHVNode *logic = writable(sys.get(), "Logic", 1);
    QTechInfoP8080Dialog d(QString(), QString(), QString(), 0, 0, logic, 0);
    auto *sw = d.findChild<KORUHVSwitch *>();
    ASSERT_TRUE(sw->isChecked());
    d.show();
    QTest::mouseClick(sw, Qt::LeftButton);
    EXPECT_TRUE(sw->isChecked()); // back to the device's TTL
    // One refused attempt of 0 is recorded; nothing is retried.
    EXPECT_EQ(writesTo("Logic"), (std::vector<unsigned>{0}));
}

// One settings case. choices are the combo indexes set in order before OK, and writes are the
// ACDCIlim values expected on the wire.
struct IlimCase {
    const char *what;
    int stored;      // -1: no ACDCIlim parameter
    int expectIndex; // selected at opening
    std::vector<int> choices;
    std::vector<unsigned> writes;
};

TEST_F(SysDlgTech, RackSettingsWriteTheLimitOnlyWhenChanged)
{
    // Stored 1 opens at index 1. A change writes once on OK, while going away and back writes
    // nothing. Without the parameter, the combo opens at index 0 and a choice writes nothing. The
    // value 7 matches no item, so the combo opens at -1 and only an actual choice writes. The
    // write therefore depends on the final index compared with the one at opening.
    const IlimCase cases[] = {
        {"change", 1, 1, {2}, {2}},
        {"no change", 1, 1, {}, {}},
        {"change and back", 1, 1, {3, 1}, {}},
        {"no parameter", -1, 0, {2}, {}},
        {"outside the items", 7, -1, {}, {}},
        {"outside, then chosen", 7, -1, {0}, {0}},
    };
    for (const IlimCase &c : cases) {
        // Clears calls so each case counts only its own writes.
        fakehv::clearCalls();
        auto sys = sdtest::systemNode(
            16, {{"LowFreq", 50}, {"HighFreq", "60"}, {"RecPeriod", 10}, {"RstPeriod", 20}});
        if (c.stored >= 0)
            writable(sys.get(), "ACDCIlim", unsigned(c.stored));
        int opened = -2;
        QStringList labels;
        auto reached = koru_test::answerNextModal<QDialog>(
            [&](QDialog *d) {
                labels = {labelText(d, "ql_LowFreq"), labelText(d, "ql_HiFreq"), labelText(d, "ql_RecPeriod"),
                          labelText(d, "ql_RstPeriod"), d->windowTitle()};
                auto *cb = d->findChild<QComboBox *>(QStringLiteral("cb_48VIl"));
                opened = cb->currentIndex();
                for (int i : c.choices)
                    cb->setCurrentIndex(i);
                // OK is clicked from inside the modal loop, so exec returns Accepted before
                // AfterAnswer::Close acts.
                QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
            },
            5000, koru_test::AfterAnswer::Close);
        // Returns the dialog's exec result.
        const int result = sysdlg::runSysInfoP8080Dialog(sys.get(), QString());
        ASSERT_TRUE(*reached) << c.what;
        EXPECT_EQ(result, int(QDialog::Accepted)) << c.what;
        EXPECT_EQ(labels, (QStringList{"50", "60", "10", "20", "System Information"})) << c.what;
        EXPECT_EQ(opened, c.expectIndex) << c.what;
        EXPECT_EQ(writesTo("ACDCIlim"), c.writes) << c.what;
    }
}

/* ------------------------------------------- repeated opening with live values */

TEST_F(SysDlgTech, OpeningAndClosingRepeatedlyWithLiveValues)
{
    // Tree values for every dialog opened below, including one session entry.
    auto sys =
        sdtest::systemNode(2, {{"CPULoad", "1:2:3"}, {"HvPwSM", "1:1:1:1:1"}, {"Sessions", "a:1:b:c:d;"}});
    writable(sys.get(), "OutputLevel", 0);
    std::unique_ptr<KORUHVNode> cpu(sdtest::propNode("CPULoad", "4:5:6"));
    std::unique_ptr<KORUHVNode> psm(sdtest::propNode("HvPwSM", "0:0:0:0:0"));
    sysdlg::SysInfoDialogSlot info;
    sysdlg::TechInfoDialogSlot tech;
    QTimer live; // values keep arriving whatever is open
    // Each tick pushes a value to both slots, whether or not their dialog is open, so updates land
    // before, during and after each dialog.
    QObject::connect(&live, &QTimer::timeout, [&]() {
        info.update(cpu.get());
        tech.update(psm.get());
    });
    // A 1 ms interval keeps ticks arriving while each modal loop runs.
    live.start(1);
    // Five rounds, each opening all six dialogs in turn.
    for (int i = 0; i < 5; ++i) {
        koru_test::answerNextModal<QDialog>(
            [](QDialog *d) {
                // Waiting inside the handler lets timer ticks reach the open dialog. close() then
                // ends its exec.
                QTest::qWait(10);
                d->close();
            },
            5000, koru_test::AfterAnswer::Close);
        info.open(sys.get(), 2, QString());
        koru_test::answerNextModal<QDialog>(
            [](QDialog *d) {
                QTest::qWait(10);
                d->close();
            },
            5000, koru_test::AfterAnswer::Close);
        tech.open(sys.get(), QString());
        koru_test::answerNextModal<QDialog>([](QDialog *) { QTest::qWait(5); }, 5000,
                                            koru_test::AfterAnswer::Close);
        sysdlg::runSessionDialog(sys.get());
        koru_test::answerNextModal<QDialog>([](QDialog *) {}, 5000, koru_test::AfterAnswer::Close);
        sysdlg::runCrateMapDialog(sys.get(), QString());
        koru_test::answerNextModal<QDialog>([](QDialog *) {}, 5000, koru_test::AfterAnswer::Close);
        sysdlg::runTechInfoP8080Dialog(sys.get(), QString());
        koru_test::answerNextModal<QDialog>([](QDialog *) {}, 5000, koru_test::AfterAnswer::Close);
        sysdlg::runSysInfoP8080Dialog(sys.get(), QString());
        // After each round neither slot still holds a dialog, even though ticks keep calling
        // update().
        EXPECT_EQ(info.dialog(), nullptr);
        EXPECT_EQ(tech.dialog(), nullptr);
    }
    live.stop();
    // Runs pending deferred deletions so the count below sees only widgets that survive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Fewer than five top-level widgets after five rounds means the dialogs do not pile up.
    EXPECT_TRUE(QApplication::topLevelWidgets().size() < 5);
}

} // namespace

namespace {

/* The dialogs draw at a sensible size; with SYSDLG_SHOTS set to a folder the
 * pictures are kept there for a person to look at (run under Xvfb). */
TEST(SysDlgLooks, DialogsDrawAtTheirSize)
{
    // An unset or empty variable means no pictures are written.
    const QString folder = qEnvironmentVariable("SYSDLG_SHOTS");
    // Built from full texts and both front-panel words, so every tab has content to draw.
    QTechInfoDialog tech(QStringLiteral("3.01-2.04"), QStringLiteral("1:1:J7740:-1:0"),
                         QStringLiteral("1.2:0.5:0.4:12.5:20.5:3:0"),
                         QStringLiteral("5.0:-12.1:12.0:24.1:48.0:3.3"), 0x0301, 0x0035, nullptr);
    tech.show();
    QSysInfoDialog info(QStringLiteral("0.15:0.20:0.31"), QStringLiteral("255 MB: 120 MB: 135 MB: 12 MB"),
                        QStringLiteral("idle"));
    info.show();
    auto *tabs = tech.findChild<QTabWidget *>();
    // grab() renders the widget into a pixmap without waiting for an event loop.
    const QImage techInfo = tech.grab().toImage();
    tabs->setCurrentIndex(1);
    // After switching to tab 1, a second picture is taken; it must differ from the first.
    const QImage techFront = tech.grab().toImage();
    const QImage sysInfo = info.grab().toImage();
    EXPECT_EQ(techInfo.size(), QSize(575, 740));
    EXPECT_EQ(sysInfo.size(), QSize(490, 371));
    EXPECT_NE(techInfo, techFront);
    // Files are written only when SYSDLG_SHOTS names a folder.
    if (!folder.isEmpty()) {
        techInfo.save(folder + QStringLiteral("/techinfo.png"));
        techFront.save(folder + QStringLiteral("/techinfo_front.png"));
        sysInfo.save(folder + QStringLiteral("/sysinfo.png"));
    }
}

} // namespace

/* Both front-panel tabs come from one builder and a table of lamp captions:
 * each lamp sits right of its caption, first-column and output captions are
 * widened, and the rack keeps its input group below the scroll area. */
TEST(TechInfoFrontPanel, EachLampSitsRightOfItsCaption)
{
    // Both dialogs are built without a node; only their layouts are inspected.
    QTechInfoDialog crate(QString(), QString(), QString(), QString(), 0, 0, nullptr);
    QTechInfoP8080Dialog rack(QString(), QString(), QString(), 0, 0, nullptr, 0);
    const struct {
        QDialog *dialog;
        const char *lamp;
        const char *caption;
        bool wide;    // the caption is at least 100 pixels wide
        bool scrolls; // the lamp's group is inside the tab's scroll area
    } cases[] = {
        {&crate, "ovc", "Over Current", true, true},
        {&crate, "out", "Out", true, true},
        {&crate, "fanFail", "Fan Failure", true, true},
        {&crate, "vsel", "V<sub>SEL</sub>", true, true},
        {&crate, "isel", "I<sub>SEL</sub>", false, true},
        {&crate, "enable", "Enable", true, true},
        {&rack, "fanFail", "Over Temp", true, true},
        {&rack, "out", "Trip", true, true},
        {&rack, "isel", "VSel", true, false},
        {&rack, "vsel", "ISel", false, false},
        {&rack, "hvclock", "HV Clock", false, false},
        {&rack, "Hz50", "50 Hz", true, false},
    };
    for (const auto &c : cases) {
        // Names the case in failure messages by dialog object name and lamp name.
        const QString what = c.dialog->objectName() + QLatin1Char('/') + QLatin1String(c.lamp);
        auto *lamp = c.dialog->findChild<QLabel *>(QString::fromLatin1(c.lamp));
        ASSERT_NE(lamp, nullptr) << what.toStdString();
        // The lamp's parent widget must lay it out in a grid, so cells can be addressed by row and
        // column.
        auto *grid = qobject_cast<QGridLayout *>(lamp->parentWidget()->layout());
        ASSERT_NE(grid, nullptr) << what.toStdString();
        int row = -1, col = -1, rs = 0, cs = 0;
        // Gives the lamp's grid cell; the spans are read but not checked.
        grid->getItemPosition(grid->indexOf(lamp), &row, &col, &rs, &cs);
        // A column above 0 guarantees there is a cell on the left to hold the caption.
        ASSERT_GT(col, 0) << what.toStdString();
        // The caption is the widget directly left of the lamp in the same row.
        auto *caption = qobject_cast<QLabel *>(grid->itemAtPosition(row, col - 1)->widget());
        ASSERT_NE(caption, nullptr) << what.toStdString();
        EXPECT_EQ(caption->text(), QString::fromLatin1(c.caption)) << what.toStdString();
        EXPECT_EQ(caption->minimumWidth() >= 100, c.wide) << what.toStdString();
        // Each dialog has a "scrollArea_2". The case says whether the lamp lies inside it; the
        // rack's input lamps do not.
        auto *area = c.dialog->findChild<QScrollArea *>(QStringLiteral("scrollArea_2"));
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->widget()->isAncestorOf(lamp), c.scrolls) << what.toStdString();
    }
    // The NIM/TTL switch sits in the input group of each.
    for (QDialog *d : {static_cast<QDialog *>(&crate), static_cast<QDialog *>(&rack)})
        EXPECT_TRUE(d->findChild<QGroupBox *>(QStringLiteral("groupBox_9"))
                        ->isAncestorOf(d->findChild<KORUHVSwitch *>()));
}

/* A rack's "SwRelease" that looks like markup is shown as the text it is
 * (the main window puts the plain-text rule on the application). */
TEST_F(SysDlgTech, DeviceTextsWithMarkupArePlain)
{
    // Installs the plain-text rule on the application before any dialog opens.
    KORUHVPlainTexts::install();
    const QString markup = QStringLiteral("<b>9.9.9</b><font color=red size=6>CALL 555</font>");
    auto sys = sdtest::systemNode(16, {{"SwRelease", markup}, {"fwrelease", "3.4"}, {"HwRelease", "5.6"}});
    QString shown;
    bool plain = false;
    auto reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) {
            auto *l = d->findChild<QLabel *>(QStringLiteral("swRel"));
            ASSERT_TRUE(l);
            shown = l->text();
            plain = l->textFormat() == Qt::PlainText;
        },
        5000, koru_test::AfterAnswer::Close);
    sysdlg::runTechInfoP8080Dialog(sys.get(), QString());
    ASSERT_TRUE(*reached);
    // The label shows the markup string unchanged, tags included, because its format is plain
    // text.
    EXPECT_EQ(shown, markup);
    EXPECT_TRUE(plain);

    QTechInfoDialog d(QString(), QString(), QString(), QString(), 0, 0, nullptr);
    // The crate dialog splits this text at '-'. Both parts must still be plain text, checked after
    // show().
    d.setSwRelease(markup + QStringLiteral("-<i>2</i>"));
    d.show();
    for (const char *name : {"fwRel", "fpgaRel"})
        EXPECT_EQ(d.findChild<QLabel *>(QString::fromLatin1(name))->textFormat(), Qt::PlainText) << name;
}
