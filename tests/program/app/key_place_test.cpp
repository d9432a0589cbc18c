/* Where the keys are (KORUHVKeyPlace): the window that takes them as a
 * dialog or box opens and closes, the current cell brought into sight
 * after a window mode change or a resize, typing refused on a cell out of
 * sight, the floated tables over the main window after a box. The walk
 * opens every dialog and box the menus and panels open, in each window
 * mode, on the screen the run has (ctest runs it on a 1600 x 1000 and a
 * 1024 x 768 offscreen screen, and under a private X server with and
 * without a window manager: key_place_x11_test.sh). Keys go as the window
 * system sends them: to the window that has the focus. Fake wrapper, real
 * widgets. */
#include "KORUHVCellInSight.h"
#include "KORUHVKeyPlace.h"
#include "KORUHVNode.h"
#include "KORUHVWidgetItem.h"
#include "MainWindowUi.h"
#include "ProgramStartup.h"
#include "QConnectDialog.h"
#include "QCustomTableWidget.h"
#include "QCustomTableWidgetDelegate.h"
#include "QFloatingWindow.h"
#include "QSubWindow.h"
#include "QSystemInformations.h"
#include "QSystemInterface.h"
#include "QSystemStatusBar.h"
#include "qt_gtest_print.h"
#include "shell_fixture.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <tuple>

namespace {

using fakehv::Raw;

constexpr int kChannels = 12;

/* A crate whose board has twelve channels with a voltage set point each
 * (channel k: V0Set 100 + k). */
fakehv::System keysCrate()
{
    fakehv::System s = ShellTest::crate(16, kChannels);
    fakehv::Board &b = s.crate[0];
    for (size_t k = 0; k < b.channels.size(); ++k) {
        auto &ch = b.channels[k];
        ch.name = "ch" + std::to_string(k);
        const std::map<std::string, Raw> range = {{"Minval", Raw::f32(0.f)}, {"Maxval", Raw::f32(3000.f)}};
        ch.params.insert(ch.params.begin(), {"V0Set", {0, 2, Raw::f32(100.f + float(k)), range}});
    }
    return s;
}

enum class Mode { Tabbed, Tiled, Floated };
const char *nameOf(Mode m)
{
    return m == Mode::Tabbed ? "Tabbed" : m == Mode::Tiled ? "Tiled" : "Floated";
}

/* Writes the fake device got since the calls were cleared. */
int writesSinceCleared()
{
    int n = 0;
    for (const auto &c : fakehv::calls())
        if (c.function.rfind("KORUHV_Set", 0) == 0)
            ++n;
    return n;
}

/* Keys as the window system sends them: to the window with the focus. */
void typeToFocusWindow(const QString &text)
{
    for (QChar ch : text) {
        QWindow *to = QGuiApplication::focusWindow();
        ASSERT_TRUE(to) << "no window has the keys";
        if (ch == QLatin1Char('\t'))
            QTest::keyClick(to, Qt::Key_Tab);
        else if (ch == QLatin1Char('\n'))
            QTest::keyClick(to, Qt::Key_Return);
        else
            QTest::keyClick(to, ch.toLatin1());
    }
}

std::string text(const QRect &r)
{
    return QStringLiteral("%1x%2 at (%3,%4)")
        .arg(r.width())
        .arg(r.height())
        .arg(r.x())
        .arg(r.y())
        .toStdString();
}

bool onScreen(const QWidget *w, const QRect &local)
{
    const QScreen *s = QGuiApplication::primaryScreen();
    const QRect global(w->mapToGlobal(local.topLeft()), local.size());
    return s && s->geometry().contains(global.center());
}

/* The X server's stacking, bottom first: the window manager's list of its
 * clients where one runs, else the root's children. Nothing off X (the
 * offscreen screen keeps no stacking). */
std::optional<std::vector<xcb_window_t>> xStacking()
{
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return std::nullopt;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    static const char name[] = "_NET_CLIENT_LIST_STACKING";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof(name) - 1, name), nullptr);
    std::vector<xcb_window_t> order;
    if (atom && atom->atom != XCB_ATOM_NONE) {
        xcb_get_property_reply_t *p = xcb_get_property_reply(
            c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 4096), nullptr);
        if (p) {
            const auto *w = static_cast<const xcb_window_t *>(xcb_get_property_value(p));
            order.assign(w, w + xcb_get_property_value_length(p) / 4);
            std::free(p);
        }
    }
    std::free(atom);
    if (order.empty()) {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
        if (tree) {
            const xcb_window_t *w = xcb_query_tree_children(tree);
            order.assign(w, w + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
    }
    return order;
}

/* Every floated table shown stands over the main window, and the box
 * (when given) over them all (true off X). */
bool floatedTablesOver(MainWindow *main, QWidget *box = nullptr)
{
    const auto order = xStacking();
    if (!order)
        return true;
    auto at = [&](QWidget *w) {
        return std::find(order->begin(), order->end(), xcb_window_t(w->winId())) - order->begin();
    };
    const auto mainAt = at(main);
    for (QFloatingWindow *f : main->findChildren<QFloatingWindow *>())
        if (f->isVisible() && (at(f) <= mainAt || (box && at(box) < std::ssize(*order) && at(box) <= at(f))))
            return false;
    return true;
}

class KeyPlace : public ShellTest {
public:
    void SetUp() override
    {
        ShellTest::SetUp();
        /* The main window as the program opens it: all of the screen. */
        window->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    void connectCrates(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(connect(QStringLiteral("10.0.0.%1").arg(i + 1), QStringLiteral("Crate%1").arg(i),
                              keysCrate()),
                      0);
        QCoreApplication::processEvents();
    }

    void setMode(Mode m)
    {
        if (m == Mode::Tabbed)
            window->tabMdiAreaViews();
        else if (m == Mode::Tiled)
            window->tileMdiAreaViews();
        else
            window->floatMdiAreaViews();
        settle();
    }

    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
    }

    QSystemInterface *system(int i) const { return window->getSysInterfaceVector().value(i); }
    QCustomTableWidget *tableOf(int i) const { return system(i)->getSystemSubwinWidget()->getTableWidget(); }

    int v0SetColumn(QTableWidget *t) const
    {
        for (int c = 0; c < t->columnCount(); ++c)
            if (t->horizontalHeaderItem(c) && t->horizontalHeaderItem(c)->text() == QLatin1String("V0Set"))
                return c;
        return -1;
    }

    /* The operator chooses channel k's V0Set cell of system i: its window
     * takes the keys, a click on the cell. */
    void chooseCell(int i, int k)
    {
        window->setCurrentSubWindowIndex(system(i)->getWidgetIndex());
        QCustomTableWidget *t = tableOf(i);
        QWidget *top = t->window();
        top->raise();
        top->activateWindow();
        ASSERT_TRUE(waitUntil([top] { return QApplication::activeWindow() == top; }, 5000));
        QTableWidgetItem *cell = t->item(k, v0SetColumn(t));
        ASSERT_TRUE(cell);
        t->scrollToItem(cell);
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(cell).center());
        settle();
        ASSERT_EQ(t->currentItem(), cell);
    }

    /* The keys are on table t's current cell, in the active window, and
     * that cell is in sight on the screen. */
    static void expectKeysOnCurrentCell(QCustomTableWidget *t, const std::string &where)
    {
        QWidget *focus = QApplication::focusWidget();
        EXPECT_TRUE(focus && (focus == t || t->isAncestorOf(focus)))
            << where << ": the keys are on " << (focus ? focus->metaObject()->className() : "nothing");
        EXPECT_EQ(QApplication::activeWindow(), t->window()) << where;
        const QModelIndex at = t->currentIndex();
        ASSERT_TRUE(at.isValid()) << where;
        const QRect cell = t->visualRect(at);
        EXPECT_TRUE(t->viewport()->rect().contains(cell.center()))
            << where << ": the current cell " << text(cell) << " is out of its table's sight "
            << text(t->viewport()->rect());
        EXPECT_TRUE(koruviews::cellInSight(t, at)) << where;
        EXPECT_TRUE(onScreen(t->viewport(), cell)) << where << ": the current cell is off the screen";
    }
};

