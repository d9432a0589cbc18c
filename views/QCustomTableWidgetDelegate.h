/* The channel table's cell delegate: opens a value editor cell on the node
 * behind the cell and shows the node's own text again when it closes. The
 * editor writes the node itself; setModelData stores nothing in the table
 * (the node's text is the truth, even after a refused write). An editor
 * that closes with input it did not write (refused, or an offset left
 * without Return) leaves the cell marked: a red frame and, as its tool tip,
 * what was dropped and why, until the cell is edited again or shows a new
 * value. */
#ifndef QCUSTOMTABLEWIDGETDELEGATE_H
#define QCUSTOMTABLEWIDGETDELEGATE_H

#include "KORUHVWidgetItem.h"

#include <QHash>
#include <QPersistentModelIndex>
#include <QSet>
#include <QStyledItemDelegate>

#include <functional>

class QCustomTableWidgetDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit QCustomTableWidgetDelegate(QWidget *parent = nullptr);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
    void destroyEditor(QWidget *editor, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

protected:
    /* A cell whose value is not live (its table disabled, its system lost
     * or in transparent mode) keeps its text in a stale look: grey, never
     * bold, whatever colour its value would have. */
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

public:
    /* What the editor of that cell dropped when it closed, and why; empty
     * when the cell carries no such mark. */
    QString droppedInputAt(const QModelIndex &index) const;
    bool marksDroppedInput() const { return !droppedInput.isEmpty(); }
    /* Marks a cell of the table whose write did not happen, as a refused
     * write is marked: the red frame and, as its tool tip, why. A write
     * that got no answer (it may still take effect) has a look of its own:
     * an amber dashed frame, never the red of a refusal. */
    void markUnwrittenCell(const QModelIndex &index, const QString &why, bool unanswered = false);
    /* The marks whose text holds `text`, of the cells `still` says no
     * more apply to, go. */
    void forgetMarks(const QString &text, const std::function<bool(const QModelIndex &)> &still);
    /* Whether that cell's mark is of a write that got no answer. */
    bool marksUnansweredAt(const QModelIndex &index) const;

Q_SIGNALS:
    /* A value editor opened on a node: whoever owns the node's tree connects
     * it to its "tree is about to change" notice. */
    void cellEditorOpened(KORUHVWidgetItem *editor);

private:
    void markDroppedInput(QWidget *viewport, const QModelIndex &index, const QString &what,
                          bool unanswered = false) const;
    void forgetChangedCells(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                            const QList<int> &roles);

    /* Cells whose editor dropped input: the text said on them. */
    mutable QHash<QPersistentModelIndex, QString> droppedInput;
    /* Those of them whose write got no answer. */
    mutable QSet<QPersistentModelIndex> unansweredCells;
};

/* Closes an open table cell editor without writing; it forgets its node
 * first. Called before a change of the tree may delete that node. */
void KORUHVCloseCellEditor(KORUHVWidgetItem *editor);

#endif
