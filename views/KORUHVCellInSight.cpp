#include "KORUHVCellInSight.h"

#include "KORUHVCellKeys.h"
#include "KORUHVWidgetItem.h"
#include "QCustomTableWidget.h"
#include "QCustomTableWidgetDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHash>
#include <QHeaderView>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>
#include <iterator>
#include <vector>

namespace koruviews {

namespace {
/* The table's property holding what its tip last said of typing that went
 * nowhere (while that tip may still show). */
const char *const droppedNotice = "koruDroppedTypingNotice";

/* The place shows in the view's shown part: wholly where it fits, else
 * (wider or taller than the view, as a value column in a narrow tile)
 * from its start on, where the operator reads and types a value. */
bool shownFromItsStart(const QAbstractItemView *view, const QRect &rect)
{
    const QWidget *port = view->viewport();
    if (!port || !rect.isValid() || rect.isEmpty() || port->rect().isEmpty())
        return false;
    const auto along = [](int start, int length, int portLength) {
        return length <= portLength ? start >= 0 && start + length <= portLength
                                    : start >= 0 && start < portLength;
    };
    const QRect in = port->rect();
    return along(rect.x() - in.x(), rect.width(), in.width()) &&
           along(rect.y() - in.y(), rect.height(), in.height());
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
    return shownFromItsStart(view, view->visualRect(index));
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
    return shownFromItsStart(view, rectInViewport(view, field));
}

void scrollIntoSight(QAbstractItemView *view, const QModelIndex &at)
{
    if (!view || !at.isValid())
        return;
    view->scrollTo(at, QAbstractItemView::EnsureVisible);
    auto *table = qobject_cast<QTableView *>(view);
    if (!table || cellInSight(view, at))
        return;
    /* A cell wider (or taller) than the view: the table's own scroll, by
     * whole columns, passes it by; its start is brought to the view's
     * start instead. */
    const auto toStart = [](QHeaderView *header, QScrollBar *bar, QAbstractItemView::ScrollMode mode,
                            int logical) {
        int value = header->sectionPosition(logical);
        if (mode == QAbstractItemView::ScrollPerItem) {
            value = 0;
            for (int v = 0; v < header->visualIndex(logical); ++v)
                value += header->isSectionHidden(header->logicalIndex(v)) ? 0 : 1;
        }
        bar->setValue(value);
    };
    const QRect cell = view->visualRect(at);
    const QRect port = view->viewport()->rect();
    if (cell.left() < 0 || cell.left() >= port.width() || cell.right() >= port.width())
        toStart(table->horizontalHeader(), table->horizontalScrollBar(), table->horizontalScrollMode(),
                at.column());
    if (cell.top() < 0 || cell.top() >= port.height() || cell.bottom() >= port.height())
        toStart(table->verticalHeader(), table->verticalScrollBar(), table->verticalScrollMode(), at.row());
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
    scrollIntoSight(view, at);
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
    table->setProperty(droppedNotice, said);
}

void typingGoesOn(QWidget *place, const QKeyEvent *key)
{
    if (!place || cellKeyFor(fieldItemOf(place) ? KeyPlace::Field : KeyPlace::Table, key) != CellKey::Type)
        return;
    auto *table = qobject_cast<QCustomTableWidget *>(viewHolding(place));
    if (!table)
        return;
    const QString said = table->property(droppedNotice).toString();
    if (said.isEmpty())
        return;
    table->hideTypingNotice(said);
    table->setProperty(droppedNotice, QVariant());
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

namespace {
/* Drawn on the screen with all its parents: not in a view left 0 x 0 under tabs. */
bool shownAlongItsParents(const QWidget *w)
{
    for (; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (!w->isVisible() || w->width() <= 0 || w->height() <= 0)
            return false;
    return true;
}
} // namespace

bool keysToNextControlInSight(QWidget *top, bool next)
{
    QWidget *from = QApplication::focusWidget();
    if (!top || !from || !top->isAncestorOf(from))
        return false;
    /* The window's controls in its focus chain's order (a ring: bounded by
     * its length), each with its place in the chain. */
    QHash<const QWidget *, int> place;
    std::vector<QWidget *> controls;
    int at = 0;
    for (QWidget *w = top->nextInFocusChain(); w && w != top && at < 100000; w = w->nextInFocusChain()) {
        place.insert(w, at++);
        if (w == from || (w->window() == top && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
                          !w->focusProxy() && !qobject_cast<QMdiSubWindow *>(w) && shownAlongItsParents(w)))
            controls.push_back(w);
    }
    /* Part by part of the window (the toolbar, a panel, the views): a
     * panel that shows the current system's page is walked as one place,
     * wherever the pages joined the chain as systems connected, so that
     * Shift+Tab reaches it as Tab does. */
    const auto part = [top, &place](const QWidget *w) {
        while (w->parentWidget() && w->parentWidget() != top)
            w = w->parentWidget();
        return place.value(w, -1);
    };
    std::stable_sort(controls.begin(), controls.end(),
                     [&part](const QWidget *a, const QWidget *b) { return part(a) < part(b); });
    const auto here = std::find(controls.begin(), controls.end(), from);
    if (here == controls.end() || controls.size() < 2)
        return false;
    const auto n = std::ssize(controls);
    QWidget *to = controls[size_t(((here - controls.begin()) + (next ? 1 : n - 1)) % n)];
    to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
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
