/* The command buttons of the panel and what they run: the confirmed system
 * commands, turning all channels off, clearing NIM alarms, the 48 V supply
 * and the fan speed. Every command waits for its device off the GUI
 * thread (KORUHVDeviceCall), one at a time. */
#include "KORUHVBoxOver.h"
#include "KORUHVDeviceCall.h"
#include "QSystemInformations.h"

#include "KORUHVNode.h"
#include "KORUHVUtils.h"
#include "KORUHVWrapper.h"
#include "KORUHVWriteGate.h"
#include "SystemPanelStyles.h"
#include "WriteOutcomeBox.h"

#include <QCursor>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

using namespace syspanel;

namespace {

/* A modal question over the panel. The panel goes with its system, maybe
 * while the question is open: the answer then says so, and no Yes. */
KORUHVBoxAnswer askYesNo(QWidget *panel, const QString &text, const QString &informative,
                         QMessageBox::Icon icon, const QString &title = {})
{
    auto *box = new QMessageBox;
    box->setIcon(icon);
    if (!title.isEmpty())
        box->setWindowTitle(title);
    box->setText(text);
    if (!informative.isEmpty())
        box->setInformativeText(informative);
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::Yes);
    return KORUHVExecOver(panel, box);
}

QString wrapperError(int handle)
{
    /* The text of the last write, taken right after it on the thread that
     * made it: the window went on meanwhile, and a later request on the
     * system replaces the library's own. */
    const QString said = KORUHVUtils::KORUHVLastWriteError();
    if (!said.isEmpty())
        return said;
    const char *text = KORUHV_GetError(handle);
    return text ? QString::fromLatin1(text) : QString();
}

/* The system's commands as its library lists them; empty when the list
 * cannot be read. */
QStringList commandList(int handle)
{
    unsigned short count = 0;
    char *names = nullptr;
    QStringList out;
    if (KORUHVDeviceCall::result([&] { return KORUHV_GetExecCommList(handle, &count, &names); }) == 0 &&
        names)
        for (const char *p = names; count > 0; --count, p += std::strlen(p) + 1)
            out << QString::fromLatin1(p);
    if (names)
        KORUHV_Free(names);
    return out;
}

} // namespace

void QSystemInformations::pressLook(Cmd button)
{
    commandButton(button)->setStyleSheet(pressedLook());
    showButtonsWithoutItem();
}

void QSystemInformations::connectButton(QPushButton *b, Action action)
{
    using P = QSystemInformations;
    void (P::*slot)() = nullptr;
    switch (action) {
    case Action::Session:
        slot = &P::sessionClicked;
        break;
    case Action::CrateMap:
        slot = &P::crateMapClicked;
        break;
    case Action::TechInfo:
        slot = &P::techInfoClicked;
        break;
    case Action::TechInfoRack:
        slot = &P::techInfoP8080Clicked;
        break;
    case Action::SysInfo:
        slot = &P::sysInfoClicked;
        break;
    case Action::SysInfoRack:
        slot = &P::sysInfoP8080Clicked;
        break;
    case Action::ResetFlags:
        slot = &P::resetFlagsClicked;
        break;
    case Action::ResetHV:
        slot = &P::resetHVClicked;
        break;
    case Action::RecoveryHV:
        slot = &P::recoveryHVClicked;
        break;
    case Action::GenSignCfg:
        slot = &P::genSignCfgClicked;
        break;
    case Action::Kill:
        slot = &P::killClicked;
        break;
    case Action::TurnOffAll:
        slot = &P::turnOffAllClicked;
        break;
    case Action::ClearAlarm:
        slot = &P::clearAlarmClicked;
        break;
    case Action::GlobalOn:
        slot = &P::globalOnClicked;
        break;
    case Action::GlobalOff:
        slot = &P::globalOffClicked;
        break;
    case Action::Pw48:
        slot = &P::Pw48Clicked;
        break;
    }
    connect(b, &QPushButton::clicked, this, slot);
}

void QSystemInformations::placeButtonRow(const std::vector<ButtonPlace> &row)
{
    auto *rowWidget = new QWidget(this);
    rowWidget->setObjectName(QStringLiteral("buttonRow"));
    auto *rowLayout = new QHBoxLayout(rowWidget);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    for (const ButtonPlace &place : row) {
        QPushButton *b = commandButton(place.button);
        rowLayout->addWidget(b);
        b->show();
        connectButton(b, place.action);
    }
    rowLayout->addStretch();
    mainLayout->addWidget(rowWidget);
}

