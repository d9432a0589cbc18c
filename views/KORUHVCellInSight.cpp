#include "KORUHVCellInSight.h"

#include "KORUHVCellKeys.h"
#include "KORUHVWidgetItem.h"
#include "QCustomTableWidget.h"
#include "QCustomTableWidgetDelegate.h"

#include <QAbstractItemView>

namespace koruviews {

namespace {
bool whollyInside(const QAbstractItemView *view, const QRect &rect)
{
    const QWidget *port = view->viewport();
    return port && rect.isValid() && !rect.isEmpty() && port->rect().contains(rect);
}

bool viewUnseen(const QAbstractItemView *view)
{
    return !view->isVisible();
}

/* The editor or panel field w belongs to (itself, or one holding it). */
KORUHVWidgetItem *fieldItemOf(QWidget *w)
{
    for (QWidget *p = w; p && !p->isWindow(); p = p->parentWidget())
        if (auto *item = qobject_cast<KORUHVWidgetItem *>(p))
            return item;
    return nullptr;
}

/* The widget keys sent to w type into, as the viewport's child that
 * holds it, mapped to the viewport. */
QRect rectInViewport(const QAbstractItemView *view, const QWidget *w)
{
    const QWidget *port = view->viewport();
    const QWidget *shown = w;
    if (KORUHVWidgetItem *item = fieldItemOf(const_cast<QWidget *>(w)))
        if (QWidget *field = item->getValueFieldWidget(); field && port->isAncestorOf(field))
            shown = field;
    return QRect(shown->mapTo(port, QPoint(0, 0)), shown->size());
}
} // namespace

bool cellInSight(const QAbstractItemView *view, const QModelIndex &index)
{
    if (!view || viewUnseen(view) || !index.isValid())
        return true;
    if (view->window()->isMinimized())
        return false;
    return whollyInside(view, view->visualRect(index));
}

QAbstractItemView *viewHolding(QWidget *w)
{
    if (auto *view = qobject_cast<QAbstractItemView *>(w))
        return view;
    for (QWidget *p = w ? w->parentWidget() : nullptr; p && !p->isWindow(); p = p->parentWidget())
        if (auto *view = qobject_cast<QAbstractItemView *>(p); view && view->viewport()->isAncestorOf(w))
            return view;
    return nullptr;
}

bool fieldInSight(const QWidget *field)
{
    QAbstractItemView *view = viewHolding(const_cast<QWidget *>(field));
    if (!view || view == field || viewUnseen(view))
        return true;
    if (view->window()->isMinimized())
        return false;
    return whollyInside(view, rectInViewport(view, field));
}

bool bringTypingPlaceIntoSight(QWidget *w)
{
    QAbstractItemView *view = viewHolding(w);
    if (!view)
        return true;
    const bool onTable = view == w;
    auto seen = [&] { return onTable ? cellInSight(view, view->currentIndex()) : fieldInSight(w); };
    if (seen())
        return true;
    /* The cell the field stands in (an editor or an index widget), else the
     * current one. */
    QModelIndex at = view->currentIndex();
    if (!onTable) {
        const QRect r = rectInViewport(view, w);
        const QModelIndex under = view->indexAt(r.center());
        if (under.isValid())
            at = under;
        else if (const QModelIndex top = view->indexAt(r.topLeft()); top.isValid())
            at = top;
    }
    if (at.isValid())
        view->scrollTo(at, QAbstractItemView::EnsureVisible);
    return seen();
}

QWidget *typingPlace(QObject *receiver, const QKeyEvent *key)
{
    if (!receiver || !receiver->isWidgetType())
        return nullptr;
    auto *w = static_cast<QWidget *>(receiver);
    const bool inField = fieldItemOf(w) != nullptr;
    if (!inField && !qobject_cast<QCustomTableWidget *>(w))
        return nullptr;
    const CellKey what = cellKeyFor(inField ? KeyPlace::Field : KeyPlace::Table, key);
    return what == CellKey::Type || what == CellKey::Confirm ? w : nullptr;
}

void refuseTyping(QWidget *w, const QString &why)
{
    if (KORUHVWidgetItem *item = fieldItemOf(w)) {
        item->refuseTyping(why);
        return;
    }
    if (auto *table = qobject_cast<QCustomTableWidget *>(w))
        sayTypingDropped(table, table->currentIndex(), why);
}

void sayTypingDropped(QCustomTableWidget *table, const QModelIndex &at, const QString &said)
{
    if (!table)
        return;
    if (auto *d = qobject_cast<QCustomTableWidgetDelegate *>(table->itemDelegate()); d && at.isValid())
        d->markUnwrittenCell(at, said);
    table->showTypingNotice(said);
}

void forgetOutOfSightOnceSeen(QAbstractItemView *view)
{
    auto *table = qobject_cast<QCustomTableWidget *>(view);
    if (!table || !table->isVisible() || table->window()->isMinimized())
        return;
    const QString notice = outOfSightNotice();
    if (auto *d = qobject_cast<QCustomTableWidgetDelegate *>(table->itemDelegate()))
        d->forgetMarks(notice, [table](const QModelIndex &at) { return !cellInSight(table, at); });
    if (cellInSight(table, table->currentIndex()))
        table->hideTypingNotice(notice);
    for (KORUHVWidgetItem *field : table->viewport()->findChildren<KORUHVWidgetItem *>())
        if (field->isVisible() && fieldInSight(field))
            field->forgetRefusalFor(notice);
}

QString outOfSightNotice()
{
    return QStringLiteral("Typing writes nothing: the chosen cell is out of sight (scroll to it or "
                          "enlarge its window, then type)");
}

QString coveredNotice()
{
    return QStringLiteral("Typing writes nothing: another window covered the chosen cell (its window is "
                          "now in front; type again)");
}

QString otherWindowNotice(const QString &title)
{
    return QStringLiteral("Typing writes nothing here: the window \"%1\" has the keys").arg(title);
}

} // namespace koruviews