/* Fault: a dialog shown while the main window keeps the focus (no window
 * manager gives the new window the keys) let the address typed for it
 * write the chosen cell: "127" Tab wrote 127 V. The keys typed before the
 * dialog has them reach no cell; then the dialog has them. */
TEST_F(KeyPlace, KeysTypedAsTheConnectionDialogOpensReachNoCellThenTheDialogHasThem)
{
    connectCrates(1);
    chooseCell(0, 3);
    fakehv::clearCalls();
    window->getUi()->menuConnect->trigger();
    QPointer<QConnectDialog> dialog;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QConnectDialog *>(top); d && d->isVisible())
            dialog = d;
    ASSERT_TRUE(dialog);
    /* At once, as an operator types: the window system still sends the
     * keys to the main window. */
    typeToFocusWindow(QStringLiteral("127\t"));
    settle();
    EXPECT_EQ(writesSinceCleared(), 0) << "the keys typed for the dialog wrote the cell";
    ASSERT_TRUE(waitUntil([&] { return dialog && QApplication::activeWindow() == dialog; }, 5000))
        << "the dialog never took the keys";
    QWidget *focus = QApplication::focusWidget();
    EXPECT_TRUE(focus && dialog->isAncestorOf(focus));
    typeToFocusWindow(QStringLiteral("1\n"));
    settle();
    EXPECT_EQ(writesSinceCleared(), 0);
    if (dialog)
        dialog->close();
    settle();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window; }, 5000))
        << "the keys went back to the main window";
}

/* Fault: after Alt+2 the current cell lay outside its small tile, and
 * digits and Return wrote a channel nobody saw. It is brought into sight
 * after every mode change and resize; a cell that cannot be shown takes
 * no typing and says so. */
