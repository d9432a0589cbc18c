/* The program's one rule for writing to a device. Every operator write (a
 * table or panel field, several cells, a group, a dialog, a command, a script
 * line) goes through a KORUHVWriteAction, which
 *   - decides whether the write may go: nothing is sent to a system the
 *     window shows lost; nothing more to a system that left an earlier write
 *     of the same action unanswered (one silent system costs an action one
 *     wait, not one a write); nothing when the value the operator was shown
 *     is no longer the node's (the device changed it meanwhile);
 *   - performs it, under the busy cursor;
 *   - says what came of it: written (the node takes the value the device
 *     took), refused (the device answered no), no answer (the write may still
 *     take effect: the node keeps its last known value, marked, and is read
 *     back once its system answers again), or not sent (the value does not
 *     fit, or the gate kept it back).
 * Each outcome carries the text the window shows for it. An unanswered write
 * is never called refused or not written. GUI thread only. */
#ifndef KORUHVWRITEGATE_H
#define KORUHVWRITEGATE_H

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class KORUHVNode;

enum class KORUHVWriteOutcome {
    Written,    /* the device took it */
    Refused,    /* the device answered and refused it */
    NoAnswer,   /* sent, no answer within the link's bound: it may still take effect */
    NotSent,    /* the value does not fit the parameter, or it is not written */
    SystemLost, /* kept back: the system is shown lost */
    NotTried,   /* kept back: the system left an earlier write of this action unanswered */
    Changed     /* kept back: the device changed the value since it was shown */
};

struct KORUHVWriteResult {
    KORUHVWriteOutcome outcome = KORUHVWriteOutcome::NotSent;
    /* 0 when written; the wrapper's or the model's code when the write went
     * out or was refused before; KORUHV_MODEL_NOT_WRITTEN when kept back. */
    int code = 0;
    /* Written: the value the device took. */
    QVariant taken;
    /* What the window says of it, without the parameter's name: "written",
     * "refused by the device (code 5: ...)", "no answer: the write may still
     * take effect", "not written: crate1 is shown lost", "not tried: crate1
     * did not answer an earlier write", "changed by the device meanwhile: not
     * written", "not sent: the value does not fit the parameter". */
    QString text;
    /* The code is the wrapper's (the device's or the library's answer), not
     * one the model gave before any call. */
    bool byWrapper = false;

    bool written() const { return outcome == KORUHVWriteOutcome::Written; }
    /* Sent without an answer: the device may take it later. */
    bool mayTakeEffect() const { return outcome == KORUHVWriteOutcome::NoAnswer; }
    /* Nothing went out to the device. */
    bool keptBack() const
    {
        return outcome == KORUHVWriteOutcome::SystemLost || outcome == KORUHVWriteOutcome::NotTried ||
               outcome == KORUHVWriteOutcome::Changed || outcome == KORUHVWriteOutcome::NotSent;
    }
};

/* One operator action: one field's commit, one OK of a dialog, one command,
 * one script run. Writes through one action share what it learnt of silent
 * systems. */
class KORUHVWriteAction {
public:
    KORUHVWriteAction() = default;
    /* The read-back of a system it found silent waits for its end. */
    ~KORUHVWriteAction();
    KORUHVWriteAction(const KORUHVWriteAction &) = delete;
    KORUHVWriteAction &operator=(const KORUHVWriteAction &) = delete;

    /* Writes a board parameter, channel parameter or system property node.
     * With shown, the write goes only while the node still holds that value
     * (the one the operator saw). The node shows the outcome: the value
     * taken, or its last known value with quality QUALITY_WRITE_FAILED. */
    KORUHVWriteResult write(KORUHVNode *node, const QVariant &value);
    KORUHVWriteResult write(KORUHVNode *node, const QVariant &value, const QVariant &shown);

    /* A system command (kill, clear alarm, ...) to the system of that handle,
     * named by name() (the family's own word, which may be read from the
     * system) only once the command may go: a system it may not go to is
     * asked nothing. */
    KORUHVWriteResult command(int handle, const QString &systemName, const std::function<QString()> &name);

    /* A write this action is still to make after the one it makes now
     * (the other targets of one Return, OK or script line), fixed before
     * the first goes. A loss shown before it goes (during an earlier
     * write's wait) says it as never sent, and kept back then it joins the
     * writes never sent. Made, it leaves the list; the action's end takes
     * the rest off. */
    void plan(KORUHVNode *node, const QVariant &value);

    /* A write this action will not send (it stopped at an earlier one):
     * said with the gate's reason when the gate would keep it back (its
     * system shown lost or silent), else with why, among the writes never
     * sent; the node is marked. Nothing goes to the device. */
    KORUHVWriteResult keepBack(KORUHVNode *node, const QVariant &value, const QString &why);

    /* Whether a write of this action found that system silent. */
    bool foundSilent(int handle) const { return silent.contains(handle); }

