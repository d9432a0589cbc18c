/* The one owner of every call into the library that can wait on a device
 * (connecting and the tree build, reads, writes, commands, subscriptions,
 * disconnecting). Called on the GUI thread, run() makes the call on a
 * thread of its own and joins it before it returns, so what the call uses
 * lives throughout; meanwhile the GUI thread goes on: it paints, its
 * timers run and every other system's values reach their cells. The
 * operator's input is held while a call waits (it could start another
 * write or a disconnection under it), all but Exit's key and the widgets
 * the caller opens for it (a progress dialog's Cancel); Exit and Cancel
 * ask the waiting work to stop (stopRequested()), which a long job checks
 * between its calls; a single call ends within its link's bound. Nothing
 * let go with deleteLater() is freed while a call waits (the code that
 * waits may belong to it): that happens once the outermost wait ended. A
 * call made off the GUI thread, or without a GUI application, runs at once. */
#ifndef KORUHVDEVICECALL_H
#define KORUHVDEVICECALL_H

#include <functional>

class QKeySequence;
class QWidget;

namespace KORUHVDeviceCall {

/* Runs `call` off the GUI thread and returns when it ended. `tick`, when
 * given, runs on the GUI thread every few milliseconds while it waits (a
 * progress dialog follows the job with it); `open` is a widget whose input
 * is not held (its children included). */
void run(const std::function<void()> &call, const std::function<void()> &tick = {}, QWidget *open = nullptr);

/* The same for a call that owns all it uses (its own copies) and may be
 * given up: Exit or Cancel end the wait at once, false returned; the call
 * then goes on alone on its thread and `late` runs there after it (closing
 * what it opened). True when the call ended while waited for. */
bool runOrGiveUp(const std::function<void()> &call, const std::function<void()> &late,
                 const std::function<void()> &tick = {}, QWidget *open = nullptr);

/* The program's end has one bound: a call that still waits on its device
 * 3 s after the window began closing (an open given up at Exit, a
 * teardown's de-initialisation held behind it in the library) is left
 * behind, and the program ends without freeing what it may use. Starts
 * that bound (once; later calls keep the first). GUI thread only. */
void beginExit();
/* The window that began it is gone (tests make one after another). */
void endExit();

/* A teardown's call that owns all it uses: before beginExit(), run();
 * after it, the call is waited for until the exit's bound only, then left
 * behind on its thread (false). True when it ended while waited for. */
bool runWithinExitBound(const std::function<void()> &call);

/* Waits for the calls given up or left behind to end, until the exit's
 * bound (begun now if it was not); false when some still run (the program
 * then ends without freeing what they may use). */
bool awaitGivenUp();

/* The same, up to ms from now (tests: what was left behind ends before
 * the next test). */
bool awaitGivenUp(int ms);

/* While one lives, a call waits without letting any event in (the window
 * is being torn down: nothing may run against what is freed). */
class Quiet {
public:
    Quiet();
    ~Quiet();
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;
};

/* The same, returning what `call` returned. */
template <typename F> auto result(F call) -> decltype(call())
{
    decltype(call()) value{};
    run([&] { value = call(); });
    return value;
}

/* A call waits off the GUI thread now (the program does not end under it). */
bool waiting();

/* Exit or Cancel asked the waiting work to stop; cleared when the
 * outermost wait ends, or the outermost StopScope. Any thread. */
void requestStop();
bool stopRequested();

/* A job of several waits (a connection): a stop asked during any of them
 * holds until the scope ends. GUI thread only. */
class StopScope {
public:
    StopScope();
    ~StopScope();
    StopScope(const StopScope &) = delete;
    StopScope &operator=(const StopScope &) = delete;
};

/* Exit: closes every modal box that came up during a wait (a loss) and
 * is still open. Its loop runs above the wait's own, so the wait, and the
 * program's end with it, could only end once someone answered it. The
 * widgets a wait keeps open (its progress) and the boxes up before it
 * stay. GUI thread only. */
void closeBoxesOverWaits();

/* Exit's key, let through while input is held. */
void setExitShortcut(const QKeySequence &key);

/* Tests: how long a call runs before the GUI thread starts waiting in its
 * own event loop (a call that ends sooner lets no event in); 0: every
 * wait takes its event loop, however soon the call ends (a slow device). */
void setQuietWaitForTest(int ms);

} // namespace KORUHVDeviceCall

#endif
