/*
 * Runs a script by turning each action into a short list of Ops (log lines, channel writes, at
 * most one wait, an EndAction marker) and doing them one turn at a time. Each turn comes from a
 * zero-interval single-shot timer, so the event loop runs between turns. A wait is re-checked in
 * slices of at most 100 ms against an elapsed clock, or against a test clock shared by all
 * executors. start() checks the whole script first and writes nothing if any action fails. Each
 * action's result is folded into the run's result at its EndAction, and finishRun() is the one way
 * back to Idle.
 */
#include "KORUHVScriptExecutor.h"

#include "KORUHVNode.h"

#include <QVariant>

namespace {

const QString errOpen = QStringLiteral("<br><p style=\"text-indent:10px;\">");
const QString errMark = QStringLiteral("<b>ERROR</b>");
const QString errClose = QStringLiteral("<br></p>");
const QString okMark = QStringLiteral("<b>OK</b>");

// Every token from the script or the tree is escaped because the run log is HTML: a value "a<b" is
// shown as the text a<b and not taken as a tag.
QString esc(const QString &token)
{
    return token.toHtmlEscaped();
}

QString num(qint64 n)
{
    return QString::number(n);
}

// "SET [p] for bd[b] ch[c] to [v]" of a write line.
QString writeLine(const QString &param, int board, int channel, const QString &value)
{
    // Example: param "V0Set", board 2, channel 5, value "100" gives "SET [V0Set] for bd[2] ch[5]
    // to [100]".
    return QStringLiteral("SET ") + QStringLiteral("[") + esc(param) + QStringLiteral("] ") +
           QStringLiteral("for bd[") + num(board) + QStringLiteral("] ch[") + num(channel) +
           QStringLiteral("] ") + QStringLiteral("to [") + esc(value) + QStringLiteral("]");
}

QString noBoardLine(int board)
{
    return errOpen + errMark + QStringLiteral(" - No board in slot [") + num(board) + QStringLiteral("] ") +
           errClose;
}

QString channelRangeLine(const QString &param, int board, int channel, const QString &value)
{
    return errOpen + errMark + QStringLiteral(" - ") + writeLine(param, board, channel, value) +
           QStringLiteral(" - ") + QStringLiteral("Channel index [") + num(channel) +
           QStringLiteral("] out of bounds") + errClose;
}

// A slot with no node, or holding only a group node, counts as "no board".
// KORUHVScriptLanguage.cpp uses the same test, so the check and the run agree on which slots are
// empty.
bool isEmptySlot(KORUHVNode *slot)
{
    return !slot || slot->getNodeType() == NODE_GROUP;
}

// The test clock (GUI thread only) and the executors it wakes.
bool testClockOn = false;
// The test time in ms: it is reset to 0 when the test clock is switched, and moved forward only by
// advanceClockForTest.
qint64 testClockNow = 0;
// A function-local static, so the list exists before the first executor is built. The constructor
// adds each executor and the destructor removes it, so advanceClockForTest only reaches live
// executors.
QVector<KORUHVScriptExecutor *> &liveExecutors()
{
    static QVector<KORUHVScriptExecutor *> all;
    return all;
}

} // namespace

// Both timers lead to turn(), which decides from the state and the wait whether there is work.
// turnTimer's 0 ms interval fires as soon as control is back in the event loop. waitTimer is
// precise, so a wait does not end late by the coarse timer's slack.
KORUHVScriptExecutor::KORUHVScriptExecutor(QObject *parent) : QObject(parent)
{
    turnTimer.setSingleShot(true);
    turnTimer.setInterval(0);
    waitTimer.setSingleShot(true);
    waitTimer.setTimerType(Qt::PreciseTimer);
    connect(&turnTimer, &QTimer::timeout, this, &KORUHVScriptExecutor::turn);
    connect(&waitTimer, &QTimer::timeout, this, &KORUHVScriptExecutor::turn);
    liveExecutors().append(this);
}

KORUHVScriptExecutor::~KORUHVScriptExecutor()
{
    liveExecutors().removeAll(this);
    turnTimer.stop();
    waitTimer.stop();
}

// Switching the test clock either way resets the test time to 0.
void KORUHVScriptExecutor::setClockForTest(bool on)
{
    testClockOn = on;
    testClockNow = 0;
}

