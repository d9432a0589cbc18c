// The program with four full simulated crates (16 slots, 348 channels each),
// connected through the program's own connection path, every channel
// ramping (VMon and IMon of all 1,392 channels every tick, 500 ms unless
// given), for a set time:
//
//   program_stream_bench [seconds=60] [crates=4] [tick_ms=500]
//
// The tick may go down to 1 ms (the simulators run in this process and take
// any period here; their command line keeps its 10 ms floor), to find the
// program's own limit. A run whose RSS passes 2 GB stops there and says so.
//
// Prints the connect time of each crate and the GUI thread's worst lateness
// meanwhile; the lateness of a 20 ms GUI-thread timer while streaming
// (p50/p99/max); the latency from a value set in a crate to its cell (a
// marker channel's I0Set, changed again 100 ms after each change arrived;
// p50/p99/max); RSS after connecting, after the first minute and at the
// end (and after 5 and 10 minutes when the run lasts so long); the age of
// the marker's value when its cell is painted; the CPU of the process (the
// simulators included) and of the GUI thread; the records taken per second
// by the readers; and the values lost (must be 0): markers that never
// reached their cell, and cells not on their crate's last value after every
// channel's I0Set changed at once. Each figure beside its aim.
/* First: the simulator's headers use words that Qt defines as macros. */
#include "crate/crate_sim.h"
#include "crate/crate_transport.h"
#include "resident_memory.h"

#include "KORUHVConfig.h"
#include "KORUHVEventServer.h"
#include "KORUHVEventSink.h"
#include "KORUHVHeap.h"
#include "KORUHVNode.h"
#include "MainWindow.h"
#include "app_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

double pct(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

/* The 20 ms timer's lateness samples (ms), kept while `on`. */
struct Lateness {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    std::vector<double> samples;
    double maxMs = 0;
    void start()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const double late = double(now - last) / 1e6 - 20.0;
            last = now;
            samples.push_back(std::max(0.0, late));
            maxMs = std::max(maxMs, late);
        });
        clock.start();
        last = 0;
        timer.start();
    }
    void reset()
    {
        samples.clear();
        maxMs = 0;
    }
};

/* The window's own sink, counting the records the readers hand over. */
class CountingSink : public KORUHVEventSink {
public:
    explicit CountingSink(KORUHVEventSink *to) : to(to) {}
    std::atomic<long long> records{0};
    void postEventBatch(QSystemInterface *sysIf, const KORUHV_SYSTEMSTATUS_t &status, EventRecord *r,
                        int count, quint64 serial) override
    {
        records += count;
        to->postEventBatch(sysIf, status, r, count, serial);
    }
    void emitSystemDisconnected(QSystemInterface *sysIf, int errorCode, quint64 serial) override
    {
        to->emitSystemDisconnected(sysIf, errorCode, serial);
    }
    void emitTcpServerError() override { to->emitTcpServerError(); }
    bool bindEventConnection(int socket, const QString &ident, bool identifiedLocally) override
    {
        return to->bindEventConnection(socket, ident, identifiedLocally);
    }

private:
    KORUHVEventSink *to;
};

double cpuSeconds(clockid_t which)
{
    timespec t{};
    clock_gettime(which, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

/* Paint events of the marker's table that cover the marker's cell. */
class PaintWatch : public QObject {
public:
    std::function<void()> painted;
    QTableWidgetItem *cell = nullptr;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && cell && cell->tableWidget() &&
            static_cast<QPaintEvent *>(e)->region().intersects(cell->tableWidget()->visualItemRect(cell)))
            painted();
        return QObject::eventFilter(o, e);
    }
};

