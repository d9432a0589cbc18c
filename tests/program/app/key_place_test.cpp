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
#include "QConnectDialog.h"
#include "QCustomTableWidget.h"
#include "QFloatingWindow.h"
#include "QSubWindow.h"
#include "QSystemInformations.h"
#include "QSystemInterface.h"
#include "qt_gtest_print.h"
#include "shell_fixture.h"

#include <QAction>
#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

#include <functional>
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

TEST_F(KeyPlace, TypingIntoACellThatCannotBeShownWritesNothingAndSaysSo)
{
    connectCrates(4);
    setMode(Mode::Tiled);
    chooseCell(1, kChannels - 1);
    /* A main window so small that the tiles show no whole cell. */
    window->showNormal();
    window->resize(640, 480);
    settle();
    window->getUi()->viewsArea->tileSubWindows();
    settle();
    QCustomTableWidget *t = tableOf(1);
    ASSERT_FALSE(koruviews::cellInSight(t, t->currentIndex())) << "the cell still shows";
    fakehv::clearCalls();
    typeToFocusWindow(QStringLiteral("7\n"));
    settle();
    EXPECT_EQ(writesSinceCleared(), 0) << "typing wrote a cell out of sight";
    EXPECT_EQ(QToolTip::text(), koruviews::outOfSightNotice());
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