// Only running executors in a wait get a turn, and only from the event loop. Paused ones get
// theirs from resume(). Example: a 500 ms wait advanced by 300 and then 200 ends on the second
// advance, when waited() reaches 500.
void KORUHVScriptExecutor::advanceClockForTest(qint64 ms)
{
    testClockNow += ms;
    for (KORUHVScriptExecutor *e : liveExecutors())
        if (e->runState == Running && e->inWait)
            e->scheduleTurn();
}

qint64 KORUHVScriptExecutor::waited() const
{
    // With the test clock, this is the test time now minus the test time recorded when the wait
    // began (in turn()).
    return testClockOn ? testClockNow - waitStartForTest : waitClock.elapsed();
}

void KORUHVScriptExecutor::armWait(qint64 left)
{
    // The timer is armed for at most 100 ms, and each wake re-arms it for what is left. Example: a
    // 250 ms wait wakes at 100 (150 left), at 200 (50 left) and at 250. With the test clock on, no
    // timer is armed: only advanceClockForTest wakes the wait.
    if (!testClockOn)
        waitTimer.start(int(qMin<qint64>(left, 100)));
}

void KORUHVScriptExecutor::setSystemNode(KORUHVNode *node)
{
    // Only a change of node during an active run ends it; setting the same node again does
    // nothing. The error line names the old system, because the member is replaced only after
    // finishRun() has emitted finished().
    if (node != system && isActive()) {
        /* The tree goes (a disconnection), not a stop by the operator: the
         * run ends as an error, which says why. */
        turnTimer.stop();
        waitTimer.stop();
        // A wait leaves its "WAIT n ms... " line open; this break ends it before the error line.
        if (inWait)
            Q_EMIT fragment(QStringLiteral("<br>"));
        inWait = false;
        if (system)
            Q_EMIT fragment(errOpen + errMark + QStringLiteral(" - System [") + esc(system->getNodeName()) +
                            QStringLiteral("] is no longer connected: script stopped, nothing more is "
                                           "written") +
                            errClose);
        finishRun(ErrorResult);
    }
    system = node;
}

QString KORUHVScriptExecutor::headFragment()
{
    const QString tabs(8, QLatin1Char('\t'));
    // Every run's log opens with this. finishRun() closes the div, body and html that it opens.
    return QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">") +
           QLatin1Char(' ') + tabs + QStringLiteral("<html><head><style type=\"text/css\"></head><body>") +
           QLatin1Char(' ') + tabs + QStringLiteral("<div style=\"position:absolute\">");
}

QString KORUHVScriptExecutor::closingFragment(int runResult)
{
    // 0 gives the success text and StoppedResult the stopped text. Any other value gives the error
    // text, including a positive code from a refused write.
    if (runResult == 0)
        return QStringLiteral("<br>Script successfully executed.<br><br>");
    if (runResult == StoppedResult)
        return QStringLiteral("<br>Script stopped by the user.<br><br>");
    return QStringLiteral("<br>Some errors occourred in script.<br><br>");
}

void KORUHVScriptExecutor::setState(State s)
{
    // stateChanged is emitted only on a real change.
    if (runState == s)
        return;
    runState = s;
    Q_EMIT stateChanged(int(s));
}

bool KORUHVScriptExecutor::start(const QString &script)
{
    // Refused while a run is active, so a second start cannot reset the lists of a run in
    // progress.
    if (isActive())
        return false;
    actions = koruscript::splitActions(script);
    nextAction = 0;
    ops.clear();
    nextOp = 0;
    result = 0;
    actionResult = 0;
    inWait = false;
    // A fresh write action for each run, so the whole run is one operator action of the write
    // gate.
    runAction = std::make_unique<KORUHVWriteAction>();
    setState(Running);
    // The head is emitted before the check, so even a refused script yields a complete HTML log.
    Q_EMIT fragment(headFragment());
    // A script with any faulty action writes nothing at all.
    const int check = koruscript::checkActions(actions, system);
    // checkActions gives 0 when every action is valid, -1 when there is no action, else the
    // 1-based index of the first bad action. Only the positive case has a reason to add.
    if (check != 0) {
        QString text = QStringLiteral("Script checking has incountered an error.<br>");
        if (check > 0)
            text += esc(koruscript::checkFailureText(actions, system, check)) + QStringLiteral("<br>");
        Q_EMIT fragment(text);
        finishRun(ErrorResult);
        // Returns true even though nothing ran: the run started and has already finished, and
        // finished() has been emitted.
        return true;
    }
    scheduleTurn();
    return true;
}

