/* Lamps of the system dialogs: labels without text whose picture is
 * swapped. Each lamp also carries its state in the dynamic property
 * "lampState" ("on", "off"), so it can be read back without comparing
 * pictures. The panel's own status lamps are drawn by the panel. */
#ifndef SYSDIALOGLAMPS_H
#define SYSDIALOGLAMPS_H

#include <QString>

class QLabel;

namespace sysdlg {

/* Dialog lamp: the mid-size picture at 12 x 12 pixels. Null is skipped. */
void setDialogLamp(QLabel *lamp, bool on);
/* Dialog lamp that no value of the device feeds: the off picture in the
 * could-not-be-read look (KORUHVUnreadLook); its state is "unread". */
void setUnreadDialogLamp(QLabel *lamp);
/* "on" or "off" as set by setDialogLamp; empty otherwise. */
QString lampStateOf(const QLabel *lamp);

} // namespace sysdlg

#endif
