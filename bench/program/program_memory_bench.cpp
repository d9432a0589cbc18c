// The program's memory over a long run under a control room's load: four
// full simulated crates (1,392 channels) at the simulators' fastest tick,
// every channel ramping, an operator write every second to a crate shown
// live (those not written counted by why), now and then a crate's KILL
// through the program's write gate (its channels switched on again after),
// and now and then a crate that stops (the window shows it lost; the
// operator disconnects it and connects it again once it is back, through
// the connection dialog). Beside that load the window is driven as
// an operator with a screen reader drives it: every minute a value typed
// into a V0Set cell (a click, the digits, Return) and one cell read through
// the accessibility interface; every 3 minutes the menus of the menu bar
// opened and closed and the three window modes (floated, tiled, tabbed);
// every 10 minutes 60 rows x 13 columns of every table read through the
// accessibility interface (KORU_BENCH_DRIVE=0 leaves the driving out, the
// crates still stopping and connected again by the program's call;
// KORU_BENCH_DRIVE=writes,reads,menus,modes,reconnect drives only the kinds
// named, and the crates stop and come back only with "reconnect": one kind
// at a time beside the event load, "events" for none; KORU_BENCH_PACE=n
// drives and stops crates n times as often):
//
//   program_memory_bench [minutes=20] [tick_ms=10] [crates=4]
//
// Measures RSS and the heap in use (mallinfo2: what the program holds, in
// every arena and in mappings of its own) every 2 s. A single sample swings
// by megabytes with what the event queue holds at that instant, so the
// figures judged are the least sample of every 5-minute window (a twelfth of
// a shorter run): the level the program comes back to. Least-squares slopes
// over those lows, for the whole run and for the last 30 minutes (the second
// half of a shorter run), are printed in MB per hour, with the old figures
// beside them (single samples every 10 s, a slope over the second half).
// RSS and the heap at start and end, with the heap's arenas and free space,
// tell memory the program holds from memory the allocator keeps.
// KORU_BENCH_MALLOC_INFO=<file> writes malloc_info() there at the end. The
// arenas are bounded as the program's main bounds them (KORU_BENCH_ARENAS=0:
// glibc's own bound). KORU_BENCH_LOG=1 prints the samples every 10 s and the
// lows; KORU_BENCH_QUICK_EXIT=1 ends without freeing anything, so that a heap
// profiler lists what the program holds at the end as leaked. A run whose RSS
// passes 3 GB stops there and says so.
/* First: the simulator's headers use words that Qt defines as macros. */
#include "crate/crate_sim.h"
#include "crate/crate_transport.h"
#include "memory_trend.h"
#include "resident_memory.h"

#include "KORUHVConfig.h"
#include "KORUHVEventServer.h"
#include "KORUHVHeap.h"
#include "KORUHVNode.h"
#include "KORUHVWriteGate.h"
#include "MainWindow.h"
#include "app_test_support.h"
#include "modal_answer.h"

#include "QConnectDialog.h"
#include "QCustomTableWidget.h"
#include "QSubWindow.h"
#include "QSystemInterface.h"

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Heap {
    double inUseMb = 0;  /* uordblks + hblkhd: what the program holds */
    double arenaMb = 0;  /* arena: obtained from the system by sbrk and arenas */
    double freeMb = 0;   /* fordblks: kept free in the arenas */
    double mappedMb = 0; /* hblkhd: large blocks in mappings of their own */
    static Heap now()
    {
        const struct mallinfo2 m = mallinfo2();
        const double mb = 1024.0 * 1024.0;
        return {double(m.uordblks + m.hblkhd) / mb, double(m.arena) / mb, double(m.fordblks) / mb,
                double(m.hblkhd) / mb};
    }
    void print(const char *when) const
    {
        std::printf("heap %-5s: in use %8.1f MB (arenas %8.1f MB, of which free %8.1f MB; mapped %6.1f MB)\n",
                    when, inUseMb, arenaMb, freeMb, mappedMb);
    }
};

struct Crate {
    std::unique_ptr<korusim::CrateSim> sim;
    std::string address;
    QString name;
};

} // namespace