void KORUHVScriptExecutor::pause()
{
    // inWait and waitClock are left as they are, so time spent paused counts toward a wait.
    // resume() schedules a turn, and that turn works out what is left.
    if (runState != Running)
        return;
    turnTimer.stop();
    waitTimer.stop();
    setState(Paused);
}

void KORUHVScriptExecutor::resume()
{
    if (runState != Paused)
        return;
    setState(Running);
    scheduleTurn();
}

void KORUHVScriptExecutor::stop()
{
    if (runState != Running && runState != Paused)
        return;
    // turnTimer is not stopped, only restarted. A write already due therefore does not happen: the
    // next turn sees Stopping and ends the run with StoppedResult.
    waitTimer.stop();
    setState(Stopping);
    scheduleTurn();
}

void KORUHVScriptExecutor::abort()
{
    // The synchronous form of turn()'s Stopping branch: the open wait line is closed and the
    // stopped closing is logged before this returns.
    if (!isActive())
        return;
    turnTimer.stop();
    waitTimer.stop();
    if (inWait)
        Q_EMIT fragment(QStringLiteral("<br>"));
    inWait = false;
    finishRun(StoppedResult);
}

void KORUHVScriptExecutor::scheduleTurn()
{
    // Restarting a pending zero-interval single-shot timer merges repeated calls into one turn.
    turnTimer.start();
}

void KORUHVScriptExecutor::finishRun(int runResult)
{
    // The only path back to Idle. The op and action lists are cleared so a late timer turn finds
    // nothing to do. result is kept for lastResult().
    turnTimer.stop();
    waitTimer.stop();
    inWait = false;
    ops.clear();
    nextOp = 0;
    actions.clear();
    nextAction = 0;
    result = runResult;
    Q_EMIT fragment(closingFragment(runResult) + QStringLiteral("</div></body></html>"));
    // Idle is set before finished() is emitted, so a handler of finished() may start a new run.
    setState(Idle);
    Q_EMIT finished(runResult);
}