    /* The action of the innermost KORUHVWriteScope, or null. A write that
     * its caller does not give an action (KORUHVNode::setNodeEditedValue)
     * joins it: a field's commit and the writes to the other selected
     * cells it starts are one action. */
    static KORUHVWriteAction *current();

private:
    /* A write that may not go to that system now, or Written when it may. */
    KORUHVWriteResult admit(int handle, const QString &systemName) const;
    /* reached: the code is the wrapper's (else the model refused before
     * any call). */
    KORUHVWriteResult classify(int handle, const QString &systemName, int code, bool reached);
    /* Marks the node and lists the write among those never sent. */
    void noteKeptBack(KORUHVNode *node, const QVariant &value, const QString &why);

    QSet<int> silent;
};

/* The outcomes of an action's writes counted, for a report over many. */
struct KORUHVWriteTally {
    int written = 0, refused = 0, noAnswer = 0, notSent = 0, lost = 0, notTried = 0, changed = 0;
    QString lostSystem, silentSystem;
    void add(const KORUHVWriteResult &r);
    /* Neither written nor refused: no answer, or kept back. */
    int unconfirmed() const { return noAnswer + notSent + lost + notTried + changed; }
    /* One line per outcome other than written and refused, counting what
     * (e.g. "channel(s)"): "1 channel(s): no answer: the write may still
     * take effect", "3 channel(s): not tried: HV1 did not answer an earlier
     * write". */
    QString summary(const QString &what) const;
};

/* One operator action for as long as the scope lasts (see current()). */
class KORUHVWriteScope {
public:
    KORUHVWriteScope();
    ~KORUHVWriteScope();
    KORUHVWriteScope(const KORUHVWriteScope &) = delete;
    KORUHVWriteScope &operator=(const KORUHVWriteScope &) = delete;
    KORUHVWriteAction &action() { return own; }

private:
    KORUHVWriteAction own;
    KORUHVWriteScope *outer;
};

namespace KORUHVWriteGate {

/* The system of that handle is shown lost (true) or live (false); name is
 * what the window calls it. The system node does this on every change of
 * its status. */
void setSystemShownLost(int handle, const QString &name, bool lost, const void *owner = nullptr);
bool isShownLost(int handle);
/* The system node that last set that handle's state goes (the handle may be
 * given again); another owner's state stays. */
void forgetSystem(int handle, const void *owner = nullptr);
/* Told (once the present event is done) with the handle of a system shown
 * lost, shown live again, or forgotten while lost: what shows its values
 * asks their look again. */
void setShownLostChanged(std::function<void(int)> tell);

/* The system of that handle answered again (an event batch came): the nodes
 * whose writes got no answer are read back, once, soon after, and shown
 * as KORUHVReadValue shows a value read; while an action that found it
 * silent is under way (its other writes are kept back and said), only once
 * that action ended. */
void systemAnswered(int handle);
/* Nodes waiting to be read back (test and walk hooks). */
int readBacksPending(int handle);
/* Reads the waiting nodes of that system back now. */
void readBackNow(int handle);
/* A node going away is never read back. */
void forgetNode(const KORUHVNode *node);
/* What a write goes to, named the same way everywhere (the loss boxes,
 * the never-sent lists, a kill's or clear alarm's list): a board or
 * channel by its names in the window's tree ("Board01 / Chan003"), which
 * tell apart the boards of a W38XX group (each slot 0 of its own board);
 * a parameter as "V0Set of Board01 / Chan003"; a system property by its
 * name. */
QString targetName(const KORUHVNode *node);
/* The writes of that system still waiting for their read-back, one line
 * each ("V0Set of Board00 / Chan003: 444 asked"), in the order written. */
QStringList unansweredWrites(int handle);
/* The writes of that system an action kept back because it had left an
 * earlier write of the same action unanswered, or because the system was
 * shown lost before a write the action had planned, one line each ("V0Set
 * of Board00 / Chan004: 445 not tried: crate1 did not answer an earlier
 * write"), in the order kept back; kept until the system answers again, so
 * that they are said even when the dialog that wrote closes with the loss. */
QStringList skippedWrites(int handle);
/* What the box that says the system (or one board of a group) is lost
 * adds: the writes that may still take effect and those never sent, and
 * why; empty when there are none. */
QString lossReport(int handle);
/* Whether a write of that node got no answer and its value is not read
 * back yet: every cell of it looks so, whichever path wrote. */
bool isUnanswered(const KORUHVNode *node);
/* Whether a write of that node was kept back by an action cut short (in
 * skippedWrites): every cell of it is marked so, whichever path wrote. */
bool isKeptBack(const KORUHVNode *node);
/* What shows a system's unanswered writes and those kept back (the main
 * window sets it); told soon after either list changes: a write unanswered
 * or kept back, a value read back, a node or system gone. */
void setUnansweredShown(std::function<void(int handle)> show);

/* The name the gate's texts give the node's system. */
QString systemName(const KORUHVNode *node);

/* The texts of the outcomes, for callers that report several writes. */
QString lostText(const QString &systemName);
QString notTriedText(const QString &systemName);
QString changedText();
QString noAnswerText();

} // namespace KORUHVWriteGate

#endif
