/* The channel table's throttled repaint of changed cells: values may come
 * hundreds of times a second; the table paints them at most
 * 1000 / KORUHV_TABLE_REPAINT_MS times a second, and only while shown. */
#include "QCustomTableWidget.h"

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
    if (!isVisible())
        return;
    changedCells.insert((quint64(quint32(topLeft.row())) << 32) | quint32(topLeft.column()));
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
    if (!isVisible())
        return;
    if (cells.size() > MANY_CELLS) {
        viewport()->update();
        return;
    }
    const QRect shown = viewport()->rect();
    for (const quint64 c : cells) {
        const QRect r = visualRect(model()->index(int(c >> 32), int(quint32(c))));
        if (r.intersects(shown))
            viewport()->update(r);
    }
}
