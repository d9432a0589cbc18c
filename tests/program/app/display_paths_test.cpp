/* What the operator sees follow the systems: the red alarm row of a channel
 * status event (in the system's table and in the custom view), the W38XX
 * disconnect dialog, and the tabbed, tiled and floated views. Fake wrapper,
 * real widgets, events through a real reader thread. */
#include "KORUHVConfig.h"
#include "KORUHVMirrorNode.h"
#include "KORUHVNode.h"
#include "MainWindowUi.h"
#include "QBoardInformations.h"
#include "QCustomBox.h"
#include "QCustomTableWidget.h"
#include "QDisconnectDialog.h"
#include "QFloatingWindow.h"
#include "QSubWindow.h"
#include "QSystemStatusBar.h"
#include "shell_fixture.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>

#include <functional>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Expected row colours for rowPainted: an alarmed row is red with white text, and a plain row
// takes the even or odd grey by its row number with black text.
const QColor alarmRed(238, 0, 0);
const QColor evenGrey(238, 238, 238);
const QColor oddGrey(213, 213, 213);

// Builds a fake system with one board of the given model, a "BdStatus" board parameter and a
// "VMon" parameter on the board's first channel, both starting at zero. fakehv::queueInit hands it
// to the next connectSystem call.
fakehv::System vmeBoard(const char *model)
{
    fakehv::System s;
    fakehv::Board &b = s.addBoard(0, 1, model, 1);
    b.params.push_back({"BdStatus", {3, 0, fakehv::Raw::u32(0)}});
    b.channels[0].params.push_back({"VMon", {0, 0, fakehv::Raw::f32(0.f)}});
    return s;
}

/* The row that shows the node in the window's table: the node itself in a
 * system's table, its mirror in the custom view; -1 when none. */
int rowOf(QSubWindow *view, KORUHVNode *node)
{
    QTableWidget *table = view->getTableWidget();
    if (node->tableWidget() == table)
        return table->row(node);
    // A null mirror, or a mirror that sits in some other table, gives -1, which rowPainted reports
    // as "no row".
    KORUHVMirrorNode *mirror = node->getMirrorNode();
    return mirror && mirror->tableWidget() == table ? table->row(mirror) : -1;
}

/* Background of every cell of the row, and text colour of every cell but
 * the "Pw" column's, are the expected ones. */
::testing::AssertionResult rowPainted(QSubWindow *view, int row, const QColor &background, const QColor &text)
{
    QTableWidget *table = view->getTableWidget();
    // A negative row fails here, before table->item is asked for row -1.
    if (row < 0)
        return ::testing::AssertionFailure() << "no row";
    for (int c = 0; c < table->columnCount(); ++c) {
        QTableWidgetItem *cell = table->item(row, c);
        // Empty cells are skipped, so a row with no item in some column is judged only on its
        // other cells.
        if (!cell)
            continue;
        if (cell->background().color() != background)
            return ::testing::AssertionFailure() << "row " << row << " column " << c << " background "
                                                 << cell->background().color().name().toStdString();
        // The "Pw" column is still checked for its background; only its text colour is left
        // unchecked.
        const bool pw = table->horizontalHeaderItem(c)->text() == QLatin1String("Pw");
        if (!pw && cell->foreground().color() != text)
            return ::testing::AssertionFailure() << "row " << row << " column " << c << " text "
                                                 << cell->foreground().color().name().toStdString();
    }
    return ::testing::AssertionSuccess();
}

} // namespace

/* ---------------------------------------------- red alarm rows */

