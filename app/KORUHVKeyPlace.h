/* Where the keys are: the one owner of which window and which cell take
 * the keyboard. A window the program opens for the operator's input (a
 * dialog, a box, a wait) takes the keys as it opens, with or without a
 * window manager; until it has them no key reaches any other window's
 * cell. When it closes, the keys go back where they were and the floated
 * tables stand over the main window again. A table's current cell is
 * brought into sight after every show, resize and rebuild of its table; the
 * tables refuse typing into a cell still out of sight (KORUHVCellInSight).
 * Installed once with the main window; every dialog and box of the menus
 * and panels passes through it as it shows. */
#ifndef KORUHVKEYPLACE_H
#define KORUHVKEYPLACE_H

class QMainWindow;
class QWidget;

/* Installs the owner for `main` (for as long as it lives). */
void KORUHVInstallKeyPlace(QMainWindow *main);

/* After the windows moved (a window mode change): `view`'s window takes the
 * keys (the main window's when null), the floated tables stand over the
 * main window, the current cells are in sight. */
void KORUHVKeysAfterWindowsMoved(QWidget *view);

#endif
