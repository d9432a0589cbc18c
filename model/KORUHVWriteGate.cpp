#include "KORUHVWriteGate.h"

#include "KORUHVBusyCursor.h"
#include "KORUHVNode.h"
#include "KORUHVReadValue.h"
#include "KORUHVUtils.h"
#include "KORUHVWrapper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QTimer>
#include <QVector>

namespace {

struct ShownSystem {
    QString name;
    bool lost = false;
    const void *owner = nullptr;
};

/* A write that got no answer: the node to read back (null for a command or
 * a write-only item: nothing to read, only said until the system answers),
 * what it wrote ("V0Set of Board00 / Chan003", "command Kill"), the value
 * asked, and how often its read-back failed. */
struct ReadBack {
    KORUHVNode *node = nullptr;
    QString what;
    QVariant asked;
    int failures = 0;
};

/* A read-back that fails this often is given up: the node stays marked. */
constexpr int kReadBackTries = 3;

QHash<int, ShownSystem> &systems()
{
    static QHash<int, ShownSystem> shown;
    return shown;
}

QHash<int, QVector<ReadBack>> &readBacks()
{
    static QHash<int, QVector<ReadBack>> pending;
    return pending;
}

/* Writes sent and still waiting for their answer, per system: a loss
 * shown during that wait (its box comes up while the write waits) says
 * them as ones that may still take effect. */
QHash<int, QVector<ReadBack>> &inFlight()
{
    static QHash<int, QVector<ReadBack>> waiting;
    return waiting;
}

/* A write listed as waiting for its answer for as long as it lives. */
class WaitingForAnswer {
public:
    WaitingForAnswer(int handle, const QString &what, const QVariant &asked) : handle(handle)
    {
        inFlight()[handle].append({nullptr, what, asked, 0});
    }
    ~WaitingForAnswer()
    {
        const auto it = inFlight().find(handle);
        if (it == inFlight().end())
            return;
        it->removeLast();
        if (it->isEmpty())
            inFlight().erase(it);
    }
    WaitingForAnswer(const WaitingForAnswer &) = delete;
    WaitingForAnswer &operator=(const WaitingForAnswer &) = delete;

private:
    int handle;
};

/* Writes an action kept back after its system left one unanswered: the
 * node (null for a command), one line saying it. */
struct Skipped {
    const KORUHVNode *node = nullptr;
    QString line;
};

QHash<int, QVector<Skipped>> &skipped()
{
    static QHash<int, QVector<Skipped>> kept;
    return kept;
}

QString askedText(const QVariant &asked)
{
    return asked.typeId() == QMetaType::Float || asked.typeId() == QMetaType::Double
               ? QString::number(asked.toDouble())
               : asked.toString();
}

QString whereOf(const KORUHVNode *node);

/* One line of a write never sent, as every list of them says it. */
QString keptBackLine(const KORUHVNode *node, const QVariant &value, const QString &why)
{
    return QStringLiteral("%1: %2 %3").arg(whereOf(node), askedText(value), why);
}

void unansweredChanged(int handle);

/* A write kept back is said until its system answers again (its system's
 * status bar and its cells say it at once, whatever closed the dialog that
 * wrote); a node's later write replaces what was said of it. */
void addSkipped(int handle, const KORUHVNode *node, const QString &line)
{
    QVector<Skipped> &list = skipped()[handle];
    if (node)
        list.removeIf([node](const Skipped &s) { return s.node == node; });
    list.append({node, line});
    unansweredChanged(handle);
}

void forgetSkipped(int handle, const KORUHVNode *node)
{
    const auto it = skipped().find(handle);
    if (it == skipped().end())
        return;
    if (it->removeIf([node](const Skipped &s) { return s.node == node; }) > 0)
        unansweredChanged(handle);
    if (it->isEmpty())
        skipped().erase(it);
}

/* Writes an action under way is still to make (KORUHVWriteAction::plan),
 * per system. */
struct Planned {
    const KORUHVWriteAction *action = nullptr;
    const KORUHVNode *node = nullptr;
    QVariant value;
};

QHash<int, QVector<Planned>> &planned()
{
    static QHash<int, QVector<Planned>> toGo;
    return toGo;
}

/* Takes the node's planned write of that action off the list: whether it
 * was there. */
bool unplan(const KORUHVWriteAction *action, int handle, const KORUHVNode *node)
{
    const auto it = planned().find(handle);
    if (it == planned().end())
        return false;
    const bool was =
        it->removeIf([action, node](const Planned &p) { return p.action == action && p.node == node; }) > 0;
    if (it->isEmpty())
        planned().erase(it);
    return was;
}

QSet<int> &readBacksDue()
{
    static QSet<int> due;
    return due;
}

/* Per system, the actions under way that found it silent: a wait of one of
 * their writes lets events in, and a batch of that system may come then;
 * its read-back waits until the last of them ended, so that nothing more
 * goes to it within them and what they kept back is still said. */
QHash<int, int> &silentInActions()
{
    static QHash<int, int> held;
    return held;
}

/* The read-back of a system, soon, unless an action holds it. */
void readBackSoon(int handle)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    readBacksDue().insert(handle);
    QTimer::singleShot(0, app, [handle] {
        if (readBacksDue().contains(handle) && !silentInActions().contains(handle))
            KORUHVWriteGate::readBackNow(handle);
    });
}

