/* The user's data folder (XDG_DATA_HOME) as Qt sees it in the program: a
 * private folder of the run, so Qt's MIME database (the file chooser's file
 * kinds) never opens the user's MIME folder, where a named pipe put at any
 * time would hold the window for good and a huge file would be read whole.
 * The choosers filter by name and need no user file kinds.
 *
 * The programs LUMO2020 starts (the desktop's opener for the manual and for
 * links, the query for a PDF viewer) get the operator's own data folder
 * back: they are the desktop's, not the program's. */
#ifndef KORUHVDATAFOLDER_H
#define KORUHVDATAFOLDER_H

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

namespace korudata {

/* Before the application object: points XDG_DATA_HOME at a new folder of
 * this run (a korurun::Folder: held by its descriptor, emptied by it when
 * the program ends) and keeps the operator's value (and the operator's
 * runtime folder) for the programs started. Empty when done, else why not
 * (then problem() says so too). */
QString usePrivateFolder();

/* Why Qt's file kinds could not be given a private folder; empty when they
 * were (or usePrivateFolder() was never called). */
QString problem();

/* The environment for a program LUMO2020 starts: its own, with the
 * operator's XDG_DATA_HOME, runtime folder, cache folder and session bus
 * address (or none, as the operator had none). */
QProcessEnvironment operatorEnvironment();

/* Opens url with the desktop's program (xdg-open; xdg-email for mail) in
 * the operator's environment, without waiting for it; false when none could
 * be started. Where the data folder was never moved, or the desktop has no
 * xdg-open, Qt's own way (QDesktopServices) opens it. */
bool openUrl(const QUrl &url);

} // namespace korudata

#endif
