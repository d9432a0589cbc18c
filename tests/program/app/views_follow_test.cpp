/* The pieces that show a system stay with that system: widget indexes with
 * the custom view among the systems, the BOARDS page across rebuilds, a
 * W38XX group's status bar across a hand-over, and the table's view mode
 * across rebuilds and loaded customizations. Fake wrapper, real widgets. */
#include "KORUHVConfig.h"
#include "KORUHVNode.h"
#include "KORUHVUtils.h"
#include "MainWindowUi.h"
#include "QBoardInformations.h"
#include "QCollapsibleWidget.h"
#include "QCustomBox.h"
#include "QCustomTableWidget.h"
#include "QCustomViewDialog.h"
#include "QSubWindow.h"
#include "QSystemStatusBar.h"
#include "modal_answer.h"
#include "qt_gtest_print.h"
#include "shell_fixture.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

namespace {

// Checks that the main window keeps each system's widgets tied to that system while systems
// connect, disconnect, hand a group over or rebuild: widget indexes with the custom view among
// them, the page shown in the right-hand stack, a group's status bar, and each table's view mode.
// The ViewsFollow fixture builds on ShellTest and shows the window. Its helpers reach interfaces
// by position, connect single-board VME systems built by vmeBoard through the fake wrapper, create
// the custom view from every main interface's tree, and read back rows, the active view and the
// shown page. Each test drives the window through its public callbacks and real widget clicks,
// then reads the widgets back. Two parameterized suites repeat one scenario over each kind of
// rebuild or change, so a new enum value needs its own branch in the test's switch and an entry in
// the instantiation.
fakehv::System vmeBoard()
{
    fakehv::System s;
    fakehv::Board &b = s.addBoard(0, 1, "V1", 1);
    b.params.push_back({"BdStatus", {3, 0, fakehv::Raw::u32(0)}});
    b.channels[0].params.push_back({"VMon", {0, 0, fakehv::Raw::f32(0.f)}});
    b.channels[0].params.push_back({"Status", {2, 0, fakehv::Raw::u32(0)}});
    return s;
}

/* Every channel and channel parameter of the tree chosen for the custom view. */
void chooseAllForCustomView(KORUHVNode *systemNode)
{
    // Only boards and their channels are walked, so the system node's own flag is left alone; the
    // hand-over test sets a group's flag separately for that reason.
    for (KORUHVNode *board : systemNode->getChildren())
        for (KORUHVNode *ch : board->getChildren()) {
            ch->setEnabledInCustomView(true);
            // Parameters come from getParameters, not getChildren, so they need a loop of their
            // own.
            for (KORUHVNode *p : ch->getParameters())
                p->setEnabledInCustomView(true);
        }
}

} // namespace

class ViewsFollow : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // The window is shown so that mouse clicks land on laid-out widgets and isVisible checks
        // can be true at all; Qt reports a widget as hidden while its top-level window is hidden.
        window->resize(1200, 800);
        window->show();
    }
    // QVector::value returns a null pointer for an index out of range, so a test can ASSERT on the
    // result instead of crashing.
    QSystemInterface *at(int i) const { return window->getSysInterfaceVector().value(i); }
    // hasCustomView gives the custom view's index or -1 (see the Delete test), and at(-1) then
    // yields a null pointer.
    QSystemInterface *customView() const { return at(window->hasCustomView()); }
    int connectBoard(const char *init, const char *board)
    {
        // The init must be queued before connectSystem runs, so that the fake wrapper serves this
        // one-board tree to that connection.
        fakehv::queueInit(vmeBoard());
        // Returns connectSystem's result, which the tests expect to be 0. Two or three calls with
        // different init strings form one group, whose first board is the main interface.
        return window->connectSystem(5, 4, QLatin1String(init), QStringLiteral("VME"), QLatin1String(board),
                                     QString());
    }
    void createCustomView()
    {
        // Only main interfaces have their trees chosen here.
        for (QSystemInterface *s : window->getSysInterfaceVector())
            if (s->getIsMainInterface())
                chooseAllForCustomView(s->getSystemNode());
        // The callback builds the view from the flags as they stand at the call, so every choice
        // must be set before it.
        window->customViewCreationDialogCallback();
    }
    /* The boxes of the SYSTEM list, row by row. */
    QVector<QWidget *> rowHeaders() const
    {
        QVector<QWidget *> out;
        QCollapsibleWidget *list = window->systemList();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out.append(list->itemWidget(list->topLevelItem(i), 0));
        // One box per top-level item in row order, so comparing two such vectors checks both the
        // count and the order of the rows.
        return out;
    }
    QWidget *activeView() const
    {
        QMdiSubWindow *sub = window->getUi()->viewsArea->activeSubWindow();
        // Null when no sub-window is active, so comparisons against an expected view fail cleanly.
        return sub ? sub->widget() : nullptr;
    }
    QWidget *shownBoardPage() const { return window->getUi()->stackedWidgetRight->currentWidget(); }
    static QWidget *pageOf(QSystemInterface *s)
    {
        // Null when the interface has no BOARDS widget, which keeps comparisons with
        // shownBoardPage well defined.
        return s->getBoardInfoWidget() ? s->getBoardInfoWidget()->getInternalWidget() : nullptr;
    }
    /* The operator clicks the system's box in the SYSTEM dock. */
    static void clickBox(QSystemInterface *s) { QTest::mouseClick(s->getSystemBoxWidget(), Qt::LeftButton); }
};