TEST_F(KeyPlace, TheCurrentCellComesIntoSightAfterAModeChangeAndAResize)
{
    connectCrates(4);
    setMode(Mode::Tabbed);
    chooseCell(1, kChannels - 1);
    for (Mode m : {Mode::Tiled, Mode::Floated, Mode::Tabbed, Mode::Tiled}) {
        setMode(m);
        QCustomTableWidget *t = tableOf(1);
        t->window()->activateWindow();
        waitUntil([t] { return QApplication::activeWindow() == t->window(); }, 5000);
        settle();
        const QRect cell = t->visualRect(t->currentIndex());
        EXPECT_TRUE(t->viewport()->rect().contains(cell.center()))
            << nameOf(m) << ": the current cell " << text(cell) << " is out of sight in "
            << text(t->viewport()->rect());
    }
    /* A lower main window: lower tiles. */
    window->showNormal();
    window->resize(window->width(), window->height() * 3 / 4);
    settle();
    window->getUi()->viewsArea->tileSubWindows();
    settle();
    QCustomTableWidget *t = tableOf(1);
    EXPECT_TRUE(t->viewport()->rect().contains(t->visualRect(t->currentIndex()).center()))
        << "after a resize the current cell " << text(t->visualRect(t->currentIndex()))
        << " is out of sight in " << text(t->viewport()->rect());
}

/* What the cell or its editor says of typing that went nowhere. */
QString saidAt(QCustomTableWidget *t)
{
    if (auto *d = qobject_cast<QCustomTableWidgetDelegate *>(t->itemDelegate()))
        if (const QString said = d->droppedInputAt(t->currentIndex()); !said.isEmpty())
            return said;
    for (KORUHVWidgetItem *e : t->viewport()->findChildren<KORUHVWidgetItem *>())
        if (e->isVisible() && e->isInputRefused())
            return e->refusalReason();
    return t->typingNotice();
}

/* A cell out of sight is brought into sight as the keys type into it,
 * wholly or, where it is wider than its tile, from its start; only a cell
 * no part of which can be shown takes no typing. On every way the keys
 * reach it: the table itself, or an open number editor (whose keys go to
 * the line inside its spin box). Faults: a cell partly in sight (a tile
 * showing only its edge) took typing, 0 -> 6 V written with no value on
 * screen; then a cell wider than its tile (V0Set in two tiles at 1024 x
 * 768) refused all typing, and the tile never scrolled to it. A refused
 * cell left by a click on another keeps saying so (in offset entry the
 * editor's own reset on leaving erased that). */
struct Unseen {
    const char *name;
    bool editorOpen;
    std::function<void(MainWindow *, QCustomTableWidget *)> hide;
    bool offset;  /* the V0Set column takes offsets */
    bool canShow; /* some of the cell can be shown: typing writes */
};

void PrintTo(const Unseen &u, std::ostream *os)
{
    *os << u.name;
}

class TypingOutOfSight : public KeyPlace, public ::testing::WithParamInterface<Unseen> {};

TEST_P(TypingOutOfSight, WritesOnlyWhereTheCellCanShow)
{
    connectCrates(4);
    setMode(Mode::Tiled);
    chooseCell(1, kChannels - 1);
    QCustomTableWidget *t = tableOf(1);
    t->setProperty("Offset_V", GetParam().offset);
    if (GetParam().editorOpen) {
        t->editItem(t->currentItem());
        settle();
        ASSERT_TRUE(t->viewport()->findChild<QAbstractSpinBox *>()) << "no number editor opened";
    }
    GetParam().hide(window, t);
    settle();
    ASSERT_FALSE(koruviews::cellInSight(t, t->currentIndex())) << "the cell still shows";
    fakehv::clearCalls();
    typeToFocusWindow(QStringLiteral("6\n"));
    settle();
    if (GetParam().canShow) {
        EXPECT_GE(writesSinceCleared(), 1) << "typing was refused, said: " << saidAt(t).toStdString();
        const QRect cell = t->visualRect(t->currentIndex());
        EXPECT_TRUE(cell.left() >= 0 && cell.left() < t->viewport()->width() && cell.top() >= 0 &&
                    cell.top() < t->viewport()->height())
            << "the cell's start " << text(cell) << " is out of its tile's sight "
            << text(t->viewport()->rect());
        EXPECT_FALSE(saidAt(t).contains(koruviews::outOfSightNotice()))
            << "said: " << saidAt(t).toStdString();
        return;
    }
    EXPECT_EQ(writesSinceCleared(), 0) << "typing wrote a cell out of sight";
    EXPECT_TRUE(saidAt(t).contains(koruviews::outOfSightNotice())) << "said: " << saidAt(t).toStdString();
    /* The operator leaves the cell for the one above it. */
    const QModelIndex left = t->currentIndex();
    const QModelIndex above = t->model()->index(left.row() - 1, left.column());
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(above).center());
    settle();
    ASSERT_EQ(t->currentIndex(), above) << "the click chose no other cell";
    auto *delegate = qobject_cast<QCustomTableWidgetDelegate *>(t->itemDelegate());
    ASSERT_TRUE(delegate);
    EXPECT_TRUE(delegate->droppedInputAt(left).contains(koruviews::outOfSightNotice()))
        << "the cell left says: " << delegate->droppedInputAt(left).toStdString();
    /* Nor later, when something else takes the keys. */
    window->getUi()->viewsArea->setFocus();
    settle();
    EXPECT_EQ(writesSinceCleared(), 0) << "the typing was written when the focus moved";
}

/* A main window so small that the tiles show no cell at all. */
void noPartShown(MainWindow *w, QCustomTableWidget *)
{
    w->showNormal();
    w->resize(640, 480);
    KeyPlace::settle();
    w->getUi()->viewsArea->tileSubWindows();
}

/* The cell's column wider than its tile, the tile scrolled away from it,
 * to its first columns (all as wide: the cell lies past the tile's right
 * edge) or to its last. */
