/* The look of values that are not live, in one place: a field or label the
 * operator must not take for the device's current value (its system shown
 * lost, or the value never read) is drawn grey and not bold, and takes its
 * live look back with its live state. */
#ifndef KORUHVLOSTLOOK_H
#define KORUHVLOSTLOOK_H

#include <QObject>
#include <QString>

class KORUHVNode;
class QWidget;

/* The look of a node's value wherever it is shown, decided here for every
 * view and dialog, when it is built and at every notice below:
 * - Lost: its system is shown lost (the write gate's state): the last
 *   known value, grey, taking no input;
 * - Unread: the device did not give it (its read failed, or not read yet);
 * - Command: a command, of which the device gives no value at all;
 * - Live: the device's value. */
enum class KORUHVValueLook { Live, Unread, Lost, Command };
KORUHVValueLook KORUHVShownValueLook(const KORUHVNode *node);
/* Every value of that system looks lost (KORUHVValueLook::Lost). */
bool KORUHVSystemLooksLost(int sysHandle);
/* What stands for a whole system (its panel's header) looks lost once every
 * system under that node does: a W38XX group's stays live while one of its
 * boards answers. */
bool KORUHVSystemsLookLost(const KORUHVNode *systemNode);
/* The widget is disabled for a reason that makes what it shows not live:
 * it, or a widget above it, was disabled for a loss, a silence or
 * transparent mode. Disabled only under controls held while the window
 * waits (KORUHVHeldForWaitProperty), it shows live values. */
bool KORUHVDisabledAsNotLive(const QWidget *widget);
/* What a value in the lost look says of itself (tip, screen reader). */
QString KORUHVLostValueTip();

/* Tells every view that the look of its values may have changed: a system
 * was shown lost, live again, or went (its handle may be given again). A
 * view that keeps a look of its own (header colours, enabled fields, an
 * open editor) asks KORUHVShownValueLook again. GUI thread. */
class KORUHVLookNotices : public QObject {
    Q_OBJECT
public:
    static KORUHVLookNotices *instance();

Q_SIGNALS:
    void systemLookChanged(int sysHandle);

private:
    KORUHVLookNotices() = default;
};

/* One value field: grey and not bold while `grey`; its own sheet and weight
 * are kept aside and given back once it is live again. A sheet set while
 * grey (a colour a value picked) is kept aside too and shown once live. */
void KORUHVGreyValueLook(QWidget *field, bool grey);
/* A field that sets a sheet of its own (at focus, at a key) stays in the
 * grey look it is in: that sheet is its live one. */
void KORUHVKeepValueLook(QWidget *field);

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