/* ---------------------------------------------- widget indexes, custom view */

TEST_F(ViewsFollow, ASystemConnectedAfterTheCustomViewGetsAnIndexOfItsOwn)
{
    ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("A")), 0);
    ASSERT_EQ(connect(QStringLiteral("10.0.0.2"), QStringLiteral("B")), 0);
    createCustomView();
    QSystemInterface *cv = customView();
    ASSERT_TRUE(cv);
    // A and B hold indexes 0 and 1, so the custom view, created third, takes 2.
    EXPECT_EQ(cv->getWidgetIndex(), 2);
    ASSERT_EQ(connect(QStringLiteral("10.0.0.3"), QStringLiteral("C")), 0);
    // The vector now runs A, B, custom view, C.
    QSystemInterface *c = at(3);
    // C takes 3 rather than reusing the custom view's 2.
    EXPECT_EQ(c->getWidgetIndex(), 3);
    // The box and the sub-window must carry the same index as their interface.
    EXPECT_EQ(c->getSystemBoxWidget()->getWidgetIdx(), 3);
    EXPECT_EQ(c->getSystemSubwinWidget()->getWidgetIdx(), 3);

    /* Its box brings up its own table and board page, the custom view's box
     * the custom view's. */
    clickBox(cv);
    // Clicking the custom view's box first, then C's, checks that index 3 reaches C and not the
    // custom view.
    EXPECT_EQ(activeView(), cv->getSystemSubwinWidget());
    EXPECT_EQ(shownBoardPage(), pageOf(cv));
    clickBox(c);
    EXPECT_EQ(activeView(), c->getSystemSubwinWidget());
    EXPECT_EQ(shownBoardPage(), pageOf(c));

    /* Disconnecting it leaves no empty row and keeps the others' rows. */
    const QVector<QWidget *> before = {at(0)->getSystemBoxWidget(), at(1)->getSystemBoxWidget(),
                                       cv->getSystemBoxWidget()};
    // The button is found by its object name, so renaming that object breaks this lookup.
    QTest::mouseClick(c->getSystemBoxWidget()->findChild<QPushButton *>(QStringLiteral("disconnectButton")),
                      Qt::LeftButton);
    ASSERT_EQ(window->getSysInterfaceVector().size(), 3);
    EXPECT_EQ(rowHeaders(), before);
    // Three tables remain: A's, B's and the custom view's.
    EXPECT_EQ(window->getUi()->viewsArea->subWindowList().size(), 3);
}

