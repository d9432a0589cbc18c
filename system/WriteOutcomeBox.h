/* What a panel or dialog says of a write the device did not take when the
 * parameter has no field of its own to show it (a button, a switch, a
 * dialog's choice): a box that does not wait for the operator, owned by the
 * window or the open dialog given (never by a system panel: a loss disables
 * the panel, and a box in it could no longer be closed). */
#ifndef WRITEOUTCOMEBOX_H
#define WRITEOUTCOMEBOX_H

#include <QString>

class QMessageBox;
class QWidget;
struct KORUHVWriteResult;

namespace syspanel {

/* Says r in a box named objectName ("<parameter> of system <system>: <what
 * came of it>"; without the system when systemName is empty) and returns
 * it; null when r was written (nothing to say). */
QMessageBox *showWriteOutcome(QWidget *owner, const char *objectName, const QString &parameter,
                              const QString &systemName, const KORUHVWriteResult &r);

} // namespace syspanel

#endif
