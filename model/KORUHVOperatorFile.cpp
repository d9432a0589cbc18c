/*
 * Checks, opens, reads, appends to and replaces files and folders by name, and lists a folder's
 * files. It refuses a symbolic link at the final name, a device, a pipe or a socket, and for
 * writing anything another user owns. Each refusal comes back as a phrase such as "does not
 * exist". Opens are non-blocking and then checked again with fstat on the descriptor. Replacing
 * takes two steps: writeAsideAt writes a synced temporary file beside the target, then putInPlace
 * renames it over the name, or dropAside removes it. The *At forms work relative to a folder
 * descriptor, and the others relative to the working directory.
 */
#include "KORUHVOperatorFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korufile {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString kindText(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

// Why a file of this status is not taken; empty when it is.
QString statusProblem(const struct stat &st, bool forWriting)
{
    if (!S_ISREG(st.st_mode)) {
        const QString kind = kindText(st.st_mode);
        return kind.startsWith(QLatin1String("not")) ? QStringLiteral("is ") + kind
                                                     : QStringLiteral("is %1, not a file").arg(kind);
    }
    // Ownership is checked against the effective user, and only for writing. Reading another
    // user's file is allowed.
    if (forWriting && st.st_uid != ::geteuid())
        return QStringLiteral("belongs to another user (uid %1); the program writes only its own files")
            .arg(st.st_uid);
    return QString();
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Why the open of name in folder failed with error; a link or a pipe is
// named as such.
QString openProblem(int folder, const QString &name, bool forWriting, int error)
{
    const QString seen = problemAt(folder, name, forWriting);
    if (!seen.isEmpty())
        return seen;
    return QStringLiteral("cannot be opened: %1").arg(errnoText(error));
}

// After a non-blocking open: the descriptor is what the name showed, a
// regular file, and blocks again like any file.
int checkedDescriptor(int fd, bool forWriting, QString *why)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *why = QStringLiteral("cannot be examined: %1").arg(errnoText(errno));
        ::close(fd);
        return -1;
    }
    const QString refused = statusProblem(st, forWriting);
    if (!refused.isEmpty()) {
        *why = refused;
        ::close(fd);
        return -1;
    }
    // O_NONBLOCK is cleared again, so later reads and writes on the regular file behave normally.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Loops because write may take only part of the buffer. For 10 bytes, if the first write takes 6,
// the next call starts at offset 6 with 4 bytes. EINTR retries. A write of 0 bytes is reported as
// ENOSPC, so the loop cannot spin.
bool writeAll(int fd, const QByteArray &bytes, QString *why)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *why = QStringLiteral("cannot be written: %1").arg(errnoText(n < 0 ? errno : ENOSPC));
            return false;
        }
        done += n;
    }
    return true;
}

// A link at the name is replaced by the rename, never written through;
// anything else goes by the writers' rule.
QString replaceProblem(int folder, const QString &name)
{
    struct stat st {};
    if (!name.isEmpty() && ::fstatat(folder, encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return QString();
    return problemAt(folder, name, true);
}

// A name beside name (same folder) for the new file: name, a dot and a
// random word, the name cut short where that would pass the longest file
// name the system takes.
QByteArray nameAside(const QByteArray &name)
{
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray folderPart = name.left(slash + 1);
    // base 36 keeps the random word short, using digits and lowercase letters.
    const QByteArray word = '.' + QByteArray::number(QRandomGenerator::global()->generate() & 0xFFFFFF, 36);
    QByteArray last = name.mid(slash + 1);
    if (last.size() + word.size() > NAME_MAX)
        last.truncate(NAME_MAX - word.size());
    return folderPart + last + word;
}

// fstatat here is given no flags, so it follows the link and describes its target. This is used
// only to word the refusal.
QString kindOfTarget(int folder, const QByteArray &name)
{
    struct stat target {};
    return ::fstatat(folder, name.constData(), &target, 0) != 0 ? QStringLiteral("a missing file")
           : S_ISREG(target.st_mode)                            ? QStringLiteral("a file")
                                                                : kindText(target.st_mode);
}

} // namespace

QString problem(const QString &path, bool forWriting)
{
    return problemAt(AT_FDCWD, path, forWriting);
}

QString problemAt(int folder, const QString &path, bool forWriting)
{
    if (path.isEmpty())
        return QStringLiteral("has no name");
    const QByteArray name = encoded(path);
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes the check look at the link itself rather than at its target.
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        // For writing, a missing file is not a problem, since the open will create it.
        if (error == ENOENT && forWriting)
            return QString();
        return error == ENOENT ? QStringLiteral("does not exist")
                               : QStringLiteral("cannot be examined: %1").arg(errnoText(error));
    }
    if (S_ISLNK(st.st_mode)) {
        // stat() of the target opens nothing, so it cannot block either.
        return QStringLiteral("is a symbolic link (to %1); a link at a file's name is never followed")
            .arg(kindOfTarget(folder, name));
    }
    return statusProblem(st, forWriting);
}

