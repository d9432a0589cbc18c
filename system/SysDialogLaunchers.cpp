#include "SysDialogLaunchers.h"
#include "KORUHVWrapper.h"

#include "KORUHVBoxOver.h"
#include "KORUHVBusyCursor.h"
#include "KORUHVLostLook.h"
#include "KORUHVNode.h"
#include "KORUHVReadValue.h"
#include "KORUHVUtils.h"
#include "QCrateMapDialog.h"
#include "QSessionDialog.h"
#include "QSysInfoDialog.h"
#include "QSysInfoP8080Dialog.h"
#include "QTechInfoDialog.h"
#include "QTechInfoP8080Dialog.h"
#include "QWebBrowserDialog.h"
#include "SysDialogTexts.h"
#include "WebEngineSupport.h"

#include <QElapsedTimer>
#include <QTreeWidget>

#include <QStringList>

namespace sysdlg {

namespace {
QVariant valueOf(KORUHVNode *node)
{
    return node ? node->getNodeValue().KORUHVGetValue() : QVariant();
}

/* A word the system does not give, or whose read failed: its fields are
 * not live. */
bool unread(const KORUHVNode *node)
{
    return !node || node->valueIsUnread();
}

/* A word's text as the device gave it; none for a word not read (a failed
 * read leaves a stand-in value, never to be shown as the device's). */
QString readText(const KORUHVNode *node)
{
    return unread(node) ? QString() : node->getNodeValue().KORUHVGetValue().toString();
}

/* A window of `over`'s window (the main window, which sets no style of its
 * own: the dialog keeps its looks), run over `over`. */
KORUHVBoxAnswer runOver(QWidget *over, QDialog *dialog)
{
    if (over) {
        dialog->setParent(over->window(), dialog->windowFlags() | Qt::Dialog);
        dialog->setModal(true);
    }
    return KORUHVExecOver(over, dialog);
}
} // namespace

namespace {
/* The system words each dialog shows. */
QStringList wordsShownBy(ShownWords dialog)
{
    switch (dialog) {
    case ShownWords::TechInfo:
        return {"SwRelease", "HvPwSM", "PWCurrent", "PWVoltage", "FrontPanOut", "FrontPanIn", "OutputLevel"};
    case ShownWords::TechInfoRack:
        return {"SerialNumber", "FrontPanOut", "ACDCStatus", "SwRelease", "FwRelease", "HwRelease", "Logic"};
    case ShownWords::SysInfo:
        return {"CPULoad", "MemoryStatus", "CmdQueueStatus"};
    case ShownWords::SysInfoRack:
        return {"LowFreq", "HighFreq", "RecPeriod", "RstPeriod", "ACDCIlim"};
    case ShownWords::Sessions:
        return {"Sessions"};
    case ShownWords::GenSignCfg:
        return {"GenSignCfg"};
    case ShownWords::ResetFlagCfg:
        return {"ResFlagCfg"};
    }
    return {};
}
} // namespace

/* The words a dialog shows whose read failed (at the connection, or
 * since) are asked once more as it opens: a device that refused them then
 * may give them now, and what it gives is shown. Through the one read of a
 * system word (the panel's flag masks read so too); a few words at most,
 * each within its link's bound, none of a system shown lost, and a word
 * left unanswered (a wait of a second or more) ends it: the others would
 * wait as long. What it gives reaches every view of the word (the panel's
 * lamps too), as an event's value does. */
void readFailedWordsAgain(KORUHVNode *system, ShownWords dialog)
{
    if (!system || KORUHVSystemLooksLost(system->getSysHandle()))
        return;
    QVector<KORUHVNode *> words;
    for (const QString &name : wordsShownBy(dialog))
        if (KORUHVNode *w = findParameter(system, name, true);
            w && w->getNodeType() == NODE_SYSTEM_PROPERTY && w->valueIsUnread())
            words.append(w);
    if (words.isEmpty())
        return;
    const KORUHVBusyCursor busy; /* the system may not answer */
    for (KORUHVNode *w : words) {
        QElapsedTimer waited;
        waited.start();
        const KORUHVNodeValue now = KORUHVUtils::KORUHVGetSystemPropertyChanged(
            w->getSysHandle(), w->getNodeName(), w->getParWrapperType());
        if (now.KORUHVGetQuality() == QUALITY_GOOD)
            KORUHVReadValue::apply(w, now);
        else if (waited.elapsed() >= 1000)
            return;
    }
}

KORUHVBoxAnswer HeldDialogs::run(QDialog *dialog, QWidget *values, int sysHandle, QWidget *over)
{
    held.removeIf([](const Held &h) { return !h.values; });
    held.append({values, sysHandle});
    KORUHVShowSystemLook(values, sysHandle);
    /* The slot goes with `over`: nothing of it is touched once `over` went. */
    const KORUHVBoxAnswer answer = runOver(over, dialog);
    if (!answer.ownerGone)
        held.removeIf([](const Held &h) { return !h.values; });
    return answer;
}

void HeldDialogs::showLooks()
{
    for (const Held &h : held)
        KORUHVShowSystemLook(h.values, h.handle);
}

namespace {
/* A dialog whose values are its one tree: held by `held`, if any. */
int runTreeDialog(QDialog *dialog, KORUHVNode *system, QWidget *over, HeldDialogs *held)
{
    if (!held)
        return runOver(over, dialog).result;
    return held->run(dialog, dialog->findChild<QTreeWidget *>(), system->getSysHandle(), over).result;
}
} // namespace

int runSessionDialog(KORUHVNode *system, QWidget *over, HeldDialogs *held)
{
    if (!system)
        return -1;
    readFailedWordsAgain(system, ShownWords::Sessions);
    const KORUHVNode *sessions = findParameter(system, QStringLiteral("Sessions"), false);
    auto *dialog = new QSessionDialog(readText(sessions));
    if (unread(sessions))
        dialog->showUnread();
    return runTreeDialog(dialog, system, over, held);
}

int runCrateMapDialog(KORUHVNode *system, const QString &styleSheet, QWidget *over, HeldDialogs *held)
{
    if (!system)
        return -1;
    auto *dialog = new QCrateMapDialog(system);
    dialog->setStyleSheet(styleSheet);
    dialog->setModal(true);
    return runTreeDialog(dialog, system, over, held);
}

namespace {
QTechInfoP8080Dialog *makeTechInfoP8080Dialog(KORUHVNode *system, const QString &styleSheet)
{
    readFailedWordsAgain(system, ShownWords::TechInfoRack);
    const auto word = [system](const char *name) {
        return findParameter(system, QString::fromLatin1(name), true);
    };
    bool ok = false;
    KORUHVNode *serialNode = findParameter(system, QStringLiteral("SerialNumber"), true);
    const quint32 serial = static_cast<quint32>(valueOf(serialNode).toULongLong(&ok));
    KORUHVNode *out = findParameter(system, QStringLiteral("FrontPanOut"), true);
    KORUHVNode *acdc = findParameter(system, QStringLiteral("ACDCStatus"), true);
    KORUHVNode *sw = word("SwRelease"), *fw = word("FwRelease"), *hw = word("HwRelease");
    auto *dialog = new QTechInfoP8080Dialog(readText(sw), readText(fw), readText(hw), ok ? serial : 0u,
                                            lowWord(valueOf(out)), word("Logic"), lowWord(valueOf(acdc)));
    dialog->setUnread(unread(serialNode) || !ok, unread(out), unread(acdc));
    dialog->setReleasesUnread(unread(sw), unread(fw), unread(hw));
    dialog->setStyleSheet(styleSheet);
    return dialog;
}
} // namespace

int runTechInfoP8080Dialog(KORUHVNode *system, const QString &styleSheet, QWidget *over)
{
    if (!system)
        return -1;
    return runOver(over, makeTechInfoP8080Dialog(system, styleSheet)).result;
}

namespace {
QSysInfoP8080Dialog *makeSysInfoP8080Dialog(KORUHVNode *system, const QString &styleSheet)
{
    readFailedWordsAgain(system, ShownWords::SysInfoRack);
    auto *dialog = new QSysInfoP8080Dialog(system);
    dialog->setStyleSheet(styleSheet);
    dialog->setModal(true);
    dialog->showSystemLook(system->getSysHandle());
    return dialog;
}
} // namespace

int runSysInfoP8080Dialog(KORUHVNode *system, const QString &styleSheet, QWidget *over)
{
    if (!system)
        return -1;
    return runOver(over, makeSysInfoP8080Dialog(system, styleSheet)).result;
}

QWebBrowserDialog *openWebBrowserDialog(KORUHVNode *system, QWidget *over)
{
    /* A window of `over`'s window (the main window): it stays above it when
     * the operator clicks there, and goes with it. */
    QWidget *owner = over ? over->window() : nullptr;
    if (!system)
        return nullptr;
    const QUrl start = webStartUrl(system->getInitParam());
    if (!start.isValid())
        return nullptr;
    /* The engine ends the process where it cannot start: look first, and
     * show the address instead of building the view. */
    const QString why = webengine::whyEngineCannotStart();
    if (!why.isEmpty()) {
        qWarning("LUMO2020: web interface of %s not opened: %s", qPrintable(start.toString()),
                 qPrintable(why));
        webengine::showAddressInstead(start, why, owner);
        return nullptr;
    }
    auto *dialog =
        new QWebBrowserDialog(start.toString(), system->getUsername(), system->getPassword(), owner);
    dialog->show();
    dialog->loadUrl();
    return dialog;
}

QSysInfoDialog *SysInfoDialogSlot::dialog() const
{
    return current;
}

int SysInfoDialogSlot::open(KORUHVNode *system, int systemType, const QString &styleSheet, QWidget *over)
{
    if (!system)
        return -1;
    readFailedWordsAgain(system, ShownWords::SysInfo);
    QString cpu, mem, queue;
    for (KORUHVNode *p : system->getParameters()) {
        const QString name = p->getNodeName();
        if (name.compare(QLatin1String("CPULoad"), Qt::CaseInsensitive) == 0)
            cpu = readText(p);
        else if (name.compare(QLatin1String("MemoryStatus"), Qt::CaseInsensitive) == 0)
            mem = readText(p);
        else if (name.compare(QLatin1String("CmdQueueStatus"), Qt::CaseInsensitive) == 0)
            queue = readText(p);
    }
    if (systemType == KORUHV_SYSTYPE_P8080)
        queue.clear();
    auto *dialog = new QSysInfoDialog(cpu, mem, queue);
    dialog->setStyleSheet(styleSheet);
    current = dialog;
    handle = system->getSysHandle();
    dialog->showSystemLook(handle);
    /* The slot goes with `over`: nothing of it is touched once `over` went. */
    const KORUHVBoxAnswer answer = runOver(over, dialog);
    if (!answer.ownerGone)
        current = nullptr;
    return answer.result;
}

int SysInfoDialogSlot::openRack(KORUHVNode *system, const QString &styleSheet, QWidget *over)
{
    if (!system)
        return -1;
    auto *dialog = makeSysInfoP8080Dialog(system, styleSheet);
    rack = dialog;
    handle = system->getSysHandle();
    const KORUHVBoxAnswer answer = runOver(over, dialog);
    if (!answer.ownerGone)
        rack = nullptr;
    return answer.result;
}

void SysInfoDialogSlot::showLooks()
{
    if (current)
        current->showSystemLook(handle);
    if (rack)
        rack->showSystemLook(handle);
}

void SysInfoDialogSlot::update(KORUHVNode *node)
{
    if (!node || !current)
        return;
    const QString text = readText(node);
    switch (sysInfoSetterFor(node->getNodeName())) {
    case SysInfoSetter::CpuLoad:
        current->setCpuLoad(text);
        break;
    case SysInfoSetter::MemStatus:
        current->setMemStatus(text);
        break;
    case SysInfoSetter::CmdQueue:
        current->setCommQueue(text);
        break;
    case SysInfoSetter::None:
        break;
    }
    current->showSystemLook(handle);
}

QTechInfoDialog *TechInfoDialogSlot::dialog() const
{
    return current;
}

int TechInfoDialogSlot::open(KORUHVNode *system, const QString &styleSheet, QWidget *over)
{
    if (!system)
        return -1;
    readFailedWordsAgain(system, ShownWords::TechInfo);
    ushort frontPanOut = 0, frontPanIn = 0;
    KORUHVNode *levelNode = nullptr, *outNode = nullptr, *inNode = nullptr;
    KORUHVNode *swNode = nullptr, *psmNode = nullptr, *currentNode = nullptr, *voltageNode = nullptr;
    for (KORUHVNode *p : system->getParameters()) {
        const QString name = p->getNodeName();
        auto is = [&name](const char *n) { return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; };
        if (is("HvPwSM"))
            psmNode = p;
        else if (is("PWCurrent"))
            currentNode = p;
        else if (is("PWVoltage"))
            voltageNode = p;
        else if (is("SwRelease"))
            swNode = p;
        else if (is("FrontPanIn"))
            frontPanIn = lowWord(valueOf(inNode = p));
        else if (is("FrontPanOut"))
            frontPanOut = lowWord(valueOf(outNode = p));
        else if (is("OutputLevel"))
            levelNode = p;
    }
    auto *dialog = new QTechInfoDialog(readText(swNode), readText(psmNode), readText(currentNode),
                                       readText(voltageNode), frontPanOut, frontPanIn, levelNode);
    dialog->setWordsUnread(unread(swNode), unread(psmNode), unread(currentNode), unread(voltageNode));
    dialog->setFrontPanUnread(unread(outNode), unread(inNode));
    dialog->setStyleSheet(styleSheet);
    current = dialog;
    handle = system->getSysHandle();
    dialog->showSystemLook(handle);
    const KORUHVBoxAnswer answer = runOver(over, dialog);
    if (!answer.ownerGone)
        current = nullptr;
    return answer.result;
}

int TechInfoDialogSlot::openRack(KORUHVNode *system, const QString &styleSheet, QWidget *over)
{
    if (!system)
        return -1;
    auto *dialog = makeTechInfoP8080Dialog(system, styleSheet);
    rack = dialog;
    handle = system->getSysHandle();
    dialog->showSystemLook(handle);
    const KORUHVBoxAnswer answer = runOver(over, dialog);
    /* A gone owner took this slot with it. */
    if (!answer.ownerGone)
        rack = nullptr;
    return answer.result;
}

/* The rack's output lamps, status and level follow its words while the
 * dialog is open, as the crate's do: a value it shows stays the device's. */
void TechInfoDialogSlot::updateRack(KORUHVNode *node)
{
    const QString name = node->getNodeName();
    const auto is = [&name](const char *n) {
        return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0;
    };
    const QVariant v = valueOf(node);
    if (is("FrontPanOut"))
        rack->setFrontPanOut(lowWord(v));
    else if (is("Logic"))
        rack->setFrontPanOutLevel(lowWord(v));
    else if (is("ACDCStatus"))
        rack->setAcdcStatus(lowWord(v));
    else
        return;
    rack->showSystemLook(handle);
}

void TechInfoDialogSlot::showLooks()
{
    if (current)
        current->showSystemLook(handle);
    if (rack)
        rack->showSystemLook(handle);
}

void TechInfoDialogSlot::update(KORUHVNode *node)
{
    if (node && rack)
        updateRack(node);
    if (!node || !current)
        return;
    const QVariant v = valueOf(node);
    const bool notRead = node->valueIsUnread();
    switch (techSetterFor(node->getNodeName())) {
    case TechSetter::HvPwSM:
        current->setHvPwSMWidgets(readText(node));
        current->setWordsUnread(false, notRead, false, false);
        break;
    case TechSetter::PWCurrent:
        current->setPowerModulesWidgets(readText(node));
        current->setWordsUnread(false, false, notRead, false);
        break;
    case TechSetter::PWVoltage:
        current->setVoltagesWidgets(readText(node));
        current->setWordsUnread(false, false, false, notRead);
        break;
    case TechSetter::FrontPanOut:
        current->setFrontPanOut(lowWord(v));
        break;
    case TechSetter::FrontPanIn:
        current->setFrontPanIn(lowWord(v));
        break;
    case TechSetter::OutputLevel:
        current->setFrontPanOutLevel(lowWord(v));
        break;
    case TechSetter::None:
        break;
    }
    /* A colour a value picks stays aside while the system is shown lost. */
    current->showSystemLook(handle);
}

} // namespace sysdlg
