#include "QCustomTableWidgetDelegate.h"

#include "KORUHVEditStyles.h"
#include "KORUHVNode.h"
#include "KORUHVWidgetItem.h"
#include "KORUHVWriteGate.h"
#include "QCustomTableWidget.h"

#include <QHelpEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace {

/* The editor's dropped input as noted when its data was committed. */
const char *const droppedInputProperty = "droppedInput";

QCustomTableWidget *tableOfEditor(QWidget *editor)
{
    /* The editor's parent is the table's viewport. */
    QWidget *viewport = editor ? editor->parentWidget() : nullptr;
    return viewport ? qobject_cast<QCustomTableWidget *>(viewport->parentWidget()) : nullptr;
}

} // namespace

QCustomTableWidgetDelegate::QCustomTableWidgetDelegate(QWidget *parent) : QStyledItemDelegate(parent) {}

QWidget *QCustomTableWidgetDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                                  const QModelIndex &index) const
{
    auto *table = parent ? qobject_cast<QCustomTableWidget *>(parent->parentWidget()) : nullptr;
    QTableWidgetItem *cell = table ? table->item(index.row(), index.column()) : nullptr;
    KORUHVNode *node = QCustomTableWidget::cellNode(cell);
    if (!node)
        return new QLineEdit(parent);
    /* The rows of a system shown lost (a lost board of a group whose other
     * boards answer) keep their values and take no input. */
    if (!table->cellWritable(cell))
        return nullptr;

    /* Edited again: the mark of a former editor's dropped input goes. */
    unansweredCells.remove(QPersistentModelIndex(index));
    if (droppedInput.remove(QPersistentModelIndex(index)) > 0)
        parent->update();
    table->noteSelectedValuesShown();
    auto *editor = new KORUHVWidgetItem(parent, node);
    editor->setSelectedStyleSheet();
    editor->setOffsetTable(table);
    const nodeDataType type = node->getDataType();
    if (type != DATA_ONOFF && type != DATA_ENUM)
        cell->setText(QString());
    editor->createInternalWidget(type, node->getAccessRights(), node->getExpUnitShortForm(),
                                 node->getNodeValue().KORUHVGetValue(), node->getNodeDecimals(), true);
    editor->setValueFieldAsTableWidgetChild();
    editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(editor, &KORUHVWidgetItem::aboutToWrite, table, &QCustomTableWidget::planWriteForAllSelected);
    connect(editor, &KORUHVWidgetItem::endEditing, table, &QCustomTableWidget::setValueForAllSelected);
    connect(editor, &KORUHVWidgetItem::firstTyped, table, &QCustomTableWidget::noteSelectedValuesShown);
    /* Opening an editor is no change of the delegate's state. */
    Q_EMIT const_cast<QCustomTableWidgetDelegate *>(this)->cellEditorOpened(editor);
    return editor;
}

void QCustomTableWidgetDelegate::setEditorData(QWidget *, const QModelIndex &) const {}

void QCustomTableWidgetDelegate::setModelData(QWidget *editor, QAbstractItemModel *,
                                              const QModelIndex &) const
{
    auto *item = qobject_cast<KORUHVWidgetItem *>(editor);
    if (!item || !item->getReferenceNode())
        return;
    KORUHVNode *node = item->getReferenceNode();
    /* Taken before the refresh below replaces the typed offset; the cell
     * says it once the editor is gone. */
    item->setProperty(droppedInputProperty, item->droppedInput());
    /* An offset left without Enter: the field shows the node's value again.
     * A refused field keeps its refusal (the note above is what the cell
     * says once the editor is gone; a reset here would erase it). */
    if (item->isOffsetMode() && !item->property("Entered").toBool() && !item->isInputRefused()) {
        item->setDataInValueField(node->getNodeValue().KORUHVGetValue());
        item->setProperty("Entered", false);
    }
}

void QCustomTableWidgetDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                                      const QModelIndex &) const
{
    if (editor)
        editor->setGeometry(option.rect);
}

