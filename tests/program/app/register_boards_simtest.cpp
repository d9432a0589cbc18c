/* The window over register boards and units, against the real wrapper and
 * the tests' own register stand-in of the communication library: a board
 * write the library does not make is shown not written with the board's
 * value back; a value whose register cannot be read looks stale while the
 * rest of the unit stays live; a current monitor of the range a channel
 * left looks unread; one dead board of a W38XX group leaves the
 * other boards live and writable under the group's one status bar, which
 * names the lost one. */
#include "boards/board_hooks.h"
#include "boards/comm_entries.h"
#include "local_events_hooks.h"

#include "KORUHVConfig.h"
#include "KORUHVEventServer.h"
#include "KORUHVLostLook.h"
#include "KORUHVNode.h"
#include "KORUHVSwitch.h"
#include "KORUHVWidgetItem.h"
#include "KORUHVWriteGate.h"
#include "MainWindow.h"
#include "QBoardInformations.h"
#include "QCustomBox.h"
#include "QCustomTableWidget.h"
#include "QSubWindow.h"
#include "QSystemInterface.h"
#include "QSystemStatusBar.h"
#include "ShellGlobals.h"
#include "app_test_support.h"
#include "standin_devices.h"

#include <gtest/gtest.h>

#include <QAbstractItemDelegate>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QStyleOptionViewItem>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace {

constexpr int kBoardA = 1, kBoardB = 2, kUnit = 3;
constexpr int kValueSilenceMs = 3000;

class RegisterBoardsShell : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(knobs.load()) << dlerror();
        knobs.reset();
        koruhv::BoardTiming t;
        t.pollMs = 100;
        t.keepAliveMs = 250;
        t.silenceMs = 1000;
        t.calibrationMs = 1;
        koruhv::Board_SetTimingForTests(t);
        koruhv::LocalEvents_SetReadWaitForTests(3000);
        /* A value's silence bound, far above the polling period (100 ms). */
        setValueSilenceForTest(kValueSilenceMs);
        env = std::make_unique<ShellTestEnvironment>();
        port = startTestEventServer();
        window = new MainWindow;
    }
    void TearDown() override
    {
        stopEventServer();
        delete window;
        window = nullptr;
        koruhv::LocalEvents_SetReadWaitForTests(0);
        koruhv::Comm_SetBoundForTests(0);
        koruhv::Board_SetTimingForTests(koruhv::BoardTiming{});
        setValueSilenceForTest(20000);
        env.reset();
        knobs.unload();
    }
    QSystemInterface *connect(int type, int link, const char *address, const char *name)
    {
        ModalAnswerer answer(clickButton());
        const int rc = window->connectSystem(type, link, QLatin1String(address), QLatin1String(name),
                                             QString(), QString());
        EXPECT_EQ(rc, 0) << address;
        if (rc != 0)
            return nullptr;
        for (QSystemInterface *s : window->getSysInterfaceVector())
            if (s->getSysInitParam() == QLatin1String(address))
                return s;
        return nullptr;
    }
    static KORUHVNode *node(QSystemInterface *s, const char *name, int channel)
    {
        return KORUHVConfig::KORUHVConfigGetNodeFromItemId(s->getSystemNode(), QLatin1String(name), 0,
                                                           channel);
    }
    /* The board panel's field of a node, in the panels of shown. */
    static KORUHVWidgetItem *field(QSystemInterface *shown, KORUHVNode *n)
    {
        QBoardInformations *b = shown->getBoardInfoWidget();
        if (!b || !b->getInternalWidget() || !n)
            return nullptr;
        for (KORUHVWidgetItem *f : b->getInternalWidget()->findChildren<KORUHVWidgetItem *>())
            if (f->getReferenceNode() == n)
                return f;
        return nullptr;
    }
    static QTableWidgetItem *cell(QCustomTableWidget *t, KORUHVNode *n)
    {
        for (int r = 0; r < t->rowCount(); ++r)
            for (int c = 0; c < t->columnCount(); ++c)
                if (QCustomTableWidget::cellNode(t->item(r, c)) == n)
                    return t->item(r, c);
        return nullptr;
    }
    static QCustomTableWidget *table(QSystemInterface *shown)
    {
        return shown->getSystemSubwinWidget() ? shown->getSystemSubwinWidget()->getTableWidget() : nullptr;
    }
    /* Whether the table opens an editor on the cell. */
    static bool opensEditor(QCustomTableWidget *t, QTableWidgetItem *c)
    {
        QStyleOptionViewItem option;
        QWidget *editor = t->itemDelegate()->createEditor(t->viewport(), option, t->indexFromItem(c));
        const bool opened = editor != nullptr;
        delete editor;
        t->item(c->row(), c->column())->setText(QCustomTableWidget::cellNode(c)->cellText());
        return opened;
    }
    static void typeAndReturn(KORUHVWidgetItem *f, const QString &text)
    {
        QWidget *w = f->getValueFieldWidget();
        w->setFocus();
        if (auto *spin = qobject_cast<QAbstractSpinBox *>(w))
            spin->selectAll();
        else if (auto *line = qobject_cast<QLineEdit *>(w))
            line->selectAll();
        QTest::keyClicks(w, text);
        QTest::keyClick(w, Qt::Key_Return);
    }

    void deadBoardLeavesGroupLive(int dead);
    void lostBoardConnectedAgainIsLive(int dead);
    QSystemInterface *byAddress(const char *address) const
    {
        for (QSystemInterface *s : window->getSysInterfaceVector())
            if (s->getSysInitParam() == QLatin1String(address))
                return s;
        return nullptr;
    }
    QSystemInterface *groupMain() const
    {
        for (QSystemInterface *s : window->getSysInterfaceVector())
            if (s->getIsMainInterface())
                return s;
        return nullptr;
    }

    standin::Knobs knobs;
    std::unique_ptr<ShellTestEnvironment> env;
    unsigned short port = 0;
    MainWindow *window = nullptr;
};

} // namespace