class AlarmRows : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // Connects the shell to a single system, which the next line takes as index 0 of the
        // system vector.
        ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("Crate"), crate(16, 4)), 0);
        sys = window->getSysInterfaceVector()[0];
        // Every channel of the system node's first child, and each of its parameters, is put in
        // the custom view. The custom view is then built, so each channel's Status node gets a
        // mirror row that rowOf can find.
        for (KORUHVNode *ch : sys->getSystemNode()->getChildren()[0]->getChildren()) {
            ch->setEnabledInCustomView(true);
            for (KORUHVNode *p : ch->getParameters())
                p->setEnabledInCustomView(true);
        }
        window->customViewCreationDialogCallback();
        // hasCustomView is used as an index into the system vector, and the custom view's own
        // system is found there. A negative value means no custom view was made.
        ASSERT_GE(window->hasCustomView(), 0);
        int sv[2];
        // sv[0] goes to the system's event reader and is kept as fd for queueEvents. sv[1] is only
        // held as peer and stays open until TearDown.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        peer = sv[1];
        ASSERT_TRUE(sys->startEventReader(sv[0]));
        fd = sv[0];
    }
    void TearDown() override
    {
        // The peer end is closed only after the shell fixture's own teardown has run.
        ShellTest::TearDown();
        ::close(peer);
    }
    KORUHVNode *status(int channel) const
    {
        // Finds the "Status" node under the system node for board 0 and the given channel. Board 0
        // and the channel are the same numbers the events in sendStatuses carry.
        return KORUHVConfig::KORUHVConfigGetNodeFromItemId(sys->getSystemNode(), QStringLiteral("Status"), 0,
                                                           channel);
    }
    /* One batch of channel-status values, waited for. */
    void sendStatuses(const QVector<uint32_t> &values)
    {
        std::vector<EventRecord> batch;
        // Sends one event per channel in a single batch: values {8, 2, 68, 4} give Status events
        // for channels 0 to 3.
        for (int ch = 0; ch < values.size(); ++ch)
            batch.push_back(fakehv::valueEvent(0, 0, ch, "Status", fakehv::Raw::u32(values[ch])));
        fakehv::queueEvents(fd, batch);
        // Waits, with a 60000 timeout, until each channel's node reads back its sent value. The
        // colour checks only start once the reader thread has applied the whole batch, not just
        // part of it.
        ASSERT_TRUE(waitUntil(
            [&] {
                for (int ch = 0; ch < values.size(); ++ch)
                    if (status(ch)->getNodeValue().KORUHVGetValue().toUInt() != values[ch])
                        return false;
                return true;
            },
            60000));
    }
    QSystemInterface *sys = nullptr;
    int fd = -1;
    int peer = -1;
};

TEST_F(AlarmRows, AStatusEventPaintsTheRowRedInTheTableAndTheCustomViewAndBack)
{
    // One channel's expected state: the status word sent, whether the node must then be alarmed,
    // and a label for the trace.
    struct Case {
        uint32_t value;
        bool alarm;
        const char *why;
    };
    /* Crate channel status words: the alarm bits, and the plain states. */
    const Case cases[] = {
        {8, true, "Ovc"},
        {2, false, "Up"},
        {4 | 64, true, "E-Trp-Dwn"},
        {4, false, "Down"},
    };
    QSubWindow *own = sys->getSystemSubwinWidget();
    // The custom view's window belongs to the system at the index hasCustomView returned.
    QSubWindow *custom = window->getSysInterfaceVector()[window->hasCustomView()]->getSystemSubwinWidget();
    const auto check = [&](const Case *rows, int n) {
        for (int ch = 0; ch < n; ++ch) {
            SCOPED_TRACE(rows[ch].why);
            KORUHVNode *node = status(ch);
            EXPECT_EQ(node->getIsAlarmed(), rows[ch].alarm);
            for (QSubWindow *view : {own, custom}) {
                const int row = rowOf(view, node);
                // The row number is looked up per view, so the same node may expect a different
                // grey in the system table than in the custom view. For example, row 0 expects the
                // even grey and row 1 the odd grey.
                const QColor background = rows[ch].alarm ? alarmRed : (row % 2 == 0 ? evenGrey : oddGrey);
                EXPECT_TRUE(
                    rowPainted(view, row, background, rows[ch].alarm ? QColor(Qt::white) : QColor(Qt::black)))
                    << (view == own ? "system table" : "custom view");
            }
        }
    };
    // Channels 0 to 3 get Ovc, Up, E-Trp-Dwn and Down, in that order.
    sendStatuses({cases[0].value, cases[1].value, cases[2].value, cases[3].value});
    check(cases, 4);
    /* The states turn round: the red rows go back to their grey. */
    const Case turned[] = {cases[1], cases[0], cases[3], cases[2]};
    sendStatuses({turned[0].value, turned[1].value, turned[2].value, turned[3].value});
    check(turned, 4);
}