std::function<void(int)> &unansweredShown()
{
    static std::function<void(int)> show;
    return show;
}

std::function<void(int)> &shownLostChanged()
{
    static std::function<void(int)> tell;
    return tell;
}

/* A system was shown lost, live again, or forgotten: told once the present
 * event is done (its tree may be on its way out now), as above. */
void lostStateChanged(int handle)
{
    static QSet<int> due;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !shownLostChanged() || due.contains(handle))
        return;
    due.insert(handle);
    QTimer::singleShot(0, app, [handle] {
        due.remove(handle);
        if (shownLostChanged())
            shownLostChanged()(handle);
    });
}

/* The list of a system's unanswered writes, or of those kept back,
 * changed: told once the present event is done (a node's tree may be on
 * its way out now). */
void unansweredChanged(int handle)
{
    static QSet<int> due;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !unansweredShown() || due.contains(handle))
        return;
    due.insert(handle);
    QTimer::singleShot(0, app, [handle] {
        due.remove(handle);
        if (unansweredShown())
            unansweredShown()(handle);
    });
}

QString systemNameOf(int handle, const KORUHVNode *node)
{
    QString name = QStringLiteral("the system");
    const auto it = systems().constFind(handle);
    if (it != systems().constEnd() && !it->name.isEmpty())
        name = it->name;
    else if (node && !node->getSysName().isEmpty())
        return node->getSysName();
    /* The boards of a W38XX group share the name typed for the group, and
     * each is silent or lost on its own: a text names the board, as the
     * tree does ("Board01", the board's own name beside it), of its system. */
    if (node && node->getSystemType() == KORUHV_SYSTYPE_W38XX && node->getNodeType() != NODE_SYSTEM) {
        const QString board = node->getBdName().isEmpty()
                                  ? QString::asprintf("Board%02u", unsigned(node->getBdSlotNr()))
                                  : node->getBdName();
        const QString own = node->getSysName();
        return own.isEmpty() || own == name ? QStringLiteral("%1 of %2").arg(board, name)
                                            : QStringLiteral("%1 (%2) of %3").arg(board, own, name);
    }
    return name;
}

QString deviceSays(int code)
{
    const QString said = KORUHVUtils::KORUHVLastWriteError().trimmed();
    return said.isEmpty() ? QStringLiteral("code %1").arg(code)
                          : QStringLiteral("code %1: %2").arg(code).arg(said);
}

/* The node's value and the one the operator was shown, as the window shows
 * them: a float as a float, anything else by its text. */
bool sameShownValue(const QVariant &now, const QVariant &shown)
{
    if (!now.isValid() || !shown.isValid())
        return now.isValid() == shown.isValid();
    const bool numbers = now.typeId() != QMetaType::QString && shown.typeId() != QMetaType::QString;
    if (numbers) {
        bool a = false, b = false;
        const double x = now.toDouble(&a), y = shown.toDouble(&b);
        if (a && b)
            return static_cast<float>(x) == static_cast<float>(y);
    }
    return now.toString() == shown.toString();
}

