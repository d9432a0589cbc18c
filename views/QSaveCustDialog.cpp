/*
 * Builds a dialog with one check box per connected interface root, all ticked at first and named
 * by boxText. The constructor lays out the group box and buttons, then
 * createSystemInterfacesWidgets fills the boxes. okButtonClicked hands the controller one flag per
 * box, in the order of systems, plus whether any box is ticked.
 */
#include "QSaveCustDialog.h"

#include "KORUHVCustomizations.h"
#include "KORUHVNode.h"
#include "KORUHVUtils.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

QSaveCustDialog::QSaveCustDialog(QWidget *parent, QVector<KORUHVNode *> systems,
                                 KORUHVCustomizations *controller)
    : QDialog(parent), controller(controller), systems(systems)
{
    setAttribute(Qt::WA_DeleteOnClose);
    resize(400, 300);
    setWindowTitle(QStringLiteral("Customization Views Selection"));
    auto *layout = new QVBoxLayout(this);
    views = new QGroupBox(QStringLiteral("Views"), this);
    views->setObjectName(QStringLiteral("views"));
    layout->addWidget(views);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QSaveCustDialog::okButtonClicked);
    // OK is enabled only once a box is added, so with no systems it stays off.
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    createSystemInterfacesWidgets();
}

QString QSaveCustDialog::boxText(const KORUHVNode *root)
{
    // Any node that is not a system root is listed as a custom view.
    if (root->getNodeType() != NODE_SYSTEM)
        return QStringLiteral("CustomView");
    /* Every board of a W38XX group has an interface, and a file, of its
     * own, and all of them carry the group's name: each is named by its
     * board, as the disconnect dialog names it. */
    if (root->getSystemType() == KORUHV_SYSTYPE_W38XX)
        return KORUHVUtils::KORUHVRegisterBoardText(root);
    return root->getNodeName();
}

void QSaveCustDialog::createSystemInterfacesWidgets()
{
    auto *layout = new QVBoxLayout();
    layout->setAlignment(Qt::AlignTop);
    for (KORUHVNode *root : systems) {
        // A null root drops the list: no layout is set and checkBoxes ends empty.
        if (!root) {
            delete layout;
            checkBoxes.clear();
            return;
        }
        auto *box = new QCheckBox(boxText(root), views);
        box->setChecked(true);
        buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        box->setStyleSheet(QStringLiteral("padding-left: 10px;"));
        layout->addWidget(box);
        checkBoxes.append(box);
    }
    views->setLayout(layout);
    // Both heights are capped at what the boxes need, so the dialog never stretches beyond its
    // rows.
    views->setMaximumHeight(views->sizeHint().height());
    setMaximumHeight(sizeHint().height());
}

void QSaveCustDialog::okButtonClicked()
{
    if (!controller)
        return;
    QVector<bool> selected;
    bool any = false;
    // For example, boxes ticked, unticked, unticked give selected {true, false, false} and any
    // true.
    for (QCheckBox *box : checkBoxes) {
        selected.append(box->isChecked());
        any = any || box->isChecked();
    }
    // Closed before the file chooser opens over the main window.
    QPointer<KORUHVCustomizations> c = controller;
    accept();
    if (c)
        c->saveCustomizedViewCallback(selected, any);
}
