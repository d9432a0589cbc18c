/* What a node cell asks of the table it stands in: whether an editor is open
 * on a cell (which then shows the node's new value, or says it changed under
 * typed text), the colour of a row's header for the power switch, and
 * whether the table sets a changed cell's text later. The program's channel table
 * implements it; a node finds it on its table by a checked cast, so that the model knows no view class and
 * any other table leaves both untouched. GUI thread only. */
#ifndef KORUHVCELLTABLE_H
#define KORUHVCELLTABLE_H

class QTableWidgetItem;

class KORUHVCellTable {
public:
    /* True when an editor is open on `cell`: the cell's own text under it
     * stays as it is. Being the current cell is not being edited. */
    virtual bool isCellBeingEdited(const QTableWidgetItem *cell) const = 0;
    /* The node of `cell` took a new value: an editor open on the cell shows
     * it when the operator has not typed in it, and otherwise keeps the
     * typed text and says that the value changed under it. */
    virtual void showNewValueInEditor(QTableWidgetItem *cell) = 0;
    /* Header of `row`: green when its power switch is on, base grey when
     * off. Rows outside the table are ignored. */
    virtual void colourRowHeader(int row, bool powerOn) = 0;
    /* True when the table sets `cell`'s new text itself, before it next
     * paints the cell: while hidden (when shown again) or between two of
     * its repaints (latest value wins). The node then only notes that the
     * cell's text lags; false: the node sets the text now. */
    virtual bool defersCellText(QTableWidgetItem *cell) = 0;

protected:
    ~KORUHVCellTable() = default;
};

#endif
