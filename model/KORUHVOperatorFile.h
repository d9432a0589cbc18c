/* The one rule for every file the program reads or writes on the
 * operator's behalf (scripts, configurations, change logs, the
 * subscription-failure list, the remembered settings, the manual):
 *
 *  - it is opened without blocking, so a named pipe or a device at the name
 *    never holds the caller;
 *  - it is taken only when it is a regular file, and never through a
 *    symbolic link at the last component of its name (a whole file written
 *    anew replaces such a link);
 *  - it is written only when it belongs to the user the program runs as (or
 *    does not exist yet), so a file nobody chose is never written;
 *  - every refusal comes with its reason, for the caller to show.
 *
 * Whole files are written aside and renamed into place, so a failed or
 * interrupted write leaves the previous file as it was; the name aside stays
 * within the longest file name the system takes.
 *
 * A folder the program makes or derives (the one beside a saved
 * configuration, the settings' own) is taken only when it is a real folder,
 * never a link at its name and, for writing, the user's own; the files in it
 * are then opened relative to that open folder, so a link planted at the
 * folder's name between the look and the open leads nowhere. */
#ifndef KORUHVOPERATORFILE_H
#define KORUHVOPERATORFILE_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace korufile {

/* Why what is at path now may not be read (forWriting false) or written
 * (forWriting true); empty when it may. A missing name may be written, not
 * read. Looks without opening. */
QString problem(const QString &path, bool forWriting);

/* A descriptor open for reading (blocking mode restored), or -1 with the
 * reason. */
int openForReading(const QString &path, QString *why);

/* The whole file, at most maxSize bytes (larger is refused); ok false and
 * the reason when it was refused or could not be read. */
QByteArray read(const QString &path, qint64 maxSize, bool *ok, QString *why);

/* A descriptor open for appending, created (mode 0666 less the umask) when
 * missing, blocking mode restored; -1 with the reason. */
int openForAppending(const QString &path, QString *why);

/* Writes bytes as a new file beside path and renames it over path. A
 * symbolic link at the name is replaced, never written through. A file that
 * stays keeps its permissions; a new one gets newMode less the umask.
 * False with the reason, and path untouched, when refused or not written. */
bool replace(const QString &path, const QByteArray &bytes, QString *why, mode_t newMode = 0666);

/* The folder at path, open (O_DIRECTORY, never through a link at its last
 * name), or -1 with the reason. forWriting: it must be the user's own; make:
 * a missing one is made first (its parents as well, mode 0777 less the
 * umask), and *made, when given, says whether this call made the folder
 * itself. parentNoLink: the folder holding it is not taken through a link
 * at its own name either (a folder the program derives, not one the
 * operator chose). Close it with ::close. */
int openFolder(const QString &path, bool forWriting, bool make, QString *why, bool *made = nullptr,
               bool parentNoLink = false);

/* Why what is at path now is not a real folder to take: a link at its
 * name, a file, a pipe or a device there, or nothing; empty when it is.
 * Looks without opening. */
QString folderProblem(const QString &path);
QString folderProblemAt(int folder, const QString &name);

/* The same operations on the file called name (one component) inside an
 * open folder. */
QString problemAt(int folder, const QString &name, bool forWriting);
int openForReadingAt(int folder, const QString &name, QString *why);
QByteArray readAt(int folder, const QString &name, qint64 maxSize, bool *ok, QString *why);
bool replaceAt(int folder, const QString &name, const QByteArray &bytes, QString *why, mode_t newMode = 0666);

/* replaceAt in two steps, for a save of several files that is whole or
 * leaves nothing: each file is written aside (writeAsideAt) and all are put
 * in place (putInPlace) only once every one was written; otherwise those
 * written are dropped. The folder descriptor stays open until then (AT_FDCWD
 * for a name that is a path). */
struct Aside {
    int folder = -1;
    QByteArray name;      /* the file's name in folder */
    QByteArray temp;      /* the new file beside it; empty once placed or dropped */
    bool existed = false; /* a file was at name when it was written aside */
};
/* False with the reason, and nothing left aside, when refused or not written. */
bool writeAsideAt(int folder, const QString &name, const QByteArray &bytes, Aside *aside, QString *why,
                  mode_t newMode = 0666);
/* Why the file may not go in place now (looked at again: a link or another
 * user's file put at the name meanwhile); empty when it may. */
QString placeProblem(const Aside &aside);
/* Renames it over its name; false with the reason (and the new file
 * dropped) when it could not. */
bool putInPlace(Aside *aside, QString *why);
/* Removes the new file, if still aside. */
void dropAside(Aside *aside);

/* The names in an open folder (not hidden, not folders) that end in suffix
 * (any letter case), sorted by name ignoring case, at most limit of them
 * (the first by that order); *total, when given, is how many there are. */
QStringList namesIn(int folder, const QString &suffix, int limit, int *total = nullptr);

} // namespace korufile

#endif
