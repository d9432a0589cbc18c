/* The per-user files the libraries under the program open for it on their
 * own, by the rule of KORUHVOperatorFile.h. fontconfig (every window's
 * fonts) reads the user's font settings, fonts and font caches, blocking
 * and whole, so a named pipe at one of those names would hold the program
 * for good, a huge file would be read whole.
 *
 * At start, before the application object exists, those files are looked
 * at (without opening any of them): only regular files and real folders,
 * never a link, of the user running the program (or of root), within a
 * size bound, in a folder of bounded size that no one else may write.
 * Where one is refused, or the home folder itself is (korurun::homeProblem),
 * or the data folder is (korurun::userFolderProblem), fontconfig is told to read
 * nothing under the home folder for the run (the system's fonts and
 * settings only). Where all is fine nothing changes.
 *
 * Qt's MIME database (the file chooser's file kinds) is never let at the
 * user's MIME folder at all: the data folder Qt sees is a private one of
 * the run from the start (KORUHVDataFolder.h), so nothing put there later
 * is opened either. fontconfig reads its settings before that, in the
 * operator's data folder. */
#ifndef KORUHVLIBRARYFILES_H
#define KORUHVLIBRARYFILES_H

#include <QString>
#include <QStringList>

namespace korulibfiles {

/* The user's folders as the libraries find them (the XDG variables, or
 * their places under the home folder). */
struct Places {
    QString home;
    QString configHome;
    QString dataHome;
    QString cacheHome;
};
Places placesFromEnvironment();

/* Why fontconfig may not read the user's font settings, fonts and caches:
 * the first name refused and why; empty when it may (or they are
 * missing). */
QString fontconfigProblem(const Places &places);

/* Before any library's own start code reads the environment (Qt reads
 * its logging rules from the settings folder as its libraries load, before
 * main): checks the place of the run's own folders (TMPDIR, korurun), the
 * relative names, the shared folders (XDG_CONFIG_DIRS, XDG_DATA_DIRS), the
 * runtime, cache and settings folders, setting the
 * variables for the run where one is refused, and keeps D-Bus from
 * starting a bus of its own. Once a run. It runs before the libraries' own
 * start code (app/main/start_first.cpp), else from prepare(), so it uses Qt for
 * strings and names only and never logs through Qt (the first message
 * would read the logging rules at once, from the places not yet checked). */
void prepareEnvironment();

/* Before the application object: prepareEnvironment() where that has not
 * run, keeps fontconfig from the user's files when one is refused, gives
 * Qt its private data folder, and says on the error output what was
 * refused, passed over or could not be done. The notices
 * (empty when none) for the window to show. */
QStringList prepare();
/* The notices prepare() gave. */
QStringList notices();

} // namespace korulibfiles

#endif