void QCustomTableWidgetDelegate::destroyEditor(QWidget *editor, const QModelIndex &index) const
{
    /* Whatever closed the editor (commit, Escape, another cell), the cell
     * shows its node's text again: createEditor blanked it. */
    auto *item = qobject_cast<KORUHVWidgetItem *>(editor);
    QCustomTableWidget *table = tableOfEditor(editor);
    if (item && item->getReferenceNode() && table) {
        QTableWidgetItem *cell = table->item(index.row(), index.column());
        if (cell && QCustomTableWidget::cellNode(cell) == item->getReferenceNode()) {
            /* As noted at the commit (before an offset field went back to
             * the node's value), while the editor still has input unwritten. */
            QString dropped = item->droppedInput();
            const QString noted = item->property(droppedInputProperty).toString();
            if (!dropped.isEmpty() && !noted.isEmpty())
                dropped = noted;
            cell->setText(item->getReferenceNode()->cellText());
            if (!dropped.isEmpty())
                markDroppedInput(table->viewport(), index, dropped, item->showsUnansweredWrite());
        }
    }
    /* Released by the view: nothing more is committed, and it is no longer
     * an open editor to close. */
    if (item)
        item->detachNode();
    QStyledItemDelegate::destroyEditor(editor, index);
}

void QCustomTableWidgetDelegate::markDroppedInput(QWidget *viewport, const QModelIndex &index,
                                                  const QString &what, bool unanswered) const
{
    KORUHVNode *node = nullptr;
    if (auto *table = qobject_cast<QCustomTableWidget *>(viewport->parentWidget())) {
        QTableWidgetItem *cell = table->item(index.row(), index.column());
        node = QCustomTableWidget::cellNode(cell);
        /* A text that lags its node's value catches up now: later, at the
         * next repaint tick (which may come during the next write's wait),
         * it would read as a new value and end the mark. */
        KORUHVNode::bringCellTextUpToDate(cell);
    }
    QString text = what;
    if (node && node->getNodeType() == NODE_CHANNEL_PARAM)
        text = QStringLiteral("%1: %2").arg(KORUHVWriteGate::targetName(node), what);
    /* Rows and columns may move or go: marks of cells that went are dropped. */
    for (auto it = droppedInput.begin(); it != droppedInput.end();)
        it = it.key().isValid() ? std::next(it) : droppedInput.erase(it);
    unansweredCells.removeIf([](const QPersistentModelIndex &i) { return !i.isValid(); });
    droppedInput.insert(QPersistentModelIndex(index), text);
    if (unanswered)
        unansweredCells.insert(QPersistentModelIndex(index));
    else
        unansweredCells.remove(QPersistentModelIndex(index));
    connect(index.model(), &QAbstractItemModel::dataChanged, this,
            &QCustomTableWidgetDelegate::forgetChangedCells, Qt::UniqueConnection);
    viewport->update();
    auto *view = qobject_cast<QAbstractItemView *>(viewport->parentWidget());
    const QRect rect = view ? view->visualRect(index) : QRect();
    QToolTip::showText(viewport->mapToGlobal(rect.bottomLeft()), text, viewport, rect);
}

void QCustomTableWidgetDelegate::forgetChangedCells(const QModelIndex &topLeft,
                                                    const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (droppedInput.isEmpty() || (!roles.isEmpty() && !roles.contains(Qt::DisplayRole)))
        return;
    /* The cell shows a new value: the device's, not the dropped input. */
    for (auto it = droppedInput.begin(); it != droppedInput.end();) {
        const QPersistentModelIndex &i = it.key();
        const bool inside = i.isValid() && i.row() >= topLeft.row() && i.row() <= bottomRight.row() &&
                            i.column() >= topLeft.column() && i.column() <= bottomRight.column();
        if (inside || !i.isValid()) {
            unansweredCells.remove(i);
            it = droppedInput.erase(it);
        } else {
            it = std::next(it);
        }
    }
}

void QCustomTableWidgetDelegate::markUnwrittenCell(const QModelIndex &index, const QString &why,
                                                   bool unanswered)
{
    auto *view = qobject_cast<QAbstractItemView *>(parent());
    if (view && index.isValid())
        markDroppedInput(view->viewport(), index, why, unanswered);
}

void QCustomTableWidgetDelegate::forgetMarks(const QString &text,
                                             const std::function<bool(const QModelIndex &)> &still)
{
    auto *view = qobject_cast<QAbstractItemView *>(parent());
    bool gone = false;
    for (auto it = droppedInput.begin(); it != droppedInput.end();) {
        if (it.key().isValid() && it.value().contains(text) && !still(it.key())) {
            unansweredCells.remove(it.key());
            it = droppedInput.erase(it);
            gone = true;
        } else {
            it = std::next(it);
        }
    }
    if (gone && view)
        view->viewport()->update();
}