QString folderProblem(const QString &path)
{
    return folderProblemAt(AT_FDCWD, path);
}

// The same check as problemAt, for folders: the name must exist, must not be a link, and must be a
// directory. Ownership is not checked here; openFolder does that on the opened descriptor.
QString folderProblemAt(int folder, const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("has no name");
    const QByteArray name = encoded(path);
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        return error == ENOENT ? QStringLiteral("does not exist")
                               : QStringLiteral("cannot be examined: %1").arg(errnoText(error));
    }
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("is a symbolic link (to %1); a link at a folder's name is never followed")
            .arg(kindOfTarget(folder, name));
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("is %1, not a folder")
            .arg(S_ISREG(st.st_mode) ? QStringLiteral("a file") : kindText(st.st_mode));
    return QString();
}

int openForReading(const QString &path, QString *why)
{
    return openForReadingAt(AT_FDCWD, path, why);
}

// why may be null: reason then binds to a local string, so every later step can assign it without
// a null check. The same pattern is used in each public function below.
int openForReadingAt(int folder, const QString &path, QString *why)
{
    QString ignored;
    QString &reason = why ? *why : ignored;
    reason = problemAt(folder, path, false); // a device is refused without being opened
    if (!reason.isEmpty())
        return -1;
    // O_NOFOLLOW refuses a link substituted after the check. O_NOCTTY stops a terminal device from
    // becoming the controlling terminal.
    const int fd = ::openat(folder, encoded(path).constData(),
                            O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = openProblem(folder, path, false, errno);
        return -1;
    }
    return checkedDescriptor(fd, false, &reason);
}

QByteArray read(const QString &path, qint64 maxSize, bool *ok, QString *why)
{
    return readAt(AT_FDCWD, path, maxSize, ok, why);
}

// Returns an empty array both on failure and for an empty file. Only *ok tells the two apart, and
// it is set false first so that every early return reports failure.
QByteArray readAt(int folder, const QString &path, qint64 maxSize, bool *ok, QString *why)
{
    QString ignored;
    QString &reason = why ? *why : ignored;
    if (ok)
        *ok = false;
    const int fd = openForReadingAt(folder, path, &reason);
    if (fd < 0)
        return QByteArray();
    struct stat st {};
    // When fstat itself fails, the size check is skipped and the bounded read below still enforces
    // maxSize.
    if (::fstat(fd, &st) == 0 && st.st_size > maxSize) {
        ::close(fd);
        reason = QStringLiteral("is too large (%1 bytes, at most %2)").arg(st.st_size).arg(maxSize);
        return QByteArray();
    }
    QFile file;
    // With AutoCloseHandle the QFile owns the descriptor from here on, so the later returns need
    // no close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        reason = QStringLiteral("cannot be read");
        return QByteArray();
    }
    // A file that grew since the look above is cut at the bound and refused.
    QByteArray bytes = file.read(maxSize + 1);
    if (file.error() != QFileDevice::NoError) {
        reason = QStringLiteral("cannot be read: %1").arg(file.errorString());
        return QByteArray();
    }
    if (bytes.size() > maxSize) {
        reason = QStringLiteral("is too large (more than %1 bytes)").arg(maxSize);
        return QByteArray();
    }
    reason.clear();
    if (ok)
        *ok = true;
    return bytes;
}

int openForAppending(const QString &path, QString *why)
{
    QString ignored;
    QString &reason = why ? *why : ignored;
    reason = problem(path, true);
    if (!reason.isEmpty())
        return -1;
    // The file is created when missing, with mode 0666 reduced by the process umask. O_APPEND puts
    // each write at the current end of the file.
    const int fd =
        ::open(encoded(path).constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        reason = openProblem(AT_FDCWD, path, true, errno);
        return -1;
    }
    return checkedDescriptor(fd, true, &reason);
}