void widerThanItsTile(QCustomTableWidget *t, bool toFirst)
{
    const int width = t->viewport()->width() + 40;
    for (int c = 0; c <= t->currentColumn(); ++c)
        if (c == t->currentColumn() || toFirst)
            t->setColumnWidth(c, width);
    /* The key owner brings the cell into sight after the resize: scrolled
     * away again after that. */
    KeyPlace::settle();
    QScrollBar *bar = t->horizontalScrollBar();
    bar->setValue(toFirst ? bar->minimum() : bar->maximum());
}

const Unseen unseen[] = {
    {"NoPartShown", false, noPartShown, false, false},
    {"NoPartShownEditorOpen", true, noPartShown, false, false},
    {"NoPartShownOffsetEditorOpen", true, noPartShown, true, false},
    {"WiderPastTheRight", false, [](MainWindow *, QCustomTableWidget *t) { widerThanItsTile(t, true); },
     false, true},
    {"WiderPastTheLeft", false, [](MainWindow *, QCustomTableWidget *t) { widerThanItsTile(t, false); },
     false, true},
    {"WiderPastTheRightEditorOpen", true,
     [](MainWindow *, QCustomTableWidget *t) { widerThanItsTile(t, true); }, false, true},
    {"WiderPastTheRightOffsetEditorOpen", true,
     [](MainWindow *, QCustomTableWidget *t) { widerThanItsTile(t, true); }, true, true},
};
INSTANTIATE_TEST_SUITE_P(Cells, TypingOutOfSight, ::testing::ValuesIn(unseen),
                         [](const auto &info) { return std::string(info.param.name); });

/* Fault: after Alt+3 the keys went to the floating window made last, not
 * to the one holding the cell that had them. */
TEST_F(KeyPlace, FloatedTheKeysStayWithTheTableThatHadThem)
{
    connectCrates(3);
    setMode(Mode::Tiled);
    chooseCell(0, 2);
    QCustomTableWidget *t = tableOf(0);
    QWindow *to = QGuiApplication::focusWindow();
    ASSERT_TRUE(to);
    QTest::keyClick(to, Qt::Key_3, Qt::AltModifier);
    settle();
    ASSERT_TRUE(qobject_cast<QFloatingWindow *>(t->window())) << "Alt+3 floated no table";
    EXPECT_TRUE(waitUntil([t] { return QApplication::activeWindow() == t->window(); }, 5000))
        << "the keys are in "
        << (QApplication::activeWindow() ? qPrintable(QApplication::activeWindow()->windowTitle())
                                         : "no window");
    /* And they stay there once the other windows settled. */
    for (int i = 0; i < 20; ++i)
        QTest::qWait(25);
    expectKeysOnCurrentCell(t, "floated");
    EXPECT_EQ(t->currentItem(), t->item(2, v0SetColumn(t)));
}

/* The tip a table shows at its cell, when it is on screen: drawn (shown
 * with all its windows) and not covered whole by the table's window. */
QLabel *tipInSight(QCustomTableWidget *t)
{
    auto *tip = t->findChild<QLabel *>(QStringLiteral("typingNoticeTip"), Qt::FindDirectChildrenOnly);
    return tip && tip->isVisible() && !tip->visibleRegion().isEmpty() && t->window()->isVisible() ? tip
                                                                                                  : nullptr;
}

/* A window mode change drops what was typed in a cell and not confirmed:
 * nothing is written, and a tip at the table says so, whatever the mode
 * before and after. Fault: from Floated to Tabbed (Alt+1) no tip showed
 * (the table that had the keys came back as a tab under another one). */
class ModeChangeDropsTyping : public KeyPlace,
                              public ::testing::WithParamInterface<std::tuple<Mode, Mode>> {};

TEST_P(ModeChangeDropsTyping, NothingWrittenAndATipSaysSo)
{
    const auto [from, to] = GetParam();
    const std::string where = std::string(nameOf(from)) + " -> " + nameOf(to);
    connectCrates(2);
    setMode(from);
    /* The first system's table: not the one made last. */
    chooseCell(0, 2);
    QCustomTableWidget *t = tableOf(0);
    typeToFocusWindow(QStringLiteral("7"));
    settle();
    ASSERT_TRUE(t->viewport()->findChild<QAbstractSpinBox *>()) << where << ": no editor took the typing";
    fakehv::clearCalls();
    QWindow *keys = QGuiApplication::focusWindow();
    ASSERT_TRUE(keys) << where;
    QTest::keyClick(keys,
                    to == Mode::Floated ? Qt::Key_3
                    : to == Mode::Tiled ? Qt::Key_2
                                        : Qt::Key_1,
                    Qt::AltModifier);
    settle();
    EXPECT_EQ(writesSinceCleared(), 0) << where << ": the typing was written";
    QLabel *tip = tipInSight(t);
    ASSERT_TRUE(tip) << where << ": no tip in sight says the typing was dropped (the table says \""
                     << t->typingNotice().toStdString() << "\")";
    EXPECT_TRUE(tip->text().contains(QLatin1String("not written")))
        << where << ": " << tip->text().toStdString();
    EXPECT_TRUE(tip->text().contains(QLatin1String("\"7\""))) << where << ": " << tip->text().toStdString();
    EXPECT_EQ(t->currentItem(), t->item(2, v0SetColumn(t))) << where;
    /* The cell keeps saying it once the tip is gone, as any typing that
     * went nowhere is said. */
    auto *delegate = qobject_cast<QCustomTableWidgetDelegate *>(t->itemDelegate());
    ASSERT_TRUE(delegate);
    EXPECT_TRUE(delegate->droppedInputAt(t->currentIndex()).contains(QLatin1String("not written")))
        << where << ": the cell says \"" << delegate->droppedInputAt(t->currentIndex()).toStdString() << "\"";
    /* The keys come back to that cell, which types anew. */
    expectKeysOnCurrentCell(t, where);
    /* The tip was about the typing dropped: it goes as the next value is
     * typed. Fault: floated, it stayed over the new edit. */
    typeToFocusWindow(QStringLiteral("8"));
    settle();
    QLabel *stale = tipInSight(t);
    EXPECT_FALSE(stale && stale->text().contains(QLatin1String("not written")))
        << where << ": the tip about the dropped typing stays as the next value is typed";
    EXPECT_EQ(writesSinceCleared(), 0) << where;
}

