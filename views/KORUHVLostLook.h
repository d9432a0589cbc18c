/* The look of values that are not live, in one place: a field or label the
 * operator must not take for the device's current value (its system shown
 * lost, or the value never read) is drawn grey and not bold, and takes its
 * live look back with its live state. */
#ifndef KORUHVLOSTLOOK_H
#define KORUHVLOSTLOOK_H

class QWidget;

/* One value field: grey and not bold while `grey`; its own sheet and weight
 * are kept aside and given back once it is live again. A sheet set while
 * grey (a colour a value picked) is kept aside too and shown once live. */
void KORUHVGreyValueLook(QWidget *field, bool grey);

/* A value the device does not give (no parameter of the system feeds it, or
 * its read failed): grey as above, with the could-not-be-read tip, which a
 * screen reader reads too. A lamp (a label showing a picture, which cannot
 * turn grey) is drawn disabled. False gives the live look back. Null is
 * skipped; inside values shown lost (above) the field stays grey. */
void KORUHVUnreadLook(QWidget *field, bool unread);

/* The values a dialog shows of a system, by the write gate's state of that
 * system: once it is shown lost, `values` is disabled (a switch or lamp in
 * it takes its disabled look), every label, check box and button in it is
 * grey (as above) and the tip says why, and so it stays until the dialog closes (what
 * changed on the device meanwhile is unknown); a live system's are left
 * alone. `values` is the part of the dialog that shows the device: its
 * Close button stays out of it. A tab widget keeps its tabs usable, its
 * pages take the look. Null is skipped. */
void KORUHVShowSystemLook(QWidget *values, int sysHandle);

#endif
