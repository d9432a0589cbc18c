/* What holds on to a system when something else goes: the start-up's
 * splash after a click, a W38XX group's panel after its main board leaves,
 * the custom view's BOARDS page after a member system leaves, the groups of
 * other bridges when one bridge's boards go, and the board indexes of a
 * group after leaves and joins. Real main window over the fake wrapper. */
#include "KORUHVEventServer.h"
#include "KORUHVNode.h"
#include "KORUHVSwitch.h"
#include "KORUHVWidgetItem.h"
#include "MainWindowUi.h"
#include "ProgramStartup.h"
#include "QBoardInformations.h"
#include "QConnectDialog.h"
#include "QCrateMapDialog.h"
#include "QCustomBox.h"
#include "QCustomSplashScreen.h"
#include "QDisconnectDialog.h"
#include "QSystemInformations.h"
#include "ShellGlobals.h"
#include "qt_gtest_print.h"
#include "shell_fixture.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <set>

namespace {

/* One W38XX board with a settable board parameter and one channel that
 * can be switched off. */
fakehv::System vmeBoard(const std::string &model)
{
    // The system is built by value and handed to fakehv::queueInit by connectBoard, so each
    // connect in these tests is answered with one fresh copy of this board.
    fakehv::System s;
    // The model string given here is what the crate map later lists (VA, VB, VC); b refers into s,
    // so every parameter pushed through it ends up in the returned system.
    fakehv::Board &b = s.addBoard(0, 1, model, 1);
    b.params.push_back({"BdStatus", {3, 0, fakehv::Raw::u32(0)}});
    // HVMax is the one board parameter the custom-view test edits: it looks for editors whose name
    // ends in ":HVMax" and skips any whose value field is not a QDoubleSpinBox.
    b.params.push_back({"HVMax", {0, 2, fakehv::Raw::f32(3000.f)}});
    b.channels[0].params.push_back({"VMon", {0, 0, fakehv::Raw::f32(0.f)}});
    // Pw is the channel parameter the KILL test counts in KORUHV_SetChParam calls, one per board;
    // its On and Off states are what the switch-off writes to.
    b.channels[0].params.push_back(
        {"Pw",
         {1,
          2,
          fakehv::Raw::u32(1),
          {{"Onstate", fakehv::Raw::text("On")}, {"Offstate", fakehv::Raw::text("Off")}}}});
    return s;
}

/* Handles of the recorded calls of a function. */
std::multiset<int> handlesOf(const std::string &function, const std::string &name)
{
    // A multiset rather than a set, so two calls on the same handle count twice; the KILL check
    // expects exactly one entry per remaining board, and a repeated write would fail it.
    std::multiset<int> out;
    // Calls for any other parameter name are dropped, so a VMon read on a handle never shows up in
    // a check for Pw.
    for (const fakehv::Call &c : fakehv::callsOf(function))
        if (c.name == name)
            out.insert(c.handle);
    return out;
}

} // namespace

/* ---------------------------------------------- start-up */

TEST(StartUpSplash, AClickDuringTheWaitEndsTheSplashAndStartUpGoesOn)
{
    fakehv::reset();
    ShellTestEnvironment env;
    /* The server the start-up starts binds loopback only, on a free port. */
    setEventServerAddressForTest(QStringLiteral("127.0.0.1"));
    // Binding loopback only, on a port found free just now, keeps this start-up's server from
    // taking a port another run on the machine already holds.
    tcpPort.store(freeLoopbackPort());
    /* Long enough for the click to come while the start-up still waits. */
    setSplashWaitForTest(1500);

    // A QPointer, so the last check can see the splash being deleted without reading a dangling
    // pointer.
    QPointer<QCustomSplashScreen> splash;
    bool clicked = false;
    // Starts true, so a run where the poll never sees a splash cannot pass the EXPECT_FALSE below
    // by default.
    bool windowShownAtClick = true;
    QTimer poll;
    // A 1 ms interval catches the splash soon after it shows, well inside the 1500 ms wait set
    // above.
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *s = qobject_cast<QCustomSplashScreen *>(w); s && s->isVisible() && !clicked) {
                poll.stop();
                splash = s;
                clicked = true;
                // The main window is not yet visible while the start-up waits, so false here
                // proves the click fell inside the wait and not after it.
                windowShownAtClick = getMainWindow() && getMainWindow()->mainWindowWidget()->isVisible();
                QTest::mouseClick(s, Qt::LeftButton);
            }
    });
    poll.start();

    // The timer can only fire while the start-up processes events, so clicked being true once this
    // returns shows the wait handled events.
    MainWindow *w = KORUHVStartProgram();
    ASSERT_TRUE(w);
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(windowShownAtClick) << "the click came after the wait";
    /* The start-up went on to its end: window shown, server up, connection
     * dialog open; the splash is closed and released. */
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(eventServerRunning());
    EXPECT_TRUE(w->findChild<QConnectDialog *>());
    // The splash may be released after the start-up returns, so waitUntil polls for the pointer to
    // clear instead of checking once.
    EXPECT_TRUE(waitUntil([&] { return splash.isNull(); }));

    // The server is stopped and the splash wait set back to 0, so later tests neither find the
    // port bound nor wait 1500 ms in their own start-up.
    stopEventServer();
    delete w;
    setSplashWaitForTest(0);
}

