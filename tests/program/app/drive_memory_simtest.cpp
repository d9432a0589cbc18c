/* What an operator's driving of the window leaves behind: each kind of
 * driving repeated many times over a connected crate, with what the process
 * holds on the heap before and after. Painting under the style sheet named
 * each header section, spin box and combo box it painted anew in Qt's
 * pixmap cache, and those names stayed for good: about 100 KB per menu
 * opened over a table. */
#include "shell_sim_fixture.h"

#include "KORUHVHeap.h"
#include "QCustomTableWidget.h"
#include "QSubWindow.h"
#include "resident_memory.h"

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

/* What the process holds on the heap now, in KB. */
double heldKb()
{
    return koru_test::heapHeldBytes() / 1024.0;
}

void pause(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

/* Runs f from a running event loop, as the program's own handlers run: what
 * they hand to deleteLater() goes when that loop turns, as it does in the
 * program (not from the test's body, where Qt would keep it to the end). */
void fromEventLoop(const std::function<void()> &f)
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        f();
        loop.quit();
    });
    loop.exec();
    QApplication::processEvents();
}

/* What the screen reader was given, so that its reads are not left out. */
qsizetype readChars = 0;

struct Driving {
    const char *name;
    std::function<void(MainWindow *, QCustomTableWidget *, int)> drive;
    /* A second crate, "SimCrate2" on its own simulator, connected beside
     * the first (as in a control room, the window never empties). */
    bool secondCrate = false;
};

/* The second crate's simulator, for connecting it again. */
korusim::CrateSim *secondSim = nullptr;

int columnOf(QTableWidget *t, const QString &name)
{
    for (int c = 0; c < t->columnCount(); ++c)
        if (t->horizontalHeaderItem(c) && t->horizontalHeaderItem(c)->text() == name)
            return c;
    return -1;
}

void disconnectByName(MainWindow *w, const QString &name)
{
    const QVector<QSystemInterface *> systems = w->getSysInterfaceVector();
    for (int i = 0; i < int(systems.size()); ++i)
        if (systems.at(i)->getSysName() == name) {
            w->disconnectFromSystem(i);
            return;
        }
}

const Driving drivings[] = {
    {"menus of the menu bar opened and closed",
     [](MainWindow *w, QCustomTableWidget *, int) {
         for (QAction *a : w->menuBar()->actions())
             if (QMenu *m = a->menu()) {
                 m->popup(w->mapToGlobal(QPoint(10, 10)));
                 QApplication::processEvents();
                 m->hide();
                 QApplication::processEvents();
             }
     }},
    {"a value typed into a cell and confirmed",
     [](MainWindow *, QCustomTableWidget *t, int n) {
         QTableWidgetItem *cell = t->item(n % t->rowCount(), columnOf(t, QStringLiteral("V0Set")));
         if (!cell)
             return;
         t->window()->activateWindow();
         t->scrollToItem(cell);
         const QRect r = t->visualItemRect(cell) & t->viewport()->rect();
         QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r.center());
         if (QWidget *f = QApplication::focusWidget()) {
             QTest::keyClicks(f, QString::number(100 + n % 50));
             QTest::keyClick(f, Qt::Key_Return);
         }
         pause(20);
     }},
    {"window modes changed",
     [](MainWindow *w, QCustomTableWidget *, int) {
         for (const char *slot : {"floatMdiAreaViews", "tileMdiAreaViews", "tabMdiAreaViews"}) {
             QMetaObject::invokeMethod(w, slot);
             pause(10);
         }
     }},
    {"cells read as a screen reader reads them",
     [](MainWindow *, QCustomTableWidget *t, int) {
         QAccessibleInterface *ti = QAccessible::queryAccessibleInterface(t);
         if (!ti || !ti->tableInterface())
             return;
         for (int r = 0; r < t->rowCount(); ++r)
             for (int c = 0; c < t->columnCount(); ++c)
                 if (QAccessibleInterface *cell = ti->tableInterface()->cellAt(r, c))
                     readChars += cell->text(QAccessible::Name).size();
     }},
    {"a crate disconnected and connected again",
     [](MainWindow *w, QCustomTableWidget *, int) {
         disconnectByName(w, QStringLiteral("SimCrate2"));
         pause(20);
         koruhv::CrateTransport_SetPortForTest(secondSim->port());
         EXPECT_EQ(w->connectSystem(2, 0, QStringLiteral("127.0.0.84"), QStringLiteral("SimCrate2"),
                                    QStringLiteral("admin"), QStringLiteral("admin")),
                   0);
         pause(20);
     },
     true},
};

class DriveMemory : public CrateShellTest, public ::testing::WithParamInterface<Driving> {};

TEST_P(DriveMemory, LeavesNothingBehindOverManyRepetitions)
{
    startCrate("127.0.0.83");
    window->resize(1600, 1000);
    window->show();
    QSystemInterface *s = connectCrate("127.0.0.83");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->getSystemSubwinWidget());
    QCustomTableWidget *table = s->getSystemSubwinWidget()->getTableWidget();
    ASSERT_TRUE(table);
    ModalAnswerer answers(clickButton());
    std::unique_ptr<korusim::CrateSim> second;
    if (GetParam().secondCrate) {
        korusim::CrateSimOptions opt;
        opt.tickPeriod = std::chrono::milliseconds(50);
        second = std::make_unique<korusim::CrateSim>(korusim::CrateModel::smallCrate(), "127.0.0.84", 0, opt);
        ASSERT_TRUE(second->start()) << second->errorText();
        secondSim = second.get();
        fromEventLoop([&] { GetParam().drive(window, table, 0); });
    }
    /* The simulators log every request they answer, for tests: not what
     * the window holds. */
    const auto clearLogs = [&] {
        sim->clearRequests();
        if (second)
            second->clearRequests();
    };
    /* Caches that fill once (fonts, glyphs, style rules) fill here. */
    int n = 0;
    for (; n < 20; ++n) {
        fromEventLoop([&] { GetParam().drive(window, table, n); });
        clearLogs();
    }
    pause(1000);
    clearLogs();
    const double before = heldKb();
    constexpr int reps = 120;
    for (int i = 0; i < reps; ++i, ++n) {
        fromEventLoop([&] { GetParam().drive(window, table, n); });
        clearLogs();
    }
    pause(1000);
    clearLogs();
    const double perRep = (heldKb() - before) / reps;
    /* Before: 20 to 130 KB per repetition for the painting kinds, and about
     * 7 KB per reconnection (1 KB per typed value) in the style sheet's
     * caches: an entry for each line of a number field or combo box and each
     * part of a combo box's list, which the sheet does not style on their
     * own and whose end it never heard of. What is left now is a few
     * hundred bytes of passing state. */
    EXPECT_LT(perRep, 2.0) << GetParam().name << ": " << perRep << " KB held more per repetition";
    /* The second crate leaves while its simulator still answers. */
    if (second)
        fromEventLoop([&] { disconnectByName(window, QStringLiteral("SimCrate2")); });
}

INSTANTIATE_TEST_SUITE_P(Drivings, DriveMemory, ::testing::ValuesIn(drivings),
                         [](const ::testing::TestParamInfo<Driving> &info) {
                             const std::string name = info.param.name;
                             std::string id;
                             for (char c : name)
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     id += c;
                             return id.substr(0, 40);
                         });

} // namespace