/* Every write that got no answer is listed here, whatever wrote it: the
 * window says them all until the system answers again. */
void addReadBack(int handle, KORUHVNode *node, const QString &what, const QVariant &asked)
{
    QVector<ReadBack> &list = readBacks()[handle];
    for (ReadBack &r : list)
        if (r.node == node && r.what == what) {
            r.asked = asked;
            unansweredChanged(handle);
            return;
        }
    list.append({node, what, asked, 0});
    unansweredChanged(handle);
}

QString whereOf(const KORUHVNode *node)
{
    return KORUHVWriteGate::targetName(node);
}

KORUHVNodeValue readNode(KORUHVNode *node)
{
    const int h = node->getSysHandle();
    switch (node->getNodeType()) {
    case NODE_BOARD_PARAM:
        return KORUHVUtils::KORUHVGetBoardParameterChanged(h, node->getBdSlotNr(), node->getNodeName(),
                                                           node->getParWrapperType());
    case NODE_CHANNEL_PARAM:
        return KORUHVUtils::KORUHVGetChannelParameterChanged(h, node->getBdSlotNr(), node->getNodeName(),
                                                             node->getChIdx(), node->getParWrapperType());
    case NODE_SYSTEM_PROPERTY:
        return KORUHVUtils::KORUHVGetSystemPropertyChanged(h, node->getNodeName(), node->getParWrapperType());
    default:
        return KORUHVNodeValue(QVariant(), QUALITY_READ_FAILED, QDateTime::currentDateTime());
    }
}

} // namespace

/* ------------------------------ the texts ------------------------------ */

QString KORUHVWriteGate::systemName(const KORUHVNode *node)
{
    return systemNameOf(node ? node->getSysHandle() : -1, node);
}

QString KORUHVWriteGate::lostText(const QString &systemName)
{
    return QStringLiteral("not written: %1 is shown lost").arg(systemName);
}

QString KORUHVWriteGate::notTriedText(const QString &systemName)
{
    return QStringLiteral("not tried: %1 did not answer an earlier write").arg(systemName);
}

QString KORUHVWriteGate::changedText()
{
    return QStringLiteral("changed by the device meanwhile: not written");
}

QString KORUHVWriteGate::noAnswerText()
{
    return QStringLiteral("no answer: the write may still take effect");
}

/* ------------------------------ the rule ------------------------------- */

KORUHVWriteResult KORUHVWriteAction::admit(int handle, const QString &systemName) const
{
    KORUHVWriteResult r;
    r.code = KORUHV_MODEL_NOT_WRITTEN;
    if (KORUHVWriteGate::isShownLost(handle)) {
        r.outcome = KORUHVWriteOutcome::SystemLost;
        r.text = KORUHVWriteGate::lostText(systemName);
        return r;
    }
    if (silent.contains(handle)) {
        r.outcome = KORUHVWriteOutcome::NotTried;
        r.text = KORUHVWriteGate::notTriedText(systemName);
        return r;
    }
    r.outcome = KORUHVWriteOutcome::Written;
    r.code = 0;
    return r;
}

KORUHVWriteResult KORUHVWriteAction::classify(int handle, const QString &systemName, int code, bool reached)
{
    (void)systemName;
    /* Asked first: the cause belongs to this thread's last write. A code the
     * wrapper gave is the device's or the library's whatever its sign (a
     * crate's refusal may be -2); only one the model gave without calling
     * it is the model's own. */
    const int cause = code != 0 && reached ? KORUHVUtils::KORUHVLastWriteFailure() : KORUHV_WRITE_NO_CAUSE;
    KORUHVWriteResult r;
    r.code = code;
    r.byWrapper = reached;
    if (code == 0) {
        r.outcome = KORUHVWriteOutcome::Written;
        r.text = QStringLiteral("written");
    } else if (!reached && code == KORUHV_MODEL_BAD_VALUE) {
        r.outcome = KORUHVWriteOutcome::NotSent;
        r.text = QStringLiteral("not sent: the value does not fit the parameter");
    } else if (!reached) {
        r.outcome = KORUHVWriteOutcome::NotSent;
        r.text = QStringLiteral("not sent: this parameter is not written");
    } else if (cause == KORUHV_WRITE_NO_ANSWER) {
        if (!silent.contains(handle)) {
            silent.insert(handle);
            ++silentInActions()[handle];
        }
        r.outcome = KORUHVWriteOutcome::NoAnswer;
        r.text = KORUHVWriteGate::noAnswerText();
    } else if (cause == KORUHV_WRITE_NOT_SENT) {
        r.outcome = KORUHVWriteOutcome::NotSent;
        r.text = QStringLiteral("not sent (%1)").arg(deviceSays(code));
    } else {
        r.outcome = KORUHVWriteOutcome::Refused;
        r.text = QStringLiteral("refused by the device (%1)").arg(deviceSays(code));
    }
    return r;
}

