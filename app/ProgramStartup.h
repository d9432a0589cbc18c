/* The program's start-up sequence, apart from main() so that tests reach it. */
#ifndef PROGRAMSTARTUP_H
#define PROGRAMSTARTUP_H

#include <QSize>
#include <QString>

class MainWindow;
class QMessageBox;
class QWidget;

/* Resources of the standard or the regional look (country 100 of Qt's old
 * numbering, QLocale::India). */
struct KORUHVLookResources {
    QString icon;
    QString splash;
    QString styleSheet;
};
KORUHVLookResources KORUHVLookFor(int country);

/* Creates the single main window once. */
MainWindow *createMainWindow();
/* Registers the built-in font; the family its registration reports. */
QString KORUHVRegisterFont();
/* That family once registered (empty before); the on/off switch uses it. */
QString KORUHVFontFamily();
/* The style sheet text (bytes up to a NUL) or empty. */
QString KORUHVReadStyleSheet(const QString &path);
/* Adds the installed plug-in folder and the program folder's "plugins/" to
 * the plug-in paths (the working folder is not one of them). */
void KORUHVAddPluginPaths();
/* The main window's size at start on a screen of that available area: as
 * much of it as leaves a margin, never less than the window's own smallest
 * size (1055 x 735), so that its panels, boards and table columns show
 * their texts whole where the screen allows. */
QSize KORUHVFirstWindowSize(const QSize &available);
/* The box (over that window) that says which user files of the libraries
 * were passed over at start (korulibfiles::prepare); none when none. */
QMessageBox *KORUHVSayLibraryFilesPassedOver(QWidget *over);
/* Steps after the application object: main window, splash, style, event
 * server, connection dialog. Returns the main window. */
MainWindow *KORUHVStartProgram();

#endif