bool replace(const QString &path, const QByteArray &bytes, QString *why, mode_t newMode)
{
    return replaceAt(AT_FDCWD, path, bytes, why, newMode);
}

// writeAsideAt leaves nothing behind when it fails, and putInPlace removes the temporary file
// itself when it fails. So no dropAside is needed on either path.
bool replaceAt(int folder, const QString &path, const QByteArray &bytes, QString *why, mode_t newMode)
{
    Aside aside;
    return writeAsideAt(folder, path, bytes, &aside, why, newMode) && putInPlace(&aside, why);
}

bool writeAsideAt(int folder, const QString &path, const QByteArray &bytes, Aside *aside, QString *why,
                  mode_t newMode)
{
    QString ignored;
    QString &reason = why ? *why : ignored;
    *aside = Aside();
    reason = replaceProblem(folder, path);
    if (!reason.isEmpty())
        return false;
    const QByteArray name = encoded(path);
    struct stat old {};
    // Only a regular file counts as existing. A link being replaced does not pass its mode or
    // group on to the new file.
    const bool exists =
        ::fstatat(folder, name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);

    // Created exclusively beside the file (never through an existing name),
    // so that the rename stays within one file system.
    QByteArray temp;
    int fd = -1;
    // Up to 100 random names are tried. Only EEXIST leads to another attempt; any other error ends
    // the loop with fd still -1.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = nameAside(name);
        fd =
            ::openat(folder, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, newMode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        reason = QStringLiteral("cannot be written: %1").arg(errnoText(errno));
        return false;
    }
    if (exists) {
        // The file that stays keeps what it was: its mode and its group.
        [[maybe_unused]] const int group = ::fchown(fd, uid_t(-1), old.st_gid); // best effort
        // The mask 07777 keeps the permission bits together with the setuid, setgid and sticky
        // bits, and drops the file type.
        [[maybe_unused]] const int mode = ::fchmod(fd, old.st_mode & 07777);
    }
    bool ok = writeAll(fd, bytes, &reason);
    // fsync puts the contents on disk before the rename makes the name point at them. Otherwise a
    // crash could leave the name on an empty or partial file.
    if (ok && ::fsync(fd) != 0) {
        reason = QStringLiteral("cannot be written: %1").arg(errnoText(errno));
        ok = false;
    }
    // The descriptor is always closed. A close error is reported only when nothing failed earlier,
    // so the first error's text is the one kept.
    if (::close(fd) != 0 && ok) {
        reason = QStringLiteral("cannot be written: %1").arg(errnoText(errno));
        ok = false;
    }
    if (!ok) {
        ::unlinkat(folder, temp.constData(), 0);
        return false;
    }
    aside->folder = folder;
    aside->name = name;
    aside->temp = temp;
    aside->existed = exists;
    return true;
}

QString placeProblem(const Aside &aside)
{
    if (aside.temp.isEmpty())
        return QStringLiteral("was not written");
    return replaceProblem(aside.folder, QFile::decodeName(aside.name));
}

// Must follow a successful writeAsideAt. After success, temp is cleared, so a later dropAside does
// nothing. After failure, the temporary file is already removed.
bool putInPlace(Aside *aside, QString *why)
{
    QString ignored;
    QString &reason = why ? *why : ignored;
    // Looked at again just before: rename() replaces a link planted
    // meanwhile rather than follow it, and never a device or a file of
    // another user.
    reason = placeProblem(*aside);
    bool ok = reason.isEmpty();
    if (ok &&
        ::renameat(aside->folder, aside->temp.constData(), aside->folder, aside->name.constData()) != 0) {
        reason = QStringLiteral("cannot be written: %1").arg(errnoText(errno));
        ok = false;
    }
    if (!ok) {
        dropAside(aside);
        return false;
    }
    aside->temp.clear();
    return true;
}

// May be called any number of times: once temp is cleared, it removes nothing.
void dropAside(Aside *aside)
{
    if (!aside->temp.isEmpty())
        ::unlinkat(aside->folder, aside->temp.constData(), 0);
    aside->temp.clear();
}