KORUHVWriteResult KORUHVWriteAction::write(KORUHVNode *node, const QVariant &value)
{
    return write(node, value, QVariant());
}

KORUHVWriteResult KORUHVWriteAction::write(KORUHVNode *node, const QVariant &value, const QVariant &shown)
{
    KORUHVWriteResult r;
    r.code = KORUHV_MODEL_NOT_WRITTEN;
    if (!node) {
        r.text = QStringLiteral("not sent: no such parameter");
        return r;
    }
    const int handle = node->getSysHandle();
    const QString system = systemNameOf(handle, node);
    const bool wasPlanned = unplan(this, handle, node);
    r = admit(handle, system);
    if (!r.written()) {
        /* Kept back after a silence, or by a loss shown while an earlier
         * write of this action waited: a write of an action cut short. */
        if (r.outcome == KORUHVWriteOutcome::NotTried ||
            (r.outcome == KORUHVWriteOutcome::SystemLost && wasPlanned))
            noteKeptBack(node, value, r.text);
        return r;
    }
    if (shown.isValid() && !sameShownValue(node->getNodeValue().KORUHVGetValue(), shown)) {
        r.outcome = KORUHVWriteOutcome::Changed;
        r.code = KORUHV_MODEL_NOT_WRITTEN;
        r.text = KORUHVWriteGate::changedText();
        return r;
    }

    QVariant edited = value;
    int code = KORUHV_MODEL_NOT_WRITTEN;
    bool wrapperCalled = true;
    {
        /* A write may wait on a device that stopped answering (up to the
         * link's bound): the cursor says the window is busy meanwhile. */
        const KORUHVBusyCursor busy;
        const WaitingForAnswer waiting(handle, whereOf(node), value);
        const QString name = node->getNodeName();
        switch (node->getNodeType()) {
        case NODE_BOARD_PARAM:
            code = KORUHVUtils::KORUHVSetBoardParameterChanged(handle, node->getBdSlotNr(), name,
                                                               node->getParWrapperType(), edited);
            break;
        case NODE_CHANNEL_PARAM:
            code = KORUHVUtils::KORUHVSetChannelParameterChanged(
                handle, node->getBdSlotNr(), name, node->getChIdx(), node->getParWrapperType(), &edited);
            break;
        case NODE_SYSTEM_PROPERTY: {
            QVariant taken;
            code = KORUHVUtils::KORUHVSetSystemPropertyChanged(handle, name, node->getParWrapperType(),
                                                               edited, &taken);
            if (code == 0 && taken.isValid())
                edited = taken;
            break;
        }
        default:
            wrapperCalled = false;
            break;
        }
        r = classify(handle, system, code, wrapperCalled && KORUHVUtils::KORUHVLastWriteReachedWrapper());
    }
    forgetSkipped(handle, node);
    if (r.written()) {
        r.taken = edited;
        node->setNodeValue(KORUHVNodeValue(edited, QUALITY_GOOD, QDateTime::currentDateTime()));
        return r;
    }
    /* The node keeps its last known value, marked. After no answer it is
     * read back once its system answers again: the window ends up showing
     * what the device holds, whether or not the write took. */
    KORUHVNodeValue v = node->getNodeValue();
    v.KORUHVSetQuality(QUALITY_WRITE_FAILED);
    node->setNodeValue(v);
    /* A write-only item (a command written as a value) cannot be read
     * back: it is only said until its system answers again. */
    if (r.mayTakeEffect())
        addReadBack(handle, node->getAccessRights() == ACCESS_WRITE_ONLY ? nullptr : node, whereOf(node),
                    value);
    return r;
}