void KORUHVScriptExecutor::expandAction(const QString &action)
{
    // Resets the per-action state: actionResult starts at 0 for each action, and a Write op
    // carries only board and channel.
    ops.clear();
    nextOp = 0;
    actionResult = 0;
    const QStringList t = koruscript::tokens(action);
    auto log = [this](Op::Kind kind, const QString &text) {
        Op op;
        op.kind = kind;
        op.text = text;
        ops.append(op);
    };
    auto end = [this] {
        Op op;
        op.kind = Op::EndAction;
        ops.append(op);
    };
    // An EndAction with ms -1 tells turn() the error text already ended the line, so no OK or
    // extra <br> is added.
    if (t.size() != 2 && t.size() != 4) {
        log(Op::LogError, QStringLiteral("<br>"));
        Op op;
        op.kind = Op::EndAction;
        op.ms = -1; // nothing more to log
        ops.append(op);
        return;
    }
    if (t.size() == 2) {
        if (t[0] != QLatin1String("wait")) {
            log(Op::LogError, errOpen + errMark + QStringLiteral(" - Unknown command [") + esc(t[0]) +
                                  QStringLiteral("] ") + errClose + QStringLiteral("<br>"));
            Op op;
            op.kind = Op::EndAction;
            op.ms = -1;
            ops.append(op);
            return;
        }
        bool ok = false;
        // On a bad number, the error is followed by a plain end(). Its EndAction (ms 0) adds just
        // "<br>", because actionResult is already an error.
        const int ms = t[1].toInt(&ok, 10);
        if (!ok) {
            log(Op::LogError, errOpen + errMark + QStringLiteral(" - Unknown wait time value [") + esc(t[1]) +
                                  QStringLiteral("] ") + errClose);
            end();
            return;
        }
        // The line is left open. Example: "wait 500" becomes Log "WAIT 500 ms... ", Wait 500,
        // EndAction, and the log shows "WAIT 500 ms... <b>OK</b><br>".
        log(Op::Log, QStringLiteral("WAIT ") + num(ms) + QStringLiteral(" ms") + QStringLiteral("... "));
        Op w;
        w.kind = Op::Wait;
        w.ms = ms;
        ops.append(w);
        end();
        return;
    }
    if (t[0] != QLatin1String("set")) {
        log(Op::LogError, errOpen + errMark + QStringLiteral(" - Unknown command [") + esc(t[0]) +
                              QStringLiteral("]") + errClose + QStringLiteral("<br>"));
        Op op;
        op.kind = Op::EndAction;
        op.ms = -1;
        ops.append(op);
        return;
    }
    // Kept in members for the whole action: doWrite, lineWrites and sayRestNotSent read the
    // parameter and value from here.
    setParam = t[1];
    setValue = t[3];
    QString shownChannels = t[2];
    // Only for the log: "*{0,1}" is shown as "ALL{0,1}".
    shownChannels.replace(QLatin1Char('*'), QStringLiteral("ALL"));
    log(Op::Log, QStringLiteral("SET ") + QStringLiteral("[") + esc(t[1]) + QStringLiteral("] ") +
                     QStringLiteral("for [") + esc(shownChannels) + QStringLiteral("] ") +
                     QStringLiteral("to [") + esc(t[3]) + QStringLiteral("]") + QStringLiteral("... "));
    int code = 0;
    const koruscript::Selection selection = koruscript::parseChannelList(t[2], system, &code);
    const QVector<KORUHVNode *> slotNodes = system ? system->getChildren() : QVector<KORUHVNode *>();
    auto write = [this](int b, int c) {
        Op op;
        op.kind = Op::Write;
        op.board = b;
        op.channel = c;
        ops.append(op);
    };
    // Every occupied slot gets a write for each channel child, by its channel number. No range
    // error can arise here.
    if (code == koruscript::ParseAll) {
        for (int b = 0; b < slotNodes.size(); ++b) {
            if (isEmptySlot(slotNodes[b]))
                continue;
            // Every channel by its number (one left out of the tree leaves
            // a gap in the numbers, not in the positions).
            for (const KORUHVNode *c : slotNodes[b]->getChildren())
                if (c && c->getNodeType() == NODE_CHANNEL)
                    write(b, int(c->getChIdx()));
        }
    } else {
        // The selection has one entry per slot. An empty slot is reported only when its entry
        // names channels. Channels the board lacks are logged as errors, and the rest become
        // writes.
        for (int b = 0; b < selection.size(); ++b) {
            const QVector<int> &entry = selection[b];
            if (b < slotNodes.size()) {
                if (isEmptySlot(slotNodes[b])) {
                    if (!entry.isEmpty())
                        log(Op::LogError, noBoardLine(b));
                    continue;
                }
                for (int c : entry) {
                    if (slotNodes[b]->channelNumbered(c))
                        write(b, c);
                    else
                        log(Op::LogError, channelRangeLine(setParam, b, c, setValue));
                }
            } else {
                // Entries beyond the crate hold the board number itself, so a crate of 4 slots
                // given "9{0}" reports board 9, not 4.
                const int board = entry.isEmpty() ? b : entry.first();
                log(Op::LogError, errOpen + errMark + QStringLiteral(" - Board index [") + num(board) +
                                      QStringLiteral("] out of bounds") + errClose);
            }
        }
    }
    // A set action ends with an EndAction of ms 0, which adds OK or just <br> after its writes.
    end();
}