INSTANTIATE_TEST_SUITE_P(ModePairs, ModeChangeDropsTyping,
                         ::testing::Values(std::make_tuple(Mode::Tabbed, Mode::Tiled),
                                           std::make_tuple(Mode::Tabbed, Mode::Floated),
                                           std::make_tuple(Mode::Tiled, Mode::Tabbed),
                                           std::make_tuple(Mode::Tiled, Mode::Floated),
                                           std::make_tuple(Mode::Floated, Mode::Tabbed),
                                           std::make_tuple(Mode::Floated, Mode::Tiled)),
                         [](const ::testing::TestParamInfo<std::tuple<Mode, Mode>> &info) {
                             return std::string(nameOf(std::get<0>(info.param))) + "To" +
                                    nameOf(std::get<1>(info.param));
                         });

/* Fault: the tip and the red frame saying the chosen cell was out of
 * sight stayed for a while after Alt+1 or Alt+3 (or a larger window) had
 * brought the cell into sight again. They follow the cell's sight at once. */
struct BackInSight {
    const char *name;
    std::function<void(MainWindow *)> show;
};
void PrintTo(const BackInSight &b, std::ostream *os)
{
    *os << b.name;
}
class OutOfSightMark : public KeyPlace, public ::testing::WithParamInterface<BackInSight> {};

TEST_P(OutOfSightMark, GoesAsTheCellComesIntoSight)
{
    connectCrates(4);
    setMode(Mode::Tiled);
    chooseCell(1, kChannels - 1);
    QCustomTableWidget *t = tableOf(1);
    const QRect whole = window->geometry();
    /* Tiles showing no cell at all. */
    noPartShown(window, t);
    settle();
    ASSERT_FALSE(koruviews::cellInSight(t, t->currentIndex())) << "the cell still shows";
    typeToFocusWindow(QStringLiteral("6"));
    settle();
    ASSERT_TRUE(saidAt(t).contains(koruviews::outOfSightNotice())) << "said: " << saidAt(t).toStdString();

    GetParam().show(window);
    settle();
    t = tableOf(1);
    ASSERT_TRUE(koruviews::cellInSight(t, t->currentIndex()))
        << GetParam().name << ": the cell " << text(t->visualRect(t->currentIndex())) << " is not in sight "
        << text(t->viewport()->rect()) << " window " << text(t->window()->geometry());
    EXPECT_FALSE(saidAt(t).contains(koruviews::outOfSightNotice()))
        << GetParam().name << ": the cell in sight still says it is out of sight";
    QLabel *tip = tipInSight(t);
    EXPECT_FALSE(tip && tip->text().contains(koruviews::outOfSightNotice()))
        << GetParam().name << ": the tip still says the cell is out of sight";
    window->setGeometry(whole);
}

const BackInSight backInSight[] = {
    {"Tabbed", [](MainWindow *w) { QTest::keyClick(w->windowHandle(), Qt::Key_1, Qt::AltModifier); }},
    {"Floated", [](MainWindow *w) { QTest::keyClick(w->windowHandle(), Qt::Key_3, Qt::AltModifier); }},
    {"Resized",
     [](MainWindow *w) {
         w->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
         KeyPlace::settle();
         w->getUi()->viewsArea->tileSubWindows();
     }},
};
INSTANTIATE_TEST_SUITE_P(Ways, OutOfSightMark, ::testing::ValuesIn(backInSight),
                         [](const auto &info) { return std::string(info.param.name); });

/* Window `w` stands over every other floated table (true off X). */
bool overTheOtherTables(MainWindow *main, QWidget *w)
{
    const auto order = xStacking();
    if (!order)
        return true;
    auto at = [&](QWidget *x) {
        return std::find(order->begin(), order->end(), xcb_window_t(x->winId())) - order->begin();
    };
    if (at(w) >= std::ssize(*order))
        return false;
    for (QFloatingWindow *f : main->findChildren<QFloatingWindow *>())
        if (f != w && f->isVisible() && at(f) < std::ssize(*order) && at(f) > at(w))
            return false;
    return true;
}

/* The floated tables lie over each other: the one with the keys stands
 * over the others after Alt+3 and after a box of the main window closed;
 * and where another one came over it anyway, typing writes nothing, says
 * so and brings it to the front. Fault (with a window manager): the keys
 * were on a table wholly covered by another, and digits and Return wrote
 * its channel. Off X (no stacking) there is nothing to see. */
