/* File > Exit's key under a modal dialog. Every window of the program takes
 * the menus' shortcuts, but a modal dialog blocks the main window's, Exit's
 * with them: the operator's Ctrl+Q would do nothing until the dialog closed.
 * Exit alone is taken there, as the menu's own action, so the program ends
 * the one way it always ends (its dialogs close first). During a wait
 * without a button (connecting, disconnecting, a check) it is held until the
 * wait is over: that wait is bounded and runs under the caller's frames. */
#ifndef KORUHVQUITKEY_H
#define KORUHVQUITKEY_H

class QAction;

/* Lets `exit` take its own shortcut under any modal dialog, for as long as
 * the action lives. */
void KORUHVTakeQuitKeyUnderModals(QAction *exit);

#endif
