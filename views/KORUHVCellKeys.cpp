#include "KORUHVCellKeys.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QString>

namespace koruviews {

namespace {

bool isLoneModifier(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

/* Keys that put, change or confirm input, or move to another cell (where
 * a table opens an editor): with Ctrl, Alt or Meta they are refused. */
bool editsOrMoves(int key)
{
    if (key >= Qt::Key_Space && key <= Qt::Key_ydiaeresis)
        return true; /* characters, digits, letters (Ctrl+V, Alt+1, ...) */
    switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Insert:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Undo:
    case Qt::Key_Redo:
    case Qt::Key_Paste:
    case Qt::Key_Cut:
    case Qt::Key_Clear:
        return true;
    default:
        return false;
    }
}

bool isStandard(int key, Qt::KeyboardModifiers modifiers, QKeySequence::StandardKey which)
{
    const QKeySequence pressed(QKeyCombination(modifiers & ~Qt::KeypadModifier, Qt::Key(key)));
    for (const QKeySequence &s : QKeySequence::keyBindings(which))
        if (s == pressed)
            return true;
    return false;
}

} // namespace

CellKey cellKeyFor(KeyPlace place, int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    if (isLoneModifier(key))
        return CellKey::Other;
    /* Leaving an edit without writing is never wrong. */
    if (key == Qt::Key_Escape)
        return CellKey::Cancel;
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        /* Copying and selecting all change no input and choose no cell. */
        if (isStandard(key, modifiers, QKeySequence::Copy) ||
            isStandard(key, modifiers, QKeySequence::SelectAll))
            return CellKey::Other;
        /* A paste in the field the operator is typing in is that field's own
         * input, checked as typed text is (a table opens nothing with it). */
        if (place == KeyPlace::Field && isStandard(key, modifiers, QKeySequence::Paste))
            return CellKey::Type;
        /* In a field, Ctrl with Left, Right, Home or End only moves the text
         * cursor; in a table it would move to another cell. */
        const bool ctrlOnly = (modifiers & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == Qt::ControlModifier;
        if (place == KeyPlace::Field && ctrlOnly &&
            (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Home || key == Qt::Key_End))
            return CellKey::Other;
        return editsOrMoves(key) ? CellKey::Refused : CellKey::Other;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        return CellKey::Confirm;
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete)
        return CellKey::Type;
    /* A field steps its number or its choice with these; a table moves. */
    if (place == KeyPlace::Field &&
        (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown))
        return CellKey::Type;
    if (!text.isEmpty() && text.at(0).isPrint())
        return CellKey::Type;
    return CellKey::Other;
}

CellKey cellKeyFor(KeyPlace place, const QKeyEvent *event)
{
    return event ? cellKeyFor(place, event->key(), event->modifiers(), event->text()) : CellKey::Other;
}

} // namespace koruviews