TEST_F(ViewsFollow, RenumberingAfterADisconnectionIncludesTheCustomView)
{
    ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("A")), 0);
    ASSERT_EQ(connect(QStringLiteral("10.0.0.2"), QStringLiteral("B")), 0);
    createCustomView();
    QSystemInterface *b = at(1);
    QSystemInterface *cv = customView();
    // Removing index 0 shifts the rest down: B goes from 1 to 0 and the custom view from 2 to 1.
    window->disconnectFromSystem(0);
    ASSERT_EQ(window->getSysInterfaceVector().size(), 2);
    EXPECT_EQ(b->getWidgetIndex(), 0);
    EXPECT_EQ(cv->getWidgetIndex(), 1);
    EXPECT_EQ(cv->getSystemBoxWidget()->getWidgetIdx(), 1);
    EXPECT_EQ(cv->getSystemSubwinWidget()->getWidgetIdx(), 1);
    clickBox(b);
    // B's box is clicked first, so the custom view's renumbered box must switch the view away from
    // B's table.
    clickBox(cv);
    EXPECT_EQ(activeView(), cv->getSystemSubwinWidget());
    EXPECT_EQ(shownBoardPage(), pageOf(cv));

    /* "Delete" takes the custom view's row and view away. */
    QPushButton *remove =
        cv->getSystemBoxWidget()->findChild<QPushButton *>(QStringLiteral("disconnectButton"));
    ASSERT_TRUE(remove);
    // On the custom view's box the same disconnect button reads Delete.
    EXPECT_EQ(remove->text(), QStringLiteral("Delete"));
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(window->hasCustomView(), -1);
    EXPECT_EQ(rowHeaders(), QVector<QWidget *>{b->getSystemBoxWidget()});
    ASSERT_EQ(window->getUi()->viewsArea->subWindowList().size(), 1);
    // The only sub-window left holds B's table.
    EXPECT_EQ(window->getUi()->viewsArea->subWindowList()[0]->widget(), b->getSystemSubwinWidget());
}

TEST_F(ViewsFollow, AConnectionAppliesTheCustomViewsChoicesAgain)
{
    ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("A")), 0);
    createCustomView();
    QSystemInterface *cv = customView();
    QTableWidget *table = cv->getSystemSubwinWidget()->getTableWidget();
    // Both of A's channels are rows and are shown.
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_FALSE(table->isRowHidden(1));
    /* A choice changed on the nodes since the view was last applied. */
    at(0)->getSystemNode()->getChildren()[0]->getChildren()[1]->setEnabledInCustomView(false);
    ASSERT_EQ(connect(QStringLiteral("10.0.0.2"), QStringLiteral("B")), 0);
    /* The new system does not join the view; the choice shows. */
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_FALSE(table->isRowHidden(0));
    EXPECT_TRUE(table->isRowHidden(1));
    // The view's tree still holds A alone.
    EXPECT_EQ(cv->getSystemNode()->getChildren().size(), 1);
}

TEST_F(ViewsFollow, ASystemJoiningTheCustomViewByALoadShowsItsBoards)
{
    ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("A")), 0);
    ASSERT_EQ(connect(QStringLiteral("10.0.0.2"), QStringLiteral("B")), 0);
    // B's choices are set before the hash is taken, so the saved customization carries them.
    chooseAllForCustomView(at(1)->getSystemNode());
    auto *saved = new QMultiHash<QString, QVariant>(
        KORUHVUtils::KORUHVCreateHashFromNodeVector(at(1)->getSystemNode(), true, false));
    // B is disconnected so that the load has to connect it again.
    window->disconnectDialogCallback(1);
    ASSERT_EQ(window->getSysInterfaceVector().size(), 1);
    createCustomView();
    QSystemInterface *cv = customView();
    ASSERT_TRUE(cv && pageOf(cv));
    int ownBoards = 0;
    // Only NODE_BOARD children are counted, since those are what the BOARDS page lists.
    for (KORUHVNode *b : at(0)->getSystemNode()->getChildren())
        ownBoards += b->getNodeType() == NODE_BOARD ? 1 : 0;
    ASSERT_GT(ownBoards, 0);
    EXPECT_EQ(cv->getBoardInfoWidget()->getInternalWidget()->topLevelItemCount(), ownBoards);

    /* Settings > Load connects B again, with the custom view: B joins the
     * view, its table and its BOARDS page alike. */
    fakehv::queueInit(crate());
    // The final true joins B to the custom view, as the comment above says.
    window->loadCustomizedViewCallback({saved}, {QStringLiteral("admin")}, {QStringLiteral("pw")}, true);
    // Read again, since the load may have replaced the custom view's interface.
    cv = customView();
    ASSERT_TRUE(cv);
    ASSERT_EQ(cv->getSystemNode()->getChildren().size(), 2);
    ASSERT_TRUE(pageOf(cv));
    // Doubling assumes B's reloaded tree has as many boards as A's.
    EXPECT_EQ(cv->getBoardInfoWidget()->getInternalWidget()->topLevelItemCount(), 2 * ownBoards);
}

