/*
 * Shows a read-only, single-selection table of session rows. The constructor builds the layout and
 * header. splitMainString then parses the given text with sysdlg::parseSessionList and appends the
 * rows to sessions. fillListWidget turns each row into one top-level item. showUnread empties both
 * the tree and sessions and puts a word-wrapped note above the tree; the note is created on the
 * first call and reused after that.
 */
#include "QSessionDialog.h"

#include "KORUHVLostLook.h"
#include "KORUHVNode.h"
#include "SysDialogTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTreeWidget>
#include <QVBoxLayout>

QSessionDialog::QSessionDialog(QString sessionList, QWidget *parent) : QDialog(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("QSessionDialog"));
    resize(600, 450);
    /* Its own name in the window list and over the frame. */
    setWindowTitle(tr("Sessions"));
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    treeWidget = new QTreeWidget(this);
    treeWidget->setObjectName(QStringLiteral("treeWidget"));
    /* The tree's own background only: its header keeps the look that
     * makes its labels readable. */
    treeWidget->setStyleSheet(QStringLiteral("QTreeWidget { background: transparent; }"));
    treeWidget->setFrameShape(QFrame::NoFrame);
    treeWidget->setFrameShadow(QFrame::Plain);
    treeWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeWidget->setProperty("showDropIndicator", false);
    treeWidget->setDragDropOverwriteMode(false);
    treeWidget->setAlternatingRowColors(true);
    treeWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    treeWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    treeWidget->setRootIsDecorated(false);
    verticalLayout->addWidget(treeWidget);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    closeButton = new QPushButton(tr("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setDefault(true);
    closeButton->setFlat(false);
    horizontalLayout->addWidget(closeButton);
    verticalLayout->addLayout(horizontalLayout);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

    // The Close button calls close(), so the dialog is freed then; a caller must not use its
    // pointer after that.
    setAttribute(Qt::WA_DeleteOnClose);
    treeWidget->setColumnCount(sysdlg::kSessionColumns);
    treeWidget->setHeaderLabels(sysdlg::sessionHeaders());
    // Columns and header must exist before filling. splitMainString appends and fillListWidget
    // never clears the tree, so calling this pair again without clearing repeats every row.
    splitMainString(sessionList);
    fillListWidget();
}

QSessionDialog::~QSessionDialog() = default;

void QSessionDialog::showUnread()
{
    treeWidget->clear();
    sessions.clear();
    // The note is built only once, so repeated calls add no second label; index 0 puts it above
    // the tree.
    if (!unreadNote) {
        unreadNote = new QLabel(QStringLiteral("The session list could not be read from the device: who is "
                                               "logged in is not known."),
                                this);
        unreadNote->setObjectName(QStringLiteral("unreadNote"));
        unreadNote->setWordWrap(true);
        verticalLayout->insertWidget(0, unreadNote);
        KORUHVUnreadLook(unreadNote, true);
    }
    treeWidget->setToolTip(KORUHVNode::unreadValueTip());
    treeWidget->setAccessibleDescription(KORUHVNode::unreadValueTip());
}

void QSessionDialog::splitMainString(QString sessionList)
{
    sessions += sysdlg::parseSessionList(sessionList);
}

void QSessionDialog::fillListWidget()
{
    for (const QStringList &row : sessions) {
        auto *item = new QTreeWidgetItem();
        for (int i = 0; i < row.size(); ++i) {
            // Each cell is formatted by sysdlg::sessionCellText according to its column index, so
            // the same raw text can show differently in different columns.
            item->setText(i, sysdlg::sessionCellText(i, row.at(i)));
            item->setTextAlignment(i, Qt::AlignHCenter | Qt::AlignVCenter);
        }
        treeWidget->addTopLevelItem(item);
    }
    // Runs after every item is added, so each width fits the widest cell, header included.
    for (int c = 0; c < treeWidget->columnCount(); ++c)
        treeWidget->resizeColumnToContents(c);
}
