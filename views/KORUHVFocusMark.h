/* Whatever holds the keys is drawn as holding them: one frame, drawn over
 * the control that has the keyboard focus, whatever its own look (a flat
 * panel button, a tool button, the painted on/off switch, a check box the
 * dialog opens on). Styles draw their own focus marks only after a Tab
 * and a style sheet without borders draws none; this one does not depend
 * on either. Cells are left to the table, which marks its current cell. */
#ifndef KORUHVFOCUSMARK_H
#define KORUHVFOCUSMARK_H

class QWidget;

/* Draws the frame on every control of the application that takes the
 * keys from now on. Once, at start. */
void KORUHVShowKeyFocus();

/* The control the frame is drawn on now (null when none). */
QWidget *KORUHVKeyFocusMarked();

#endif