/* "ClrAlarm" (a command) and a board write the library does not make are
 * never shown as done: nothing reaches the board, the field shows the
 * board's value again and says why; "BdIlk" is written to its register; a
 * parameter of a ten-character name has its column. */
TEST_F(RegisterBoardsShell, ABoardWriteTheLibraryDoesNotMakeIsShownNotWritten)
{
    knobs.addBoard(kBoardA, 1, 2, 0xee000000);
    knobs.poke(kBoardA, 0x10, 3); // BdIlk
    QSystemInterface *s = connect(KORUHV_SYSTYPE_W38XX, 4, "1_2_ee000000", "Vme");
    ASSERT_TRUE(s);
    /* Every parameter the board describes is shown, a ten-character name too. */
    KORUHVNode *tenLetters = node(s, "ABCDEFGHIJ", 0);
    ASSERT_TRUE(tenLetters);
    EXPECT_TRUE(cell(table(s), tenLetters)) << "no column for ABCDEFGHIJ";
    KORUHVWidgetItem *ilk = field(s, node(s, "BdIlk", -1));
    ASSERT_TRUE(ilk) << "the board panel shows BdIlk";
    ASSERT_TRUE(
        waitUntil([&] { return node(s, "BdIlk", -1)->getNodeValue().KORUHVGetValue().toInt() == 3; }));
    typeAndReturn(ilk, QStringLiteral("5"));
    EXPECT_EQ(knobs.peek(kBoardA, 0x10), 5) << "a writable board parameter reaches its register";
    EXPECT_TRUE(ilk->refusalReason().isEmpty()) << ilk->refusalReason().toStdString();

    KORUHVWidgetItem *clr = field(s, node(s, "ClrAlarm", -1));
    if (!clr)
        GTEST_SKIP() << "the board panel offers no ClrAlarm field";
    const int before = knobs.accesses(kBoardA, 0x2012, 1) + knobs.accesses(kBoardA, 0x12, 1);
    typeAndReturn(clr, QStringLiteral("1"));
    EXPECT_EQ(knobs.accesses(kBoardA, 0x2012, 1) + knobs.accesses(kBoardA, 0x12, 1), before);
    EXPECT_TRUE(clr->refusalReason().contains(QLatin1String("Not written (code 6")))
        << clr->refusalReason().toStdString();
    EXPECT_NE(clr->getStringDataAndExpUnit().simplified(), QStringLiteral("1"))
        << "the field does not keep the typed value";
}

/* Board commands whatever type the board gives them ("Kill" and
 * "ClrAlarm" of the on/off type, as some boards describe them, and a
 * number): each board panel field shows no value, never a switch in its
 * Off position or a "0". */
