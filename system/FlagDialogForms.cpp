/*
 * Builds the widgets of two dialog forms in code. FlagBoxesForm::setupUi lays out six check boxes
 * above an OK/Cancel button box inside the given dialog, and `reset` picks the texts, the size and
 * a few box details. HVFlagForm::setupUi lays out six push buttons in a two-by-three grid above a
 * lone OK button, and `reset` picks the texts. Each setupUi stores every widget it creates in the
 * form's pointer fields, so those fields stay null until it has run. Every widget is parented,
 * directly or through the layouts, to the dialog, which then owns it.
 */
#include "FlagDialogForms.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

void FlagBoxesForm::setupUi(QDialog *dialog, bool reset)
{
    // The object name is applied only when the dialog has none yet, so a name the caller set
    // before setupUi is kept.
    const QString name = reset ? QStringLiteral("QResetFlagsDialog") : QStringLiteral("QGenSignCfgDialog");
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(name);
    if (reset) {
        dialog->resize(234, 305);
        dialog->setWindowIcon(QIcon(QStringLiteral(":/Resources/photos/n_icon.png")));
        dialog->setWindowTitle(QStringLiteral("Reset Flag Configuration"));
    } else {
        dialog->resize(196, 285);
        dialog->setWindowTitle(QStringLiteral("Gen Sign Cfg"));
    }
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(20);
    verticalLayout->setContentsMargins(20, 20, 20, 20);

    // Index i of either table is the text of box i, so the order here fixes which position each
    // box holds in boxes() and which flag slot it is later wired to.
    static const char *const genTexts[6] = {"Enable",       "Always",        "Over Voltage",
                                            "Over Current", "Under Voltage", "Trip"};
    static const char *const resetTexts[6] = {
        "CPU Failure -> BP Reset",         "CPU Failure -> CPU Reset",
        "Front Panel Reset -> BP Reset",   "Front Panel Reset -> CPU Reset",
        "User Software Reset -> BP Reset", "User Software Reset -> CPU Reset"};
    values = new QWidget(dialog);
    values->setObjectName(QStringLiteral("values"));
    auto *boxLayout = new QVBoxLayout(values);
    boxLayout->setSpacing(20);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout->addWidget(values);
    // These are pointers to the named fields, so the loop fills checkBox0 to checkBox5 in order.
    // Box i gets the object name checkBoxi (box 3 is "checkBox3"), which connectSlotsByName
    // matches against dialog slots.
    QCheckBox **members[6] = {&checkBox0, &checkBox1, &checkBox2, &checkBox3, &checkBox4, &checkBox5};
    for (int i = 0; i < 6; ++i) {
        auto *box = new QCheckBox(values);
        box->setObjectName(QStringLiteral("checkBox%1").arg(i));
        box->setText(QString::fromLatin1(reset ? resetTexts[i] : genTexts[i]));
        // Only reset boxes get a fixed grey text colour; general-signal boxes get an empty sheet
        // and keep the inherited style.
        box->setStyleSheet(reset ? QStringLiteral("color: #444444;") : QString());
        boxLayout->addWidget(box);
        *members[i] = box;
    }
    checkBox0->setLayoutDirection(Qt::LeftToRight);
    if (reset) {
        checkBox1->setTristate(false);
        // Only the reset form puts an expanding spacer between the boxes and the button box, which
        // pushes the buttons down when the dialog grows taller.
        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    } else {
        checkBox0->setIconSize(QSize(16, 16));
        checkBox5->setLayoutDirection(Qt::LeftToRight);
        checkBox5->setTristate(false);
    }
    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    verticalLayout->addWidget(buttonBox);
    // OK and Cancel end the dialog through accept() and reject(). A dialog that must act before
    // closing on OK has to disconnect the accepted connection and make its own.
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Connects any dialog slot named on_<objectName>_<signal> to the child with that object name,
    // which is why the names set above matter.
    QMetaObject::connectSlotsByName(dialog);
}

void HVFlagForm::setupUi(QDialog *dialog, bool reset)
{
    // As in the check-box form, a name the caller already gave the dialog is left in place.
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(reset ? QStringLiteral("QHVResetDialog") : QStringLiteral("QHVRecoveryDialog"));
    dialog->resize(323, 121);
    dialog->setWindowTitle(QStringLiteral("Dialog"));
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(5);
    verticalLayout->setContentsMargins(5, 5, 5, 5);
    groupBox = new QGroupBox(dialog);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    groupBox->setTitle(QString());
    verticalLayout_2 = new QVBoxLayout(groupBox);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(4);
    verticalLayout_2->setContentsMargins(4, 4, 4, 4);
    gridLayout_2 = new QGridLayout();
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    QPushButton **members[6] = {&pushButton_0, &pushButton_1, &pushButton_2,
                                &pushButton_3, &pushButton_4, &pushButton_5};
    // The number after the label is the button's index, so "HV Recovery 4" is button 4.
    const QString text = reset ? QStringLiteral("HV Reset %1") : QStringLiteral("HV Recovery %1");
    for (int i = 0; i < 6; ++i) {
        auto *b = new QPushButton(groupBox);
        b->setObjectName(QStringLiteral("pushButton_%1").arg(i));
        b->setText(text.arg(i));
        // Each button goes to row i / 3 and column i % 3. Buttons 0 to 2 fill the first row and 3
        // to 5 the second; button 4 lands at row 1, column 1.
        gridLayout_2->addWidget(b, i / 3, i % 3);
        *members[i] = b;
    }
    verticalLayout_2->addLayout(gridLayout_2);
    verticalLayout->addWidget(groupBox);
    hboxLayout = new QHBoxLayout();
    hboxLayout->setObjectName(QStringLiteral("hboxLayout"));
    hboxLayout->setSpacing(6);
    hboxLayout->setContentsMargins(0, 0, 0, 0);
    // The expanding spacer pushes OK to the right edge of its row.
    hboxLayout->addItem(new QSpacerItem(131, 31, QSizePolicy::Expanding, QSizePolicy::Minimum));
    okButton = new QPushButton(dialog);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setText(QStringLiteral("OK"));
    hboxLayout->addWidget(okButton);
    verticalLayout->addLayout(hboxLayout);
    // OK is the only button that ends this form, and it always accepts; there is no Cancel.
    QObject::connect(okButton, &QPushButton::clicked, dialog, &QDialog::accept);
    QMetaObject::connectSlotsByName(dialog);
}