/* A system joining the custom view by a load holds no choice of columns of
 * its own: the view shows the columns the dialog shows ticked, not what the
 * last channel walked holds. */
TEST_F(ViewsFollow, AfterALoadTheCustomViewShowsTheColumnsItsDialogShowsTicked)
{
    ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("A")), 0);
    ASSERT_EQ(connect(QStringLiteral("10.0.0.2"), QStringLiteral("B")), 0);
    // The hash is taken without choosing any of B's nodes, so B brings no column choice of its
    // own.
    auto *saved = new QMultiHash<QString, QVariant>(
        KORUHVUtils::KORUHVCreateHashFromNodeVector(at(1)->getSystemNode(), true, false));
    window->disconnectDialogCallback(1);
    ASSERT_EQ(window->getSysInterfaceVector().size(), 1);
    /* A's channels with every column but Status. */
    chooseAllForCustomView(at(0)->getSystemNode());
    for (KORUHVNode *board : at(0)->getSystemNode()->getChildren())
        for (KORUHVNode *ch : board->getChildren())
            for (KORUHVNode *p : ch->getParameters())
                if (p->getNodeName() == QLatin1String("Status"))
                    p->setEnabledInCustomView(false);
    // Called directly rather than through createCustomView, so only A's choices, with Status off,
    // make the view.
    window->customViewCreationDialogCallback();
    ASSERT_TRUE(customView());

    fakehv::queueInit(crate());
    window->loadCustomizedViewCallback({saved}, {QStringLiteral("admin")}, {QStringLiteral("pw")}, true);
    QSystemInterface *cv = customView();
    ASSERT_TRUE(cv);
    ASSERT_EQ(cv->getSystemNode()->getChildren().size(), 2) << "B joined the view";
    QTableWidget *table = cv->getSystemSubwinWidget()->getTableWidget();
    QStringList shown;
    // Collects the headers of visible columns; sorting afterwards drops their order from the
    // check.
    for (int col = 0; col < table->columnCount(); ++col)
        if (!table->isColumnHidden(col))
            shown << table->horizontalHeaderItem(col)->text();
    shown.sort();
    // Status, turned off on A, must not come back from B's channels.
    EXPECT_EQ(shown, QStringList({"Name", "Pw", "VMon"}));

    /* The dialog shows the same columns ticked. */
    window->createDialogForCustomView();
    QCustomViewDialog *dialog = nullptr;
    // The last QCustomViewDialog among the top-level widgets is taken as the one just opened.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QCustomViewDialog *>(w))
            dialog = d;
    ASSERT_TRUE(dialog);
    QStringList ticked;
    // Parameter buttons are found by the object name parButt, and their ticked state is the chk
    // property; the text is trimmed before comparing.
    for (QPushButton *b : dialog->findChildren<QPushButton *>(QStringLiteral("parButt")))
        if (b->property("chk").toBool())
            ticked << b->text().trimmed();
    ticked.sort();
    EXPECT_EQ(ticked, shown);
    // Closed so the dialog does not stay open into the next test.
    dialog->close();
}

