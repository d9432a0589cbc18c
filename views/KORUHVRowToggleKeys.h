/* A tree whose rows are turned on and off by a click (the channels of
 * Configure, Advanced Logging, a custom view, a group, a script) does the
 * same from the keyboard: while it has the keys it has a current row, drawn
 * as focused; Up, Down, Page Up, Page Down, Home and End reach every row
 * shown, turned on or off; and Space (or Select) on that row is a click on
 * it. */
#ifndef KORUHVROWTOGGLEKEYS_H
#define KORUHVROWTOGGLEKEYS_H

class QTreeWidget;

/* Once, after the tree's click is connected. */
void KORUHVToggleRowsByKeys(QTreeWidget *tree);

#endif