void KORUHVWriteAction::plan(KORUHVNode *node, const QVariant &value)
{
    if (!node)
        return;
    const int handle = node->getSysHandle();
    unplan(this, handle, node);
    planned()[handle].append({this, node, value});
}

KORUHVWriteResult KORUHVWriteAction::keepBack(KORUHVNode *node, const QVariant &value, const QString &why)
{
    KORUHVWriteResult r;
    r.code = KORUHV_MODEL_NOT_WRITTEN;
    if (!node) {
        r.text = QStringLiteral("not sent: no such parameter");
        return r;
    }
    const int handle = node->getSysHandle();
    unplan(this, handle, node);
    r = admit(handle, systemNameOf(handle, node));
    if (r.written()) {
        r.outcome = KORUHVWriteOutcome::NotTried;
        r.code = KORUHV_MODEL_NOT_WRITTEN;
        r.text = why;
    }
    noteKeptBack(node, value, r.text);
    return r;
}

void KORUHVWriteAction::noteKeptBack(KORUHVNode *node, const QVariant &value, const QString &why)
{
    KORUHVNodeValue v = node->getNodeValue();
    v.KORUHVSetQuality(QUALITY_WRITE_FAILED);
    node->setNodeValue(v);
    addSkipped(node->getSysHandle(), node, keptBackLine(node, value, why));
}

KORUHVWriteResult KORUHVWriteAction::command(int handle, const QString &systemName,
                                             const std::function<QString()> &name)
{
    KORUHVWriteResult r = admit(handle, systemName);
    if (r.outcome == KORUHVWriteOutcome::NotTried)
        addSkipped(handle, nullptr, QStringLiteral("a command: %1").arg(r.text));
    if (!r.written())
        return r;
    const KORUHVBusyCursor busy;
    const QString command = name();
    int code = KORUHV_MODEL_NOT_WRITTEN;
    {
        const WaitingForAnswer waiting(handle, QStringLiteral("command %1").arg(command), QVariant());
        code = KORUHVUtils::KORUHVExecCommand(handle, command);
    }
    r = classify(handle, systemName, code, KORUHVUtils::KORUHVLastWriteReachedWrapper());
    if (r.mayTakeEffect())
        addReadBack(handle, nullptr, QStringLiteral("command %1").arg(command), QVariant());
    return r;
}

/* ----------------------------- the tally ------------------------------- */

void KORUHVWriteTally::add(const KORUHVWriteResult &r)
{
    switch (r.outcome) {
    case KORUHVWriteOutcome::Written:
        ++written;
        break;
    case KORUHVWriteOutcome::Refused:
        ++refused;
        break;
    case KORUHVWriteOutcome::NoAnswer:
        ++noAnswer;
        break;
    case KORUHVWriteOutcome::NotSent:
        ++notSent;
        break;
    case KORUHVWriteOutcome::SystemLost:
        ++lost;
        if (lostSystem.isEmpty())
            lostSystem = r.text;
        break;
    case KORUHVWriteOutcome::NotTried:
        ++notTried;
        if (silentSystem.isEmpty())
            silentSystem = r.text;
        break;
    case KORUHVWriteOutcome::Changed:
        ++changed;
        break;
    }
}

QString KORUHVWriteTally::summary(const QString &what) const
{
    QStringList lines;
    const auto line = [&](int n, const QString &text) {
        if (n > 0)
            lines << QStringLiteral("%1 %2: %3").arg(n).arg(what, text);
    };
    line(noAnswer, KORUHVWriteGate::noAnswerText());
    line(notTried, silentSystem);
    line(lost, lostSystem);
    line(changed, KORUHVWriteGate::changedText());
    line(notSent, QStringLiteral("not sent: the value does not fit the parameter"));
    return lines.join(QLatin1Char('\n'));
}

/* ----------------------------- the scopes ------------------------------ */

namespace {
KORUHVWriteScope *innermostScope = nullptr;
} // namespace

KORUHVWriteScope::KORUHVWriteScope() : outer(innermostScope)
{
    innermostScope = this;
}