void QSystemInformations::createSystemButtonWidgets()
{
    for (int i = 0; i < CommandButtonCount; ++i) {
        const Cmd cmd = static_cast<Cmd>(i);
        QPushButton *b = commandButtons[i];
        b->setText(buttonText(cmd, systemType));
        b->setObjectName(QStringLiteral("sysConfButton"));
        b->setFlat(true);
        b->setFixedSize(59, 35);
        b->setCursor(Qt::PointingHandCursor);
        /* A word too wide for the fixed button takes the small font too. */
        const QFont small(QStringLiteral("Helvetica [Cronyx]"), 6);
        if (buttonHasSmallFont(cmd) || QFontMetrics(b->font()).size(0, b->text()).width() > b->width())
            b->setFont(small);
    }
    commandButton(Cmd::Pw48)->setCheckable(true);

    const TypeLayout &layout = layoutFor(systemType);
    if (layout.rowOrder.empty())
        return;
    if (layout.spacingBefore > 0)
        mainLayout->addSpacing(layout.spacingBefore);
    for (size_t i = 0; i < layout.rowOrder.size(); ++i) {
        const int row = layout.rowOrder[i];
        placeButtonRow(row == 1 ? layout.row1 : row == 2 ? layout.row2 : layout.row3);
        const int after = i < layout.spacingAfter.size() ? layout.spacingAfter[i] : 0;
        if (after > 0)
            mainLayout->addSpacing(after);
    }
    mainLayout->addStretch();
}

void QSystemInformations::reportCommandFailure(const QString &command, int code, bool noAnswer)
{
    const int handle = systemNode ? systemNode->getSysHandle() : -1;
    const QString name = systemNode ? systemNode->getNodeName() : QString();
    KORUHVMessageOver(this, QMessageBox::Warning,
                      commandFailedText(command, name, code, wrapperError(handle), noAnswer));
}

void QSystemInformations::runConfirmedCommand(Action action, Cmd button)
{
    if (!systemNode)
        return;
    const CommandPlan plan = commandPlan(action, systemType);
    pressLook(button);
    const KORUHVBoxAnswer answer = askYesNo(this, plan.question.arg(systemNode->getNodeName()),
                                            QStringLiteral("Are you sure?"), QMessageBox::Question);
    if (answer.ownerGone)
        return;
    const bool yes = answer.is(QMessageBox::Yes);
    restoreLooks();
    if (!yes)
        return;
    switch (plan.effect) {
    case CommandEffect::TurnOffAllChannels:
        turnOffAllChannels();
        break;
    case CommandEffect::ClearAlarmForNim:
        clearAlarmForNim();
        break;
    case CommandEffect::ExecComm: {
        const int handle = systemNode->getSysHandle();
        QString command = plan.command;
        KORUHVWriteAction action;
        QPointer<QSystemInformations> self(this);
        /* A system that stopped answering holds the command up to its
         * link's bound: the wait says what it waits for, as a connection's
         * does (the busy cursor with it). */
        QPointer<QProgressDialog> wait =
            new QProgressDialog(QStringLiteral("Please wait while %0 answers the command \"%1\"..")
                                    .arg(systemNode->getNodeName(), plan.command),
                                QString(), 0, 0, window());
        wait->setObjectName(QStringLiteral("commandWait"));
        wait->setWindowModality(Qt::WindowModal);
        wait->setMinimumDuration(0);
        wait->setValue(0);
        wait->show();
        const KORUHVWriteResult r = action.command(handle, systemNode->getNodeName(), [&] {
            /* Each family's own word for the command, as its library lists it. */
            command = listedCommand(plan.command, commandList(handle));
            return command;
        });
        delete wait.data();
        if (!self || !systemNode)
            return;
        if (r.outcome == KORUHVWriteOutcome::Refused || r.mayTakeEffect())
            reportCommandFailure(command, r.code, r.mayTakeEffect());
        else if (!r.written())
            KORUHVMessageOver(this, QMessageBox::Warning,
                              commandOutcomeText(command, systemNode->getNodeName(), r.text));
        break;
    }
    }
}