TEST_F(ViewsFollow, AGroupKeepsItsCustomViewChoiceAcrossAHandOver)
{
    ASSERT_EQ(connectBoard("0_1_8000", "A"), 0);
    ASSERT_EQ(connectBoard("0_1_9000", "B"), 0);
    /* The group and every channel of both boards are in the view. */
    at(0)->getSystemNode()->setEnabledInCustomView(true);
    createCustomView();
    ASSERT_TRUE(customView());

    /* The main board leaves: B's interface takes the group over. */
    window->disconnectDialogCallback(0);
    QSystemInterface *next = nullptr;
    // The last main interface that is not the custom view is the group's new owner.
    for (QSystemInterface *s : window->getSysInterfaceVector())
        if (s->getIsMainInterface() && !s->getIsCustomView())
            next = s;
    ASSERT_TRUE(next);
    QVector<KORUHVNode *> channels;
    for (KORUHVNode *board : next->getSystemNode()->getChildren())
        channels += board->getChildren();
    ASSERT_FALSE(channels.isEmpty());

    /* At once, before any dialog: the view shows the group's channels. */
    {
        QSystemInterface *cv = customView();
        ASSERT_TRUE(cv && cv->getSystemSubwinWidget());
        EXPECT_TRUE(cv->getSystemNode()->getChildren().contains(next->getSystemNode()))
            << "the view lost the group at the hand-over";
        QTableWidget *table = cv->getSystemSubwinWidget()->getTableWidget();
        int shown = 0;
        for (int r = 0; r < table->rowCount(); ++r)
            shown += table->isRowHidden(r) ? 0 : 1;
        // Every channel of the group must be a visible row straight after the hand-over.
        EXPECT_EQ(shown, int(channels.size())) << "the view was not rebuilt at the hand-over";
    }

    /* OK in the custom-view dialog, nothing touched: the view keeps them. */
    koru_test::ModalAnswerer answers; // a refusal box, should one come, is closed
    // The menu action opens the dialog through the customizations controller, from which it is
    // then read back.
    window->getUi()->menuCustomView->trigger();
    auto *dialog = qobject_cast<QCustomViewDialog *>(window->customizationsController()->lastDialog());
    ASSERT_TRUE(dialog);
    // OK with nothing changed must leave each channel's flag set and each row visible.
    QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    for (KORUHVNode *ch : channels)
        EXPECT_TRUE(ch->isEnabledInCustomView()) << ch->getNodeName().toStdString();
    QSystemInterface *cv = customView();
    ASSERT_TRUE(cv && cv->getSystemSubwinWidget());
    QTableWidget *table = cv->getSystemSubwinWidget()->getTableWidget();
    int shown = 0;
    for (int r = 0; r < table->rowCount(); ++r)
        shown += table->isRowHidden(r) ? 0 : 1;
    EXPECT_EQ(shown, int(channels.size()));
}

/* ---------------------------------------------- the BOARDS page stays */

enum class Rebuild { LiveInsertion, FurtherBoardLeaves, MainBoardLeaves };

class BoardPageStays : public ViewsFollow, public ::testing::WithParamInterface<Rebuild> {};

