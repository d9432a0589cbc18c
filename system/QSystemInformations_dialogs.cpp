/* Launchers of the panel's dialogs and of the system dialogs, and the
 * callbacks of the flag dialogs. A launcher gives its button the pressed look
 * while its dialog runs and restores every look afterwards. */
#include "KORUHVWrapper.h"

#include "QSystemInformations.h"

#include "QTechInfoDialog.h"

#include "KORUHVBoxOver.h"
#include "KORUHVBusyCursor.h"
#include "KORUHVNode.h"
#include "KORUHVNodeValue.h"
#include "KORUHVReadValue.h"
#include "KORUHVUtils.h"
#include "KORUHVWriteGate.h"

#include "QGenSignCfgDialog.h"
#include "QHVRecoveryDialog.h"
#include "QHVResetDialog.h"
#include "QResetFlagsDialog.h"
#include "SysDialogLaunchers.h"
#include "SystemPanelStyles.h"
#include "WriteOutcomeBox.h"

#include <QDateTime>
#include <QPointer>
#include <QPushButton>

using namespace syspanel;

template <typename Run> void QSystemInformations::launchDialog(Cmd button, Run run)
{
    if (!systemNode)
        return;
    pressLook(button);
    /* The dialog runs over this panel: a panel that goes meanwhile (its
     * system removed) is touched no more. */
    const QPointer<QSystemInformations> self(this);
    run();
    if (self)
        restoreLooks();
}

void QSystemInformations::sessionClicked()
{
    launchDialog(Cmd::Sessions, [this] { sysdlg::runSessionDialog(systemNode, this, &heldDialogs); });
}

void QSystemInformations::crateMapClicked()
{
    launchDialog(Cmd::CrateMap,
                 [this] { sysdlg::runCrateMapDialog(systemNode, dialogStyleSheet, this, &heldDialogs); });
}

void QSystemInformations::showDialogLooks()
{
    techInfoDialogs.showLooks();
    sysInfoDialogs.showLooks();
    heldDialogs.showLooks();
}

void QSystemInformations::techInfoClicked()
{
    launchDialog(Cmd::TechInfo, [this] { techInfoDialogs.open(systemNode, dialogStyleSheet, this); });
}

void QSystemInformations::techInfoP8080Clicked()
{
    launchDialog(Cmd::TechInfo, [this] { techInfoDialogs.openRack(systemNode, dialogStyleSheet, this); });
}

void QSystemInformations::sysInfoClicked()
{
    launchDialog(systemType == KORUHV_SYSTYPE_P8080 ? Cmd::CpuInfo : Cmd::SysInfo,
                 [this] { sysInfoDialogs.open(systemNode, systemType, dialogStyleSheet, this); });
}

void QSystemInformations::sysInfoP8080Clicked()
{
    launchDialog(Cmd::SysInfo, [this] { sysInfoDialogs.openRack(systemNode, dialogStyleSheet, this); });
}

void QSystemInformations::webminClicked()
{
    if (!systemNode)
        return;
    /* Not modal, no look change; a window per click. An address that is not
     * a plain host[:port] opens nothing. */
    sysdlg::openWebBrowserDialog(systemNode, this);
}

void QSystemInformations::genSignCfgClicked()
{
    if (!systemNode)
        return;
    if (KORUHVNode *node = findParameter(QStringLiteral("GenSignCfg"))) {
        pressLook(Cmd::GenSignCfg);
        sysdlg::readFailedWordsAgain(systemNode, sysdlg::ShownWords::GenSignCfg);
        bool ok = false;
        int mask = node->getNodeValue().KORUHVGetValue().toInt(&ok);
        if (!ok)
            mask = 0;
        auto *dialog = new QGenSignCfgDialog(this, mask, window());
        dialog->setStyleSheet(dialogStyleSheet);
        if (heldDialogs.run(dialog, dialog->values(), systemNode->getSysHandle(), this).ownerGone)
            return;
    }
    restoreLooks();
}