/* ---------------------------------------------- W38XX groups */

class Lifetimes : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // A fixed size and a shown window, so the mouse clicks these tests send land on visible
        // widgets.
        window->resize(1000, 700);
        window->show();
    }
    int connectBoard(const QString &init, const QString &board, const std::string &model = "V1")
    {
        fakehv::queueInit(vmeBoard(model));
        return window->connectSystem(5, 4, init, QStringLiteral("VME"), board, QString());
    }
    // value(i) returns nullptr for a position out of range instead of asserting.
    QSystemInterface *at(int i) const { return window->getSysInterfaceVector().value(i); }
    QSystemInterface *named(const QString &board) const
    {
        // Matches on the name of the first board under the interface's system node; interfaces
        // with no node or no boards are skipped, and nullptr comes back when none matches.
        for (QSystemInterface *s : window->getSysInterfaceVector())
            if (s->getSystemNode() && !s->getSystemNode()->getChildren().isEmpty() &&
                s->getSystemNode()->getChildren()[0]->getSysName() == board)
                return s;
        return nullptr;
    }
    /* The disconnect dialog of the group shown by interface i, answered with
     * the board at vector position idx (-1: all boards). */
    void disconnectThroughDialog(int i, int idx)
    {
        QPushButton *button =
            at(i)->getSystemBoxWidget()->findChild<QPushButton *>(QStringLiteral("disconnectButton"));
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QDisconnectDialog *d = window->findChild<QDisconnectDialog *>();
        ASSERT_TRUE(d);
        QRadioButton *choice = nullptr;
        // Every radio button of the dialog carries an "idx" property; with several matches the
        // last one wins, and -1 is the all-boards choice.
        for (QRadioButton *r : d->findChildren<QRadioButton *>())
            if (r->property("idx").toInt() == idx)
                choice = r;
        ASSERT_TRUE(choice);
        QTest::mouseClick(choice, Qt::LeftButton);
        QTest::mouseClick(d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }
    /* The text of every cell of the crate map the panel opens. */
    QStringList crateMapOf(QSystemInformations *panel)
    {
        QStringList cells;
        // The crate map dialog is modal, so the answerer reads its tree from inside the dialog and
        // then rejects it, letting the click below return.
        ModalAnswerer answers;
        answers.then([&](QWidget *w) {
            if (auto *map = qobject_cast<QCrateMapDialog *>(w)) {
                auto *tree = map->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
                // If the tree is not found no cells are collected, and the callers' contains
                // checks fail instead of crashing.
                for (int r = 0; tree && r < tree->topLevelItemCount(); ++r)
                    for (int c = 0; c < tree->columnCount(); ++c)
                        cells << tree->topLevelItem(r)->text(c);
            }
            if (auto *d = qobject_cast<QDialog *>(w))
                d->reject();
        });
        QTest::mouseClick(panel->commandButton(syspanel::Cmd::CrateMap), Qt::LeftButton);
        // Zero pending answers shows the answer above was used, so a modal dialog did open.
        EXPECT_EQ(answers.pending(), 0) << "no crate map opened";
        return cells;
    }
};

