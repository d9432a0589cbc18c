#include "KORUHVCellInSight.h"

#include <QAbstractItemView>

namespace koruviews {

namespace {
bool partInside(const QAbstractItemView *view, const QRect &cell)
{
    const QWidget *port = view->viewport();
    return port && cell.isValid() && port->rect().intersects(cell);
}
} // namespace

bool cellInSight(const QAbstractItemView *view, const QModelIndex &index)
{
    if (!view || !view->isVisible() || !index.isValid())
        return true;
    if (view->window()->isMinimized())
        return false;
    return partInside(view, view->visualRect(index));
}

bool fieldInSight(const QWidget *field)
{
    for (const QWidget *w = field; w && !w->isWindow(); w = w->parentWidget()) {
        const auto *view = qobject_cast<const QAbstractItemView *>(w);
        if (!view || !view->viewport() || !view->viewport()->isAncestorOf(field))
            continue;
        if (!view->isVisible())
            return true;
        if (view->window()->isMinimized())
            return false;
        /* The editor's cell: the editor fills it. */
        const QWidget *cell = field;
        while (cell->parentWidget() && cell->parentWidget() != view->viewport())
            cell = cell->parentWidget();
        return partInside(view, cell->geometry());
    }
    return true;
}

QString outOfSightNotice()
{
    return QStringLiteral("Typing writes nothing: the chosen cell is out of sight (scroll to it or "
                          "enlarge its window, then type)");
}

} // namespace koruviews