/* ---------------------------------------------- W38XX disconnect dialog */

class DisconnectDialog : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        window->resize(1000, 700);
        // The window is shown so that the mouse clicks below reach real visible widgets.
        window->show();
        // Three connections named A, B and C, with the init strings 0_1_8000, 0_1_9000 and
        // 0_1_a000. Each is preceded by its own queued one-board V1 fake system.
        for (const auto &[init, board] : {std::pair{"0_1_8000", "A"}, {"0_1_9000", "B"}, {"0_1_a000", "C"}}) {
            fakehv::queueInit(vmeBoard("V1"));
            ASSERT_EQ(window->connectSystem(5, 4, QLatin1String(init), QStringLiteral("VME"),
                                            QLatin1String(board), QString()),
                      0);
        }
        // Handles are kept in connection order, so handles[1] is B's, for matching the
        // KORUHV_DeinitSystem calls later.
        for (QSystemInterface *s : window->getSysInterfaceVector())
            handles.append(s->getSystemHandle());
    }
    QDisconnectDialog *open()
    {
        // Clicks the disconnect button on the first system's box. It returns the dialog found
        // under the window, or null when none opened, which each caller asserts against.
        QPushButton *button =
            window->getSysInterfaceVector()[0]->getSystemBoxWidget()->findChild<QPushButton *>(
                QStringLiteral("disconnectButton"));
        QTest::mouseClick(button, Qt::LeftButton);
        return window->findChild<QDisconnectDialog *>();
    }
    // The tests rely on findChildren order: "All boards" first, then A, B and C, as the text check
    // in OffersEveryBoard shows.
    static QList<QRadioButton *> radios(QDisconnectDialog *d) { return d->findChildren<QRadioButton *>(); }
    static QPushButton *ok(QDisconnectDialog *d)
    {
        return d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    }
    QVector<int> handles;
};

TEST_F(DisconnectDialog, OffersEveryBoardAndOkWaitsForAChoice)
{
    // Calls are cleared before opening, so any deinit recorded later can only come from the
    // dialog.
    fakehv::clearCalls();
    QDisconnectDialog *d = open();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->isModal());
    EXPECT_EQ(window->getSysInterfaceVector().size(), 3); /* nothing removed yet */
    QStringList texts;
    QVector<int> idx;
    for (QRadioButton *r : radios(d)) {
        texts << r->text();
        // Each radio carries an "idx" property: -1 for all boards, and 0, 1 and 2 for the systems
        // in order.
        idx << r->property("idx").toInt();
        EXPECT_FALSE(r->isChecked());
    }
    /* Each board by its own name, model, bridge and base address. */
    EXPECT_EQ(texts,
              (QStringList{QStringLiteral("All boards"), QStringLiteral("A - V1 - bridge 0_1 [0x8000]"),
                           QStringLiteral("B - V1 - bridge 0_1 [0x9000]"),
                           QStringLiteral("C - V1 - bridge 0_1 [0xa000]")}));
    EXPECT_EQ(idx, (QVector<int>{-1, 0, 1, 2}));
    EXPECT_EQ(d->findChild<QGroupBox *>(QStringLiteral("views"))->title(), QStringLiteral("Views"));
    // With no radio checked at first, OK stays disabled until a choice is made.
    EXPECT_FALSE(ok(d)->isEnabled());
    // radios(d)[2] is B's button, idx 1.
    QTest::mouseClick(radios(d)[2], Qt::LeftButton);
    EXPECT_TRUE(ok(d)->isEnabled());
    EXPECT_TRUE(radios(d)[2]->isChecked());

    /* Cancel removes nothing. */
    QPointer<QDisconnectDialog> gone(d);
    QTest::mouseClick(d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return gone.isNull(); }));
    EXPECT_EQ(window->getSysInterfaceVector().size(), 3);
    EXPECT_TRUE(fakehv::callsOf("KORUHV_DeinitSystem").empty());
}

