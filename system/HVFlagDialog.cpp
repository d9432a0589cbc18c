/*
 * Runs the HV recovery or HV reset dialog. The constructor builds the six-button form, styles
 * every button and connects it to buttonClick, and looks up the system's RstRecFlag parameter.
 * Each click writes the value syspanel::rstRecFlagValue gives for that button's index through a
 * write action, and hands the result to showWriteOutcome.
 */
#include "HVFlagDialog.h"

#include "FlagDialogForms.h"
#include "KORUHVLostLook.h"
#include "KORUHVNode.h"
#include "KORUHVWriteGate.h"
#include "SystemPanelLayout.h"
#include "WriteOutcomeBox.h"

#include <QGroupBox>
#include <QPushButton>

HVFlagDialog::HVFlagDialog(std::shared_ptr<HVFlagForm> form, bool reset, KORUHVNode *system, QWidget *parent)
    : QDialog(parent), ui(std::move(form)), reset(reset)
{
    ui->setupUi(this, reset);
    const QString look = QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e4e4e4, "
                                        "stop:0.4 #d6d6d6, stop:0.5 #c1c1c1, "
                                        "stop:1 #b3b3b3); color: black;");
    for (QPushButton *b : ui->buttons())
        b->setStyleSheet(look);
    setWindowTitle(reset ? QStringLiteral("HW Reset") : QStringLiteral("HW Recovery"));
    for (QPushButton *b : ui->buttons())
        connect(b, &QPushButton::clicked, this, &HVFlagDialog::buttonClick);
    if (system)
        systemName = system->getNodeName();
    if (system)
        for (KORUHVNode *p : system->getParameters())
            if (p->getNodeName().compare(QLatin1String("RstRecFlag"), Qt::CaseInsensitive) == 0) {
                rstRecFlagNode = p;
                break;
            }
    /* A system without the word: its bits do nothing, and look so. */
    if (!rstRecFlagNode)
        for (QPushButton *b : ui->buttons())
            KORUHVUnreadLook(b, true);
}

HVFlagDialog::~HVFlagDialog() = default;

QWidget *HVFlagDialog::values() const
{
    return ui->groupBox;
}

void HVFlagDialog::buttonClick()
{
    /* The bit is the button's position, whatever its (translated) text. */
    const auto buttons = ui->buttons();
    // sender() is null when the slot is called directly, which leaves index at -1, so nothing is
    // written.
    int index = -1;
    for (int i = 0; i < 6; ++i)
        if (sender() == buttons[i])
            index = i;
    // Without a RstRecFlag parameter the buttons stay connected, but their clicks return here.
    if (index < 0 || !rstRecFlagNode)
        return;
    KORUHVWriteAction action;
    const KORUHVWriteResult r =
        action.write(rstRecFlagNode, QVariant(syspanel::rstRecFlagValue(reset, index)));
    // systemName stays empty when the dialog was given no system.
    syspanel::showWriteOutcome(this, "rstRecFlagWriteOutcome", rstRecFlagNode->getNodeName(), systemName, r);
}
