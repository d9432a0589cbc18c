#include "KORUHVRowToggleKeys.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QTreeWidget>

namespace {

/* The first row shown, whether turned on or off: a row turned off is
 * drawn disabled, and the view itself would only start on one turned on. */
QTreeWidgetItem *firstShownRow(const QTreeWidget *tree)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (QTreeWidgetItem *item = tree->topLevelItem(i); !item->isHidden())
            return item;
    return nullptr;
}

class RowToggleKeys : public QObject {
public:
    explicit RowToggleKeys(QTreeWidget *tree) : QObject(tree), tree(tree) {}

    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o != tree)
            return false;
        if (e->type() == QEvent::FocusIn) {
            haveCurrentRow();
        } else if (e->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(e);
            if ((key->key() == Qt::Key_Space || key->key() == Qt::Key_Select) &&
                !(key->modifiers() & ~Qt::KeypadModifier)) {
                haveCurrentRow();
                if (QTreeWidgetItem *item = tree->currentItem(); item && !item->isHidden())
                    emit tree->itemClicked(item, qMax(0, tree->currentColumn()));
                return true;
            }
        }
        return false;
    }

private:
    void haveCurrentRow()
    {
        const QTreeWidgetItem *now = tree->currentItem();
        if (now && !now->isHidden())
            return;
        if (QTreeWidgetItem *first = firstShownRow(tree))
            tree->selectionModel()->setCurrentIndex(tree->indexFromItem(first, 0),
                                                    QItemSelectionModel::NoUpdate);
    }

    QTreeWidget *tree;
};

} // namespace

void KORUHVToggleRowsByKeys(QTreeWidget *tree)
{
    if (tree)
        tree->installEventFilter(new RowToggleKeys(tree));
}
