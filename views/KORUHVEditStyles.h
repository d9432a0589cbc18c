/* Looks shared by the program's input widgets: the face of a field inside a
 * table cell and the face of a field being worked on outside one. */
#ifndef KORUHVEDITSTYLES_H
#define KORUHVEDITSTYLES_H

#include <QColor>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QString>

namespace koruviews {

inline QString cellStyleSheet()
{
    return QStringLiteral("background:transparent;");
}

inline QString editingStyleSheet()
{
    return QStringLiteral("background:#383838; border: 2px solid #98bd40; color: #bfff27;");
}

/* The red of refused input and refused writes. */
inline QColor refusedColour()
{
    return QColor(0xff, 0x30, 0x30);
}

/* The amber of a write that got no answer: it may still take effect, so it
 * never looks like a refusal. */
inline QColor unansweredColour()
{
    return QColor(0xff, 0xa8, 0x00);
}

/* Added to a field's own look while it shows a write that got no answer:
 * amber dashed frame and amber text. */
inline QString unansweredStyleSheet()
{
    return QStringLiteral("background:#383838; border: 2px dashed #ffa800; color: #ffa800;");
}

/* Added to a field's own look while it shows input that was refused (out of
 * the parameter's limits, or no number) or a write the device refused: red
 * frame and red text. */
inline QString refusedStyleSheet()
{
    return QStringLiteral("background:#383838; border: 2px solid #ff3030; color: #ff3030;");
}

/* The keys a text or number field refuses so that they travel on to the
 * cell and the table: the arrows inside a table (navigation), the comma
 * everywhere ("." is the only decimal separator). */
inline bool fieldRefusesKey(int key, bool tableChild)
{
    if (key == Qt::Key_Comma)
        return true;
    return tableChild && key >= Qt::Key_Left && key <= Qt::Key_Down;
}

/* Style a line edit or spin box takes while it is worked on, by mode; an
 * empty optional result (false) leaves the style sheet as it is. */
inline bool workingStyleSheet(bool tableChild, bool dialogChild, QString *sheet)
{
    if (tableChild) {
        *sheet = cellStyleSheet();
        return true;
    }
    if (!dialogChild) {
        *sheet = editingStyleSheet();
        return true;
    }
    return false;
}

/* The focus left a field for another window (a box that shows by itself,
 * a popup): it comes back with this one, so the field is still worked on. */
inline bool focusLeftForAnotherWindow(const QFocusEvent *event)
{
    return event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
}

/* A spin box puts its value's text back when the focus leaves it, which
 * draws typed, unconfirmed text as a written value reads ("4321" becomes
 * "4321.0"). The focus that leaves for another window comes back: the text
 * stays as typed, cursor and selection with it. `focusOut` is the spin
 * box's own focus-out; `edit` its line edit. */
template <typename FocusOut>
void keepTypedTextOverFocusOut(QLineEdit *edit, const QFocusEvent *event, FocusOut focusOut)
{
    if (!edit || !focusLeftForAnotherWindow(event)) {
        focusOut();
        return;
    }
    const QString typed = edit->text();
    const int cursor = edit->cursorPosition();
    const int selStart = edit->selectionStart();
    const int selLength = edit->selectedText().size();
    focusOut();
    if (edit->text() == typed)
        return;
    edit->setText(typed);
    if (selStart >= 0 && selLength > 0)
        edit->setSelection(selStart == cursor ? selStart + selLength : selStart,
                           selStart == cursor ? -selLength : selLength);
    else
        edit->setCursorPosition(cursor);
}

} // namespace koruviews

#endif