bool QCustomTableWidgetDelegate::marksUnansweredAt(const QModelIndex &index) const
{
    return unansweredCells.contains(QPersistentModelIndex(index));
}

QString QCustomTableWidgetDelegate::droppedInputAt(const QModelIndex &index) const
{
    return droppedInput.value(QPersistentModelIndex(index));
}

namespace {
/* The mark of a chosen cell whose system is shown lost: still drawn (the
 * operator sees where the keys are), a grey frame rather than the live
 * selection's colours. */
const QColor lostMarkFrame(150, 150, 150);
const QColor liveMarkFrame(0x98, 0xbd, 0x40);
} // namespace

void QCustomTableWidgetDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const auto *table = qobject_cast<const QCustomTableWidget *>(option->widget);
    if (!table || table->cellLooksLive(table->item(index.row(), index.column())))
        return;
    option->palette.setBrush(QPalette::Text, QColor(140, 140, 140));
    option->font.setWeight(QFont::Normal);
}

void QCustomTableWidgetDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                       const QModelIndex &index) const
{
    /* Only the table that has the keys draws its chosen cells as such; the
     * others keep them marked by a frame, so that one cell only looks as
     * taking the keys (tiled and floated tables stand side by side). A
     * cell of a system shown lost keeps only a grey frame. */
    const auto *view = qobject_cast<const QCustomTableWidget *>(option.widget);
    const bool live = view && view->cellWritable(view->item(index.row(), index.column()));
    if (view && (option.state & QStyle::State_Selected) && (!live || !view->hasTheKeys())) {
        QStyleOptionViewItem away = option;
        away.state &= ~QStyle::State_Selected;
        QStyledItemDelegate::paint(painter, away, index);
        painter->save();
        painter->setPen(QPen(live ? liveMarkFrame : lostMarkFrame, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option.rect.adjusted(1, 1, -1, -1));
        painter->restore();
    } else {
        QStyledItemDelegate::paint(painter, option, index);
    }
    /* A node whose write got no answer, written from here or from any other
     * path (a dialog, a group, a script): amber until read back. */
    bool unanswered = unansweredCells.contains(QPersistentModelIndex(index));
    /* And one an action kept back (never sent), from any path: red, as a
     * cell of this table not tried is. */
    bool keptBack = false;
    if (!unanswered) {
        const auto *table = qobject_cast<const QCustomTableWidget *>(option.widget);
        const KORUHVNode *node =
            table ? QCustomTableWidget::cellNode(table->item(index.row(), index.column())) : nullptr;
        unanswered = KORUHVWriteGate::isUnanswered(node);
        keptBack = !unanswered && KORUHVWriteGate::isKeptBack(node);
    }
    if (!unanswered && !keptBack &&
        (droppedInput.isEmpty() || !droppedInput.contains(QPersistentModelIndex(index))))
        return;
    painter->save();
    /* Drawn on a disabled table too: a lost system's cells keep saying it. */
    if (unanswered)
        painter->setPen(QPen(koruviews::unansweredColour(), 2, Qt::DashLine));
    else
        painter->setPen(QPen(koruviews::refusedColour(), 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(option.rect.adjusted(1, 1, -1, -1));
    painter->restore();
}

bool QCustomTableWidgetDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                           const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const QString dropped = droppedInputAt(index);
    if (!event || !view || event->type() != QEvent::ToolTip || dropped.isEmpty())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    /* The reason first; the cell's own tip (the parameter's properties) below. */
    const QString own = index.data(Qt::ToolTipRole).toString();
    QToolTip::showText(event->globalPos(), own.isEmpty() ? dropped : dropped + QStringLiteral("\n\n") + own,
                       view->viewport(), option.rect);
    return true;
}

void KORUHVCloseCellEditor(KORUHVWidgetItem *editor)
{
    QCustomTableWidget *table = tableOfEditor(editor);
    if (!editor || !table || !editor->getReferenceNode() || editor->isCancelled())
        return;
    /* Detached, the editor no longer names its node when it is destroyed:
     * the cell that createEditor blanked shows the node's value now. */
    KORUHVNode *node = editor->getReferenceNode();
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c)
            if (QTableWidgetItem *cell = table->item(r, c);
                cell && QCustomTableWidget::cellNode(cell) == node)
                cell->setText(node->cellText());
    editor->detachNode();
    if (auto *delegate = qobject_cast<QAbstractItemDelegate *>(table->itemDelegate()))
        Q_EMIT delegate->closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}