void QSystemInformations::resetFlagsClicked()
{
    if (!systemNode)
        return;
    if (KORUHVNode *node = findParameter(QStringLiteral("ResFlagCfg"))) {
        pressLook(Cmd::ResetFlagCfg);
        sysdlg::readFailedWordsAgain(systemNode, sysdlg::ShownWords::ResetFlagCfg);
        bool ok = false;
        int mask = node->getNodeValue().KORUHVGetValue().toInt(&ok);
        if (!ok)
            mask = 0;
        auto *dialog = new QResetFlagsDialog(this, mask, window());
        dialog->setStyleSheet(dialogStyleSheet);
        if (heldDialogs.run(dialog, dialog->values(), systemNode->getSysHandle(), this).ownerGone)
            return;
    }
    restoreLooks();
}

void QSystemInformations::writeFlagMask(const QString &name, int mask)
{
    restoreLooks();
    KORUHVNode *node = findParameter(name);
    if (!node)
        return;
    /* Through the write gate: nothing to a system shown lost (a dialog left
     * open across the loss), and a write without an answer is said as one
     * that may still take effect (its node is read back later), never as
     * refused. A mask not written keeps the old value, marked. */
    KORUHVWriteAction action;
    const KORUHVWriteResult r = action.write(node, QVariant(flagWriteValue(mask)));
    if (r.written()) {
        node->setNodeValue(KORUHVNodeValue(QVariant(mask), QUALITY_GOOD, QDateTime::currentDateTime()));
        return;
    }
    /* The parameter has no cell of its own. */
    syspanel::showWriteOutcome(window(), "flagWriteOutcome", name,
                               systemNode ? systemNode->getNodeName() : QString(), r);
}

QString QSystemInformations::readFlagMask(KORUHVNode *node)
{
    if (!node)
        return QStringLiteral("not written: no such parameter");
    /* A read would wait the link's bound on a lost system, and a write
     * after it may not go anyway: nothing is asked of it. */
    if (KORUHVWriteGate::isShownLost(node->getSysHandle()))
        return KORUHVWriteGate::lostText(systemNode ? systemNode->getNodeName() : node->getSysName());
    KORUHVNodeValue now;
    {
        const KORUHVBusyCursor busy; /* the system may not answer */
        now = KORUHVUtils::KORUHVGetSystemPropertyChanged(node->getSysHandle(), node->getNodeName(),
                                                          node->getParWrapperType());
    }
    bool number = false;
    now.KORUHVGetValue().toInt(&number);
    if (now.KORUHVGetQuality() != QUALITY_GOOD || !number)
        return QStringLiteral("could not be read: nothing was written");
    KORUHVReadValue::apply(node, now);
    return QString();
}

void QSystemInformations::genSignCfgCallback(int mask)
{
    writeFlagMask(QStringLiteral("GenSignCfg"), mask);
}

void QSystemInformations::resetFlagsCallback(int mask)
{
    writeFlagMask(QStringLiteral("ResFlagCfg"), mask);
}

void QSystemInformations::recoveryHVClicked()
{
    if (!systemNode)
        return;
    pressLook(Cmd::RecoveryFlag);
    auto *dialog = new QHVRecoveryDialog(systemNode, window());
    dialog->setStyleSheet(dialogStyleSheet);
    if (heldDialogs.run(dialog, dialog->values(), systemNode->getSysHandle(), this).ownerGone)
        return;
    restoreLooks();
}

void QSystemInformations::resetHVClicked()
{
    if (!systemNode)
        return;
    pressLook(Cmd::ResetFlagCfg);
    auto *dialog = new QHVResetDialog(systemNode, window());
    dialog->setStyleSheet(dialogStyleSheet);
    if (heldDialogs.run(dialog, dialog->values(), systemNode->getSysHandle(), this).ownerGone)
        return;
    restoreLooks();
}