TEST_P(BoardPageStays, TheRebuiltPageStaysShownAndAnUnshownOneStaysHidden)
{
    // LiveInsertion uses one system; the other two cases use a two-board group, so that a board
    // can leave.
    const Rebuild rebuild = GetParam();
    if (rebuild == Rebuild::LiveInsertion) {
        ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("A")), 0);
    } else {
        ASSERT_EQ(connectBoard("0_1_8000", "A"), 0);
        ASSERT_EQ(connectBoard("0_1_9000", "B"), 0);
    }
    // Other is connected last, so it sits at the end of the interface vector.
    ASSERT_EQ(connect(QStringLiteral("10.0.0.9"), QStringLiteral("Other")), 0);
    QSystemInterface *other = window->getSysInterfaceVector().last();
    QSystemInterface *first = at(0);

    // Returns the interface whose page should be shown after the rebuild.
    const auto rebuildFirst = [&] {
        switch (rebuild) {
        case Rebuild::LiveInsertion: {
            // Adds a board to the fake system behind A, then reports the insertion to the window.
            fakehv::Board &b = fakehv::system(first->getSystemHandle()).addBoard(5, 1, "HB3001", 9);
            b.channels[0].params.push_back({"VMon", {0, 0, fakehv::Raw::f32(0.f)}});
            window->handleEventLiveInsertion(first, true, true, first->getSerial());
            return first;
        }
        case Rebuild::FurtherBoardLeaves:
            // Index 1 is B, the group's further board.
            window->disconnectDialogCallback(1);
            return first;
        case Rebuild::MainBoardLeaves:
            window->disconnectDialogCallback(0);
            // Read after the disconnection: at(0) is then the interface that took the group over.
            return at(0);
        }
        // Reached only for a value outside the enum.
        return first;
    };

    /* The other system shown: it stays shown. */
    if (rebuild == Rebuild::LiveInsertion) {
        // Here a rebuild runs while Other's page is shown and must not switch the page to A.
        clickBox(other);
        ASSERT_EQ(shownBoardPage(), pageOf(other));
        // A different board from the one the lambda adds, so the lambda's insertion later is a
        // second rebuild.
        fakehv::Board &b = fakehv::system(first->getSystemHandle()).addBoard(3, 1, "HB3001", 8);
        b.channels[0].params.push_back({"VMon", {0, 0, fakehv::Raw::f32(0.f)}});
        window->handleEventLiveInsertion(first, true, true, first->getSerial());
        EXPECT_EQ(shownBoardPage(), pageOf(other));
    }

    clickBox(first);
    ASSERT_EQ(shownBoardPage(), pageOf(first));
    QSystemInterface *shown = rebuildFirst();
    ASSERT_TRUE(pageOf(shown));
    EXPECT_EQ(shownBoardPage(), pageOf(shown));
    EXPECT_NE(shownBoardPage(), pageOf(other));
    // One page for the first system or group and one for Other: a rebuilt page does not add a
    // third.
    EXPECT_EQ(window->getUi()->stackedWidgetRight->count(), 2);
    /* Both stay reachable through their boxes. */
    clickBox(other);
    EXPECT_EQ(shownBoardPage(), pageOf(other));
    // Lets queued events run between clicks.
    QTest::qWait(20);
    clickBox(shown);
    EXPECT_EQ(shownBoardPage(), pageOf(shown));
    QTest::qWait(20);
}

INSTANTIATE_TEST_SUITE_P(Rebuilds, BoardPageStays,
                         ::testing::Values(Rebuild::LiveInsertion, Rebuild::FurtherBoardLeaves,
                                           Rebuild::MainBoardLeaves));

/* ---------------------------------------------- status bars */

/* The main window shows the status bar of the system whose table is active;
 * the others wait unparented with their systems. A bar put in and taken out
 * again before the events ran (tables activated one after the other, as a
 * focus change does) never shows as a window of its own: such a window took
 * the focus and was put back into the main window while the window system
 * was still activating it, which freed it under Qt's hands. */
TEST_F(ViewsFollow, AStatusBarTakenOutBeforeItShowedNeverBecomesAWindow)
{
    ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("A")), 0);
    ASSERT_EQ(connect(QStringLiteral("10.0.0.2"), QStringLiteral("B")), 0);
    ASSERT_EQ(connect(QStringLiteral("10.0.0.3"), QStringLiteral("C")), 0);
    // Lets the events left by the connections run before the tables are switched.
    QApplication::processEvents();
    QMdiArea *area = window->getUi()->viewsArea;
    for (int round = 0; round < 3; ++round) {
        // Each table is activated in turn with no event processing in between, so bars go in and
        // out before their events run; the sequence ends on A.
        for (int i : {0, 1, 2, 1, 0})
            area->setActiveSubWindow(
                qobject_cast<QMdiSubWindow *>(at(i)->getSystemSubwinWidget()->parentWidget()));
        QApplication::processEvents();
        for (int i = 0; i < 3; ++i) {
            QSystemStatusBar *bar = at(i)->getSystemStatusBarWidget();
            ASSERT_TRUE(bar);
            // No bar may show as a window of its own after the events have run.
            EXPECT_FALSE(bar->isWindow() && bar->isVisible())
                << "the status bar of system " << i << " is a window";
        }
        QSystemStatusBar *shown = at(0)->getSystemStatusBarWidget();
        // A was activated last, so its bar is the window's.
        EXPECT_EQ(window->statusBar(), shown);
        EXPECT_TRUE(shown->isVisible());
    }
}