TEST_F(Lifetimes, TheMainBoardLeavingHandsThePanelWithItsTreeAndWiringToTheNext)
{
    // Three boards at 8000, 9000 and a000 on one bridge form one group, with A at vector position
    // 0 as its main board.
    ASSERT_EQ(connectBoard(QStringLiteral("0_1_8000"), QStringLiteral("A"), "VA"), 0);
    ASSERT_EQ(connectBoard(QStringLiteral("0_1_9000"), QStringLiteral("B"), "VB"), 0);
    ASSERT_EQ(connectBoard(QStringLiteral("0_1_a000"), QStringLiteral("C"), "VC"), 0);
    // The panel is taken before A leaves, so the checks below can prove the same object is handed
    // on rather than rebuilt.
    QSystemInformations *panel = at(0)->getSystemInfoWidget();
    ASSERT_TRUE(panel);
    // Position 0 is A, the main board.
    disconnectThroughDialog(0, 0);
    ASSERT_EQ(window->getSysInterfaceVector().size(), 2);
    QSystemInterface *b = named(QStringLiteral("B"));
    QSystemInterface *c = named(QStringLiteral("C"));
    ASSERT_TRUE(b && c);
    ASSERT_EQ(b->getSystemInfoWidget(), panel);
    EXPECT_EQ(panel->getSystemTree(), b->getSystemNode());
    EXPECT_EQ(panel->getParentWidget(), b);

    /* KILL, answered Yes: every remaining board's channel is switched off. */
    fakehv::clearCalls();
    {
        ModalAnswerer answers;
        answers.thenButton(QMessageBox::Yes);
        QTest::mouseClick(panel->commandButton(syspanel::Cmd::Kill), Qt::LeftButton);
        EXPECT_EQ(answers.pending(), 0);
    }
    // One Pw write each for B's and C's handles and none for A's, whose interface has already
    // gone.
    EXPECT_EQ(handlesOf("KORUHV_SetChParam", "Pw"),
              (std::multiset<int>{b->getSystemHandle(), c->getSystemHandle()}));

    /* CRATE MAP lists the boards the group has now. */
    const QStringList map = crateMapOf(panel);
    EXPECT_TRUE(map.contains(QStringLiteral("VB"))) << map.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(map.contains(QStringLiteral("VC"))) << map.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(map.contains(QStringLiteral("VA"))) << map.join(QLatin1Char('|')).toStdString();

    /* The Log switch starts logging on the group's new interfaces. */
    auto *logSwitch = panel->findChild<KORUHVSwitch *>(QStringLiteral("logSwitch"));
    ASSERT_TRUE(logSwitch);
    QTest::mouseClick(logSwitch, Qt::LeftButton);
    // Both of the group's new interfaces start logging from one click, and the second click stops
    // both.
    EXPECT_TRUE(b->getIsLogStarted());
    EXPECT_TRUE(c->getIsLogStarted());
    QTest::mouseClick(logSwitch, Qt::LeftButton);
    EXPECT_FALSE(b->getIsLogStarted());
    EXPECT_FALSE(c->getIsLogStarted());

    /* A click on the panel brings the group to the front through B. */
    QSignalSpy clicks(b, &QSystemInterface::clicked);
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(Lifetimes, OneBridgesBoardsGoingLeaveTheOtherBridgesGroupWhole)
{
    struct Case {
        const char *why;
        QStringList firstBridge;
        bool lost; /* its event stream failed: the box shows "Close" */
    };
    const Case cases[] = {
        {"a group of two boards lost whole is closed", {QStringLiteral("A"), QStringLiteral("B")}, true},
        {"a group of one board is disconnected", {QStringLiteral("A")}, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        for (int i = 0; i < k.firstBridge.size(); ++i)
            ASSERT_EQ(connectBoard(QStringLiteral("0_1_%1000").arg(8 + i), k.firstBridge[i]), 0);
        ASSERT_EQ(connectBoard(QStringLiteral("0_2_8000"), QStringLiteral("C")), 0);
        ASSERT_EQ(connectBoard(QStringLiteral("0_2_9000"), QStringLiteral("D")), 0);
        QSystemInterface *first = at(0);
        QSystemInterface *c = named(QStringLiteral("C"));
        ASSERT_TRUE(c);
        if (k.lost) {
            // clickButton() answers any message box that the lost event streams bring up.
            ModalAnswerer answers(clickButton());
            /* Both boards: one lost board of a group that answers leaves it live. */
            QSystemInterface *second = named(QStringLiteral("B"));
            ASSERT_TRUE(second);
            // B is reported lost before A; per the comment above, losing one board of a group that
            // still answers leaves it live, and only after both does the button read Close.
            window->handleSystemDisconnected(second, KORUHV_ERR_EVENT_SOCKET, second->getSerial());
            window->handleSystemDisconnected(first, KORUHV_ERR_EVENT_SOCKET, first->getSerial());
            ASSERT_EQ(first->getSystemBoxWidget()->getDisconnectButtonText(), QStringLiteral("Close"));
        }
        QTest::mouseClick(
            first->getSystemBoxWidget()->findChild<QPushButton *>(QStringLiteral("disconnectButton")),
            Qt::LeftButton);
        // Whether the first group was closed or disconnected, only C and D remain, and C has moved
        // to position 0.
        ASSERT_EQ(window->getSysInterfaceVector().size(), 2);
        ASSERT_EQ(at(0), c);
        /* C's group still holds both its boards, on its page too. */
        const QVector<KORUHVNode *> boards = c->getSystemNode()->getChildren();
        ASSERT_EQ(boards.size(), 2);
        EXPECT_EQ(boards[1]->getSysName(), QStringLiteral("D"));
        // The BOARDS page of C still lists two boards, matching the two nodes under its system.
        EXPECT_EQ(c->getBoardInfoWidget()->getInternalWidget()->topLevelItemCount(), 2);
        /* Its Disconnect asks which board goes. */
        QTest::mouseClick(
            c->getSystemBoxWidget()->findChild<QPushButton *>(QStringLiteral("disconnectButton")),
            Qt::LeftButton);
        QDisconnectDialog *d = window->findChild<QDisconnectDialog *>();
        EXPECT_TRUE(d);
        EXPECT_EQ(window->getSysInterfaceVector().size(), 2);
        /* All boards, to begin the next case from nothing. */
        if (d) {
            // The first radio button in child order is taken as the all-boards choice; the empty
            // vector asserted next confirms it.
            QTest::mouseClick(d->findChildren<QRadioButton *>()[0], Qt::LeftButton);
            QTest::mouseClick(d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok),
                              Qt::LeftButton);
        }
        ASSERT_TRUE(window->getSysInterfaceVector().isEmpty());
        QPointer<QDisconnectDialog> gone(d);
        // The dialog's deletion comes later, so the loop waits for it before the next case opens a
        // new one.
        ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));
    }
}

