/* The channel table of a system's sub-window: one row per channel, one
 * column per channel parameter, each cell the parameter's own node (or its
 * mirror in the cross-system custom view). Beyond a plain item table it
 * colours alarm rows and the row headers of channels that are on, keeps a
 * multi-cell selection inside one column, writes one edited value to every
 * selected cell of that column (absolute or as an offset; a cell the
 * offset would take out of its range is left, marked and counted), and turns two
 * header gestures into requests for the trip editor and the offset menu.
 *
 * The table never owns the node cells: its destructor takes them out before
 * the base would delete them.
 *
 * Node cells reach it through KORUHVCellTable (the cell being edited, the row
 * header colour of the power switch); the constructor with the custom flag
 * (delegate, headers, look) lives in QCustomTableWidgetSetup.cpp. */
#ifndef QCUSTOMTABLEWIDGET_H
#define QCUSTOMTABLEWIDGET_H

#include "model/KORUHVCellTable.h"

#include <QBrush>
#include <QElapsedTimer>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QTableWidget>
#include <QVariant>
#include <QVector>

class KORUHVNode;
class KORUHVWidgetItem;
class KORUHVWriteAction;
class QTimer;

/* The most often a table repaints its changed cells: values that come
 * faster are painted together, as an operator can read them. */
constexpr int KORUHV_TABLE_REPAINT_MS = 100;

class QCustomTableWidget : public QTableWidget, public KORUHVCellTable {
    Q_OBJECT

public:
    /* The table of a table window: delegate, headers and look installed. */
    QCustomTableWidget(bool isCustom, QWidget *parent);
    /* A plain table with the row-header colours only. */
    explicit QCustomTableWidget(QWidget *parent = nullptr);
    QCustomTableWidget(int rows, int columns, QWidget *parent = nullptr);
    ~QCustomTableWidget() override;

    /* Header of a row whose power switch is on: green background, white
     * text. Rows outside the table are ignored. */
    void setVerticalHeaderColorToGreen(int row);
    /* Header of a row whose power switch is off: the base grey. */
    void setVerticalHeaderColorToBase(int row);

    /* KORUHVCellTable: an editor open on the cell (being current is not
     * enough); the editor follows the node's value, or says that it changed
     * under typed text; the two header colours above. */
    bool isCellBeingEdited(const QTableWidgetItem *cell) const override;
    void showNewValueInEditor(QTableWidgetItem *cell) override;
    void colourRowHeader(int row, bool powerOn) override;
    /* A node's new value is not formatted while the table is hidden (or
     * its window minimised): its cells are brought up to date when it is
     * shown, before it paints. Shown, a changed cell in sight takes its
     * node's latest text once, at the next repaint tick (one out of sight
     * when next changed in sight; read meanwhile, it gives its node's text).
     * A cell with an editor on it takes its text at once. */
    bool defersCellText(QTableWidgetItem *cell) override;

    QBrush getGreenHeaderBrush() const { return greenHeaderBrush; }
    QBrush getBaseHeaderBrush() const { return baseHeaderBrush; }
    bool isCustomTable() const { return isCustom; }

    /* Rows of a system in transparent mode keep their values but look
     * stale (grey text, no bold, no green header), as do those of a system
     * shown lost (KORUHVShownValueLook, asked at every paint and notice); a
     * disabled table looks so as a whole. */
    void setSystemLive(int sysHandle, bool live);
    /* Handles of the systems the table shows as not live. */
    QSet<int> staleSystemHandles() const { return staleSystems; }
    /* False for a cell whose value is not live: the table is disabled, the
     * cell's system or node was marked not live, or its node holds no value
     * the device gave (KORUHVNode::valueIsUnread). */
    bool cellLooksLive(QTableWidgetItem *cell) const;
    /* The keyboard focus is on the table or on one of its cells' editors. */
    bool hasTheKeys() const;
    /* False for a cell of a system shown lost (or a disabled table): no
     * editor opens on it and no write of several cells reaches it. */
    bool cellWritable(QTableWidgetItem *cell) const;
    /* One value that is not live while its system answers (its register
     * could not be read for the loss bound): the cell looks stale until the
     * node takes a value again. Only the pointer is kept, never followed. */
    void setNodeLive(KORUHVNode *node, bool live);

    /* The node a cell stands for (a mirror's reference node), or null. */
    static KORUHVNode *cellNode(QTableWidgetItem *cell);
    /* Takes every node and mirror cell out of the table without deleting it;
     * other items ("..." fillers) are deleted. */
    void takeOutAllItems();

    /* What the last multi-cell write said of the other selected cells it
     * left unchanged (offset out of range) or the device did not take
     * (refused, no answer, not tried after a silent system, kept back),
     * each of them marked; also shown as a tip at the edited cell; empty
     * when every one was written. */
    QString multiCellNotice() const { return lastMultiCellNotice; }
    /* Where typing goes now, as last said: into the selected cells (the
     * open editor of the current one), or nowhere when no cell is chosen. */
    QString typingNotice() const { return lastTypingNotice; }
    /* Says over the current cell, for a few seconds, where typing went. */
    void showTypingNotice(const QString &text);
    /* The tip goes at once when what it says holds `text`. */
    void hideTypingNotice(const QString &text);
    /* Says where typing goes (a tip at the current cell) and gives the
     * focus back to the editor open on the current cell: after a menu or
     * box took the keys for a while, typing goes where it went before. */
    void tellWhereTypingGoes();
    /* A typed character never searches a table of values. */
    void keyboardSearch(const QString &search) override;
    /* A cell editor opens, or is first typed in: the values the selected
     * cells show now are the ones its write to them all may go over (a
     * target another client changes meanwhile is not written, but marked). */
    void noteSelectedValuesShown();