TEST_F(RegisterBoardsShell, ACommandShowsNoValueWhateverItsType)
{
    struct Command {
        const char *name;
        uint8_t type;
    };
    const Command commands[] = {{"Kill", 1}, {"ClrAlarm", 1}, {"Reset", 0}};
    std::vector<standin::W38xxParam> params = standin::testBoardParams();
    params.erase(std::remove_if(params.begin(), params.end(),
                                [](const standin::W38xxParam &p) { return p.attr & standin::kCommand; }),
                 params.end());
    int8_t offset = 0x16;
    for (const Command &c : commands) {
        params.push_back({c.name, uint8_t(standin::kCommand | c.type), offset, 0, 1, 1, 0, 0, true});
        offset = int8_t(offset + 2);
    }
    knobs.addBoard(kBoardA, 1, 2, 0xee000000, "HV board", params);
    QSystemInterface *s = connect(KORUHV_SYSTYPE_W38XX, 4, "1_2_ee000000", "Vme");
    ASSERT_TRUE(s);
    for (const Command &c : commands) {
        SCOPED_TRACE(c.name);
        KORUHVNode *n = node(s, c.name, -1);
        ASSERT_TRUE(n && n->isCommand()) << "the premise: a command of the board";
        KORUHVWidgetItem *f = field(s, n);
        ASSERT_TRUE(f) << "the board panel shows it";
        QWidget *w = f->getValueFieldWidget();
        EXPECT_FALSE(qobject_cast<KORUHVSwitch *>(w)) << "a switch shows a state";
        const QVariant shown = w->property(qobject_cast<QComboBox *>(w) ? "currentText" : "text");
        EXPECT_TRUE(shown.isValid() && shown.toString().isEmpty()) << shown.toString().toStdString();
    }
}

/* A command of the on/off type whose board gives no on/off texts, chosen
 * from its field's list (either entry): the choice is written through the
 * gate and its outcome said on the field (the library runs a board command
 * only as a command, so it says that it does not send this write), never
 * dropped without a word. */
TEST_F(RegisterBoardsShell, ACommandChosenFromItsListIsWrittenOrSaidNotSent)
{
    std::vector<standin::W38xxParam> params = standin::testBoardParams();
    params.erase(std::remove_if(params.begin(), params.end(),
                                [](const standin::W38xxParam &p) { return p.attr & standin::kCommand; }),
                 params.end());
    params.push_back({"Kill", uint8_t(standin::kCommand | 1), 0x16, 0, 1, 1, 0, 0, true});
    params.push_back({"ClrAlarm", uint8_t(standin::kCommand | 1), 0x18, 0, 1, 1, 0, 0, true});
    knobs.addBoard(kBoardA, 1, 2, 0xee000000, "HV board", params);
    QSystemInterface *s = connect(KORUHV_SYSTYPE_W38XX, 4, "1_2_ee000000", "Vme");
    ASSERT_TRUE(s);
    const struct {
        const char *command;
        int entry;
    } cases[] = {{"Kill", 0}, {"Kill", 1}, {"ClrAlarm", 0}, {"ClrAlarm", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " entry " + std::to_string(c.entry));
        KORUHVNode *n = node(s, c.command, -1);
        ASSERT_TRUE(n && n->isCommand()) << "the premise: a command of the board";
        KORUHVWidgetItem *f = field(s, n);
        ASSERT_TRUE(f);
        auto *combo = qobject_cast<QComboBox *>(f->getValueFieldWidget());
        ASSERT_TRUE(combo && combo->count() == 2) << "the premise: the two-entry list";
        combo->setCurrentIndex(-1);
        combo->setCurrentIndex(c.entry);
        Q_EMIT combo->activated(c.entry);
        EXPECT_TRUE(f->refusalReason().contains(QLatin1String("the library does not send this write")))
            << "nothing said: " << f->refusalReason().toStdString();
    }
}

/* One register of the unit cannot be read while the rest answer: its value
 * looks stale after the loss bound, the unit stays connected, and the value
 * is live again once it is read. */
