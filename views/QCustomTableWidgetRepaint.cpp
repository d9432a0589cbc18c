/* The channel table's throttled repaint of changed cells: values may come
 * hundreds of times a second; the table paints them at most
 * 1000 / KORUHV_TABLE_REPAINT_MS times a second, and only while shown. Node
 * cells' texts are set then too (latest value wins), or when the table is
 * shown again, and not for each value. */
#include "KORUHVNode.h"
#include "QCustomTableWidget.h"
#include "QCustomTableWidgetDelegate.h"

#include <QScopedValueRollback>
#include <QTimer>

namespace {
/* Past this many changed cells the whole visible area is repainted. */
constexpr int MANY_CELLS = 2000;
} // namespace

void QCustomTableWidget::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                     const QList<int> &roles)
{
    const bool oneCell = topLeft.isValid() && topLeft == bottomRight;
    const bool edited = oneCell && (isPersistentEditorOpen(topLeft) || indexWidget(topLeft) ||
                                    (state() == EditingState && topLeft == currentIndex()));
    if (!oneCell || edited) {
        QTableWidget::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    if (bringingTexts)
        return;
    if (!isVisible()) {
        hiddenChanges = true;
        return;
    }
    noteChangedCell(topLeft.row(), topLeft.column());
}

bool QCustomTableWidget::defersCellText(QTableWidgetItem *cell)
{
    if (!cell || cell->tableWidget() != this)
        return false;
    if (!isVisible() || window()->isMinimized()) {
        hiddenChanges = true;
        return true;
    }
    const QModelIndex at = indexFromItem(cell);
    if (!at.isValid() || isPersistentEditorOpen(at) || indexWidget(at) ||
        (state() == EditingState && at == currentIndex()))
        return false;
    /* A mark of dropped input ends with the value that the cell shows next. */
    if (auto *d = qobject_cast<QCustomTableWidgetDelegate *>(itemDelegate());
        d && d->marksDroppedInput() && !d->droppedInputAt(at).isEmpty())
        return false;
    noteChangedCell(at.row(), at.column());
    return true;
}

void QCustomTableWidget::noteChangedCell(int row, int column)
{
    changedCells.insert((quint64(quint32(row)) << 32) | quint32(column));
    if (!repaintTimer) {
        repaintTimer = new QTimer(this);
        repaintTimer->setSingleShot(true);
        connect(repaintTimer, &QTimer::timeout, this, &QCustomTableWidget::repaintChangedCells);
    }
    if (repaintTimer->isActive())
        return;
    const qint64 since = lastRepaint.isValid() ? lastRepaint.elapsed() : KORUHV_TABLE_REPAINT_MS;
    repaintTimer->start(int(std::max<qint64>(0, KORUHV_TABLE_REPAINT_MS - since)));
}

void QCustomTableWidget::repaintChangedCells()
{
    lastRepaint.start();
    const QSet<quint64> cells = std::exchange(changedCells, {});
    if (!isVisible()) {
        hiddenChanges = true;
        return;
    }
    /* Only cells in sight take their texts now; the others are read as
     * their nodes' texts when scrolled to, and take theirs at their next
     * change in sight. */
    const bool many = cells.size() > MANY_CELLS;
    const QRect shown = viewport()->rect();
    const QScopedValueRollback<bool> quiet(bringingTexts, true);
    for (const quint64 c : cells) {
        const int row = int(c >> 32), column = int(quint32(c));
        const QRect r = visualRect(model()->index(row, column));
        if (!r.intersects(shown))
            continue;
        KORUHVNode::bringCellTextUpToDate(item(row, column));
        if (!many)
            viewport()->update(r);
    }
    if (many)
        viewport()->update();
}

void QCustomTableWidget::bringAllCellTextsUpToDate()
{
    const QScopedValueRollback<bool> quiet(bringingTexts, true);
    for (int r = 0; r < rowCount(); ++r)
        for (int c = 0; c < columnCount(); ++c)
            KORUHVNode::bringCellTextUpToDate(item(r, c));
}

void QCustomTableWidget::showEvent(QShowEvent *event)
{
    /* Before the first paint: no value older than its node's is shown. */
    if (std::exchange(hiddenChanges, false))
        bringAllCellTextsUpToDate();
    QTableWidget::showEvent(event);
}

void QCustomTableWidget::paintEvent(QPaintEvent *event)
{
    /* A minimised window gets no show event when restored. */
    if (std::exchange(hiddenChanges, false))
        bringAllCellTextsUpToDate();
    QTableWidget::paintEvent(event);
}
