/* The one way the program asks the operator for a file name (groups,
 * customizations, scripts, the change log): a non-native file dialog, so
 * that tests find it as the active modal widget and answer it. The dialog
 * reads and writes a settings file of its own; when that is no regular
 * file of this user (a named pipe would hold the window) the dialog is not
 * made and a box says why. No file it lists is opened: kinds and icons
 * come from the names. Empty text: cancelled, refused or nothing chosen. */
#ifndef KORUHVFILECHOOSER_H
#define KORUHVFILECHOOSER_H

#include <QString>

class QWidget;

QString KORUHVChooseFile(QWidget *parent, bool forSaving, const QString &nameFilter);

#endif