TEST_F(RegisterBoardsShell, AValueWhoseRegisterCannotBeReadLooksStale)
{
    knobs.addUnit(kUnit, 0, 1);
    knobs.poke(kUnit, 0x1140, 2222); // VMon of channel 1: 222.2 V
    knobs.poke(kUnit, 0x1040, 1111); // VMon of channel 0
    QSystemInterface *s = connect(KORUHV_SYSTYPE_BQ71XX, 3, "0_1", "Unit");
    ASSERT_TRUE(s);
    KORUHVNode *vmon1 = node(s, "VMon", 1), *vmon0 = node(s, "VMon", 0);
    ASSERT_TRUE(vmon1 && vmon0);
    ASSERT_TRUE(waitUntil(
        [&] { return std::abs(vmon1->getNodeValue().KORUHVGetValue().toFloat() - 222.2f) < 0.01f; }));
    QCustomTableWidget *t = table(s);
    ASSERT_TRUE(t);
    QTableWidgetItem *c1 = cell(t, vmon1), *c0 = cell(t, vmon0);
    ASSERT_TRUE(c1 && c0);
    EXPECT_TRUE(t->cellLooksLive(c1));
    knobs.failReads(kUnit, 0x1140, 1);
    knobs.poke(kUnit, 0x1140, 9999);
    EXPECT_TRUE(waitUntil([&] { return !t->cellLooksLive(c1); })) << "the unread value still looks live";
    EXPECT_TRUE(t->cellLooksLive(c0)) << "the values that are read stay live";
    EXPECT_EQ(s->getSystemStatusBarWidget()->connStatText(), QStringLiteral("CONNECTED"));
    knobs.failReads(kUnit, 0x1140, 0);
    EXPECT_TRUE(waitUntil([&] { return t->cellLooksLive(c1); }));
    EXPECT_NEAR(vmon1->getNodeValue().KORUHVGetValue().toFloat(), 999.9f, 0.01f);
}

/* A board write the board leaves unanswered (the call ends at the link's
 * bound): the board's values stop coming with it, and each view shows them
 * not live at once, long before the loss or a value's silence bound
 * would. */
TEST_F(RegisterBoardsShell, ABoardThatLeftAWriteUnansweredShowsItsValuesNotLiveAtOnce)
{
    constexpr int kFarOffMs = 120000; /* the loss and a value's silence */
    koruhv::LocalEvents_SetReadWaitForTests(kFarOffMs);
    setValueSilenceForTest(kFarOffMs);
    koruhv::Comm_SetBoundForTests(300);
    knobs.addBoard(kBoardA, 1, 2, 0xee000000);
    QSystemInterface *s = connect(KORUHV_SYSTYPE_W38XX, 4, "1_2_ee000000", "Vme");
    ASSERT_TRUE(s);
    /* Values that only the board's events bring. */
    knobs.poke(kBoardA, 0x82, 1234); // VMon of channel 0: 123.4 V
    knobs.poke(kBoardA, 0x14, 42);   // BdTemp
    KORUHVNode *vmon = node(s, "VMon", 0), *temp = node(s, "BdTemp", -1);
    ASSERT_TRUE(vmon && temp);
    ASSERT_TRUE(waitUntil([&] {
        return std::abs(vmon->getNodeValue().KORUHVGetValue().toFloat() - 123.4f) < 0.01f &&
               temp->getNodeValue().KORUHVGetValue().toInt() == 42;
    }));
    QCustomTableWidget *t = table(s);
    ASSERT_TRUE(t);
    struct View {
        const char *what;
        std::function<bool()> live;
    };
    const View views[] = {
        {"channel table cell", [&] { return t->cellLooksLive(cell(t, vmon)); }},
        {"board panel field", [&] { return field(s, temp) && field(s, temp)->isEnabled(); }},
    };
    for (const View &v : views)
        ASSERT_TRUE(v.live()) << v.what << ": premise, live before the write";

    KORUHVWidgetItem *ilk = field(s, node(s, "BdIlk", -1));
    ASSERT_TRUE(ilk);
    knobs.delay(kBoardA, -1);
    {
        ModalAnswerer answer(clickButton());
        typeAndReturn(ilk, QStringLiteral("5"));
    }
    ASSERT_FALSE(KORUHVWriteGate::unansweredWrites(s->getSystemHandle()).isEmpty()) << "premise: no answer";
    for (const View &v : views)
        EXPECT_TRUE(waitUntil([&] { return !v.live(); }, 20000)) << v.what << " still looks live";
    EXPECT_NE(KORUHVShownValueLook(vmon), KORUHVValueLook::Lost) << "premise: not the loss's doing";
    EXPECT_EQ(s->getSystemStatusBarWidget()->connStatText(), QStringLiteral("CONNECTED"));

    /* The library gives up a device whose call passed its bound: nothing
     * of it comes again until it is connected anew (a new tree, live). */
    knobs.delay(kBoardA, 0);
}

/* The unit's current monitors: only the one of the channel's range gets
 * records. Switched on the unit, the monitor of the range left takes the
 * unread look (never a live 0.0 or its last value), and the live look
 * again once the range is back. */