TEST_F(DisconnectDialog, OneBoardGoesAlone)
{
    QDisconnectDialog *d = open();
    ASSERT_TRUE(d);
    // Calls are cleared after opening and before the click, so only the OK click's deinit calls
    // are counted.
    fakehv::clearCalls();
    QTest::mouseClick(radios(d)[2], Qt::LeftButton); /* B */
    QTest::mouseClick(ok(d), Qt::LeftButton);
    const auto deinit = fakehv::callsOf("KORUHV_DeinitSystem");
    ASSERT_EQ(deinit.size(), 1u);
    // B was connected second, so its deinit must carry handles[1].
    EXPECT_EQ(deinit[0].handle, handles[1]);
    ASSERT_EQ(window->getSysInterfaceVector().size(), 2);
    // What is left: two system interfaces, and the first one's system node with two children.
    EXPECT_EQ(window->getSysInterfaceVector()[0]->getSystemNode()->getChildren().size(), 2);
}

TEST_F(DisconnectDialog, AllBoardsGoFromTheLastToTheFirst)
{
    QDisconnectDialog *d = open();
    ASSERT_TRUE(d);
    QPointer<QDisconnectDialog> gone(d);
    fakehv::clearCalls();
    // radios(d)[0] is "All boards" (idx -1).
    QTest::mouseClick(radios(d)[0], Qt::LeftButton);
    QTest::mouseClick(ok(d), Qt::LeftButton);
    QVector<int> order;
    for (const auto &c : fakehv::callsOf("KORUHV_DeinitSystem"))
        order.append(c.handle);
    // Systems are deinitialised from the last connected to the first: C, then B, then A.
    EXPECT_EQ(order, (QVector<int>{handles[2], handles[1], handles[0]}));
    EXPECT_TRUE(window->getSysInterfaceVector().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return gone.isNull(); }));
    // Besides the systems, their views and right-hand board pages go too, and so does the dialog.
    EXPECT_TRUE(window->getUi()->viewsArea->subWindowList().isEmpty());
    EXPECT_EQ(window->getUi()->stackedWidgetRight->count(), 0);
}

/* ---------------------------------------------- tabbed, tiled, floated */

class ViewModes : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        window->resize(1200, 800);
        window->show();
        for (const char *name : {"A", "B", "C"})
            ASSERT_EQ(connect(QStringLiteral("10.0.0.%1").arg(name[0] - 'A' + 1), QLatin1String(name)), 0);
    }
    // value(i) gives null for an index past the end, instead of failing.
    QSystemInterface *at(int i) const { return window->getSysInterfaceVector().value(i); }
    QMdiArea *area() const { return window->getUi()->viewsArea; }
    QList<QFloatingWindow *> floats() const
    {
        // Only direct children of the window are counted, which is where the floated views'
        // windows are looked for.
        return window->findChildren<QFloatingWindow *>(QString(), Qt::FindDirectChildrenOnly);
    }
    QWidget *shownBoardPage() const { return window->getUi()->stackedWidgetRight->currentWidget(); }
    QVector<bool> checkedModes() const
    {
        const Ui_MainWindow *ui = window->getUi();
        // Order {tab, tile, float}, the same order the cases' expected vectors use.
        return {ui->menuTab->isChecked(), ui->menuTile->isChecked(), ui->menuFloat->isChecked()};
    }
    /* The views' windows in the order of their systems. */
    QVector<QWidget *> views() const
    {
        QVector<QWidget *> out;
        for (QSystemInterface *s : window->getSysInterfaceVector())
            out.append(s->getSystemSubwinWidget());
        return out;
    }
    QVector<QWidget *> viewsInArea() const
    {
        QVector<QWidget *> out;
        for (QMdiSubWindow *sub : area()->subWindowList(QMdiArea::CreationOrder))
            out.append(sub->widget());
        return out;
    }
    QVector<QWidget *> viewsFloating() const
    {
        QVector<QWidget *> out;
        for (QFloatingWindow *f : floats())
            out.append(f->centralWidget());
        return out;
    }
};