void QSystemInformations::killClicked()
{
    runConfirmedCommand(Action::Kill, Cmd::Kill);
}

void QSystemInformations::turnOffAllClicked()
{
    runConfirmedCommand(Action::TurnOffAll, Cmd::Kill);
}

void QSystemInformations::clearAlarmClicked()
{
    runConfirmedCommand(Action::ClearAlarm, Cmd::ClearAlarm);
}

void QSystemInformations::globalOnClicked()
{
    runConfirmedCommand(Action::GlobalOn, Cmd::GlobalOn);
}

void QSystemInformations::globalOffClicked()
{
    runConfirmedCommand(Action::GlobalOff, Cmd::GlobalOff);
}

namespace {

/* One switch through the gate, and what became of it in the report's
 * words: anything kept back or not sent is NotSent with the gate's text. */
SwitchEntry switchEntry(KORUHVWriteAction &action, KORUHVNode *param, const QString &who,
                        const QVariant &value)
{
    const KORUHVWriteResult r = action.write(param, value);
    SwitchEntry e;
    e.who = who;
    e.code = r.code;
    switch (r.outcome) {
    case KORUHVWriteOutcome::Written:
        e.result = SwitchResult::Done;
        break;
    case KORUHVWriteOutcome::Refused:
        e.result = SwitchResult::Refused;
        break;
    case KORUHVWriteOutcome::NoAnswer:
        e.result = SwitchResult::NoAnswer;
        break;
    case KORUHVWriteOutcome::NotSent:
    case KORUHVWriteOutcome::SystemLost:
    case KORUHVWriteOutcome::NotTried:
    case KORUHVWriteOutcome::Changed:
        e.result = SwitchResult::NotSent;
        e.why = r.text;
        break;
    }
    return e;
}

/* Whether the channel was on before its switch: its "Pw" state where it
 * has one; else its status word, whose lowest bit is "on" in every family
 * (a family switched through command items, "ON" and "OFF", has no "Pw");
 * else the switch itself when it can be read. A channel whose state is not
 * known (not read, or no item shows it) counts as on: it may have been. */
bool channelWasOn(const KORUHVNode *channel, const KORUHVNode *sw, int offValue)
{
    const KORUHVNode *power = nullptr, *status = nullptr;
    for (KORUHVNode *param : channel->getParameters()) {
        if (param->getNodeName().compare(QLatin1String("Pw"), Qt::CaseInsensitive) == 0)
            power = param;
        else if (param->getParWrapperType() == WRAPPER_TYPE_CHSTATUS && !status)
            status = param;
    }
    const KORUHVNode *state = power ? power : status;
    if (!state && sw->getAccessRights() != ACCESS_WRITE_ONLY)
        state = sw;
    if (!state)
        return true;
    const KORUHVNodeValue v = state->getNodeValue();
    if (v.KORUHVGetQuality() != QUALITY_GOOD || !v.KORUHVGetValue().isValid() || state->valueIsUnread())
        return true;
    const qlonglong word = v.KORUHVGetValue().toLongLong();
    if (state == status)
        return (word & 1) != 0;
    return state == sw ? word != offValue : word != 0;
}

} // namespace

void QSystemInformations::reportSwitches(SwitchKind kind, const QVector<SwitchEntry> &entries)
{
    /* Every channel's outcome is said: a channel that stays on, or of
     * which nothing is known, is never passed over. */
    const QString text =
        switchReportText(kind, systemNode->getNodeName(), entries, wrapperError(systemNode->getSysHandle()));
    if (!text.isEmpty()) {
        KORUHVMessageOver(this, QMessageBox::Warning, text); /* plain: names come from the devices */
        return;
    }
    /* All taken: said without a box to close, as a tip at the command's button. */
    QPushButton *button = commandButton(kind == SwitchKind::ChannelsOff ? Cmd::Kill : Cmd::ClearAlarm);
    lastSwitchDone = switchDoneText(kind, systemNode->getNodeName(), switchedCount(entries));
    button->setToolTip(lastSwitchDone);
    QToolTip::showText(button->mapToGlobal(QPoint(0, button->height())), lastSwitchDone, button, QRect(),
                       5000);
}

