#include "KORUHVDeviceCall.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

std::atomic<bool> stopAsked{false};
std::atomic<int> quietMs{20};
int depth = 0;  // GUI thread only
int scopes = 0; // GUI thread only
QKeySequence exitKey;

bool onGuiThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return qobject_cast<QGuiApplication *>(app) && QThread::currentThread() == app->thread();
}

bool isInput(QEvent::Type t)
{
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

/* Holds the operator's input while a call waits: all but Exit's key and
 * the open widgets (innermost last). */
class InputHold : public QObject {
public:
    InputHold()
    {
        qApp->installEventFilter(this);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->isModal())
                modalBefore.append(QPointer<QWidget>(w));
    }
    ~InputHold() override
    {
        qApp->removeEventFilter(this);
        /* What was let go during the wait goes now, at the outer loop. */
        for (const QPointer<QObject> &o : std::as_const(letGo))
            if (o)
                QCoreApplication::postEvent(o.data(), new QDeferredDeleteEvent);
    }
    QList<QPointer<QWidget>> open;
    /* The modal widget up when each wait began. */
    QList<QPointer<QWidget>> modalAtStart;
    /* Every modal window up when the outermost wait began. */
    QList<QPointer<QWidget>> modalBefore;
    /* Objects whose deferred deletion came during the wait: the code that
     * waits may be one of their own (an editor's commit) and uses them
     * once the call returned, so they are freed after the outermost wait. */
    QList<QPointer<QObject>> letGo;

    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::DeferredDelete) {
            letGo.append(QPointer<QObject>(receiver));
            return true;
        }
        if (!isInput(event->type()))
            return false;
        /* The window system's input comes to a window first, which hands it
         * on to its widgets: held (or let through) there, by widget. */
        if (receiver->isWindowType())
            return false;
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (!exitKey.isEmpty() && QKeySequence(key->keyCombination()) == exitKey)
                return false;
        }
        if (auto *w = qobject_cast<QWidget *>(receiver)) {
            for (const QPointer<QWidget> &o : open)
                if (o && (o == w || o->isAncestorOf(w)))
                    return false;
            /* A box that came up during the wait (a loss) takes its answer:
             * the wait may only end once it closed. */
            QWidget *top = QApplication::activeModalWidget();
            if (top && (top == w || top->isAncestorOf(w)) && !modalAtStart.contains(top))
                return false;
        }
        /* Taken, so that no shortcut acts on it either. */
        event->accept();
        return true;
    }
};

InputHold *hold = nullptr;

struct Job {
    std::function<void()> call, late;
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    bool givenUp = false;
};

int quiet = 0; // GUI thread only
std::mutex givenUpMutex;
std::condition_variable givenUpDone;
int givenUpRunning = 0;

using Clock = std::chrono::steady_clock;
/* How long the program's end waits for calls still held by a device. */
constexpr std::chrono::milliseconds exitBound{3000};
bool exitBegun = false; // GUI thread only
Clock::time_point exitDeadline;

/* The GUI thread's wait for the job: quietly first, then in an event loop
 * of its own; false when Exit or Cancel gave it up (givenUp allowed), or
 * the deadline, when given, passed first. */
bool await(const std::shared_ptr<Job> &job, const std::function<void()> &tick, QWidget *open, bool mayGiveUp,
           const Clock::time_point *until = nullptr)
{
    {
        std::unique_lock<std::mutex> lock(job->mutex);
        if (quiet > 0) {
            if (!until) {
                job->done.wait(lock, [&] { return job->ended; });
                return true;
            }
            if (job->done.wait_until(lock, *until, [&] { return job->ended; }))
                return true;
            job->givenUp = true;
            return false;
        }
        /* None (a test's hook): every wait takes its event loop. */
        const int ms = quietMs.load();
        if (ms > 0 && job->done.wait_for(lock, std::chrono::milliseconds(ms), [&] { return job->ended; }))
            return true;
    }
    bool ended = false;
    ++depth;
    if (!hold)
        hold = new InputHold;
    const int mine = int(hold->open.size());
    hold->open.append(QPointer<QWidget>(open));
    hold->modalAtStart.append(QPointer<QWidget>(QApplication::activeModalWidget()));
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (tick)
            tick();
        std::lock_guard<std::mutex> lock(job->mutex);
        ended = job->ended;
        if (!ended && ((mayGiveUp && stopAsked) || (until && Clock::now() >= *until)))
            job->givenUp = true;
        if (ended || job->givenUp)
            loop.quit();
    });
    poll.start();
    if (tick)
        tick();
    loop.exec();
    poll.stop();
    hold->open.resize(mine);
    hold->modalAtStart.resize(mine);
    if (--depth == 0) {
        delete hold;
        hold = nullptr;
        if (scopes == 0)
            stopAsked = false;
    }
    return ended;
}