// A view's title bar shows no icon: its blank icon's pixel is transparent,
// never what the memory of a new pixmap held.
TEST_F(ViewModes, TitleBarsShowNoIconPixel)
{
    // One subwindow per connected system, A, B and C.
    ASSERT_EQ(area()->subWindowList().size(), 3);
    for (QMdiSubWindow *sub : area()->subWindowList()) {
        const QIcon icon = sub->windowIcon();
        ASSERT_FALSE(icon.isNull());
        const QList<QSize> sizes = icon.availableSizes();
        ASSERT_FALSE(sizes.isEmpty());
        // The first available size's pixmap must be transparent in every pixel (alpha 0).
        const QImage image = icon.pixmap(sizes.first()).toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                EXPECT_EQ(image.pixelColor(x, y).alpha(), 0) << x << "," << y;
    }
}

TEST_F(ViewModes, FloatedViewsGoBackTabbedOrTiled)
{
    struct Case {
        bool tabbed;
        QMdiArea::ViewMode mode;
        QVector<bool> checked;
        bool maximized;
    };
    const Case cases[] = {
        {true, QMdiArea::TabbedView, {true, false, false}, true},
        {false, QMdiArea::SubWindowView, {false, true, false}, false},
    };
    // Each case floats the views again first. The tabbed case therefore starts from the fixture's
    // layout, and the tiled case starts from the tabbed one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode == QMdiArea::TabbedView ? "tabbed" : "tiled");
        window->floatMdiAreaViews();
        EXPECT_EQ(checkedModes(), (QVector<bool>{false, false, true}));
        EXPECT_TRUE(area()->subWindowList().isEmpty());
        EXPECT_EQ(viewsFloating(), views());
        for (int i = 0; i < floats().size(); ++i) {
            // A floating window's widget index is its position among the floats, and its title is
            // its system node's name.
            EXPECT_EQ(floats()[i]->getWidgetIndex(), i);
            EXPECT_TRUE(floats()[i]->isVisible());
            EXPECT_EQ(floats()[i]->windowTitle(), at(i)->getSystemNode()->getNodeName());
        }
        if (c.tabbed)
            window->tabMdiAreaViews();
        else
            window->tileMdiAreaViews();
        EXPECT_EQ(checkedModes(), c.checked);
        EXPECT_EQ(area()->viewMode(), c.mode);
        EXPECT_TRUE(floats().isEmpty());
        EXPECT_EQ(viewsInArea(), views());
        for (QMdiSubWindow *sub : area()->subWindowList())
            EXPECT_TRUE(sub->widget()->isVisibleTo(window));
        if (c.maximized) {
            /* Tabbed: the current tab fills the area. */
            ASSERT_TRUE(area()->activeSubWindow());
            // Tabbed: the active subwindow is maximized, so its geometry covers the whole
            // viewport.
            EXPECT_TRUE(area()->activeSubWindow()->geometry().contains(area()->viewport()->rect()));
        } else {
            /* Tiled: side by side, none hidden behind another. */
            const QList<QMdiSubWindow *> subs = area()->subWindowList();
            // Tiled: every subwindow has a non-empty geometry, and no two of them overlap.
            for (int i = 0; i < subs.size(); ++i) {
                EXPECT_FALSE(subs[i]->geometry().isEmpty());
                for (int j = i + 1; j < subs.size(); ++j)
                    EXPECT_FALSE(subs[i]->geometry().intersects(subs[j]->geometry()));
            }
        }
    }
}