void QSystemInformations::turnOffAllChannels()
{
    if (!systemNode)
        return;
    QVector<SwitchEntry> entries;
    QPointer<QSystemInformations> self(this);
    const KORUHVNode *root = systemNode;
    /* One action: after a switch the system left unanswered, the others
     * are not tried, and none is said refused that may still take effect. */
    KORUHVWriteAction action;
    /* Each family's own switch; a channel without one is said, not passed over. */
    const ChannelSwitchOff off = channelSwitchOff(systemType);
    for (KORUHVNode *board : systemNode->getChildren())
        for (KORUHVNode *channel : board->getChildren()) {
            if (channel->getNodeType() != NODE_CHANNEL)
                continue;
            const QString who = KORUHVWriteGate::targetName(channel);
            KORUHVNode *sw = nullptr;
            for (KORUHVNode *param : channel->getParameters())
                if (param->getNodeName() == off.parameter && param->getAccessRights() != ACCESS_READ_ONLY)
                    sw = param;
            if (sw) {
                const bool wasOn = channelWasOn(channel, sw, off.value);
                entries << switchEntry(action, sw, who, QVariant(off.value));
                entries.last().wasOn = wasOn;
            } else {
                SwitchEntry e;
                e.who = who;
                e.result = SwitchResult::NotSent;
                e.why = QStringLiteral("it has no switch \"%1\"").arg(off.parameter);
                entries << e;
            }
        }
    if (self && systemNode == root)
        reportSwitches(SwitchKind::ChannelsOff, entries);
}

void QSystemInformations::clearAlarmForNim()
{
    if (!systemNode)
        return;
    QVector<SwitchEntry> entries;
    KORUHVWriteAction action;
    for (KORUHVNode *board : systemNode->getChildren())
        for (KORUHVNode *param : board->getParameters())
            if (param->getAccessRights() == ACCESS_WRITE_ONLY &&
                param->getNodeName() == QLatin1String("ClrAlarm"))
                entries << switchEntry(action, param, KORUHVWriteGate::targetName(board), QVariant(1));
    reportSwitches(SwitchKind::AlarmsCleared, entries);
}

void QSystemInformations::Pw48Clicked()
{
    if (!systemNode)
        return;
    QPushButton *pw = commandButton(Cmd::Pw48);
    KORUHVNode *acdcPwr = findParameter(QStringLiteral("ACDCPwr"));
    if (!acdcPwr) {
        /* Nothing to switch: the click writes nothing and changes no look
         * (the could-not-be-read look of a button without its item). */
        showButtonsWithoutItem();
        return;
    }
    /* The click toggled the button away from the supply's state: the
     * question is about that choice, whatever live values move the button
     * while the box is open. */
    const bool on = pw->isChecked();
    QPointer<QSystemInformations> self(this);
    const KORUHVBoxAnswer answer = askYesNo(this,
                                            on ? QStringLiteral("You are powering ON the 48V")
                                               : QStringLiteral("You are powering OFF the 48V"),
                                            QStringLiteral("Are you sure?"), QMessageBox::Question);
    if (!self || answer.ownerGone)
        return;
    const bool yes = answer.is(QMessageBox::Yes);
    restoreLooks();
    /* Not switched: the button shows the supply as last known (its status
     * word, live values that came while the box was open included, or the
     * last switch it took). */
    auto showSupply = [this]() { showPw48Button(pw48KnownOn); };
    if (!yes) {
        showSupply();
        return;
    }
    if (!on)
        pw->setStyleSheet(selectedLook());
    KORUHVWriteAction action;
    const KORUHVWriteResult r = action.write(acdcPwr, QVariant(on ? 1 : 0));
    if (r.written()) {
        showPw48Button(on);
        return;
    }
    /* The supply's switch has no field of its own: a switch refused, left
     * unanswered or kept back is said, not only undone on the button. */
    showSupply();
    syspanel::showWriteOutcome(window(), "pw48WriteOutcome", acdcPwr->getNodeName(),
                               systemNode->getNodeName(), r);
}

void QSystemInformations::checkFanSpeedButton(int value)
{
    if (!lowFanButton || !midFanButton || !hiFanButton)
        return;
    if (value == 0)
        lowFanButton->setChecked(true);
    else if (value == 2)
        hiFanButton->setChecked(true);
    else
        midFanButton->setChecked(true);
}

