/* The form of the script dialog, built in code: Save/Open buttons and the
 * wizard button on top, the script editor, then Check, Start and Close. */
#ifndef UI_QSCRIPTDIALOG_H
#define UI_QSCRIPTDIALOG_H

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

/* Raw pointers to the dialog's widgets, layouts and spacers, all null until setupUi runs. Qt
   parent-child ownership frees them: the widgets are children of the dialog, and each spacer
   belongs to the layout it is added to. This class never deletes anything. */
class Ui_QScriptDialog {
public:
    QVBoxLayout *verticalLayout = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QDialogButtonBox *buttonBoxSaveOpen = nullptr;
    QSpacerItem *horizontalSpacer_3 = nullptr;
    QPushButton *wizButton = nullptr;
    QSpacerItem *horizontalSpacer_2 = nullptr;
    QPlainTextEdit *actionsEdit = nullptr;
    QHBoxLayout *horizontalLayout_2 = nullptr;
    QSpacerItem *horizontalSpacer = nullptr;
    QPushButton *buildButton = nullptr;
    QPushButton *startButton = nullptr;
    QSpacerItem *horizontalSpacer_4 = nullptr;
    QPushButton *closeButton = nullptr;

    void setupUi(QDialog *dialog)
    {
        /* A name the caller has already set is kept; the default is applied only when the name is
           empty. */
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("QScriptDialog"));
        dialog->resize(718, 441);
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setSpacing(6);
        verticalLayout->setContentsMargins(11, 11, 11, 11);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setSpacing(6);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        /* Keeps the style's default left margin, sets top and bottom to 2 and puts the right edge
           flush. */
        const QMargins def = horizontalLayout->contentsMargins();
        horizontalLayout->setContentsMargins(def.left(), 2, 0, 2);
        buttonBoxSaveOpen = new QDialogButtonBox(dialog);
        buttonBoxSaveOpen->setObjectName(QStringLiteral("buttonBoxSaveOpen"));
        /* A fixed size stops the Save/Open box from stretching. The fixed 40-pixel spacer then
           sets the gap before the wizard button, and the expanding spacer pushes the whole top row
           to the left. */
        buttonBoxSaveOpen->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        buttonBoxSaveOpen->setStandardButtons(QDialogButtonBox::Save | QDialogButtonBox::Open);
        horizontalLayout->addWidget(buttonBoxSaveOpen);
        horizontalSpacer_3 = new QSpacerItem(40, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
        horizontalLayout->addItem(horizontalSpacer_3);
        wizButton = new QPushButton(dialog);
        wizButton->setObjectName(QStringLiteral("wizButton"));
        horizontalLayout->addWidget(wizButton);
        horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        horizontalLayout->addItem(horizontalSpacer_2);
        verticalLayout->addLayout(horizontalLayout);

        actionsEdit = new QPlainTextEdit(dialog);
        /* The benchmark finds the editor with findChild by this object name, and the Start button
           by "startButton". Renaming either breaks that lookup. */
        actionsEdit->setObjectName(QStringLiteral("actionsEdit"));
        QFont font(QStringLiteral("Courier New"));
        font.setPointSize(10);
        actionsEdit->setFont(font);
        /* Keeping the scroll bar always shown means the editor's text width does not change when
           the script grows past one screen. */
        actionsEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        verticalLayout->addWidget(actionsEdit);

        horizontalLayout_2 = new QHBoxLayout();
        horizontalLayout_2->setSpacing(6);
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
        const QMargins def2 = horizontalLayout_2->contentsMargins();
        /* A top margin of 10 separates the bottom row from the editor; the other sides keep their
           defaults. */
        horizontalLayout_2->setContentsMargins(def2.left(), 10, def2.right(), def2.bottom());
        /* This expanding spacer comes first, so Check, Start and Close sit at the right. The fixed
           20-pixel spacer sets Close apart from the other two. */
        horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        horizontalLayout_2->addItem(horizontalSpacer);
        buildButton = new QPushButton(dialog);
        buildButton->setObjectName(QStringLiteral("buildButton"));
        horizontalLayout_2->addWidget(buildButton);
        startButton = new QPushButton(dialog);
        startButton->setObjectName(QStringLiteral("startButton"));
        horizontalLayout_2->addWidget(startButton);
        horizontalSpacer_4 = new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
        horizontalLayout_2->addItem(horizontalSpacer_4);
        closeButton = new QPushButton(dialog);
        closeButton->setObjectName(QStringLiteral("closeButton"));
        horizontalLayout_2->addWidget(closeButton);
        verticalLayout->addLayout(horizontalLayout_2);

        /* This call must come after every button exists, because retranslateUi dereferences them. */
        retranslateUi(dialog);
        /* Close is the only button connected here; the other buttons' clicks are handled outside
           this class. */
        QObject::connect(closeButton, &QPushButton::clicked, dialog, &QDialog::close);
    }

    /* This can be called again after a language change. "QScriptDialog" is the translation
       context, so the translations depend on it. The Save and Open labels come from the standard
       buttons and are not set here. */
    void retranslateUi(QDialog *dialog)
    {
        dialog->setWindowTitle(QCoreApplication::translate("QScriptDialog", "Create Script"));
        wizButton->setText(QCoreApplication::translate("QScriptDialog", "Wizard.."));
        buildButton->setText(QCoreApplication::translate("QScriptDialog", "Check"));
        startButton->setText(QCoreApplication::translate("QScriptDialog", "Start"));
        closeButton->setText(QCoreApplication::translate("QScriptDialog", "Close"));
    }
};

#endif
