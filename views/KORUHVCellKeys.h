/* The one rule of the keys over values: which key may open, fill or close
 * an editor on a cell (a channel table's cell in any window mode, the
 * custom view's, a board page's or a panel's field). Plain keys act on the
 * cells the operator chose; a key with Ctrl, Alt or Meta never starts or
 * changes an edit (it is the windows' shortcuts' or nobody's; only a paste
 * into the field being typed in is input), and a typed
 * character never searches a table. Kept plain so that a table of keys
 * tests it; the tables and the value editor only follow what it says. */
#ifndef KORUHVCELLKEYS_H
#define KORUHVCELLKEYS_H

#include <Qt>

class QKeyEvent;
class QString;

namespace koruviews {

/* Where the key arrives: the table itself (no editor has the focus), or an
 * editor's field that has the focus. */
enum class KeyPlace { Table, Field };

enum class CellKey {
    Other,   /* no edit: moves, selection, copy, Tab, lone modifiers, keys of the
                window; left to the table or the field as they are */
    Type,    /* a plain key that puts or changes the input: into the open
                editor of the chosen cell, or opens one there; else nowhere */
    Confirm, /* Return or Enter: the open editor writes what it holds */
    Cancel,  /* Escape: the open editor closes without writing */
    Refused  /* a key with Ctrl, Alt or Meta that would put or change input
                (or move to another cell and open an editor there): it does
                nothing to any cell or field */
};

CellKey cellKeyFor(KeyPlace place, int key, Qt::KeyboardModifiers modifiers, const QString &text);
CellKey cellKeyFor(KeyPlace place, const QKeyEvent *event);

} // namespace koruviews

#endif