bool KORUHVScriptExecutor::doWrite(const Op &op)
{
    // The tree is read afresh: boards may have come or gone since the
    // action began.
    const QVector<KORUHVNode *> slotNodes = system ? system->getChildren() : QVector<KORUHVNode *>();
    // The board may have gone since the action was expanded. That is an error for this write only,
    // and the run goes on (return true).
    if (op.board < 0 || op.board >= slotNodes.size() || isEmptySlot(slotNodes[op.board])) {
        Q_EMIT fragment(noBoardLine(op.board));
        actionResult = ErrorResult;
        return true;
    }
    const KORUHVNode *channel = slotNodes[op.board]->channelNumbered(op.channel);
    if (!channel) {
        Q_EMIT fragment(channelRangeLine(setParam, op.board, op.channel, setValue));
        actionResult = ErrorResult;
        return true;
    }
    bool matched = false;
    // Every parameter of the channel whose name matches setParam, ignoring case, is written in
    // turn, so matched records whether any existed.
    for (KORUHVNode *p : channel->getParameters()) {
        if (!p || p->getNodeName().compare(setParam, Qt::CaseInsensitive) != 0)
            continue;
        matched = true;
        /* The run is one action of the write gate: nothing to a system
         * shown lost, and after a write without an answer nothing more. */
        const KORUHVWriteResult r = runAction->write(p, QVariant(setValue));
        if (r.written())
            continue;
        const QString line = writeLine(setParam, op.board, op.channel, setValue);
        // Either no answer came (the value may still be applied), or the system is shown lost, or
        // the gate never sent the write. stopWhy keeps the reason that sayRestNotSent passes on
        // for the line's remaining writes.
        if (r.mayTakeEffect() || r.outcome == KORUHVWriteOutcome::SystemLost ||
            r.outcome == KORUHVWriteOutcome::NotTried) {
            /* Not a failure: the write may yet take effect, or was never
             * sent. The run stops: every later line would meet the same. */
            const bool noAnswer = r.mayTakeEffect();
            stopWhy = noAnswer ? KORUHVWriteGate::notTriedText(KORUHVWriteGate::systemName(p)) : r.text;
            Q_EMIT fragment(
                errOpen +
                (noAnswer ? QStringLiteral("<b>NO ANSWER</b>") : QStringLiteral("<b>NOT WRITTEN</b>")) +
                QStringLiteral(" - ") + line + QStringLiteral(": ") + esc(r.text) + errClose);
            // system is not null here: a board was found above, and the list of slots is empty
            // without a system.
            Q_EMIT fragment(
                errOpen + errMark + QStringLiteral(" - System [") + esc(system->getNodeName()) +
                (noAnswer ? QStringLiteral("] does not answer: script stopped, nothing more is written")
                          : QStringLiteral("] is shown lost: script stopped, nothing more is written")) +
                errClose);
            // A positive code from the write result becomes the action's result; otherwise the
            // action is an ErrorResult.
            actionResult = r.code > 0 ? r.code : ErrorResult;
            return false;
        }
        // Any other refusal is logged, and the run continues with the next parameter or write.
        Q_EMIT fragment(errOpen + errMark + QStringLiteral(" - ") + line + QLatin1Char(' ') + errClose);
        /* The model's own refusal of a value (-2) shares its number with a
         * stop: the run's result keeps that for a stop alone. */
        actionResult = r.code == StoppedResult || r.code < 0 ? ErrorResult : r.code;
    }
    // No parameter of this channel has that name. This can happen when the tree changed after the
    // check.
    if (!matched) {
        Q_EMIT fragment(errOpen + errMark + QStringLiteral(" - Unknown parameter [") + esc(setParam) +
                        QStringLiteral("] for ") + QStringLiteral("bd[") + num(op.board) +
                        QStringLiteral("] ch[") + num(op.channel) + QStringLiteral("] ") + QLatin1Char(' ') +
                        errClose);
        actionResult = ErrorResult;
    }
    return true;
}

QVector<KORUHVScriptExecutor::LineWrite> KORUHVScriptExecutor::lineWrites(int from) const
{
    // Collects the writes from op index `from` up to the action's EndAction. Each entry is one
    // parameter that still finds its board, channel and name in the current tree. turn() calls it
    // at index 0 to plan the line, and sayRestNotSent calls it for what remains.
    QVector<LineWrite> writes;
    const QVector<KORUHVNode *> slotNodes = system ? system->getChildren() : QVector<KORUHVNode *>();
    for (int i = from; i < ops.size() && ops[i].kind != Op::EndAction; ++i) {
        const Op &op = ops[i];
        if (op.kind != Op::Write || op.board < 0 || op.board >= slotNodes.size() ||
            isEmptySlot(slotNodes[op.board]))
            continue;
        const KORUHVNode *channel = slotNodes[op.board]->channelNumbered(op.channel);
        if (!channel)
            continue;
        for (KORUHVNode *p : channel->getParameters())
            if (p && p->getNodeName().compare(setParam, Qt::CaseInsensitive) == 0)
                writes.append({op.board, op.channel, p});
    }
    return writes;
}

