/* Runs an action script against one system's node tree as a timer-driven
 * state machine on the GUI thread: each turn does at most one channel write
 * or arms one wait, then returns to the event loop. No nested event loops, so
 * Stop, Pause and closing the window are plain slot calls between turns.
 *
 * The executor keeps only the system node; boards, channels and parameters
 * are looked up in the tree at every write, so a tree that changes between
 * turns (board removal) is read as it is. Before the system node itself is
 * deleted, the owner calls setSystemNode(nullptr), which aborts a run.
 *
 * The run log is HTML, emitted fragment by fragment through fragment(). */
#ifndef KORUHVSCRIPTEXECUTOR_H
#define KORUHVSCRIPTEXECUTOR_H

#include "KORUHVScriptLanguage.h"

#include "KORUHVWriteGate.h"
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QVector>
#include <memory>

class KORUHVNode;

class KORUHVScriptExecutor : public QObject {
    Q_OBJECT

public:
    enum State { Idle, Running, Paused, Stopping };

    /* Run results: 0 all actions succeeded, StoppedResult when stopped by
     * the operator (and only then), else the last non-zero action result
     * (-1 script or selection error, a refused value, or a lost system; or
     * the wrapper's code of a refused write). */
    static constexpr int StoppedResult = -2;
    static constexpr int ErrorResult = -1;

    explicit KORUHVScriptExecutor(QObject *parent = nullptr);
    ~KORUHVScriptExecutor() override;

    /* Null aborts a running script at once (the tree is going away): the
     * run ends as an error, logged as such. */
    void setSystemNode(KORUHVNode *system);
    KORUHVNode *systemNode() const { return system; }

    /* Checks the script and starts it; a script that fails the check is not
     * run: its log says so and finished() follows at once. false (nothing
     * done) when a run is still in progress. */
    bool start(const QString &script);
    void pause();
    /* Continues a paused run (time spent paused counts toward a wait). */
    void resume();
    /* Ends a wait at once, a run before its next write; finished() follows
     * from the event loop. */
    void stop();
    /* Stops at once, synchronously: the stopped closing is logged and
     * finished() is emitted before this returns. */
    void abort();

    State state() const { return runState; }
    bool isActive() const { return runState != Idle; }
    int lastResult() const { return result; }

    /* Tests move waits by a clock of their own instead of the wall clock:
     * while it is on, a wait reads the time from it and no timer wakes it;
     * advancing it wakes every waiting executor (from the event loop). Off,
     * the default, waits follow the wall clock. */
    static void setClockForTest(bool on);
    static void advanceClockForTest(qint64 ms);

    /* Fixed run-log pieces. */
    static QString headFragment();
    static QString closingFragment(int result);

Q_SIGNALS:
    void fragment(const QString &html);
    void stateChanged(int state);
    void finished(int result);

private Q_SLOTS:
    void turn();

private:
    struct Op {
        enum Kind { Log, LogError, Write, Wait, EndAction } kind = Log;
        QString text;
        int board = -1;
        int channel = -1;
        qint64 ms = 0;
    };

    void setState(State s);
    void finishRun(int runResult);
    void expandAction(const QString &action);
    /* false when the system did not answer (the run is to stop). */
    bool doWrite(const Op &op);
    /* After a write that stopped the run: the rest of its line's writes,
     * never sent, each said with why. */
    void sayRestNotSent();
    /* The parameters the line's writes from that op on go to, in order. */
    struct LineWrite {
        int board = -1;
        int channel = -1;
        KORUHVNode *param = nullptr;
    };
    QVector<LineWrite> lineWrites(int from) const;
    void scheduleTurn();
    // Time waited in the current wait; the wait's timer armed for the rest.
    qint64 waited() const;
    void armWait(qint64 left);

    KORUHVNode *system = nullptr;
    /* A run is one operator action of the write gate. */
    std::unique_ptr<KORUHVWriteAction> runAction;
    State runState = Idle;
    QVector<QString> actions;
    int nextAction = 0;
    QVector<Op> ops;
    int nextOp = 0;
    int actionResult = 0;
    int result = 0;
    // The set action being run: parameter and value tokens.
    QString setParam;
    QString setValue;
    /* Why the line's writes after the one that stopped the run are not sent. */
    QString stopWhy;
    bool inWait = false;
    QElapsedTimer waitClock;
    qint64 waitStartForTest = 0;
    qint64 waitMs = 0;
    QTimer turnTimer;
    QTimer waitTimer;
};

#endif