TEST_F(ViewsFollow, TheGroupsStatusBarPassesToTheNextBoard)
{
    ASSERT_EQ(connectBoard("0_1_8000", "A"), 0);
    ASSERT_EQ(connectBoard("0_1_9000", "B"), 0);
    // Three boards form one group with A as the main interface.
    ASSERT_EQ(connectBoard("0_1_a000", "C"), 0);
    QSystemStatusBar *bar = at(0)->getSystemStatusBarWidget();
    ASSERT_TRUE(bar);
    EXPECT_EQ(window->statusBar(), bar);
    // A leaves the group.
    window->disconnectDialogCallback(0);
    // B has moved to index 0 and must be the group's main interface.
    QSystemInterface *next = at(0);
    ASSERT_TRUE(next->getIsMainInterface());
    // The group's bar object passes to B's interface as it is.
    ASSERT_EQ(next->getSystemStatusBarWidget(), bar);
    // Checks that the bar is also the window's direct child, not just what statusBar() returns.
    EXPECT_EQ(window->findChild<QStatusBar *>(QString(), Qt::FindDirectChildrenOnly), bar);
    EXPECT_EQ(bar->connStatText(), QStringLiteral("CONNECTED"));
    EXPECT_EQ(bar->sysNameText(), QStringLiteral("VME HV Crate"));
    /* Event lights and state words reach it. */
    KORUHV_SYSTEMSTATUS_t status{};
    status.System = 2;
    // Events reach the handed-over bar through the new main interface and its serial.
    window->handleSystemEvStatus(next, status, next->getSerial());
    EXPECT_EQ(bar->ledPicture(2), QStringLiteral(":/Resources/buttons/led_err_mid.png"));
    window->handleTransparentMode(next, next->getSerial());
    EXPECT_EQ(bar->connStatText(), QStringLiteral("TRANSPARENT MODE ACTIVE"));
    /* The last boards go with it without a fault. */
    window->disconnectDialogCallback(1);
    window->disconnectDialogCallback(0);
    EXPECT_TRUE(window->getSysInterfaceVector().isEmpty());
}

/* ---------------------------------------------- view modes stay */

enum class ModeChange { LiveInsertion, BoardJoins, BoardLeaves, LoadedCustomization };

struct ModeCase {
    // Pairs the change applied to the table with the mode text the operator picks before it.
    ModeChange change;
    const char *mode;
};

