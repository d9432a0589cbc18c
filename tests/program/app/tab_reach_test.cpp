/* Tab and Shift+Tab alone reach every control of the main window the
 * operator sees (the channel tables, the SYSTEM and BOARDS panels' buttons
 * and fields, the toolbar), in each window mode. Fault: Tab cycled between
 * the table and the BOARDS panel only (the table's frame in the chain sent
 * it back to the table): no SYSTEM panel button could be reached. Fake
 * wrapper, real widgets. */
#include "QCustomTableWidget.h"
#include "qt_gtest_print.h"
#include "shell_fixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QMdiSubWindow>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <string>
#include <tuple>

namespace {

enum class Mode { Tabbed, Tiled, Floated };
const char *nameOf(Mode m)
{
    return m == Mode::Tabbed ? "Tabbed" : m == Mode::Tiled ? "Tiled" : "Floated";
}

std::string label(const QWidget *w)
{
    QString s = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
    if (const auto *b = qobject_cast<const QAbstractButton *>(w); b && !b->text().isEmpty())
        s += QStringLiteral(" \"%1\"").arg(b->text().simplified());
    return s.toStdString();
}

/* Drawn on the screen with all its parents (not a table left 0 x 0 under
 * another one's tab). */
bool shown(const QWidget *w)
{
    for (; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (!w->isVisible() || w->width() <= 0 || w->height() <= 0)
            return false;
    return true;
}

/* The controls of `top` the operator sees that take keys: the tables
 * themselves (not their cells' editors, walked by the table), the panels'
 * buttons and fields, the toolbar's buttons. A sub-window's frame is no
 * control (it hands the keys to its table). */
QList<QWidget *> controlsOf(QWidget *top)
{
    QList<QWidget *> out;
    for (QWidget *w : top->findChildren<QWidget *>()) {
        if (w->window() != top || !shown(w) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) ||
            w->focusProxy() || qobject_cast<QMdiSubWindow *>(w))
            continue;
        bool inTable = false;
        for (QWidget *p = w->parentWidget(); p && !inTable; p = p->parentWidget())
            inTable = qobject_cast<QCustomTableWidget *>(p) != nullptr;
        if (!inTable)
            out.append(w);
    }
    return out;
}

/* Tab (or Shift+Tab) pressed on whatever has the keys, until every control
 * of `top` in sight was reached (bounded): the BOARDS panel follows the
 * table that had the keys, so what is in sight is taken anew after each
 * press. What the keys went to that the operator does not see goes to
 * `unseen`; what in sight was never reached is returned. */
QList<QWidget *> notReachedByTab(QWidget *top, bool back, int presses, QStringList *unseen)
{
    QSet<QWidget *> reached;
    QList<QWidget *> missing = controlsOf(top);
    for (int i = 0; i < presses && !missing.isEmpty(); ++i) {
        QWidget *keys = QApplication::focusWidget();
        if (!keys)
            break;
        QTest::keyClick(keys, back ? Qt::Key_Backtab : Qt::Key_Tab,
                        back ? Qt::ShiftModifier : Qt::NoModifier);
        QWidget *now = QApplication::focusWidget();
        if (now && !shown(now))
            unseen->append(QString::fromStdString(label(now)));
        reached.insert(now);
        missing = controlsOf(top);
        missing.removeIf([&reached](QWidget *w) { return reached.contains(w); });
    }
    return missing;
}

class TabReach : public ShellTest, public ::testing::WithParamInterface<std::tuple<Mode, bool>> {};

} // namespace

TEST_P(TabReach, EveryControlOfTheMainWindow)
{
    const auto [mode, back] = GetParam();
    const std::string where = std::string(nameOf(mode)) + (back ? ", Shift+Tab" : ", Tab");
    window->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(connect(QStringLiteral("10.0.0.%1").arg(i + 1), QStringLiteral("Crate%1").arg(i)), 0);
    if (mode == Mode::Tabbed)
        window->tabMdiAreaViews();
    else if (mode == Mode::Tiled)
        window->tileMdiAreaViews();
    else
        window->floatMdiAreaViews();
    window->activateWindow();
    ASSERT_TRUE(waitUntil([this] { return QApplication::activeWindow() == window; }, 5000)) << where;
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
    const QList<QWidget *> wanted = controlsOf(window);
    int tables = 0, panelButtons = 0;
    for (QWidget *w : wanted) {
        tables += qobject_cast<QCustomTableWidget *>(w) != nullptr;
        if (const auto *b = qobject_cast<QAbstractButton *>(w))
            panelButtons += b->text() == QLatin1String("SETTINGS");
    }
    ASSERT_EQ(tables, mode == Mode::Tabbed ? 1 : mode == Mode::Tiled ? 2 : 0) << where;
    ASSERT_EQ(panelButtons, 2) << where << ": the SYSTEM panel buttons are not shown";
    wanted.first()->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    QStringList unseen;
    const QList<QWidget *> missing =
        notReachedByTab(window, back, 8 * int(window->findChildren<QWidget *>().size()), &unseen);
    for (QWidget *w : missing)
        ADD_FAILURE() << where << ": never reached " << label(w);
    EXPECT_TRUE(unseen.isEmpty()) << where << ": the keys went to " << unseen.join(QStringLiteral(", "));
}

INSTANTIATE_TEST_SUITE_P(Modes, TabReach,
                         ::testing::Combine(::testing::Values(Mode::Tabbed, Mode::Tiled, Mode::Floated),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Mode, bool>> &info) {
                             return std::string(nameOf(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "ShiftTab" : "Tab");
                         });