TEST_F(ViewModes, FloatingWindowsFollowClicksStayOpenAndRenumber)
{
    window->floatMdiAreaViews();
    ASSERT_EQ(floats().size(), 3);
    /* A click on the middle system's box raises its window and shows its page. */
    QTest::mouseClick(at(1)->getSystemBoxWidget(), Qt::LeftButton);
    // The click on system 1's box activates floating window 1. It shows that system's board page
    // and moves the selection from the first box to this one.
    EXPECT_TRUE(floats()[1]->windowState() & Qt::WindowActive);
    EXPECT_EQ(shownBoardPage(), at(1)->getBoardInfoWidget()->getInternalWidget());
    EXPECT_TRUE(at(1)->getSystemBoxWidget()->getIsSelected());
    EXPECT_FALSE(at(0)->getSystemBoxWidget()->getIsSelected());
    /* Its title bar's close button does nothing. */
    floats()[1]->close();
    EXPECT_TRUE(floats()[1]->isVisible());
    ASSERT_EQ(floats().size(), 3);
    /* A system connected meanwhile floats at once. */
    ASSERT_EQ(connect(QStringLiteral("10.0.0.4"), QStringLiteral("D")), 0);
    EXPECT_EQ(floats().size(), 4);
    EXPECT_TRUE(area()->subWindowList().isEmpty());
    EXPECT_EQ(viewsFloating(), views());
    /* Disconnecting the middle one renumbers the rest. */
    window->disconnectFromSystem(1);
    ASSERT_EQ(floats().size(), 3);
    EXPECT_EQ(viewsFloating(), views());
    for (int i = 0; i < floats().size(); ++i)
        EXPECT_EQ(floats()[i]->getWidgetIndex(), i);
}

TEST_F(ViewModes, ATabActivatedBringsItsPanelPageAndStatusBar)
{
    window->tabMdiAreaViews();
    ASSERT_EQ(area()->viewMode(), QMdiArea::TabbedView);
    const QList<QMdiSubWindow *> subs = area()->subWindowList(QMdiArea::CreationOrder);
    ASSERT_EQ(subs.size(), 3);
    // The order 0, 2, 1 activates tabs both forward and back.
    for (int i : {0, 2, 1}) {
        SCOPED_TRACE(i);
        // The status bar in place before the switch. qobject_cast gives null if it is not a
        // QSystemStatusBar, and the check on it below is then skipped.
        QSystemStatusBar *previous = qobject_cast<QSystemStatusBar *>(
            window->findChild<QStatusBar *>(QString(), Qt::FindDirectChildrenOnly));
        area()->setActiveSubWindow(subs[i]);
        EXPECT_EQ(shownBoardPage(), at(i)->getBoardInfoWidget()->getInternalWidget());
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(at(k)->getSystemBoxWidget()->getIsSelected(), k == i);
        // The window's own status bar is now the activated system's.
        EXPECT_EQ(window->findChild<QStatusBar *>(QString(), Qt::FindDirectChildrenOnly),
                  at(i)->getSystemStatusBarWidget());
        /* The one it replaced lives on with its system, off the window. */
        if (previous && previous != at(i)->getSystemStatusBarWidget()) {
            EXPECT_EQ(previous->parent(), nullptr);
            EXPECT_FALSE(previous->connStatText().isEmpty());
        }
        // The active tab fills the area from (0, 0), and each other tab's geometry is empty.
        EXPECT_EQ(subs[i]->geometry(), QRect(QPoint(0, 0), area()->size()));
        for (int k = 0; k < 3; ++k) {
            if (k != i) {
                EXPECT_TRUE(subs[k]->geometry().isEmpty());
            }
        }
    }
}

/* Under tabs, the views left after a disconnection still fill the area:
 * the current one whole, the others hidden behind it. */
TEST_F(ViewModes, TheViewLeftUnderTabsFillsTheAreaAfterADisconnection)
{
    window->tabMdiAreaViews();
    ASSERT_EQ(area()->viewMode(), QMdiArea::TabbedView);
    // The active, last view (2) is removed first, then the first of the two left (0). Each time,
    // the view left current must be maximized and fill the area.
    for (int gone : {2, 0}) {
        SCOPED_TRACE(gone);
        const QList<QMdiSubWindow *> before = area()->subWindowList(QMdiArea::CreationOrder);
        area()->setActiveSubWindow(before[gone]);
        window->disconnectFromSystem(gone);
        const QList<QMdiSubWindow *> subs = area()->subWindowList(QMdiArea::CreationOrder);
        ASSERT_EQ(subs.size(), before.size() - 1);
        QMdiSubWindow *current = area()->currentSubWindow();
        ASSERT_TRUE(current);
        EXPECT_EQ(current->geometry(), QRect(QPoint(0, 0), area()->size()));
        EXPECT_TRUE(current->isMaximized()) << "a window of its own under its tab";
        EXPECT_TRUE(current->widget()->isVisibleTo(window));
    }
}