TEST_F(KeyPlace, FloatedTheTableWithTheKeysStandsOverTheOthers)
{
    if (!xStacking())
        GTEST_SKIP() << "no window stacking off X";
    connectCrates(3);
    setMode(Mode::Tiled);
    chooseCell(0, 2);
    QCustomTableWidget *t = tableOf(0);
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_3, Qt::AltModifier);
    QWidget *top = t->window();
    ASSERT_TRUE(qobject_cast<QFloatingWindow *>(top)) << "Alt+3 floated no table";
    ASSERT_TRUE(waitUntil([top] { return QApplication::activeWindow() == top; }, 5000));
    EXPECT_TRUE(waitUntil([&] { return overTheOtherTables(window, top); }, 5000)) << "after Alt+3";
    /* Another table comes over it without the keys. */
    tableOf(1)->window()->raise();
    ASSERT_TRUE(waitUntil([&] { return !overTheOtherTables(window, top); }, 5000));
    ASSERT_EQ(QApplication::activeWindow(), top);
    fakehv::clearCalls();
    typeToFocusWindow(QStringLiteral("7\n"));
    settle();
    EXPECT_EQ(writesSinceCleared(), 0) << "typing wrote a table another one covers";
    EXPECT_TRUE(saidAt(t).contains(koruviews::coveredNotice())) << "said: " << saidAt(t).toStdString();
    EXPECT_TRUE(waitUntil([&] { return overTheOtherTables(window, top); }, 5000))
        << "not brought to the front";
    /* A box of the main window, as the loss box is, opens over the floated
     * table that has the keys and takes them, with or without a window
     * manager (which restacks the windows as it closes). Fault: with none,
     * the box did not take the keys. */
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Warning, QStringLiteral("LUMO2020"),
                                                QStringLiteral("A box"), QMessageBox::Ok, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    ASSERT_TRUE(waitUntil([&] { return box && QApplication::activeWindow() == box; }, 5000));
    box->done(0);
    ASSERT_TRUE(waitUntil([top] { return QApplication::activeWindow() == top; }, 5000));
    for (int i = 0; i < 20; ++i)
        QTest::qWait(25);
    EXPECT_TRUE(overTheOtherTables(window, top)) << "after a box closed";
}

/* In floated mode the table that takes the keys holds the current system:
 * the BOARDS panel shows its boards and its status bar is shown. Fault:
 * the panel kept the last system connected whichever table had the keys. */
TEST_F(KeyPlace, FloatedTheBoardsPanelFollowsTheTableWithTheKeys)
{
    connectCrates(3);
    setMode(Mode::Floated);
    for (int i = 0; i < 20; ++i)
        QTest::qWait(25);
    for (int i : {0, 2, 1}) {
        QWidget *top = tableOf(i)->window();
        ASSERT_TRUE(qobject_cast<QFloatingWindow *>(top));
        top->raise();
        top->activateWindow();
        ASSERT_TRUE(waitUntil([top] { return QApplication::activeWindow() == top; }, 5000)) << i;
        settle();
        EXPECT_EQ(window->getUi()->stackedWidgetRight->currentIndex(), system(i)->getWidgetIndex()) << i;
        EXPECT_EQ(window->statusBar(), system(i)->getSystemStatusBarWidget()) << i;
    }
}

/* A crate of keysCrate() whose channels also hold a register word. */
fakehv::System wordCrate()
{
    fakehv::System s = keysCrate();
    for (auto &ch : s.crate[0].channels)
        ch.params.push_back({"TripInt", {4, 2, Raw::u32(0)}});
    return s;
}

/* The key owner moves the keys itself (after a window mode change, as a
 * window opens or closes): that never writes what the field that loses
 * them holds typed and unconfirmed; a register's field drops it and the
 * cell says so (it was written as the focus left it). */
TEST_F(KeyPlace, ItsFocusMoveWritesNothingTypedAndSaysWhatItDropped)
{
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(
            connect(QStringLiteral("10.0.0.%1").arg(i + 1), QStringLiteral("Crate%1").arg(i), wordCrate()),
            0);
    setMode(Mode::Tabbed);
    window->setCurrentSubWindowIndex(system(0)->getWidgetIndex());
    QCustomTableWidget *t = tableOf(0);
    window->activateWindow();
    ASSERT_TRUE(waitUntil([this] { return QApplication::activeWindow() == window; }, 5000));
    int column = -1;
    for (int c = 0; c < t->columnCount(); ++c)
        if (t->horizontalHeaderItem(c) && t->horizontalHeaderItem(c)->text() == QLatin1String("TripInt"))
            column = c;
    ASSERT_GE(column, 0);
    QTableWidgetItem *cell = t->item(3, column);
    t->setCurrentItem(cell);
    t->editItem(cell);
    settle();
    QLineEdit *line = nullptr;
    for (KORUHVWidgetItem *e : t->viewport()->findChildren<KORUHVWidgetItem *>())
        if (e->isVisible() && !e->isCancelled())
            line = qobject_cast<QLineEdit *>(e->getValueFieldWidget());
    ASSERT_TRUE(line) << "no register editor opened";
    line->setFocus();
    line->selectAll();
    QTest::keyClicks(line, QStringLiteral("1F"));
    fakehv::clearCalls();
    KORUHVKeysAfterWindowsMoved(system(1)->getSystemSubwinWidget());
    settle();
    EXPECT_EQ(writesSinceCleared(), 0) << "the key owner's focus move wrote what was typed";
    EXPECT_TRUE(saidAt(t).contains(QLatin1String("not written"))) << "said: " << saidAt(t).toStdString();
}

