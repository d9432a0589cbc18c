/*
 * Lists a system's children as rows of a five-column table. The constructor builds a flat tree
 * widget above a Close button. When given a system, it sets the headers from the system type and
 * calls fillListWidget. fillListWidget adds one row per child from sysdlg's row texts and widens
 * the dialog so every column fits.
 */
#include "QCrateMapDialog.h"

#include "KORUHVNode.h"
#include "SysDialogTexts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTreeWidget>
#include <QVBoxLayout>

// With a null system, the dialog shows an empty tree whose columns and headers are never set.
QCrateMapDialog::QCrateMapDialog(KORUHVNode *sys, QWidget *parent) : QDialog(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("QCrateMapDialog"));
    resize(607, 483);
    setWindowTitle(tr("Dialog"));
    auto *verticalLayout_2 = new QVBoxLayout(this);
    treeWidget = new QTreeWidget(this);
    treeWidget->setObjectName(QStringLiteral("treeWidget"));
    treeWidget->setUniformRowHeights(true);
    // Rows have no children, so expanding and the root decoration are off and the tree reads as a
    // flat table.
    treeWidget->setItemsExpandable(false);
    treeWidget->setExpandsOnDoubleClick(false);
    treeWidget->setRootIsDecorated(false);
    verticalLayout_2->addWidget(treeWidget);
    auto *hboxLayout = new QHBoxLayout();
    hboxLayout->setSpacing(6);
    hboxLayout->setContentsMargins(0, 0, 0, 0);
    hboxLayout->addItem(new QSpacerItem(131, 31, QSizePolicy::Expanding, QSizePolicy::Minimum));
    cancelButton = new QPushButton(tr("Close"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    hboxLayout->addWidget(cancelButton);
    verticalLayout_2->addLayout(hboxLayout);
    // Close rejects, and WA_DeleteOnClose then deletes the dialog.
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    setAttribute(Qt::WA_DeleteOnClose);

    system = sys;
    if (!system)
        return;
    treeWidget->setColumnCount(5);
    treeWidget->setHeaderLabels(sysdlg::crateMapHeaders(system->getSystemType()));
    fillListWidget();
}

QCrateMapDialog::~QCrateMapDialog() = default;

void QCrateMapDialog::fillListWidget()
{
    if (!system)
        return;
    const int type = system->getSystemType();
    const QVector<KORUHVNode *> children = system->getChildren();
    // Rows are appended to whatever the tree already holds. Row i gets the child's index and the
    // slot sysdlg reads from that child.
    for (int i = 0; i < children.size(); ++i) {
        setWindowTitle(sysdlg::crateMapTitle(type));
        const QStringList cells = sysdlg::crateMapRow(type, i, sysdlg::crateMapSlotOf(children.at(i)));
        auto *item = new QTreeWidgetItem();
        // Only as many columns are filled as crateMapRow returns; any column past that stays
        // empty.
        for (int c = 0; c < cells.size(); ++c) {
            item->setText(c, cells.at(c));
            item->setTextAlignment(c, Qt::AlignHCenter | Qt::AlignVCenter);
        }
        treeWidget->addTopLevelItem(item);
    }
    for (int c = 0; c < treeWidget->columnCount(); ++c)
        treeWidget->resizeColumnToContents(c);
    /* Every column and its header whole, beside a vertical scroll bar: the
     * dialog widens to its columns (never past the screen). */
    int need = 2 * treeWidget->frameWidth() + treeWidget->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < treeWidget->columnCount(); ++c)
        need += treeWidget->header()->sectionSize(c);
    if (const QLayout *l = layout())
        need += l->contentsMargins().left() + l->contentsMargins().right();
    if (const QScreen *s = screen())
        need = qMin(need, s->availableGeometry().width());
    // The dialog only ever widens here; a smaller need leaves the width as it is.
    if (need > width())
        resize(need, height());
}