// Exit from each window mode: every window of the program goes (a floated
// table too, whose own close button does nothing), so that no window is
// left to keep the program running.
TEST_F(ViewModes, ExitClosesEveryWindowInEachMode)
{
    // One exit per window mode, run in the order tabbed, tiled, floated.
    const std::pair<const char *, std::function<void(MainWindow *)>> modes[] = {
        {"tabbed", [](MainWindow *w) { w->tabMdiAreaViews(); }},
        {"tiled", [](MainWindow *w) { w->tileMdiAreaViews(); }},
        {"floated", [](MainWindow *w) { w->floatMdiAreaViews(); }},
    };
    for (const auto &[name, choose] : modes) {
        SCOPED_TRACE(name);
        // After an exit, the main window may be hidden or empty of systems. It is then replaced
        // with a fresh, shown window holding two systems, A and B. The first pass uses the
        // fixture's window with three systems.
        if (window->getSysInterfaceVector().isEmpty() || !window->isVisible()) {
            delete window;
            window = new MainWindow;
            window->resize(1200, 800);
            window->show();
            for (const char *system : {"A", "B"})
                ASSERT_EQ(
                    connect(QStringLiteral("10.0.0.%1").arg(system[0] - 'A' + 1), QLatin1String(system)), 0);
        }
        choose(window);
        // After Exit, every visible top-level widget is listed by its class name and title, and
        // the failure message shows that list.
        window->getUi()->menuExit->trigger();
        QStringList shown;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                shown << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') +
                             w->windowTitle();
        EXPECT_TRUE(shown.isEmpty()) << shown.join(", ").toStdString();
    }
}

// A floated table opens where the views stood, below the main window's
// menu bar, never over it.
TEST_F(ViewModes, FloatedTablesOpenBelowTheMenuBar)
{
    // The window is moved to (40, 30) before floating, so the menu bar is checked away from the
    // screen's corner.
    window->move(40, 30);
    window->floatMdiAreaViews();
    ASSERT_FALSE(floats().isEmpty());
    // The menu bar's rectangle in global coordinates. Each float's frame, title bar included, must
    // stay clear of it.
    const QRect menu(window->menuBar()->mapToGlobal(QPoint(0, 0)), window->menuBar()->size());
    for (QFloatingWindow *f : floats())
        EXPECT_FALSE(f->frameGeometry().intersects(menu))
            << f->frameGeometry().x() << "," << f->frameGeometry().y() << " menu bottom " << menu.bottom();
}

// Tiled, a system connected (as after a reconnection) takes its own tile:
// side by side with the others, none hidden behind another.
TEST_F(ViewModes, ASystemConnectedWhileTiledTakesItsTile)
{
    window->tileMdiAreaViews();
    // System 1 is disconnected and B reconnected while tiled, giving three subwindows again.
    window->disconnectFromSystem(1);
    ASSERT_EQ(connect(QStringLiteral("10.0.0.2"), QStringLiteral("B")), 0);
    const QList<QMdiSubWindow *> subs = area()->subWindowList();
    ASSERT_EQ(subs.size(), 3);
    for (int i = 0; i < subs.size(); ++i) {
        // Each tile must be at least a quarter of the area's width: for an area 1000 pixels wide,
        // at least 250.
        EXPECT_GE(subs[i]->width(), area()->width() / 4) << i;
        for (int j = i + 1; j < subs.size(); ++j)
            EXPECT_FALSE(subs[i]->geometry().intersects(subs[j]->geometry())) << i << " " << j;
    }
    // The reconnection leaves the Tile menu item checked.
    EXPECT_TRUE(window->getUi()->menuTile->isChecked());
}
