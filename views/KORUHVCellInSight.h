/* Whether the cell that takes typing is where the operator sees it: inside
 * its table's shown part. A cell out of sight takes no typing (the keys
 * would write a channel nobody sees); the tables and the cell editors ask
 * here before typing goes in. */
#ifndef KORUHVCELLINSIGHT_H
#define KORUHVCELLINSIGHT_H

#include <QString>

class QAbstractItemView;
class QModelIndex;
class QWidget;

namespace koruviews {

/* Some of the cell shows in the shown part of its table (the view keeps
 * the current cell scrolled into sight where it fits). A table not shown at
 * all takes no key from the window system: true (nothing to say). */
bool cellInSight(const QAbstractItemView *view, const QModelIndex &index);

/* The same for a cell's editor field: true for a field in no table. */
bool fieldInSight(const QWidget *field);

/* What the operator is told when typing went nowhere for that reason. */
QString outOfSightNotice();

} // namespace koruviews

#endif
