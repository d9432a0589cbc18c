/* Tab and Shift+Tab alone reach every control of the main window the
 * operator sees (the channel tables, the SYSTEM and BOARDS panels' buttons
 * and fields, the toolbar), in each window mode, and every stop is on
 * screen and drawn. Faults: Tab cycled between the table and the BOARDS
 * panel only (the table's frame in the chain sent it back to the table):
 * no SYSTEM panel button could be reached; on panels taller than their
 * dock, the keys stopped on controls scrolled out of the panel, unseen and
 * undrawn (Space there switched a board). Fake wrapper, real widgets. */
#include "KORUHVFocusMark.h"
#include "QCustomTableWidget.h"
#include "qt_gtest_print.h"
#include "shell_fixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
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

/* Seen by the operator: shown with its parents, and wholly inside the shown
 * part of every scroll area holding it (or from its start, where larger). */
bool inSight(const QWidget *w)
{
    if (!shown(w))
        return false;
    for (const QWidget *p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
        const auto *area = qobject_cast<const QAbstractScrollArea *>(p);
        if (!area || !area->viewport()->isAncestorOf(w))
            continue;
        const QRect port = area->viewport()->rect();
        const QRect r(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
        const auto along = [](int start, int length, int portLength) {
            return length <= portLength ? start >= 0 && start + length <= portLength
                                        : start >= 0 && start < portLength;
        };
        if (!along(r.x(), r.width(), port.width()) || !along(r.y(), r.height(), port.height()))
            return false;
    }
    return true;
}

/* A table marks its own current cell; every other control with the keys
 * carries the focus frame. */
bool drawnWithTheKeys(QWidget *w)
{
    for (QWidget *p = w; p; p = p->isWindow() ? nullptr : p->parentWidget())
        if (qobject_cast<QAbstractItemView *>(p) && !p->inherits("QTreeView"))
            return true;
    return KORUHVKeyFocusMarked() == w || (w->parentWidget() && w->parentWidget()->focusProxy() == w &&
                                           KORUHVKeyFocusMarked() == w->parentWidget());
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
        if (now && !inSight(now))
            unseen->append(QString::fromStdString(label(now)));
        else if (now && !drawnWithTheKeys(now))
            unseen->append(QString::fromStdString(label(now)) + QStringLiteral(" (no frame)"));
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
    KORUHVShowKeyFocus();
    window->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    /* Full crates: the BOARDS panel, and the SYSTEM panel with both
     * systems, are taller than their docks. */
    for (int i = 0; i < 2; ++i) {
        fakehv::System sys = crate();
        sys.props.push_back({"ClkOut", {fakehv::SYSPROP_ONOFF, 2, fakehv::Raw::u16(0)}});
        for (unsigned short slot = 1; slot < 12; ++slot) {
            fakehv::Board &b = sys.addBoard(slot, 1, "HB3002", 100u + slot);
            b.params.push_back({"HVMax", {0, 2, fakehv::Raw::f32(3000.f)}});
            b.params.push_back(
                {"IntlkMode",
                 {1,
                  2,
                  fakehv::Raw::u32(0),
                  {{"Onstate", fakehv::Raw::text("Open")}, {"Offstate", fakehv::Raw::text("Closed")}}}});
        }
        ASSERT_EQ(connect(QStringLiteral("10.0.0.%1").arg(i + 1), QStringLiteral("Crate%1").arg(i), sys), 0);
    }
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
    EXPECT_TRUE(unseen.isEmpty()) << where << ": the keys went out of sight or undrawn, " << unseen.size()
                                  << " times: " << unseen.join(QStringLiteral(", "));
}

INSTANTIATE_TEST_SUITE_P(Modes, TabReach,
                         ::testing::Combine(::testing::Values(Mode::Tabbed, Mode::Tiled, Mode::Floated),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Mode, bool>> &info) {
                             return std::string(nameOf(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "ShiftTab" : "Tab");
                         });