class ViewModeStays : public ViewsFollow, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ViewModeStays, TheTableKeepsTheOperatorsModeAndTheComboReadsIt)
{
    const ModeCase c = GetParam();
    // Boards joining or leaving need a VME group; the other changes use a single system.
    const bool vme = c.change == ModeChange::BoardJoins || c.change == ModeChange::BoardLeaves;
    if (vme) {
        ASSERT_EQ(connectBoard("0_1_8000", "A"), 0);
        // A second board is needed so that one can leave.
        if (c.change == ModeChange::BoardLeaves) {
            ASSERT_EQ(connectBoard("0_1_9000", "B"), 0);
        }
    } else {
        ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("A")), 0);
    }
    QSystemInterface *s = at(0);
    QSubWindow *view = s->getSystemSubwinWidget();
    QComboBox *combo = view->getViewModeCombo();
    ASSERT_TRUE(combo);
    /* The system's own choices hide a column that Custom would not show. */
    const auto hideVMonInCustom = [&] {
        // Turns off VMon with setNodeEnabled, the system's own choice that Custom mode applies,
        // not the custom-view flag.
        for (KORUHVNode *board : s->getSystemNode()->getChildren())
            for (KORUHVNode *ch : board->getChildren())
                for (KORUHVNode *p : ch->getParameters())
                    if (p->getNodeName() == QLatin1String("VMon"))
                        p->setNodeEnabled(false);
    };
    hideVMonInCustom();
    /* The operator picks the mode in the corner combo. */
    combo->setCurrentText(QLatin1String(c.mode));
    // The index is read back so that the test does not rely on the combo's item order.
    const int mode = combo->currentIndex();
    ASSERT_EQ(view->getViewMode(), mode);

    switch (c.change) {
    case ModeChange::LiveInsertion: {
        fakehv::Board &b = fakehv::system(s->getSystemHandle()).addBoard(5, 1, "HB3001", 9);
        b.channels[0].params.push_back({"VMon", {0, 0, fakehv::Raw::f32(0.f)}});
        window->handleEventLiveInsertion(s, true, true, s->getSerial());
        break;
    }
    case ModeChange::BoardJoins:
        ASSERT_EQ(connectBoard("0_1_9000", "B"), 0);
        break;
    case ModeChange::BoardLeaves:
        window->disconnectDialogCallback(1);
        break;
    case ModeChange::LoadedCustomization: {
        auto *hash = new QMultiHash<QString, QVariant>(
            KORUHVUtils::KORUHVCreateHashFromNodeVector(s->getSystemNode(), true, false));
        window->loadCustomizedViewCallback({hash}, {QStringLiteral("admin")}, {QStringLiteral("pw")}, false);
        break;
    }
    }
    // The same sub-window must survive the change, which keeps the combo pointer valid.
    ASSERT_EQ(s->getSystemSubwinWidget(), view);
    EXPECT_EQ(view->getViewMode(), mode);
    EXPECT_EQ(combo->currentIndex(), mode);
    // Finds VMon's column by its header text, or -1 when there is none.
    const int vmon = [&] {
        for (int col = 0; col < view->getTableWidget()->columnCount(); ++col)
            if (view->getTableWidget()->horizontalHeaderItem(col)->text() == QLatin1String("VMon"))
                return col;
        return -1;
    }();
    ASSERT_GE(vmon, 0);
    EXPECT_FALSE(view->getTableWidget()->isColumnHidden(vmon)); /* Full and Minimal both show VMon */

    /* Custom picked by the operator applies the choices at once. */
    hideVMonInCustom();
    combo->setCurrentText(QStringLiteral("Custom"));
    // Custom reads as mode 2, as in the last test.
    EXPECT_EQ(view->getViewMode(), 2);
    EXPECT_TRUE(view->getTableWidget()->isColumnHidden(vmon));
}

// Each change runs with both Full and Minimal; Custom is checked at the end of every case.
INSTANTIATE_TEST_SUITE_P(Changes, ViewModeStays,
                         ::testing::Values(ModeCase{ModeChange::LiveInsertion, "Full"},
                                           ModeCase{ModeChange::LiveInsertion, "Minimal"},
                                           ModeCase{ModeChange::BoardJoins, "Full"},
                                           ModeCase{ModeChange::BoardJoins, "Minimal"},
                                           ModeCase{ModeChange::BoardLeaves, "Full"},
                                           ModeCase{ModeChange::BoardLeaves, "Minimal"},
                                           ModeCase{ModeChange::LoadedCustomization, "Full"},
                                           ModeCase{ModeChange::LoadedCustomization, "Minimal"}));

TEST_F(ViewsFollow, CustomIsAppliedAgainWhereItIsShown)
{
    ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("A")), 0);
    QSystemInterface *s = at(0);
    QSubWindow *view = s->getSystemSubwinWidget();
    // A freshly connected table starts in Custom.
    ASSERT_EQ(view->getViewModeCombo()->currentText(), QStringLiteral("Custom"));
    // The second channel of the first board, which is row 1 of the table.
    KORUHVNode *ch1 = s->getSystemNode()->getChildren()[0]->getChildren()[1];
    ch1->setNodeEnabled(false);
    fakehv::Board &b = fakehv::system(s->getSystemHandle()).addBoard(5, 1, "HB3001", 9);
    b.channels[0].params.push_back({"VMon", {0, 0, fakehv::Raw::f32(0.f)}});
    // The live insertion rebuilds the table.
    window->handleEventLiveInsertion(s, true, true, s->getSerial());
    EXPECT_EQ(view->getViewMode(), 2);
    EXPECT_EQ(view->getViewModeCombo()->currentText(), QStringLiteral("Custom"));
    // Row 1 is hidden only if Custom's choices were applied again after the rebuild.
    EXPECT_TRUE(view->getTableWidget()->isRowHidden(1));
    EXPECT_FALSE(view->getTableWidget()->isRowHidden(0));
}
