#include "KORUHVOperatorFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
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
    if (forWriting && st.st_uid != ::geteuid())
        return QStringLiteral("belongs to another user (uid %1); the program writes only its own files")
            .arg(st.st_uid);
    return QString();
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Why the open of path failed with error; a link or a pipe is named as such.
QString openProblem(const QString &path, bool forWriting, int error)
{
    const QString seen = problem(path, forWriting);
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
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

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
QString replaceProblem(const QString &path)
{
    struct stat st {};
    if (!path.isEmpty() && ::lstat(encoded(path).constData(), &st) == 0 && S_ISLNK(st.st_mode))
        return QString();
    return problem(path, true);
}

} // namespace

QString problem(const QString &path, bool forWriting)
{
    if (path.isEmpty())
        return QStringLiteral("has no name");
    const QByteArray name = encoded(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT && forWriting)
            return QString();
        return error == ENOENT ? QStringLiteral("does not exist")
                               : QStringLiteral("cannot be examined: %1").arg(errnoText(error));
    }
    if (S_ISLNK(st.st_mode)) {
        // stat() of the target opens nothing, so it cannot block either.
        struct stat target {};
        const QString to = ::stat(name.constData(), &target) != 0 ? QStringLiteral("a missing file")
                           : S_ISREG(target.st_mode)              ? QStringLiteral("a file")
                                                                  : kindText(target.st_mode);
        return QStringLiteral("is a symbolic link (to %1); a link at a file's name is never followed")
            .arg(to);
    }
    return statusProblem(st, forWriting);
}

int openForReading(const QString &path, QString *why)
{
    QString ignored;
    QString &reason = why ? *why : ignored;
    reason = problem(path, false); // a device is refused without being opened
    if (!reason.isEmpty())
        return -1;
    const int fd =
        ::open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = openProblem(path, false, errno);
        return -1;
    }
    return checkedDescriptor(fd, false, &reason);
}

QByteArray read(const QString &path, qint64 maxSize, bool *ok, QString *why)
{
    QString ignored;
    QString &reason = why ? *why : ignored;
    if (ok)
        *ok = false;
    const int fd = openForReading(path, &reason);
    if (fd < 0)
        return QByteArray();
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > maxSize) {
        ::close(fd);
        reason = QStringLiteral("is too large (%1 bytes, at most %2)").arg(st.st_size).arg(maxSize);
        return QByteArray();
    }
    QFile file;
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
    const int fd =
        ::open(encoded(path).constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        reason = openProblem(path, true, errno);
        return -1;
    }
    return checkedDescriptor(fd, true, &reason);
}

bool replace(const QString &path, const QByteArray &bytes, QString *why, mode_t newMode)
{
    QString ignored;
    QString &reason = why ? *why : ignored;
    reason = replaceProblem(path);
    if (!reason.isEmpty())
        return false;
    struct stat old {};
    const bool exists = ::lstat(encoded(path).constData(), &old) == 0 && S_ISREG(old.st_mode);

    // Created exclusively beside the file (never through an existing name),
    // so that the rename stays within one file system.
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp =
            encoded(path) + '.' + QByteArray::number(QRandomGenerator::global()->generate() & 0xFFFFFF, 36);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, newMode);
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
        [[maybe_unused]] const int mode = ::fchmod(fd, old.st_mode & 07777);
    }
    bool ok = writeAll(fd, bytes, &reason);
    if (ok && ::fsync(fd) != 0) {
        reason = QStringLiteral("cannot be written: %1").arg(errnoText(errno));
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        reason = QStringLiteral("cannot be written: %1").arg(errnoText(errno));
        ok = false;
    }
    if (ok) {
        // Looked at again just before: rename() replaces a link planted
        // meanwhile rather than follow it, and never a device or a file of
        // another user.
        reason = replaceProblem(path);
        ok = reason.isEmpty();
    }
    if (ok && ::rename(temp.constData(), encoded(path).constData()) != 0) {
        reason = QStringLiteral("cannot be written: %1").arg(errnoText(errno));
        ok = false;
    }
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

} // namespace korufile