int openFolder(const QString &path, bool forWriting, bool make, QString *why, bool *made, bool parentNoLink)
{
    QString ignored;
    QString &reason = why ? *why : ignored;
    reason.clear();
    if (made)
        *made = false;
    if (path.isEmpty()) {
        reason = QStringLiteral("has no name");
        return -1;
    }
    // For example, "/data/logs/" becomes "/data/logs", with last "logs" and parent "/data". "/"
    // gives an empty last part, handled by the first branch.
    const QString clean = QDir::cleanPath(path);
    const QFileInfo info(clean);
    const QString last = info.fileName();
    const int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..")) {
        fd = ::open(encoded(clean).constData(), flags); // a root or relative top names no link
        if (fd < 0) {
            reason = QStringLiteral("cannot be opened: %1").arg(errnoText(errno));
            return -1;
        }
    } else {
        // The parents are the place the operator chose; the last name is
        // the folder the program derives, and is never taken through a link.
        if (make && !QFileInfo::exists(info.path()))
            QDir().mkpath(info.path());
        // parentNoLink adds O_NOFOLLOW, which refuses a link only at the parent's own last
        // component. Links higher up the path are still followed.
        const int parent = ::open(encoded(info.path()).constData(), flags | (parentNoLink ? O_NOFOLLOW : 0));
        if (parent < 0) {
            reason = QStringLiteral("cannot be opened: its folder %1: %2").arg(info.path(), errnoText(errno));
            return -1;
        }
        const QByteArray name = encoded(last);
        if (make) {
            // An existing folder is not an error. *made is set only when this call created the
            // folder.
            if (::mkdirat(parent, name.constData(), 0777) == 0) {
                if (made)
                    *made = true;
            } else if (errno != EEXIST) {
                reason = QStringLiteral("cannot be made: %1").arg(errnoText(errno));
                ::close(parent);
                return -1;
            }
        }
        // O_NOFOLLOW together with O_DIRECTORY makes the open fail on a link or a non-folder.
        // folderProblemAt on the parent descriptor then says which it was.
        fd = ::openat(parent, name.constData(), flags | O_NOFOLLOW);
        if (fd < 0) {
            const int error = errno;
            reason = folderProblemAt(parent, last);
            if (reason.isEmpty() || reason.startsWith(QLatin1String("cannot be examined")))
                reason = QStringLiteral("cannot be opened: %1").arg(errnoText(error));
            ::close(parent);
            return -1;
        }
        ::close(parent);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        reason = QStringLiteral("is not a folder");
        ::close(fd);
        return -1;
    }
    // Returns a directory descriptor that the caller must close. For writing, the folder must
    // belong to the effective user.
    if (forWriting && st.st_uid != ::geteuid()) {
        reason =
            QStringLiteral("belongs to another user (uid %1); the program writes only into its own folders")
                .arg(st.st_uid);
        ::close(fd);
        return -1;
    }
    return fd;
}

QStringList namesIn(int folder, const QString &suffix, int limit, int *total)
{
    QStringList names;
    int count = 0;
    const auto before = [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    };
    // readdir needs its own descriptor, because closedir closes the one it was given. The copy
    // shares its read offset with the caller's descriptor, so rewinddir starts the listing at the
    // first entry.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR *dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir && copy >= 0)
        ::close(copy);
    if (dir) {
        ::rewinddir(dir);
        while (const struct dirent *entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            // Hidden names are left out, as a folder listing does.
            if (!name.endsWith(suffix, Qt::CaseInsensitive) || name.startsWith(QLatin1Char('.')))
                continue;
            struct stat st {};
            // Folders are skipped by entry type. When the file system leaves the type unknown,
            // fstatat without following links decides. Links and other non-folders pass and are
            // counted.
            if (entry->d_type == DT_DIR ||
                (entry->d_type == DT_UNKNOWN &&
                 ::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)))
                continue;
            ++count;
            // Only the first limit names by order are kept, however many
            // the folder holds.
            const auto at = std::lower_bound(names.begin(), names.end(), name, before);
            // names stays sorted, ignoring case. With limit 2 and names [a, c], b goes in at
            // position 1, giving [a, b, c], then c is dropped. A later d lands at position 2 and
            // is skipped. With limit 0 nothing is kept.
            if (at - names.begin() < limit) {
                names.insert(at, name);
                if (names.size() > limit)
                    names.removeLast();
            }
        }
        ::closedir(dir);
    }
    // total counts every matching file, including those past the limit. When the listing could not
    // be opened, it is 0 and the list is empty.
    if (total)
        *total = count;
    return names;
}

} // namespace korufile