    /* The node of the editor that sent endEditing (set by the views, which
     * know the editor class). */
    using EditorNodeResolver = KORUHVNode *(*)(QObject *editor);
    static void setEditorNodeResolver(EditorNodeResolver resolver);

Q_SIGNALS:
    void createDialogForTripHandling(int flagExt);
    void selectOffsetSettingModality(QPoint point, int column, int paramType);

public Q_SLOTS:
    void alternateRowColors();
    void checkColumnSelection();
    void cancelRowSelection();
    /* An editor's commit is about to write (aboutToWrite): the selected
     * cells it goes to are gathered now, before a wait may close the
     * editor; setValueForAllSelected (endEditing) writes them. */
    void planWriteForAllSelected(const QVariant &value);
    void setValueForAllSelected(QVariant valore);
    void emitCreateDialogForTripHandling(int sectionIdx);
    void emitSelectOffsetSettingModality(QPoint point);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    /* A node's cell (or mirror) that stops being the current item shows the
     * node's value (a cell whose editor closed with input it did not write
     * keeps its mark and text until then). */
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void changeEvent(QEvent *event) override;
    /* A changed cell is painted at the next repaint tick (at most one each
     * KORUHV_TABLE_REPAINT_MS), and not at all while the table is hidden
     * (it is painted whole when shown); a cell with an editor on it, and
     * any change of more than one cell, go as they always went. */
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    /* Whether Tab (next) or Shift+Tab moves to another cell, not round. */
    bool tabStaysInTable(bool next);
    /* The typing notice's tip at the current cell, whole in the view. */
    void placeTypingNotice();
    void colourVerticalHeader(int row, const QBrush &background);
    /* The value editor open on that cell and not cancelled, or null. */
    KORUHVWidgetItem *openEditorOn(const QTableWidgetItem *cell) const;
    bool rowLooksLive(int row) const;
    /* The node's system is neither marked stale here nor shown lost. */
    bool systemLooksLive(const KORUHVNode *node) const;
    void followLookNotices();
    /* A system's look changed: headers, cells and an open editor show it. */
    void showLooksAgain();
    /* Every row header again in its live or stale look. */
    void refreshRowHeaders();
    /* The cell that was current at that place shows its node's value, unless
     * it carries the mark of input its editor dropped. */
    void showNodeValueOnceLeft(QTableWidgetItem *left, const QModelIndex &at);
    void selectOnlyCurrent();
    /* A plain key the table got (no editor had the focus): into the editor
     * open on the current cell, or one opened there when the cell is
     * chosen; otherwise nowhere, and said so. */
    void typeIntoChosenCell(QKeyEvent *event);
    /* The current cell, when the operator chose it (selected, editable,
     * writable), or null. */
    QTableWidgetItem *chosenCell() const;
    QString whereTypingGoes() const;
    /* One write of an edited value to the selected cells of its column:
     * the editor's node, each other target and the value it showed. */
    struct SelectedWrite {
        struct Target {
            KORUHVNode *node = nullptr;
            QPersistentModelIndex at;
            QVariant shown;
        };
        QPointer<QObject> editor;
        /* The commit's action (commits may nest: a wait lets events in). */
        const KORUHVWriteAction *action = nullptr;
        KORUHVNode *edited = nullptr;
        QPersistentModelIndex editedAt;
        QString name;
        bool offsetMode = false;
        float offset = 0.0f;
        int selected = 0;
        QVector<Target> targets;
    };
    SelectedWrite gatherSelected(QObject *editor) const;
    void repaintChangedCells();
    /* Notes a changed cell for the next repaint tick. */
    void noteChangedCell(int row, int column);
    /* Every cell whose text lags its node's value takes it. */
    void bringAllCellTextsUpToDate();

    bool isCustom = false;
    QString lastMultiCellNotice;
    QString lastTypingNotice;
    bool forwardingKey = false; // a key is being given to the chosen cell's editor
    /* The selected cells' values when the editor opened, by node (looked up
     * only for nodes of the present selection). */
    QHash<const KORUHVNode *, QVariant> shownAtEdit;
    /* Gathered at each commit's start, written at its end. */
    QVector<SelectedWrite> planned;
    QBrush greenHeaderBrush;
    QBrush baseHeaderBrush;
    QSet<int> staleSystems;              /* handles of systems shown as not live */
    QSet<const KORUHVNode *> staleNodes; /* single values shown as not live */
    /* Cells changed since the last repaint tick (row, column). */
    QSet<quint64> changedCells;
    QTimer *repaintTimer = nullptr;
    QElapsedTimer lastRepaint;
    /* Repaints the chosen cells as the keys come or go (ended with the table). */
    QMetaObject::Connection keysFollowed;
    /* Cells changed while hidden: all are looked at when shown again. */
    bool hiddenChanges = false;
    /* Set while lagging texts are set: those cells are repainted anyway. */
    bool bringingTexts = false;
};

#endif
