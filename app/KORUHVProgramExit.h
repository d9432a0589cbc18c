/* File > Exit: how the program ends, by the menu, its key or a screen
 * reader. Every window of the program takes the menus' shortcuts, but a
 * modal dialog blocks the main window's, Exit's with them, and Qt drops a
 * key sent to a window the dialog blocks (under X, the one with the focus
 * or under the pointer): Exit's key is taken there too, from the key event
 * or, under X, from the server's own event to any window of the program. The main window then closes, which
 * closes every dialog first; during a wait under way it closes once the
 * wait is over. */
#ifndef KORUHVPROGRAMEXIT_H
#define KORUHVPROGRAMEXIT_H

class QAction;
class QWidget;

/* Makes `exit` (with its shortcut) close `window`, for as long as the
 * action lives. */
void KORUHVConnectProgramExit(QAction *exit, QWidget *window);

/* A wait under way (a modal progress without a button, the busy cursor:
 * connecting, disconnecting, a write): its caller is still inside its own
 * frames, letting events in, so the program does not end under it. Every
 * such wait has its bound. */
bool KORUHVWaitUnderWay();

/* Closes `window` once no wait is under way (asked once, however often
 * called meanwhile). */
void KORUHVCloseWhenFree(QWidget *window);

#endif