TEST_F(Lifetimes, BoardIndexesStayDistinctAndFollowTheBoardNamesAfterALeaveAndAJoin)
{
    struct Case {
        const char *why;
        int leaving; /* vector position */
    };
    const Case cases[] = {{"a further board leaves", 1}, {"the main board leaves", 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        ASSERT_EQ(connectBoard(QStringLiteral("0_1_8000"), QStringLiteral("A")), 0);
        ASSERT_EQ(connectBoard(QStringLiteral("0_1_9000"), QStringLiteral("B")), 0);
        ASSERT_EQ(connectBoard(QStringLiteral("0_1_a000"), QStringLiteral("C")), 0);
        // Removes the board at that vector position directly, without opening the dialog.
        window->disconnectDialogCallback(k.leaving);
        // D joins after a leave, so it must take the freed index: if B, index 1, left, D becomes
        // index 1 and the set stays {0, 1, 2}, never 3.
        ASSERT_EQ(connectBoard(QStringLiteral("0_1_b000"), QStringLiteral("D")), 0);
        const auto v = window->getSysInterfaceVector();
        ASSERT_EQ(v.size(), 3);
        /* Index n is the n-th board of the group, the one named Board0n. */
        std::set<int> indexes;
        QStringList seen;
        for (QSystemInterface *s : v) {
            KORUHVNode *board = s->getSystemNode()->getChildren()[0];
            seen << QStringLiteral("%1:idx%2:%3")
                        .arg(board->getSysName())
                        .arg(s->getW38xxBoardIndex())
                        .arg(board->getNodeName());
            indexes.insert(s->getW38xxBoardIndex());
            // The node name is the index zero-padded to two digits, so index 2 must be named
            // Board02.
            EXPECT_EQ(board->getNodeName(),
                      QStringLiteral("Board%1").arg(s->getW38xxBoardIndex(), 2, 10, QLatin1Char('0')))
                << seen.join(QStringLiteral(", ")).toStdString();
        }
        EXPECT_EQ(indexes, (std::set<int>{0, 1, 2})) << seen.join(QStringLiteral(", ")).toStdString();
        // Position 0 holds the group's main interface, whose system node carries all three board
        // nodes.
        EXPECT_EQ(v[0]->getSystemNode()->getChildren().size(), 3);
        // Removing from the highest position down keeps each position valid when its turn comes.
        window->disconnectDialogCallback(2);
        window->disconnectDialogCallback(1);
        window->disconnectDialogCallback(0);
        ASSERT_TRUE(window->getSysInterfaceVector().isEmpty());
    }
}

/* ---------------------------------------------- custom view */

TEST_F(Lifetimes, TheCustomViewsBoardsPageDropsAGoneSystemsEditors)
{
    struct Case {
        const char *why;
        bool w38xx;
    };
    const Case cases[] = {{"a crate is disconnected", false}, {"a further W38XX board leaves", true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        QSystemInterface *gone = nullptr;
        if (k.w38xx) {
            ASSERT_EQ(connectBoard(QStringLiteral("0_1_8000"), QStringLiteral("A")), 0);
            ASSERT_EQ(connectBoard(QStringLiteral("0_1_9000"), QStringLiteral("B")), 0);
            // gone is B, the further board at position 1, not the group's main board.
            gone = at(1);
        } else {
            ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("A")), 0);
            gone = at(0);
        }
        ASSERT_EQ(connect(QStringLiteral("10.0.0.2"), QStringLiteral("Other")), 0);
        window->customViewCreationDialogCallback();
        // The custom view's vector position, or a negative value when there is none.
        const int cvAt = window->hasCustomView();
        ASSERT_GE(cvAt, 0);
        QSystemInterface *cv = at(cvAt);
        const int goneHandle = gone->getSystemHandle();
        const auto editorsOf = [&](int handle) {
            QList<KORUHVWidgetItem *> out;
            for (KORUHVWidgetItem *e :
                 cv->getBoardInfoWidget()->getInternalWidget()->findChildren<KORUHVWidgetItem *>())
                if (e->objectName().startsWith(QStringLiteral("%1:").arg(handle)))
                    out << e;
            return out;
        };
        ASSERT_FALSE(editorsOf(goneHandle).isEmpty());

        if (k.w38xx)
            window->disconnectDialogCallback(1);
        else
            window->disconnectFromSystem(0);
        // One interface before the custom view has left, so the custom view moves down one
        // position.
        ASSERT_EQ(window->hasCustomView(), cvAt - 1);
        ASSERT_TRUE(cv->getBoardInfoWidget() && cv->getBoardInfoWidget()->getInternalWidget());
        ASSERT_TRUE(editorsOf(goneHandle).isEmpty()) << "an editor of the gone system is left";

        /* Editing what is left writes to connected handles only. */
        std::set<int> connected;
        for (QSystemInterface *s : window->getSysInterfaceVector())
            if (!s->getIsCustomView())
                connected.insert(s->getSystemHandle());
        fakehv::clearCalls();
        int edited = 0;
        for (KORUHVWidgetItem *e :
             cv->getBoardInfoWidget()->getInternalWidget()->findChildren<KORUHVWidgetItem *>()) {
            // Only HVMax spin boxes are edited, and each Return counts as one edit.
            auto *spin = qobject_cast<QDoubleSpinBox *>(e->getValueFieldWidget());
            if (!spin || !e->objectName().endsWith(QStringLiteral(":HVMax")))
                continue;
            spin->setFocus();
            spin->selectAll();
            QTest::keyClicks(spin, "1234");
            QTest::keyClick(spin, Qt::Key_Return);
            ++edited;
        }
        EXPECT_GE(edited, 1);
        const auto writes = fakehv::callsOf("KORUHV_SetBdParam");
        // Equal counts mean each edit wrote exactly once, and the loop below checks that each
        // write went to a handle still connected.
        EXPECT_EQ(int(writes.size()), edited);
        for (const fakehv::Call &call : writes)
            EXPECT_TRUE(connected.count(call.handle)) << "written to handle " << call.handle;

        /* Every system and the custom view go, for the next case. */
        while (!window->getSysInterfaceVector().isEmpty())
            window->disconnectFromSystem(int(window->getSysInterfaceVector().size()) - 1);
        // A disconnect dialog left open is rejected and any connect dialog closed, so the next
        // case starts with no windows left over.
        if (QDisconnectDialog *d = window->findChild<QDisconnectDialog *>())
            d->reject();
        for (QConnectDialog *d : window->findChildren<QConnectDialog *>())
            d->close();
    }
}