KORUHVWriteScope::~KORUHVWriteScope()
{
    innermostScope = outer;
}

KORUHVWriteAction::~KORUHVWriteAction()
{
    for (auto it = planned().begin(); it != planned().end();) {
        it->removeIf([this](const Planned &p) { return p.action == this; });
        it = it->isEmpty() ? planned().erase(it) : std::next(it);
    }
    for (int handle : std::as_const(silent)) {
        const auto it = silentInActions().find(handle);
        if (it == silentInActions().end() || --*it > 0)
            continue;
        silentInActions().erase(it);
        /* A batch came meanwhile: the read-back it asked for is due now. */
        if (readBacksDue().contains(handle))
            readBackSoon(handle);
    }
}

KORUHVWriteAction *KORUHVWriteAction::current()
{
    return innermostScope ? &innermostScope->action() : nullptr;
}

/* --------------------------- the registries ---------------------------- */

void KORUHVWriteGate::setSystemShownLost(int handle, const QString &name, bool lost, const void *owner)
{
    if (handle < 0)
        return;
    ShownSystem &s = systems()[handle];
    const bool changed = s.lost != lost;
    s.name = name;
    s.lost = lost;
    s.owner = owner;
    if (changed)
        lostStateChanged(handle);
    /* Shown live again (it answers): the writes its loss kept back were
     * said meanwhile, and its values are read afresh. */
    if (changed && !lost && skipped().remove(handle) > 0)
        unansweredChanged(handle);
}

bool KORUHVWriteGate::isShownLost(int handle)
{
    const auto it = systems().constFind(handle);
    return it != systems().constEnd() && it->lost;
}

void KORUHVWriteGate::setShownLostChanged(std::function<void(int)> tell)
{
    shownLostChanged() = std::move(tell);
}

void KORUHVWriteGate::forgetSystem(int handle, const void *owner)
{
    const auto it = systems().constFind(handle);
    if (it != systems().constEnd() && it->owner != owner)
        return;
    if (it != systems().constEnd() && it->lost)
        lostStateChanged(handle);
    systems().remove(handle);
    const bool said = skipped().remove(handle) > 0;
    planned().remove(handle);
    if (readBacks().remove(handle) > 0 || said)
        unansweredChanged(handle);
}

void KORUHVWriteGate::forgetNode(const KORUHVNode *node)
{
    for (auto it = planned().begin(); it != planned().end();) {
        it->removeIf([node](const Planned &p) { return p.node == node; });
        it = it->isEmpty() ? planned().erase(it) : std::next(it);
    }
    for (auto it = skipped().begin(); it != skipped().end();) {
        if (it->removeIf([node](const Skipped &s) { return s.node == node; }) > 0)
            unansweredChanged(it.key());
        it = it->isEmpty() ? skipped().erase(it) : std::next(it);
    }
    if (readBacks().isEmpty())
        return;
    for (auto it = readBacks().begin(); it != readBacks().end();) {
        if (it->removeIf([node](const ReadBack &r) { return r.node == node; }) > 0)
            unansweredChanged(it.key());
        it = it->isEmpty() ? readBacks().erase(it) : std::next(it);
    }
}

bool KORUHVWriteGate::isUnanswered(const KORUHVNode *node)
{
    if (!node || readBacks().isEmpty())
        return false;
    for (const ReadBack &r : readBacks().value(node->getSysHandle()))
        if (r.node == node)
            return true;
    return false;
}

bool KORUHVWriteGate::isKeptBack(const KORUHVNode *node)
{
    if (!node || skipped().isEmpty())
        return false;
    for (const Skipped &s : skipped().value(node->getSysHandle()))
        if (s.node == node)
            return true;
    return false;
}

QStringList KORUHVWriteGate::unansweredWrites(int handle)
{
    QStringList lines;
    for (const ReadBack &r : readBacks().value(handle)) {
        if (!r.asked.isValid()) {
            lines << r.what;
            continue;
        }
        lines << QStringLiteral("%1: %2 asked").arg(r.what, askedText(r.asked));
    }
    return lines;
}

QStringList KORUHVWriteGate::skippedWrites(int handle)
{
    QStringList lines;
    for (const Skipped &s : skipped().value(handle))
        lines << s.line;
    return lines;
}