void QSystemInformations::updateFanSpeedSlider(KORUHVNode *param)
{
    if (!lowFanButton || !midFanButton || !hiFanButton || !param)
        return;
    const int value = param->getNodeValue().KORUHVGetValue().toInt();
    if (value == 0)
        lowFanButton->setChecked(true);
    else if (value == 1)
        midFanButton->setChecked(true);
    else if (value == 2)
        hiFanButton->setChecked(true);
}

void QSystemInformations::changeFanButtonColor()
{
    if (!lowFanButton || !midFanButton || !hiFanButton)
        return;
    if (!lowFanButton->isChecked() && !midFanButton->isChecked() && !hiFanButton->isChecked())
        return;
    for (QPushButton *b : {lowFanButton, midFanButton, hiFanButton})
        b->setStyleSheet(b->isChecked() ? litLook() : unselectedLook());
}

void QSystemInformations::changeWriteFanSpeedValues()
{
    if (!qobject_cast<QPushButton *>(sender()) || !systemNode || !lowFanButton || !midFanButton ||
        !hiFanButton)
        return;
    KORUHVNode *lowEnable = nullptr;
    KORUHVNode *speed = nullptr;
    for (KORUHVNode *p : systemNode->getParameters()) {
        const QString name = p->getNodeName();
        if (!lowEnable && name.contains(QLatin1String("LowFanEnable")))
            lowEnable = p;
        if (!speed && name.contains(QLatin1String("HVFanSpeed")))
            speed = p;
    }
    /* Without the flag parameter low speed counts as not enabled. */
    const bool lowEnabled = lowEnable && lowEnable->getNodeValue().KORUHVGetValue().toBool();
    if (!speed)
        return;
    int value;
    if (lowFanButton->isChecked())
        value = 0;
    else if (midFanButton->isChecked())
        value = 1;
    else if (hiFanButton->isChecked())
        value = 2;
    else
        return;
    /* One action: a system that leaves the enable flag unanswered is not
     * sent the speed. */
    KORUHVWriteAction action;
    /* The buttons as the device holds the speed: after "No", and after a
     * write that did not go through. */
    auto showDeviceSpeed = [this, speed] {
        checkFanSpeedButton(speed->getNodeValue().KORUHVGetValue().toInt());
        changeFanButtonColor();
    };
    if (value == 0 && !lowEnabled) {
        QPointer<QSystemInformations> self(this);
        const KORUHVBoxAnswer answer = askYesNo(
            this,
            QStringLiteral(
                "CAUTION: Selecting this option restricts the flow of ventilation.\nDepending on the type "
                "of cards inserted, they may overheat and become damaged.\n\nDo you really want to enable "
                "and set fan to low speed?"),
            QString(), QMessageBox::Warning, QStringLiteral("ENABLE FAN LOW SPEED"));
        if (!self || answer.ownerGone)
            return;
        const bool yes = answer.is(QMessageBox::Yes);
        if (!yes) {
            showDeviceSpeed(); /* "No" changes nothing */
            return;
        }
        if (lowEnable) {
            const KORUHVWriteResult enabled = action.write(lowEnable, QVariant(true));
            if (!enabled.written()) {
                /* Low speed without its enable flag is not sent. */
                showDeviceSpeed();
                const QString name = systemNode->getNodeName();
                QString text;
                if (enabled.mayTakeEffect())
                    text = QStringLiteral("System %1 did not answer the write of \"LowFanEnable\" (code %2): "
                                          "whether low speed was enabled is not known; it may still take "
                                          "effect. The fan speed was not written.")
                               .arg(name)
                               .arg(enabled.code);
                else if (enabled.outcome == KORUHVWriteOutcome::Refused)
                    text = QStringLiteral("System %1 refused to enable low fan speed (\"LowFanEnable\", code "
                                          "%2). The fan speed was not written.")
                               .arg(name)
                               .arg(enabled.code);
                else
                    text = QStringLiteral("\"LowFanEnable\" of system %1: %2. The fan speed was not written.")
                               .arg(name, enabled.text);
                KORUHVMessageOver(this, QMessageBox::Warning, text);
                return;
            }
        }
    }
    const KORUHVWriteResult r = action.write(speed, QVariant(value));
    if (r.written())
        return;
    showDeviceSpeed();
    /* The speed has no field of its own. */
    syspanel::showWriteOutcome(window(), "fanWriteOutcome", speed->getNodeName(), systemNode->getNodeName(),
                               r);
}