void KORUHVScriptExecutor::sayRestNotSent()
{
    /* Nothing more is sent, to any board: each of the line's other writes
     * is said with why, and the write gate lists it for the box that says
     * its system is lost. A board that still answers (another of a W38XX
     * group) is not written either: the run stopped. */
    for (const LineWrite &w : lineWrites(nextOp)) {
        const KORUHVWriteResult r = runAction->keepBack(w.param, QVariant(setValue), stopWhy);
        Q_EMIT fragment(errOpen + QStringLiteral("<b>NOT WRITTEN</b> - ") +
                        writeLine(setParam, w.board, w.channel, setValue) + QStringLiteral(": ") +
                        esc(r.text) + errClose);
    }
    // nextOp is left on the line's EndAction.
    while (nextOp < ops.size() && ops[nextOp].kind != Op::EndAction)
        ++nextOp;
}

void KORUHVScriptExecutor::turn()
{
    // Stopping is checked first, so a stop ends the run even in the middle of a wait. Paused or
    // Idle turns, such as a late timer, do nothing.
    if (runState == Stopping) {
        if (inWait)
            Q_EMIT fragment(QStringLiteral("<br>"));
        inWait = false;
        finishRun(StoppedResult);
        return;
    }
    if (runState != Running)
        return;
    if (inWait) {
        // With the wait not yet over, the wait is re-armed for the rest and the turn ends.
        const qint64 left = waitMs - waited();
        if (left > 0) {
            armWait(left);
            return;
        }
        inWait = false;
    }
    // Log ops run on within one turn. Write, Wait and EndAction return to the event loop, so each
    // turn does at most one write.
    for (;;) {
        if (nextOp >= ops.size()) {
            if (nextAction >= actions.size()) {
                finishRun(result);
                return;
            }
            // nextOp is 0 after expansion, so the whole line's writes are planned with the write
            // gate before the line's first op runs.
            expandAction(actions[nextAction++]);
            /* The line's writes known before its first waits: a loss shown
             * meanwhile says the others as never sent. */
            for (const LineWrite &w : lineWrites(nextOp))
                runAction->plan(w.param, QVariant(setValue));
            continue;
        }
        // A copy, because finishRun() clears ops while this op may still be in use.
        const Op op = ops[nextOp++];
        switch (op.kind) {
        case Op::Log:
            Q_EMIT fragment(op.text);
            break;
        case Op::LogError:
            Q_EMIT fragment(op.text);
            actionResult = ErrorResult;
            break;
        case Op::Write:
            // The run ends with the action's own result, not the result so far, so the run reports
            // the code of the write that stopped it.
            if (!doWrite(op)) {
                // Each further write would wait the whole reply bound again.
                sayRestNotSent();
                Q_EMIT fragment(QStringLiteral("<br>"));
                finishRun(actionResult);
                return;
            }
            scheduleTurn();
            return;
        case Op::Wait:
            // A zero or negative wait falls through, and the same turn goes on to its EndAction.
            if (op.ms <= 0)
                break; // a negative or zero wait waits nothing
            inWait = true;
            waitMs = op.ms;
            waitClock.start();
            waitStartForTest = testClockNow;
            armWait(waitMs);
            return;
        // ms -1 marks lines already closed by their error text. A non-zero actionResult replaces
        // the run's result, so the run reports the last failing action, and later successes leave
        // it as it is.
        case Op::EndAction:
            if (op.ms >= 0) {
                Q_EMIT fragment((actionResult == 0 ? okMark : QString()) + QStringLiteral("<br>"));
            }
            if (actionResult != 0)
                result = actionResult;
            scheduleTurn();
            return;
        }
        // Handlers of fragment() run before the emit returns and may pause, stop or abort the run.
        // The loop then leaves the rest to a later turn, or to none.
        if (runState != Running)
            return;
    }
}
