/* The channel table as a table window builds it: delegate, headers, edit
 * triggers and look. Kept apart from QCustomTableWidget.cpp because that file
 * is compiled into the model library, which knows no editor classes. */
#include "KORUHVWidgetItem.h"
#include "QCustomTableWidget.h"
#include "QCustomTableWidgetDelegate.h"

#include <QHeaderView>
#include <QStyle>
#include <QStyleFactory>

#include <utility>

namespace {

KORUHVNode *editorNode(QObject *editor)
{
    auto *item = qobject_cast<KORUHVWidgetItem *>(editor);
    return item ? item->getReferenceNode() : nullptr;
}

} // namespace

QCustomTableWidget::QCustomTableWidget(bool custom, QWidget *parent)
    : QTableWidget(parent), isCustom(custom), greenHeaderBrush(QColor(53, 169, 18)),
      baseHeaderBrush(QColor(128, 128, 128))
{
    setEditorNodeResolver(&editorNode);
    followLookNotices();
    setObjectName(QStringLiteral("subWinTable"));
    /* The delegate is a child of the table and goes with it. */
    setItemDelegate(new QCustomTableWidgetDelegate(this));
    setStyleSheet(QStringLiteral(
        ":enabled { background:#FEFEFE; } \t\t\t\t\t\t\t\t :!enabled { background:#CCCCCC; } "));
    setSortingEnabled(false);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    horizontalHeader()->setObjectName(QStringLiteral("horizontalHeader"));
    verticalHeader()->setObjectName(QStringLiteral("verticalHeader"));
    verticalHeader()->setSectionsMovable(true);
    connect(verticalHeader(), &QHeaderView::sectionClicked, this, &QCustomTableWidget::cancelRowSelection);
    horizontalHeader()->setSectionsMovable(true);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            &QCustomTableWidget::checkColumnSelection);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            &QCustomTableWidget::emitCreateDialogForTripHandling);
    horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(horizontalHeader(), &QWidget::customContextMenuRequested, this,
            &QCustomTableWidget::emitSelectOffsetSettingModality);
    setEditTriggers(QAbstractItemView::AllEditTriggers);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
    /* A plain style of its own for the row header, so the header colours
     * show whatever the application style; owned by the table. */
    if (QStyle *style = QStyleFactory::create(QStringLiteral("Fusion"))) {
        style->setParent(this);
        verticalHeader()->setStyle(style);
    }
    connect(verticalHeader(), &QHeaderView::sectionMoved, this, &QCustomTableWidget::alternateRowColors);
}

/* Tab walks the cells as in any table (leaving a cell writes what was
 * typed there); past the last cell, and Shift+Tab before the first, it
 * leaves the table for the next control instead of wrapping round, so the
 * panels beside the table are reached by keys. */
bool QCustomTableWidget::tabStaysInTable(bool next)
{
    const QModelIndex at = currentIndex();
    const QModelIndex to = moveCursor(next ? MoveNext : MovePrevious, Qt::NoModifier);
    const auto place = [this](const QModelIndex &i) {
        return std::make_pair(verticalHeader()->visualIndex(i.row()),
                              horizontalHeader()->visualIndex(i.column()));
    };
    return at.isValid() && to.isValid() && (next ? place(to) > place(at) : place(to) < place(at));
}

bool QCustomTableWidget::focusNextPrevChild(bool next)
{
    if (!tabStaysInTable(next))
        return QWidget::focusNextPrevChild(next);
    return QTableWidget::focusNextPrevChild(next);
}

/* The same from an open editor: its Tab asks for the next cell's editor. */
void QCustomTableWidget::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    const bool next = hint == QAbstractItemDelegate::EditNextItem;
    if ((next || hint == QAbstractItemDelegate::EditPreviousItem) && !tabStaysInTable(next)) {
        QTableWidget::closeEditor(editor, QAbstractItemDelegate::NoHint);
        QWidget::focusNextPrevChild(next);
        return;
    }
    QTableWidget::closeEditor(editor, hint);
}