QString KORUHVWriteGate::lossReport(int handle)
{
    QString text;
    QStringList unanswered = unansweredWrites(handle);
    /* A loss shown while a write still waits (a stopped device is shown
     * lost during that wait): its answer has not come, and may never. */
    for (const ReadBack &r : inFlight().value(handle))
        unanswered << (r.asked.isValid() ? QStringLiteral("%1: %2 asked, still waiting for the answer")
                                               .arg(r.what, askedText(r.asked))
                                         : QStringLiteral("%1, still waiting for the answer").arg(r.what));
    if (!unanswered.isEmpty())
        text += QStringLiteral("\n\nNo answer came to these writes; each may still take effect, and the "
                               "values shown are not known to be the device's:\n") +
                unanswered.join(QLatin1Char('\n')) +
                QStringLiteral("\nOnce reconnected, the window shows what the device holds.");
    QStringList kept = skippedWrites(handle);
    /* An action under way whose system is shown lost before its other
     * writes went (an earlier one of them still waits): none of them goes
     * now. */
    if (isShownLost(handle))
        for (const Planned &p : planned().value(handle))
            kept << keptBackLine(p.node, p.value, lostText(systemNameOf(handle, p.node)));
    if (!kept.isEmpty())
        text += QStringLiteral("\n\nThese writes were never sent:\n") + kept.join(QLatin1Char('\n'));
    return text;
}

void KORUHVWriteGate::setUnansweredShown(std::function<void(int)> show)
{
    unansweredShown() = std::move(show);
}

int KORUHVWriteGate::readBacksPending(int handle)
{
    return static_cast<int>(readBacks().value(handle).size());
}

void KORUHVWriteGate::readBackNow(int handle)
{
    readBacksDue().remove(handle);
    if (isShownLost(handle))
        return; /* a reconnection reads the whole tree afresh */
    const QVector<ReadBack> list = readBacks().take(handle);
    QVector<ReadBack> again;
    for (ReadBack r : list) {
        /* Answering again, the system sends its events: a property written
         * by name or a command has nothing more to wait for. */
        if (!r.node)
            continue;
        /* A read may run no event loop, but a node may have gone with an
         * earlier one's tree change: only those still listed are read. */
        const KORUHVNodeValue value = readNode(r.node);
        if (value.KORUHVGetQuality() == QUALITY_GOOD)
            KORUHVReadValue::apply(r.node, value);
        else if (++r.failures < kReadBackTries)
            again.append(r);
    }
    /* Answering again (every write read back): what the action kept back
     * was said meanwhile. A batch that came while the device still leaves
     * reads unanswered (a status, or events sent before it stopped) is no
     * answer: the loss box still says them. */
    const bool said = again.isEmpty() && skipped().remove(handle) > 0;
    if (!again.isEmpty())
        readBacks()[handle] += again;
    if (!list.isEmpty() || said)
        unansweredChanged(handle);
}

void KORUHVWriteGate::systemAnswered(int handle)
{
    if (!readBacks().contains(handle) || readBacksDue().contains(handle))
        return;
    readBackSoon(handle);
}

QString KORUHVWriteGate::targetName(const KORUHVNode *node)
{
    if (!node)
        return QString();
    /* The tree's names; a node given none takes the name the tree gives. */
    const QString board = node->getBdName().isEmpty()
                              ? QString::asprintf("Board%02u", unsigned(node->getBdSlotNr()))
                              : node->getBdName();
    const auto channel = [node](const QString &name) {
        return name.isEmpty() ? QString::asprintf("Chan%03u", unsigned(node->getChIdx())) : name;
    };
    switch (node->getNodeType()) {
    case NODE_CHANNEL_PARAM:
        return QStringLiteral("%1 of %2 / %3").arg(node->getNodeName(), board, channel(node->getChName()));
    case NODE_BOARD_PARAM:
        return QStringLiteral("%1 of %2").arg(node->getNodeName(), board);
    case NODE_CHANNEL:
        return QStringLiteral("%1 / %2").arg(board, channel(node->getNodeName()));
    default:
        return node->getNodeName();
    }
}