/* Every dialog and box the menus and panels open, in each window mode. */
struct Opener {
    const char *name;
    std::function<void(MainWindow *)> open; /* may return only once it is gone */
};

QSystemInformations *panel(MainWindow *w)
{
    return w->getSysInterfaceVector().first()->getSystemInfoWidget();
}
void triggered(MainWindow *w, const char *action)
{
    auto *a = w->findChild<QAction *>(QLatin1String(action));
    ASSERT_TRUE(a && a->isEnabled()) << action;
    a->trigger();
}

const Opener openers[] = {
    {"Connect", [](MainWindow *w) { triggered(w, "menuConnect"); }},
    {"LossBox",
     [](MainWindow *w) {
         /* A second system, lost: its box. */
         QSystemInterface *s = w->getSysInterfaceVector().last();
         w->handleSystemDisconnected(s, 0, s->getSerial());
     }},
    {"Sessions", [](MainWindow *w) { panel(w)->sessionClicked(); }},
    {"TechInfo", [](MainWindow *w) { panel(w)->techInfoClicked(); }},
    {"CrateMap", [](MainWindow *w) { panel(w)->crateMapClicked(); }},
    {"AdvancedLogging", [](MainWindow *w) { panel(w)->loggingClicked(); }},
    {"Scripts", [](MainWindow *w) { panel(w)->scriptingClicked(); }},
    {"NewGroup", [](MainWindow *w) { triggered(w, "menuCreateGroup"); }},
    {"CustomView", [](MainWindow *w) { triggered(w, "menuCustomView"); }},
    {"SaveViews", [](MainWindow *w) { triggered(w, "menuSave"); }},
    {"LoadViews", [](MainWindow *w) { triggered(w, "menuLoad"); }},
    {"ConfigureTable", [](MainWindow *w) { w->createConfigureTableDialog(0); }},
    {"About", [](MainWindow *w) { w->showAboutDialog(); }},
};
void PrintTo(const Opener &o, std::ostream *os)
{
    *os << o.name;
}

class KeyPlaceWalk : public KeyPlace, public ::testing::WithParamInterface<std::tuple<Opener, Mode>> {};

/* The window the program opened for input: a visible dialog that was not
 * there before. */
QWidget *newInputWindow(const QList<QWidget *> &before)
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->isVisible() && (top->windowType() == Qt::Dialog || top->isModal()) && !before.contains(top))
            return top;
    return nullptr;
}

/* Counts each raise of a floated table. */
class RaiseCount : public QObject {
public:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::ZOrderChange)
            ++raised;
        return false;
    }
    int raised = 0;
};

} // namespace

TEST_P(KeyPlaceWalk, TheDialogTakesTheKeysAndGivesThemBackToTheCellInSight)
{
    const auto &[opener, mode] = GetParam();
    const std::string where = std::string(opener.name) + " " + nameOf(mode) + " on " +
                              std::to_string(QGuiApplication::primaryScreen()->size().width()) + "x" +
                              std::to_string(QGuiApplication::primaryScreen()->size().height());
    connectCrates(2);
    setMode(mode);
    chooseCell(0, kChannels - 1);
    QCustomTableWidget *t = tableOf(0);
    expectKeysOnCurrentCell(t, where + ", before");
    RaiseCount raises;
    for (QFloatingWindow *f : window->findChildren<QFloatingWindow *>())
        f->installEventFilter(&raises);
    fakehv::clearCalls();

    const QList<QWidget *> before = QApplication::topLevelWidgets();
    QPointer<QWidget> opened;
    bool checked = false;
    bool closedByTest = false;
    /* Looked at as it shows (an exec'd one blocks open()), closed once it
     * has the keys or its bound is over. */
    QTimer watcher;
    int ticks = 0;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!opened)
            opened = newInputWindow(before);
        if (!opened || checked)
            return;
        ++ticks;
        if (QApplication::activeWindow() != opened && ticks < 250)
            return;
        checked = true;
        EXPECT_EQ(QApplication::activeWindow(), opened.data()) << where << ": the dialog has not the keys";
        if (mode == Mode::Floated) {
            EXPECT_TRUE(waitUntil([&] { return opened && floatedTablesOver(window, opened); }, 3000))
                << where << ": the floated tables are behind the main window (or over the dialog) while "
                << "the dialog is open";
        }
        QWidget *focus = QApplication::focusWidget();
        EXPECT_TRUE(focus && (focus == opened || opened->isAncestorOf(focus)))
            << where << ": the keys are not in the dialog but on "
            << (focus ? focus->metaObject()->className() : "nothing") << " in "
            << (focus ? focus->window()->windowTitle().toStdString() : "") << " over "
            << opened->windowTitle().toStdString();
        if (focus) {
            EXPECT_TRUE(onScreen(focus, focus->rect())) << where << ": what has the keys is off the screen";
        }
        raises.raised = 0;
        closedByTest = true;
        if (auto *d = qobject_cast<QDialog *>(opened.data()))
            d->reject();
        else
            opened->close();
    });
    watcher.start(20);
    opener.open(window);
    ASSERT_TRUE(waitUntil([&] { return checked; }, 10000)) << where << ": no dialog opened";
    watcher.stop();
    ASSERT_TRUE(closedByTest);
    ASSERT_TRUE(waitUntil([&] { return !opened || !opened->isVisible(); }, 5000));
    /* A box that leads to another (Save's folder choice): closed too. */
    for (int i = 0; i < 3; ++i) {
        settle();
        if (QWidget *more = newInputWindow(before)) {
            if (auto *d = qobject_cast<QDialog *>(more))
                d->reject();
            else
                more->close();
        }
    }
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == t->window(); }, 5000))
        << where << ": the keys did not come back to the table's window";
    settle();
    expectKeysOnCurrentCell(t, where + ", after");
    if (mode == Mode::Floated) {
        EXPECT_GE(raises.raised, 1) << where << ": the floated tables stayed behind the main window";
        EXPECT_TRUE(waitUntil([this] { return floatedTablesOver(window); }, 3000))
            << where << ": the floated tables are behind the main window after the dialog";
    }
    EXPECT_EQ(writesSinceCleared(), 0) << where;
}

