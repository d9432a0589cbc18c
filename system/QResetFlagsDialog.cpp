/*
 * Same FlagMaskDialog setup as the GenSignCfg dialog, but with a leading true, the key
 * "ResFlagCfg", the flags true, false, true, true, false, false and
 * QSystemInformations::resetFlagsCallback.
 */
#include "QResetFlagsDialog.h"

#include "FlagDialogForms.h"
#include "QSystemInformations.h"

QResetFlagsDialog::QResetFlagsDialog(QWidget *panel, int mask, QWidget *parent)
    : FlagMaskDialog(std::make_shared<Ui_QResetFlagsDialog>(),
                     Kind{true,
                          "ResFlagCfg",
                          {true, false, true, true, false, false},
                          &QSystemInformations::resetFlagsCallback},
                     panel, mask, parent)
{
}

QResetFlagsDialog::~QResetFlagsDialog() = default;