TEST_F(RegisterBoardsShell, TheMonitorOfTheRangeLeftLooksUnread)
{
    knobs.addUnit(kUnit, 0, 1);
    knobs.poke(kUnit, 0x1144, 1234); // channel 1's current: 12.34 uA high, 1.234 uA low
    QSystemInterface *s = connect(KORUHV_SYSTYPE_BQ71XX, 3, "0_1", "Unit");
    ASSERT_TRUE(s);
    KORUHVNode *low = node(s, "IMonL", 1), *high = node(s, "IMonH", 1);
    QCustomTableWidget *t = table(s);
    ASSERT_TRUE(low && high && t && cell(t, low) && cell(t, high));
    const auto live = [&](KORUHVNode *n) {
        return KORUHVShownValueLook(n) == KORUHVValueLook::Live && t->cellLooksLive(cell(t, n));
    };
    const auto unread = [&](KORUHVNode *n) {
        return KORUHVShownValueLook(n) == KORUHVValueLook::Unread && !t->cellLooksLive(cell(t, n));
    };
    for (const bool lowRange : {false, true, false}) {
        SCOPED_TRACE(lowRange ? "low range" : "high range");
        knobs.poke(kUnit, 0x1134, lowRange ? 0x0004 : 0x0000);
        KORUHVNode *given = lowRange ? low : high, *left = lowRange ? high : low;
        EXPECT_TRUE(waitUntil([&] { return live(given) && unread(left); }))
            << "given live " << live(given) << ", left unread " << unread(left);
        EXPECT_NEAR(given->getNodeValue().KORUHVGetValue().toFloat(), lowRange ? 1.234f : 12.34f, 0.001f);
    }
}

/* Either board of a two-board group dies: the other stays live and
 * writable, the dead one's rows and fields look lost and take no input, and
 * the group's one status bar stays CONNECTED and names the lost board. */
void RegisterBoardsShell::deadBoardLeavesGroupLive(int dead)
{
    knobs.addBoard(kBoardA, 1, 2, 0xee000000, "board A");
    knobs.addBoard(kBoardB, 1, 2, 0xee100000, "board B");
    ModalAnswerer answer(clickButton());
    QSystemInterface *a = connect(KORUHV_SYSTYPE_W38XX, 4, "1_2_ee000000", "VmeA");
    QSystemInterface *b = connect(KORUHV_SYSTYPE_W38XX, 4, "1_2_ee100000", "VmeB");
    ASSERT_TRUE(a && b);
    QSystemInterface *shown = a; // the group's panels
    ASSERT_TRUE(waitUntil([&] { return a->eventReaderCount() >= 1 && b->eventReaderCount() >= 1; }));
    QSystemInterface *lost = dead == kBoardA ? a : b, *alive = dead == kBoardA ? b : a;
    const int aliveId = dead == kBoardA ? kBoardB : kBoardA;
    knobs.failAll(dead, 1);
    ASSERT_TRUE(waitUntil([&] { return !answer.seen().isEmpty(); })) << "the dead board was never reported";
    EXPECT_TRUE(answer.seen()[0].text.contains(lost->getSysName())) << answer.seen()[0].text.toStdString();
    QSystemStatusBar *bar = shown->getSystemStatusBarWidget();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->connStatText(), QStringLiteral("CONNECTED"));
    EXPECT_TRUE(bar->lostBoardsText().contains(lost->getSysName())) << bar->lostBoardsText().toStdString();
    EXPECT_FALSE(bar->lostBoardsText().contains(alive->getSysName()));
    EXPECT_NE(shown->getSystemBoxWidget()->getDisconnectButtonText(), QStringLiteral("Close"));

    QCustomTableWidget *t = table(shown);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->isEnabled());
    QTableWidgetItem *liveCell = cell(t, node(alive, "VSet", 0));
    QTableWidgetItem *lostCell = cell(t, node(lost, "VSet", 0));
    ASSERT_TRUE(liveCell && lostCell);
    EXPECT_TRUE(t->cellLooksLive(liveCell));
    EXPECT_FALSE(t->cellLooksLive(lostCell));
    EXPECT_TRUE(opensEditor(t, liveCell));
    EXPECT_FALSE(opensEditor(t, lostCell));
    KORUHVWidgetItem *liveIlk = field(shown, node(alive, "BdIlk", -1));
    KORUHVWidgetItem *lostIlk = field(shown, node(lost, "BdIlk", -1));
    ASSERT_TRUE(liveIlk && lostIlk);
    EXPECT_TRUE(liveIlk->isEnabled());
    EXPECT_FALSE(lostIlk->isEnabled());
    typeAndReturn(liveIlk, QStringLiteral("7"));
    EXPECT_EQ(knobs.peek(aliveId, 0x10), 7) << "the board that answers is written";
    /* Its values still come, and stay live past the bound of a value's
     * silence (the group's panels show both boards' values). */
    knobs.poke(aliveId, 0x82, 4321);
    QTest::qWait(2 * kValueSilenceMs);
    EXPECT_TRUE(t->cellLooksLive(liveCell));
    EXPECT_TRUE(waitUntil([&] {
        return std::abs(node(alive, "VMon", 0)->getNodeValue().KORUHVGetValue().toFloat() - 432.1f) < 0.01f;
    }));
}