void aim(const char *what, double value, double limit, const char *unit)
{
    std::printf("%-44s %9.1f %-3s (aim %s %.0f %s: %s)\n", what, value, unit, "<=", limit, unit,
                value <= limit ? "met" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    const int crates = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 4) : 4;
    const int tickMs = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 60000) : 500;
    /* The slow tick keeps the aims it always had. */
    const bool fast = tickMs < 500;
    /* As the program's main does. */
    KORUHVBoundHeap();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ShellTestEnvironment env; /* temporary working and settings folders */
    startTestEventServer();

    std::vector<std::unique_ptr<korusim::CrateSim>> sims;
    for (int i = 0; i < crates; ++i) {
        korusim::CrateSimOptions opt;
        opt.tickPeriod = std::chrono::milliseconds(tickMs);
        const std::string address = "127.0.0." + std::to_string(2 + i);
        auto sim = std::make_unique<korusim::CrateSim>(korusim::CrateModel::fullCrate(), address, 0, opt);
        if (!sim->start()) {
            std::fprintf(stderr, "simulator %s: %s\n", address.c_str(), sim->errorText().c_str());
            return 1;
        }
        sims.push_back(std::move(sim));
    }
    auto *window = new MainWindow;
    window->resize(1600, 1000);
    window->show();
    CountingSink counting(KORUHVGetEventSink());
    KORUHVSetEventSink(&counting);
    Lateness late;
    late.start();
    /* One turn of the event loop, waiting for work as the program's own loop
     * does (the 20 ms timer wakes it at the latest): a loop that polls
     * would load the GUI thread itself. */
    const auto turn = [&app] { app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); };

    /* ---- connect each crate through the program's own path */
    std::vector<QSystemInterface *> systems;
    for (int i = 0; i < crates; ++i) {
        koruhv::CrateTransport_SetPortForTest(sims[size_t(i)]->port());
        late.reset();
        QElapsedTimer t;
        t.start();
        ModalAnswerer answer;
        const QString address = QStringLiteral("127.0.0.%1").arg(2 + i);
        if (window->connectSystem(2, 0, address, QStringLiteral("crate%1").arg(i + 1),
                                  QStringLiteral("admin"), QStringLiteral("admin")) != 0) {
            std::fprintf(stderr, "cannot connect %s\n", qPrintable(address));
            return 1;
        }
        const double ms = double(t.nsecsElapsed()) / 1e6;
        systems.push_back(window->getSysInterfaceVector().last());
        /* A stall shows when the timer next fires. */
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 100)
            turn();
        std::printf(
            "connect crate %d: %8.1f ms; GUI thread late by %.1f ms at worst meanwhile (aim <= 100: %s)\n",
            i + 1, ms, late.maxMs, late.maxMs <= 100 ? "met" : "MISSED");
    }

    /* ---- every channel on, ramping slowly towards its top (1 V/s); at a
     * faster tick as a laboratory pushes it: 40 V/s up and down with V0Set
     * of every channel flipped between 2000 and 3000 V every 25 s, so that
     * VMon and IMon of every channel change at every tick */
    const double ramp = fast ? 40 : 1;
    int channels = 0;
    for (int i = 0; i < crates; ++i) {
        KORUHVNode *sys = systems[size_t(i)]->getSystemNode();
        for (KORUHVNode *board : sys->getChildren()) {
            if (!board || board->getNodeType() != NODE_BOARD)
                continue;
            for (KORUHVNode *ch : board->getChildren()) {
                if (!ch)
                    continue;
                korusim::CrateSim &s = *sims[size_t(i)];
                s.setChannelValue(board->getBdSlotNr(), ch->getChIdx(), "RUp", ramp);
                s.setChannelValue(board->getBdSlotNr(), ch->getChIdx(), "RDWn", ramp);
                s.setChannelValue(board->getBdSlotNr(), ch->getChIdx(), "V0Set", 3000);
                s.setChannelValue(board->getBdSlotNr(), ch->getChIdx(), "Pw", 1);
                ++channels;
            }
        }
    }
    std::printf("%d channels ramping in %d crates, tick %d ms\n", channels, crates, tickMs);
    QTimer flip;
    double v0set = 3000;
    QObject::connect(&flip, &QTimer::timeout, [&] {
        v0set = v0set > 2500 ? 2000 : 3000;
        for (int i = 0; i < crates; ++i)
            for (KORUHVNode *board : systems[size_t(i)]->getSystemNode()->getChildren()) {
                if (!board || board->getNodeType() != NODE_BOARD)
                    continue;
                for (KORUHVNode *ch : board->getChildren())
                    if (ch)
                        sims[size_t(i)]->setChannelValue(board->getBdSlotNr(), ch->getChIdx(), "V0Set",
                                                         v0set);
            }
    });
    if (fast)
        flip.start(25000);

    /* ---- marker: channel 0 of slot 0 of the last crate (the table in
     * front), its I0Set; the latency runs from the change to its cell */
    QSystemInterface *markerSystem = systems.back();
    korusim::CrateSim &markerSim = *sims.back();
    KORUHVNode *marker = KORUHVConfig::KORUHVConfigGetNodeFromItemId(markerSystem->getSystemNode(),
                                                                     QStringLiteral("I0Set"), 0, 0);
    if (!marker) {
        std::fprintf(stderr, "no I0Set node on slot 0 channel 0\n");
        return 1;
    }
    struct Sent {
        float value;
        qint64 at;
    };
    std::deque<Sent> inFlight;
    std::vector<double> latency;
    /* The marker value applied to its cell and not painted yet: its age
     * is taken at the paint that shows it. */
    qint64 unpaintedSince = -1;
    std::vector<double> paintAge;
    long sent = 0;
    float nextValue = 1.0f;
    QElapsedTimer clock;
    clock.start();
    QObject probe;
    QObject::connect(
        window, &MainWindow::updateValueAndWidget, &probe,
        [&](QSystemInterface *s, int bd, int ch, QString name, IDValue_t v, bool, bool, quint64) {
            if (s != markerSystem || bd != 0 || ch != 0 || name != QLatin1String("I0Set"))
                return;
            /* Applied to the node before this (the window's own
             * slot was connected first). */
            while (!inFlight.empty()) {
                const Sent f = inFlight.front();
                inFlight.pop_front();
                if (f.value == v.FloatValue) {
                    latency.push_back(double(clock.nsecsElapsed() - f.at) / 1e6);
                    unpaintedSince = f.at;
                    break;
                }
                /* An older marker never came: lost. */
            }
        });
    /* One marker in flight at a time (the crate sends only the latest value
     * of an item, so two quick changes could be one event); one that has
     * not reached its cell within 2 s counts as lost. */
    PaintWatch watch;
    watch.cell = marker;
    watch.painted = [&] {
        if (unpaintedSince < 0)
            return;
        paintAge.push_back(double(clock.nsecsElapsed() - unpaintedSince) / 1e6);
        unpaintedSince = -1;
    };
    if (marker->tableWidget())
        marker->tableWidget()->viewport()->installEventFilter(&watch);
    long lostMarkers = 0;
    QTimer markerTimer;
    QObject::connect(&markerTimer, &QTimer::timeout, [&] {
        if (!inFlight.empty()) {
            if (clock.nsecsElapsed() - inFlight.front().at < qint64(2000) * 1000000)
                return;
            inFlight.clear();
            ++lostMarkers;
        }
        nextValue = nextValue >= 900.0f ? 1.0f : nextValue + 1.0f;
        inFlight.push_back({nextValue, clock.nsecsElapsed()});
        markerSim.setChannelValue(0, 0, "I0Set", nextValue);
        ++sent;
    });

    /* Settle the first ramp events, then measure. */
    const double rssStart = koru_test::residentMb();
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 2000)
        turn();
    late.reset();
    markerTimer.start(100);
    double rssAt[3] = {-1, -1, -1}; /* after 1, 5, 10 minutes */
    const int rssMinutes[3] = {1, 5, 10};
    constexpr double rssCeilingMb = 2000;
    double stoppedAtS = -1;
    const long long records0 = counting.records.load();
    const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID), gui0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    QElapsedTimer run;
    run.start();
    /* RSS is read once a second: reading /proc at every turn of the loop
     * would be the GUI thread's own load, not the program's. */
    qint64 rssReadAt = -1000;
    while (run.elapsed() < qint64(seconds) * 1000) {
        turn();
        for (int m = 0; m < 3; ++m)
            if (rssAt[m] < 0 && run.elapsed() >= qint64(rssMinutes[m]) * 60000)
                rssAt[m] = koru_test::residentMb();
        if (run.elapsed() - rssReadAt < 1000)
            continue;
        rssReadAt = run.elapsed();
        if (koru_test::residentMb() > rssCeilingMb) {
            stoppedAtS = double(run.elapsed()) / 1000.0;
            break;
        }
    }
    const double runS = double(run.elapsed()) / 1000.0;
    /* The lateness while streaming: what follows (every I0Set changed at
     * once from this thread) is the bench's own check. The timer runs on:
     * it wakes the loops below. */
    const std::vector<double> lateSamples = late.samples;
    const double lateMax = late.maxMs;
    const double cpuPct = 100.0 * (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / runS;
    const double guiPct = 100.0 * (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - gui0) / runS;
    const double recordsPerS = double(counting.records.load() - records0) / runS;
    markerTimer.stop();
    if (stoppedAtS >= 0) {
        /* Figures of the run so far; the teardown of such a queue would take
         * long and tells nothing. */
        std::printf("RSS passed %.0f MB after %.1f s: stopped (RSS after connect %.1f MB)\n", rssCeilingMb,
                    stoppedAtS, rssStart);
        aim("GUI timer lateness p99", pct(lateSamples, 0.99), 20, "ms");
        aim("GUI timer lateness max", lateMax, 100, "ms");
        if (paintAge.empty())
            std::printf("age of the marker's value when painted: no paint of its cell seen\n");
        else
            aim("age of the marker's value when painted p99", pct(paintAge, 0.99), 200, "ms");
        std::printf("CPU: process (simulators included) %.0f %%, GUI thread %.0f %%; records taken %.0f /s\n",
                    cpuPct, guiPct, recordsPerS);
        std::fflush(stdout);
        std::_Exit(3);
    }
    /* The last marker reaches its cell, or counts as lost. */
    wait.restart();
    while (!inFlight.empty() && wait.elapsed() < 5000)
        turn();
    lostMarkers += long(inFlight.size());
    const double rssEnd = koru_test::residentMb();
    const QString shown = marker->text();

    /* Then every channel's I0Set changes at once, in every crate: each cell
     * must end on the value its crate last sent. */
    struct Cell {
        KORUHVNode *node;
        float want;
    };
    std::vector<Cell> cells;
    for (int i = 0; i < crates; ++i)
        for (KORUHVNode *board : systems[size_t(i)]->getSystemNode()->getChildren()) {
            if (!board || board->getNodeType() != NODE_BOARD)
                continue;
            for (KORUHVNode *ch : board->getChildren()) {
                if (!ch)
                    continue;
                KORUHVNode *n = KORUHVConfig::KORUHVConfigGetNodeFromItemId(
                    systems[size_t(i)]->getSystemNode(), QStringLiteral("I0Set"), board->getBdSlotNr(),
                    ch->getChIdx());
                if (!n)
                    continue;
                const float want = float(10 + i * 100 + ch->getChIdx() % 90);
                sims[size_t(i)]->setChannelValue(board->getBdSlotNr(), ch->getChIdx(), "I0Set", want);
                cells.push_back({n, want});
            }
        }
    auto wrongCells = [&] {
        long wrong = 0;
        for (const Cell &c : cells)
            if (c.node->getNodeValue().KORUHVGetValue().toFloat() != c.want)
                ++wrong;
        return wrong;
    };
    wait.restart();
    while (wrongCells() != 0 && wait.elapsed() < 10000)
        turn();
    const long wrong = wrongCells();
    const long lost = lostMarkers + wrong;

    std::printf("streamed %d s: %zu timer samples, %ld markers\n", seconds, lateSamples.size(), sent);
    aim("GUI timer lateness p50", pct(lateSamples, 0.50), 20, "ms");
    aim("GUI timer lateness p99", pct(lateSamples, 0.99), 20, "ms");
    aim("GUI timer lateness max", lateMax, fast ? 100 : 50, "ms");
    aim("event-to-cell latency p50", pct(latency, 0.50), 100, "ms");
    aim("event-to-cell latency p99", pct(latency, 0.99), fast ? 200 : 100, "ms");
    std::printf("%-44s %9.1f ms\n", "event-to-cell latency max", pct(latency, 1.0));
    if (paintAge.empty())
        std::printf("age of the marker's value when painted: no paint of its cell seen\n");
    else
        aim("age of the marker's value when painted p99", pct(paintAge, 0.99), 200, "ms");
    std::printf("%-44s %9.1f ms (%zu paints)\n", "age of the marker's value when painted max",
                pct(paintAge, 1.0), paintAge.size());
    std::printf("CPU: process (simulators included) %.0f %%, GUI thread %.0f %%; records taken %.0f /s\n",
                cpuPct, guiPct, recordsPerS);
    std::printf("RSS after connect %.1f MB", rssStart);
    for (int m = 0; m < 3; ++m)
        if (rssAt[m] >= 0)
            std::printf(", after %d min %.1f MB", rssMinutes[m], rssAt[m]);
    std::printf(", at end (%.0f s) %.1f MB\n", runS, rssEnd);
    if (rssAt[0] >= 0)
        aim("RSS growth after the first minute", rssEnd - rssAt[0], fast ? 50 : 5, "MB");
    std::printf(
        "marker cell shows \"%s\", last sent %.1f; %ld of %zu I0Set cells not on their crate's last value\n",
        qPrintable(shown), double(nextValue), wrong, cells.size());
    std::printf("values lost: %ld (must be 0)\n", lost);

    KORUHVSetEventSink(window);
    for (int i = crates - 1; i >= 0; --i)
        window->disconnectFromSystem(i);
    stopEventServer();
    delete window;
    for (auto &s : sims)
        s->stop();
    return lost == 0 ? 0 : 2;
}
