/* The per-user files the libraries under the program open for it on their
 * own, by the rule of KORUHVOperatorFile.h: Qt's MIME database (the file
 * chooser's file kinds) reads the user's MIME folder, and fontconfig (every
 * window's fonts) reads the user's font settings, fonts and font caches.
 * Both open what they find there blocking and whole, so a named pipe at
 * one of those names would hold the program for good, a huge file would be
 * read whole.
 *
 * At start, before the application object exists, each library's user
 * files are looked at (without opening any of them): only regular files
 * and real folders, never a link, of the user running the program (or of
 * root), within a size bound, in a folder of bounded size. Where one is
 * refused, that library is kept from the user's files for the run: the
 * MIME database gets an empty data folder of its own (XDG_DATA_HOME, a
 * folder made by mkdtemp; nothing else of the program's is there, though
 * programs it starts, such as the PDF viewer, see it too), fontconfig is
 * told to read nothing under the home folder (the system's fonts and
 * settings only). The settings' folder (XDG_CONFIG_HOME) stays. Where all
 * is fine nothing changes. */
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

/* Why the MIME database may not read the user's MIME folder, or fontconfig
 * the user's font settings, fonts and caches: the first name refused and
 * why; empty when they may (or are missing). */
QString mimeProblem(const Places &places);
QString fontconfigProblem(const Places &places);

/* Before the application object: gives a library whose user files are
 * refused its private view and says so on the error output. The notices
 * (one per library passed over; empty when none) for the window to show. */
QStringList prepare();
/* The notices prepare() gave. */
QStringList notices();

} // namespace korulibfiles

#endif
