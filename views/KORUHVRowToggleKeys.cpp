#include "KORUHVRowToggleKeys.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QList>
#include <QTreeWidget>

#include <algorithm>
#include <iterator>

namespace {

/* The rows shown, in their order on screen, whether turned on or off: a
 * row turned off (and what it holds) is drawn disabled, and the view's own
 * keys would start on, and step over to, rows turned on only. */
QList<QTreeWidgetItem *> shownRows(const QTreeWidget *tree)
{
    QList<QTreeWidgetItem *> rows;
    const auto add = [&rows](auto &&self, QTreeWidgetItem *item) -> void {
        if (item->isHidden())
            return;
        rows.append(item);
        if (item->isExpanded())
            for (int i = 0; i < item->childCount(); ++i)
                self(self, item->child(i));
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        add(add, tree->topLevelItem(i));
    return rows;
}

/* The row a moving key goes to from row `at` of `count` (-1: none yet);
 * -1 for a key that moves nothing here. */
int rowAfterKey(int key, int at, int count, int page)
{
    static const int moving[] = {Qt::Key_Up,       Qt::Key_Down, Qt::Key_PageUp,
                                 Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End};
    if (count == 0 || std::find(std::begin(moving), std::end(moving), key) == std::end(moving))
        return -1;
    if (at < 0)
        return 0;
    switch (key) {
    case Qt::Key_Up:
        return qMax(0, at - 1);
    case Qt::Key_Down:
        return qMin(count - 1, at + 1);
    case Qt::Key_PageUp:
        return qMax(0, at - page);
    case Qt::Key_PageDown:
        return qMin(count - 1, at + page);
    case Qt::Key_Home:
        return 0;
    case Qt::Key_End:
        return count - 1;
    default:
        return -1;
    }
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
            if (!(key->modifiers() & ~Qt::KeypadModifier) && moveCurrentRow(key->key()))
                return true;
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
        if (const QList<QTreeWidgetItem *> rows = shownRows(tree); !rows.isEmpty())
            tree->selectionModel()->setCurrentIndex(tree->indexFromItem(rows.first(), 0),
                                                    QItemSelectionModel::NoUpdate);
    }

    /* Up, Down, Page Up, Page Down, Home and End walk every row shown,
     * those turned off included, and keep the current one in sight. */
    bool moveCurrentRow(int key)
    {
        const QList<QTreeWidgetItem *> rows = shownRows(tree);
        const int rowHeight = qMax(1, tree->sizeHintForRow(0));
        const int page = qMax(1, tree->viewport()->height() / rowHeight - 1);
        const int to = rowAfterKey(key, int(rows.indexOf(tree->currentItem())), int(rows.size()), page);
        if (to < 0)
            return false;
        const QModelIndex index = tree->indexFromItem(rows[to], qMax(0, tree->currentColumn()));
        /* The view takes a row turned off as current only from its
         * selection model; such a row is never selected. */
        if (rows[to]->flags().testFlag(Qt::ItemIsEnabled))
            tree->setCurrentIndex(index);
        else
            tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::Clear);
        tree->scrollTo(index);
        return true;
    }

    QTreeWidget *tree;
};

} // namespace

void KORUHVToggleRowsByKeys(QTreeWidget *tree)
{
    if (tree)
        tree->installEventFilter(new RowToggleKeys(tree));
}