/* The thread of a call that may be given up or left behind: counted until
 * it ended (awaitGivenUp), `late` run after it when it was. */
std::thread startMayBeLeft(const std::shared_ptr<Job> &job)
{
    {
        std::lock_guard<std::mutex> lock(givenUpMutex);
        ++givenUpRunning;
    }
    return std::thread([job] {
        job->call();
        bool alone;
        {
            std::lock_guard<std::mutex> lock(job->mutex);
            job->ended = true;
            alone = job->givenUp;
            job->done.notify_all();
        }
        if (alone && job->late)
            job->late();
        std::lock_guard<std::mutex> lock(givenUpMutex);
        --givenUpRunning;
        givenUpDone.notify_all();
    });
}

} // namespace

void KORUHVDeviceCall::run(const std::function<void()> &call, const std::function<void()> &tick,
                           QWidget *open)
{
    if (!call)
        return;
    if (!onGuiThread()) {
        call();
        return;
    }
    auto job = std::make_shared<Job>();
    std::thread worker([&call, job] {
        call();
        std::lock_guard<std::mutex> lock(job->mutex);
        job->ended = true;
        job->done.notify_all();
    });
    await(job, tick, open, false);
    worker.join();
}

bool KORUHVDeviceCall::runOrGiveUp(const std::function<void()> &call, const std::function<void()> &late,
                                   const std::function<void()> &tick, QWidget *open)
{
    if (!call)
        return true;
    if (!onGuiThread()) {
        call();
        return true;
    }
    auto job = std::make_shared<Job>();
    job->call = call;
    job->late = late;
    std::thread worker = startMayBeLeft(job);
    if (await(job, tick, open, true)) {
        worker.join();
        return true;
    }
    /* It owns what it uses and ends by itself; the program's end waits for
     * it (awaitGivenUp). */
    worker.detach();
    return false;
}

void KORUHVDeviceCall::beginExit()
{
    if (exitBegun)
        return;
    exitBegun = true;
    exitDeadline = Clock::now() + exitBound;
}

void KORUHVDeviceCall::endExit()
{
    exitBegun = false;
}

bool KORUHVDeviceCall::runWithinExitBound(const std::function<void()> &call)
{
    if (!call)
        return true;
    if (!onGuiThread() || !exitBegun) {
        run(call);
        return true;
    }
    auto job = std::make_shared<Job>();
    job->call = call;
    std::thread worker = startMayBeLeft(job);
    if (await(job, {}, nullptr, false, &exitDeadline)) {
        worker.join();
        return true;
    }
    /* Held past the bound (behind another system's open, in the library):
     * it owns what it uses and ends by itself, or with the program. */
    worker.detach();
    return false;
}

bool KORUHVDeviceCall::awaitGivenUp()
{
    beginExit();
    std::unique_lock<std::mutex> lock(givenUpMutex);
    return givenUpDone.wait_until(lock, exitDeadline, [] { return givenUpRunning == 0; });
}

bool KORUHVDeviceCall::awaitGivenUp(int ms)
{
    std::unique_lock<std::mutex> lock(givenUpMutex);
    return givenUpDone.wait_for(lock, std::chrono::milliseconds(ms), [] { return givenUpRunning == 0; });
}

KORUHVDeviceCall::Quiet::Quiet()
{
    ++quiet;
}

KORUHVDeviceCall::Quiet::~Quiet()
{
    --quiet;
}

void KORUHVDeviceCall::closeBoxesOverWaits()
{
    if (!hold)
        return;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QDialog *>(w);
        if (!box || !box->isVisible() || !box->isModal() || hold->modalBefore.contains(box))
            continue;
        bool open = false;
        for (const QPointer<QWidget> &o : std::as_const(hold->open))
            open = open || (o && (o == box || o->isAncestorOf(box)));
        if (!open)
            box->reject();
    }
}

bool KORUHVDeviceCall::waiting()
{
    return depth > 0;
}

void KORUHVDeviceCall::requestStop()
{
    if (depth > 0 || scopes > 0)
        stopAsked = true;
}

KORUHVDeviceCall::StopScope::StopScope()
{
    ++scopes;
}

KORUHVDeviceCall::StopScope::~StopScope()
{
    if (--scopes == 0 && depth == 0)
        stopAsked = false;
}

bool KORUHVDeviceCall::stopRequested()
{
    return stopAsked;
}

void KORUHVDeviceCall::setExitShortcut(const QKeySequence &key)
{
    exitKey = key;
}

void KORUHVDeviceCall::setQuietWaitForTest(int ms)
{
    quietMs = ms;
}
