/*
 * Sets up a FlagMaskDialog over its own form, with a leading false, the key "GenSignCfg", all six
 * flags true and QSystemInformations::genSignCfgCallback; the base class does the rest.
 */
#include "QGenSignCfgDialog.h"

#include "FlagDialogForms.h"
#include "QSystemInformations.h"

QGenSignCfgDialog::QGenSignCfgDialog(QWidget *panel, int mask, QWidget *parent)
    : FlagMaskDialog(std::make_shared<Ui_QGenSignCfgDialog>(),
                     Kind{false,
                          "GenSignCfg",
                          {true, true, true, true, true, true},
                          &QSystemInformations::genSignCfgCallback},
                     panel, mask, parent)
{
}

QGenSignCfgDialog::~QGenSignCfgDialog() = default;