TEST_F(RegisterBoardsShell, TheSecondBoardDiesAndTheFirstStaysLive)
{
    deadBoardLeavesGroupLive(kBoardB);
}

TEST_F(RegisterBoardsShell, TheFirstBoardDiesAndTheSecondStaysLive)
{
    deadBoardLeavesGroupLive(kBoardA);
}

/* A lost board removed from its group alone (by the disconnect dialog) and
 * connected again under the handle it had is live again: its rows and
 * fields take input and reach it, and the bar names no lost board. When
 * the first board was the lost one, the group's panels were handed over to
 * the second meanwhile. */
void RegisterBoardsShell::lostBoardConnectedAgainIsLive(int dead)
{
    deadBoardLeavesGroupLive(dead);
    if (HasFatalFailure())
        return;
    const char *address = dead == kBoardA ? "1_2_ee000000" : "1_2_ee100000";
    QSystemInterface *lost = byAddress(address);
    ASSERT_TRUE(lost);
    const int handle = lost->getSystemHandle();
    knobs.failAll(dead, 0);
    ModalAnswerer answer(clickButton());
    window->disconnectDialogCallback(int(window->getSysInterfaceVector().indexOf(lost)));
    ASSERT_FALSE(byAddress(address));
    QSystemInterface *again = connect(KORUHV_SYSTYPE_W38XX, 4, address, dead == kBoardA ? "VmeA" : "VmeB");
    ASSERT_TRUE(again);
    ASSERT_EQ(again->getSystemHandle(), handle) << "premise: the board takes its old handle again";
    QSystemInterface *shown = groupMain();
    ASSERT_TRUE(shown && shown != again);
    EXPECT_TRUE(shown->getSystemStatusBarWidget()->lostBoardsText().isEmpty())
        << shown->getSystemStatusBarWidget()->lostBoardsText().toStdString();
    QCustomTableWidget *t = table(shown);
    ASSERT_TRUE(t);
    QTableWidgetItem *c = cell(t, node(again, "VSet", 0));
    ASSERT_TRUE(c);
    EXPECT_TRUE(t->cellLooksLive(c));
    EXPECT_TRUE(opensEditor(t, c));
    KORUHVWidgetItem *ilk = field(shown, node(again, "BdIlk", -1));
    ASSERT_TRUE(ilk);
    EXPECT_TRUE(ilk->isEnabled());
    typeAndReturn(ilk, QStringLiteral("9"));
    EXPECT_EQ(knobs.peek(dead, 0x10), 9) << "the board connected again is written";
}

TEST_F(RegisterBoardsShell, TheSecondBoardLostThenConnectedAgainIsLive)
{
    lostBoardConnectedAgainIsLive(kBoardB);
}

TEST_F(RegisterBoardsShell, TheFirstBoardLostThenConnectedAgainAfterAHandOverIsLive)
{
    lostBoardConnectedAgainIsLive(kBoardA);
}

/* Both boards of the group lost: the group is lost whole, and its bar names
 * both. */
TEST_F(RegisterBoardsShell, AGroupLostWholeNamesEveryLostBoard)
{
    deadBoardLeavesGroupLive(kBoardB);
    if (HasFatalFailure())
        return;
    ModalAnswerer answer(clickButton());
    knobs.failAll(kBoardA, 1);
    ASSERT_TRUE(waitUntil([&] { return !answer.seen().isEmpty(); })) << "the group's loss was never reported";
    QSystemStatusBar *bar = groupMain()->getSystemStatusBarWidget();
    EXPECT_EQ(bar->connStatText(), QStringLiteral("DISCONNECTED"));
    for (const char *address : {"1_2_ee000000", "1_2_ee100000"})
        EXPECT_TRUE(bar->lostBoardsText().contains(byAddress(address)->getSysName()))
            << bar->lostBoardsText().toStdString();
}