int main(int argc, char **argv)
{
    const double minutes = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 20.0;
    const int tickMs = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 60000) : 10;
    const int crates = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 4) : 4;
    const bool logSamples = qEnvironmentVariableIntValue("KORU_BENCH_LOG") != 0;
    /* As the program's main does (KORU_BENCH_ARENAS=0: glibc's own bound,
     * to compare). */
    if (qgetenv("KORU_BENCH_ARENAS") != "0")
        KORUHVBoundHeap();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ShellTestEnvironment env; /* temporary working and settings folders */
    startTestEventServer();
    /* Every box the program raises is answered as an operator would. */
    ModalAnswerer answers(clickButton());

    /* Addresses of this run's own (other runs may share the machine). */
    const int base = 100 + int(QRandomGenerator::global()->bounded(140));
    std::vector<Crate> crate{size_t(crates)};
    const auto startSim = [&](Crate &c) {
        korusim::CrateSimOptions opt;
        opt.tickPeriod = std::chrono::milliseconds(tickMs);
        c.sim = std::make_unique<korusim::CrateSim>(korusim::CrateModel::fullCrate(), c.address, 0, opt);
        if (!c.sim->start()) {
            std::fprintf(stderr, "simulator %s: %s\n", c.address.c_str(), c.sim->errorText().c_str());
            std::exit(1);
        }
    };
    auto *window = new MainWindow;
    window->resize(1600, 1000);
    window->show();
    const auto turn = [&app] { app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); };
    QTimer wake; /* the loop waits for work; this bounds the wait */
    wake.start(20);
    const auto pause = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            turn();
    };
    const auto systemOf = [&](const Crate &c) -> QSystemInterface * {
        for (QSystemInterface *s : window->getSysInterfaceVector())
            if (s->getSysName() == c.name)
                return s;
        return nullptr;
    };
    /* Every channel on, ramping at 40 V/s between 2000 and 3000 V (V0Set
     * flipped every 25 s): VMon and IMon of every channel change every tick. */
    double v0set = 3000;
    const auto forEachChannel = [&](Crate &c, const std::function<void(int, int)> &f) {
        QSystemInterface *s = systemOf(c);
        if (!s || !s->getSystemNode())
            return;
        for (KORUHVNode *board : s->getSystemNode()->getChildren())
            if (board && board->getNodeType() == NODE_BOARD)
                for (KORUHVNode *ch : board->getChildren())
                    if (ch)
                        f(board->getBdSlotNr(), ch->getChIdx());
    };
    const auto rampAll = [&](Crate &c) {
        forEachChannel(c, [&](int slot, int ch) {
            c.sim->setChannelValue(slot, ch, "RUp", 40);
            c.sim->setChannelValue(slot, ch, "RDWn", 40);
            c.sim->setChannelValue(slot, ch, "V0Set", v0set);
            c.sim->setChannelValue(slot, ch, "Pw", 1);
        });
    };
    const auto connectCrate = [&](Crate &c) {
        koruhv::CrateTransport_SetPortForTest(c.sim->port());
        if (window->connectSystem(2, 0, QString::fromStdString(c.address), c.name, QStringLiteral("admin"),
                                  QStringLiteral("admin")) != 0) {
            std::fprintf(stderr, "cannot connect %s\n", c.address.c_str());
            return false;
        }
        rampAll(c);
        return true;
    };
    /* As the operator reconnects: File > Connect.., the address, name,
     * user and password typed into the dialog, OK. */
    const auto connectThroughDialog = [&](Crate &c) {
        koruhv::CrateTransport_SetPortForTest(c.sim->port());
        QMetaObject::invokeMethod(window, "createDialogForConnection");
        QConnectDialog *dialog = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QConnectDialog *>(w); d && d->isVisible())
                dialog = d;
        if (!dialog)
            return false;
        const auto type = [](QLineEdit *e, const QString &text) {
            if (!e)
                return;
            e->selectAll();
            QTest::keyClick(e, Qt::Key_Backspace);
            QTest::keyClicks(e, text);
        };
        const QList<QLineEdit *> octets = dialog->findChildren<QLineEdit *>(QStringLiteral("ipAddr"));
        const QStringList parts = QString::fromStdString(c.address).split('.');
        for (int i = 0; i < 4 && i < octets.size(); ++i)
            type(octets.at(i), parts.value(i));
        type(dialog->findChild<QLineEdit *>(QStringLiteral("editCustName")), c.name);
        type(dialog->findChild<QLineEdit *>(QStringLiteral("Username")), QStringLiteral("admin"));
        type(dialog->findChild<QLineEdit *>(QStringLiteral("Password")), QStringLiteral("admin"));
        const int before = int(window->getSysInterfaceVector().size());
        if (auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("okButton")); ok && ok->isEnabled())
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            dialog->close();
        /* The request leaves from the event loop once the dialog closed. */
        QElapsedTimer wait;
        wait.start();
        while (int(window->getSysInterfaceVector().size()) <= before && wait.elapsed() < 60000)
            turn();
        if (int(window->getSysInterfaceVector().size()) <= before) {
            std::fprintf(stderr, "cannot connect %s through the dialog\n", c.address.c_str());
            return false;
        }
        rampAll(c);
        return true;
    };
    for (int i = 0; i < crates; ++i) {
        crate[size_t(i)].address = "127.0.0." + std::to_string(base + i);
        crate[size_t(i)].name = QStringLiteral("crate%1").arg(i + 1);
        startSim(crate[size_t(i)]);
        if (!connectCrate(crate[size_t(i)]))
            return 1;
    }
    std::printf("%d full crates on 127.0.0.%d.., tick %d ms, %.1f minutes\n", crates, base, tickMs, minutes);
    std::fflush(stdout);

    QTimer flip;
    QObject::connect(&flip, &QTimer::timeout, [&] {
        v0set = v0set > 2500 ? 2000 : 3000;
        for (Crate &c : crate)
            forEachChannel(c, [&](int slot, int ch) { c.sim->setChannelValue(slot, ch, "V0Set", v0set); });
    });
    flip.start(25000);

    /* An operator write every second: I0Set of channel 0 of some board of
     * a crate the window shows live, through the program's write gate, with
     * a value the parameter takes (1 to 300 uA: the device refuses more, and
     * the gate writes nothing to a crate shown lost). What is not written is
     * counted by what the gate says of it. */
    long writes = 0, written = 0;
    std::map<QString, long> notWritten;
    QTimer writer;
    QObject::connect(&writer, &QTimer::timeout, [&] {
        std::vector<QSystemInterface *> live;
        for (const Crate &c : crate)
            if (QSystemInterface *s = systemOf(c);
                s && s->getSystemNode() && !KORUHVWriteGate::isShownLost(s->getSystemHandle()))
                live.push_back(s);
        if (live.empty())
            return;
        QSystemInterface *s = live[size_t(QRandomGenerator::global()->bounded(int(live.size())))];
        std::vector<int> boards;
        for (KORUHVNode *board : s->getSystemNode()->getChildren())
            if (board && board->getNodeType() == NODE_BOARD)
                boards.push_back(board->getBdSlotNr());
        if (boards.empty())
            return;
        const int slot = boards[size_t(QRandomGenerator::global()->bounded(int(boards.size())))];
        KORUHVNode *n =
            KORUHVConfig::KORUHVConfigGetNodeFromItemId(s->getSystemNode(), QStringLiteral("I0Set"), slot, 0);
        if (!n)
            return;
        KORUHVWriteAction action;
        ++writes;
        const KORUHVWriteResult r = action.write(n, QVariant(double(1 + writes % 300)));
        if (r.written())
            ++written;
        else
            ++notWritten[r.text];
    });
    writer.start(1000);

    /* The operator's hands and screen reader (timers: what the window
     * hands to deleteLater() goes as it does in the program). */
    const QByteArray driveEnv = qgetenv("KORU_BENCH_DRIVE");
    const bool drive = driveEnv != "0";
    const bool driveAll = driveEnv.isEmpty() || driveEnv == "1";
    const QList<QByteArray> kinds = driveEnv.split(',');
    for (const QByteArray &k : kinds)
        if (!driveAll && drive &&
            !QList<QByteArray>{"writes", "reads", "menus", "modes", "reconnect", "events"}.contains(k)) {
            std::fprintf(stderr, "KORU_BENCH_DRIVE: unknown kind %s\n", k.constData());
            return 1;
        }
    const auto drives = [&](const char *kind) { return drive && (driveAll || kinds.contains(kind)); };
    const bool driveWrites = drives("writes"), driveReads = drives("reads"), driveMenus = drives("menus"),
               driveModes = drives("modes"), driveReconnect = drives("reconnect");
    /* KORU_BENCH_PACE=n drives n times as often (and stops crates n times
     * as often), for a heap profile of one kind in a short run. */
    const int pace = std::clamp(qEnvironmentVariableIntValue("KORU_BENCH_PACE"), 1, 60);
    /* Crates stop and come back unless only other kinds were named. */
    const bool stopCrates = !drive || driveAll || driveReconnect;
    long typed = 0, cellsRead = 0, menuRounds = 0, modeRounds = 0, minuteRounds = 0;
    /* A screen reader listens all the time, not only when it reads: with one
     * present the window tells of every change of a cell, focus or value,
     * and the bridge to it names the object of each event (as the desktop's
     * accessibility bridge does, by its id). Only a platform with such a
     * bridge, one a screen reader has switched on, tells anything: the
     * offscreen platform has none, and the count says so (0 told). */
    static long told = 0;
    if (driveReads)
        QAccessible::installUpdateHandler([](QAccessibleEvent *event) {
            if (QAccessibleInterface *i = event->accessibleInterface()) {
                (void)QAccessible::uniqueId(i);
                ++told;
            }
        });
    const auto tableOf = [&](const Crate &c) -> QCustomTableWidget * {
        QSystemInterface *s = systemOf(c);
        return s && s->getSystemSubwinWidget() ? s->getSystemSubwinWidget()->getTableWidget() : nullptr;
    };
    const auto readCells = [&](QCustomTableWidget *t, int rows, int cols, int fromRow) {
        QAccessibleInterface *ti = t ? QAccessible::queryAccessibleInterface(t) : nullptr;
        if (!ti || !ti->tableInterface())
            return;
        for (int r = fromRow; r < fromRow + rows && r < t->rowCount(); ++r)
            for (int col = 0; col < cols && col < t->columnCount(); ++col)
                if (QAccessibleInterface *cell = ti->tableInterface()->cellAt(r, col)) {
                    cellsRead += cell->text(QAccessible::Name).isNull() ? 0 : 1;
                    (void)cell->text(QAccessible::Description);
                }
    };
    QTimer everyMinute, everyThree, everyTen;
    QObject::connect(&everyMinute, &QTimer::timeout, [&] {
        /* A table in sight (under tabs, the current one). */
        QCustomTableWidget *t = nullptr;
        for (const Crate &c : crate)
            if (QCustomTableWidget *v = tableOf(c); v && v->isVisible() && !v->viewport()->rect().isEmpty())
                t = v;
        if (!t)
            return;
        int col = -1;
        for (int c = 0; c < t->columnCount(); ++c)
            if (t->horizontalHeaderItem(c) && t->horizontalHeaderItem(c)->text() == QLatin1String("V0Set"))
                col = c;
        QTableWidgetItem *cell = col >= 0 ? t->item(int(typed % qMax(1, t->rowCount())), col) : nullptr;
        if (cell && driveWrites) {
            t->window()->activateWindow();
            t->scrollToItem(cell);
            const QRect r = t->visualItemRect(cell) & t->viewport()->rect();
            if (!r.isEmpty()) {
                QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r.center());
                if (QWidget *f = QApplication::focusWidget()) {
                    QTest::keyClicks(f, QString::number(2000 + typed % 900));
                    QTest::keyClick(f, Qt::Key_Return);
                }
                ++typed;
            }
        }
        if (driveReads)
            readCells(t, 1, 1, int(minuteRounds % qMax(1, t->rowCount())));
        ++minuteRounds;
    });
    QObject::connect(&everyThree, &QTimer::timeout, [&] {
        if (driveMenus) {
            for (QAction *a : window->menuBar()->actions())
                if (QMenu *m = a->menu()) {
                    m->popup(window->mapToGlobal(QPoint(10, 10)));
                    QApplication::processEvents();
                    m->hide();
                    QApplication::processEvents();
                }
            ++menuRounds;
        }
        if (driveModes) {
            for (const char *slot : {"floatMdiAreaViews", "tileMdiAreaViews", "tabMdiAreaViews"}) {
                QMetaObject::invokeMethod(window, slot);
                QApplication::processEvents();
            }
            ++modeRounds;
        }
    });
    QObject::connect(&everyTen, &QTimer::timeout, [&] {
        if (!driveReads)
            return;
        for (const Crate &c : crate)
            readCells(tableOf(c), 60, 13, 0);
    });
    std::printf("driving:%s%s%s%s%s%s\n", driveWrites ? " writes" : "", driveReads ? " reads" : "",
                driveMenus ? " menus" : "", driveModes ? " modes" : "",
                stopCrates ? (driveReconnect ? " reconnect" : " reconnect(by call)") : "",
                driveWrites || driveReads || driveMenus || driveModes || stopCrates ? "" : " none");
    std::fflush(stdout);
    if (driveWrites || driveReads)
        everyMinute.start(60000 / pace);
    if (driveMenus || driveModes)
        everyThree.start(180000 / pace);
    if (driveReads)
        everyTen.start(600000 / pace);

    /* Every 3 minutes a crate's KILL through the gate, its channels
     * switched on again 10 s later; every 4 minutes (from minute 2) a crate
     * stops, is shown lost, comes back and is connected again. */
    int kills = 0, stops = 0, reconnectFailures = 0;
    QElapsedTimer run;
    run.start();
    const qint64 runMs = qint64(minutes * 60000.0);
    qint64 nextKill = 180000, nextStop = 120000 / pace, switchOnAt = -1;
    Crate *killed = nullptr;
    /* Every sample (2 s) and, for the old figures, every fifth (10 s). */
    koru_test::MemorySamples rss, heapInUse, rssOld, heapOld;
    const double rssStart = koru_test::residentMb();
    const Heap heapStart = Heap::now();
    const int arenasStart = KORUHVHeapArenaCount();
    qint64 nextSample = 0;
    constexpr double rssCeilingMb = 3000;
    while (run.elapsed() < runMs) {
        turn();
        const qint64 now = run.elapsed();
        if (now >= nextSample) {
            const bool oldSample = nextSample % 10000 == 0;
            nextSample += 2000;
            /* The simulators log every request they answer, for tests: that
             * log is the bench's own memory, not the program's. */
            for (Crate &c : crate)
                if (c.sim)
                    c.sim->clearRequests();
            const double r = koru_test::residentMb();
            const Heap h = Heap::now();
            rss.push_back({double(now) / 1000.0, r});
            heapInUse.push_back({double(now) / 1000.0, h.inUseMb});
            if (oldSample) {
                rssOld.push_back(rss.back());
                heapOld.push_back(heapInUse.back());
            }
            if (logSamples && oldSample) {
                std::printf("t %6.0f s RSS %7.1f MB heap in use %7.1f MB arenas %7.1f free %7.1f\n",
                            double(now) / 1000.0, r, h.inUseMb, h.arenaMb, h.freeMb);
                std::fflush(stdout);
            }
            if (r > rssCeilingMb) {
                std::printf("RSS passed %.0f MB after %.0f s: stopped\n", rssCeilingMb, double(now) / 1000.0);
                std::fflush(stdout);
                std::_Exit(3);
            }
        }
        if (now >= nextKill) {
            nextKill += 180000;
            Crate &c = crate[size_t(kills % crates)];
            if (QSystemInterface *s = systemOf(c)) {
                KORUHVWriteAction action;
                action.command(s->getSystemHandle(), c.name, [] { return QStringLiteral("Kill"); });
                killed = &c;
                switchOnAt = now + 10000;
                ++kills;
            }
        }
        if (killed && now >= switchOnAt) {
            forEachChannel(*killed,
                           [&](int slot, int ch) { killed->sim->setChannelValue(slot, ch, "Pw", 1); });
            killed = nullptr;
        }
        if (stopCrates && now >= nextStop) {
            nextStop += 240000 / pace;
            Crate &c = crate[size_t((stops + 1) % crates)];
            ++stops;
            if (killed == &c)
                killed = nullptr;
            c.sim->stop();
            /* Shown lost within the link's bound. */
            QElapsedTimer lost;
            lost.start();
            QSystemInterface *s = systemOf(c);
            while (s && s->getSystemNode() && s->getSystemNode()->getConnectionStatus() != CONN_KO &&
                   lost.elapsed() < 60000) {
                turn();
                s = systemOf(c);
            }
            pause(2000);
            /* The operator closes the boxes that told of it. */
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                    box->close();
            if (QSystemInterface *s2 = systemOf(c))
                window->disconnectFromSystem(int(window->getSysInterfaceVector().indexOf(s2)));
            c.sim.reset();
            startSim(c);
            if (!(drive ? connectThroughDialog(c) : connectCrate(c)))
                ++reconnectFailures;
        }
    }
    writer.stop();
    flip.stop();
    everyMinute.stop();
    everyThree.stop();
    everyTen.stop();
    const double rssEnd = koru_test::residentMb();
    const Heap heapEnd = Heap::now();
    const double runS = double(run.elapsed()) / 1000.0;

    std::printf(
        "ran %.1f min: %ld operator writes (%ld written), %d kills, %d stops (%d reconnections failed)\n",
        runS / 60.0, writes, written, kills, stops, reconnectFailures);
    for (const auto &[why, n] : notWritten)
        std::printf("  not written: %ld, %s\n", n, qPrintable(why));
    if (drive)
        std::printf("driven: %ld values typed, %ld cells read aloud, %ld menu rounds, %ld mode rounds; "
                    "%ld changes told to a screen reader (one listening: %s)\n",
                    typed, cellsRead, menuRounds, modeRounds, told, QAccessible::isActive() ? "yes" : "no");
    std::printf("RSS at start %.1f MB, at end %.1f MB\n", rssStart, rssEnd);
    heapStart.print("start");
    heapEnd.print("end");
    std::printf("arenas: %d at start, %d at end\n", arenasStart, KORUHVHeapArenaCount());
    /* The lows of every 5 minutes, and their slopes over the whole run and
     * the last 30 minutes (the run's second half when shorter than an hour). */
    const double windowS = std::min(300.0, std::max(10.0, runS / 12)); /* a short run: 12 windows */
    const double lastFromS = std::max(runS / 2, runS - 1800);
    const koru_test::MemorySamples rssLows = koru_test::windowMinima(rss, windowS);
    const koru_test::MemorySamples heapLows = koru_test::windowMinima(heapInUse, windowS);
    const auto lastOf = [&](const koru_test::MemorySamples &lows) {
        return koru_test::samplesFrom(lows, std::floor(lastFromS / windowS) * windowS);
    };
    std::printf("method: a sample every 2 s (%zu); the least of each %.0f s window (%zu lows); "
                "least-squares slopes over the lows, whole run and from minute %.1f on (%zu lows)\n",
                rss.size(), windowS, rssLows.size(), std::floor(lastFromS / windowS) * windowS / 60.0,
                lastOf(rssLows).size());
    const auto printLows = [&](const char *what, const koru_test::MemorySamples &lows) {
        if (lows.empty())
            return;
        std::printf("%-11s lows: first %7.1f MB, last %7.1f MB; slope whole run %+6.2f MB/h, last 30 min "
                    "%+6.2f MB/h\n",
                    what, lows.front().second, lows.back().second, koru_test::slopeMbPerHour(lows),
                    koru_test::slopeMbPerHour(lastOf(lows)));
        if (logSamples)
            for (const auto &[t, v] : lows)
                std::printf("  low at %6.0f s: %7.1f MB\n", t, v);
    };
    printLows("RSS", rssLows);
    printLows("heap in use", heapLows);
    std::printf(
        "old method (single samples every 10 s): RSS slope over the second half (%zu samples) %+.2f MB/h, "
        "whole run %+.2f MB/h; heap in use second half %+.2f MB/h, whole run %+.2f MB/h\n",
        koru_test::samplesFrom(rssOld, runS / 2).size(),
        koru_test::slopeMbPerHour(koru_test::samplesFrom(rssOld, runS / 2)),
        koru_test::slopeMbPerHour(rssOld),
        koru_test::slopeMbPerHour(koru_test::samplesFrom(heapOld, runS / 2)),
        koru_test::slopeMbPerHour(heapOld));
    if (const QByteArray path = qgetenv("KORU_BENCH_MALLOC_INFO"); !path.isEmpty())
        if (FILE *f = std::fopen(path.constData(), "w")) {
            malloc_info(0, f);
            std::fclose(f);
        }
    std::fflush(stdout);
    /* What the program holds at the end, as a heap profiler's leaks. */
    if (qEnvironmentVariableIntValue("KORU_BENCH_QUICK_EXIT"))
        std::_Exit(reconnectFailures == 0 ? 0 : 2);

    for (int i = int(window->getSysInterfaceVector().size()) - 1; i >= 0; --i)
        window->disconnectFromSystem(i);
    stopEventServer();
    delete window;
    for (Crate &c : crate)
        if (c.sim)
            c.sim->stop();
    return reconnectFailures == 0 ? 0 : 2;
}