INSTANTIATE_TEST_SUITE_P(Dialogs, KeyPlaceWalk,
                         ::testing::Combine(::testing::ValuesIn(openers),
                                            ::testing::Values(Mode::Tabbed, Mode::Tiled, Mode::Floated)),
                         [](const ::testing::TestParamInfo<std::tuple<Opener, Mode>> &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    nameOf(std::get<1>(info.param));
                         });

/* Fault: after Alt+3, Alt+2, Alt+1 the tiled tables stayed drawn behind
 * the tabbed view (where the current table leaves the area uncovered).
 * Under tabs, after any sequence of mode changes, only the current view
 * draws anything in the area. */
TEST_F(KeyPlace, UnderTabsOnlyTheCurrentViewIsDrawnAfterAnyModeChanges)
{
    connectCrates(3);
    const std::vector<std::vector<Mode>> sequences = {
        {Mode::Floated, Mode::Tiled, Mode::Tabbed},
        {Mode::Tiled, Mode::Tabbed},
        {Mode::Floated, Mode::Tabbed},
        {Mode::Tiled, Mode::Floated, Mode::Tabbed},
    };
    for (const auto &sequence : sequences) {
        setMode(Mode::Tabbed);
        chooseCell(1, 2);
        std::string where;
        for (Mode m : sequence) {
            where += std::string(where.empty() ? "" : ", ") + nameOf(m);
            QWindow *to = QGuiApplication::focusWindow();
            ASSERT_TRUE(to) << where;
            QTest::keyClick(to,
                            m == Mode::Floated ? Qt::Key_3
                            : m == Mode::Tiled ? Qt::Key_2
                                               : Qt::Key_1,
                            Qt::AltModifier);
            settle();
        }
        QMdiArea *area = window->getUi()->viewsArea;
        QMdiSubWindow *current = area->currentSubWindow();
        ASSERT_TRUE(current) << where;
        EXPECT_TRUE(
            current->visibleRegion().boundingRect().contains(area->viewport()->rect().adjusted(1, 1, -1, -1)))
            << where << ": the current view does not fill the area: " << text(current->geometry());
        for (QMdiSubWindow *sub : area->subWindowList())
            if (sub != current) {
                EXPECT_TRUE(sub->visibleRegion().isEmpty())
                    << where << ": " << sub->windowTitle().toStdString()
                    << " is drawn behind the current view, " << text(sub->geometry());
            }
    }
}

/* Only the cell that has the keys is drawn as having them. Fault: tiled or
 * floated, the chosen cell of a table left for another kept the look of
 * the one with the keys (two cells drawn focused at once). Under the
 * program's style sheet, as it runs. */
TEST_F(KeyPlace, OnlyTheTableWithTheKeysDrawsItsCellFocused)
{
    qApp->setStyleSheet(KORUHVReadStyleSheet(QStringLiteral(":/Resources/stylesheet-3.qss")));
    connectCrates(2);
    for (Mode m : {Mode::Tiled, Mode::Floated}) {
        setMode(m);
        QCustomTableWidget *t = tableOf(0);
        auto drawnCell = [t] { return t->viewport()->grab(t->visualRect(t->currentIndex())).toImage(); };
        chooseCell(0, 2);
        const QImage withKeys = drawnCell();
        chooseCell(1, 4);
        QWidget *keys = QApplication::focusWidget();
        ASSERT_TRUE(keys && (keys == tableOf(1) || tableOf(1)->isAncestorOf(keys))) << nameOf(m);
        const QImage without = drawnCell();
        ASSERT_EQ(t->currentIndex(), t->model()->index(2, v0SetColumn(t))) << nameOf(m);
        /* Inside the cell, above its text: the look of having the keys. */
        const QPoint inside(withKeys.width() / 2, 4);
        EXPECT_NE(without.pixel(inside), withKeys.pixel(inside))
            << nameOf(m) << ": the cell left for another table is still drawn as having the keys";
    }
    qApp->setStyleSheet(QString());
}
