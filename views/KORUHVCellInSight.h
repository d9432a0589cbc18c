/* Whether the place that takes typing is where the operator sees it: a
 * table's cell, or a field shown in a view's rows (a cell editor, a panel
 * field), wholly inside its view's shown part, or, where it is wider (or
 * taller) than that part, shown from its start. Elsewhere it takes no
 * typing (the keys would write a value nobody reads); the key owner
 * (KORUHVKeyPlace) brings it into sight first, and refuses the key only
 * where no part of it can be shown. */
#ifndef KORUHVCELLINSIGHT_H
#define KORUHVCELLINSIGHT_H

#include <QString>

class QAbstractItemView;
class QCustomTableWidget;
class QKeyEvent;
class QObject;
class QModelIndex;
class QWidget;

namespace koruviews {

/* The cell shows in the shown part of its table (whole, or from its start
 * where it is wider). A table not shown
 * at all takes no key from the window system: true (nothing to say). */
bool cellInSight(const QAbstractItemView *view, const QModelIndex &index);

/* The same for a field, in the shown part of the view whose rows hold it;
 * true for a field in no view. */
bool fieldInSight(const QWidget *field);

/* The view whose rows hold w (w in its viewport), or w itself when it is
 * a view; null for a widget in no view. */
QAbstractItemView *viewHolding(QWidget *w);

/* Scrolls view to cell `at`: wholly in sight where it fits, else its start. */
void scrollIntoSight(QAbstractItemView *view, const QModelIndex &at);

/* Where keys sent to w type: in sight, after its view scrolled to
 * it where it could. */
bool bringTypingPlaceIntoSight(QWidget *w);

/* The widget a key types into a value with (a table's chosen cell, a
 * cell editor, a panel field): the receiver, when the key puts, changes
 * or confirms input there; else null. */
QWidget *typingPlace(QObject *receiver, const QKeyEvent *key);

/* Typing sent to w goes nowhere: what was typed and not confirmed there
 * is dropped, nothing is written, and the field or the table says why at
 * the cell. */
void refuseTyping(QWidget *w, const QString &why);

/* What was typed at table's cell `at` went nowhere (refused, or dropped
 * unconfirmed as the windows moved): the cell is marked with `said` (red
 * frame, tool tip) and a tip at the cell says it. The one way a table says
 * that typing was not written. */
void sayTypingDropped(QCustomTableWidget *table, const QModelIndex &at, const QString &said);

/* A key typed at `place` (a table or a field in its rows) goes on to
 * start or change an edit there: the tip saying earlier typing went
 * nowhere goes (it was about that typing; the cell it was about keeps its
 * mark). */
void typingGoesOn(QWidget *place, const QKeyEvent *key);

/* The marks and tips saying view's cells are out of sight go at once for
 * the cells (and fields) in sight now: after a mode change, resize
 * or rebuild brought them back. */
void forgetOutOfSightOnceSeen(QAbstractItemView *view);

/* Tab (next) or Shift+Tab from the control with the keys in `top`: the
 * keys go to the next control of the window's focus chain the operator
 * sees (shown with all its parents, enabled, taking Tab), never to a
 * sub-window's frame (it would hand them back to its table) nor to a
 * table hidden under another's tab. False when `top` holds no such
 * control besides the one with the keys. */
bool keysToNextControlInSight(QWidget *top, bool next);

/* What the operator is told when typing went nowhere: the place could not
 * be shown; another window has the keys. */
QString outOfSightNotice();
QString otherWindowNotice(const QString &title);
/* ... or another window covered the place's window (now brought to the front). */
QString coveredNotice();

} // namespace koruviews

#endif
