/* The rule a place the run starts in goes by (KORUHVRunFolders.h): looks
 * only, opens nothing. */
#include "KORUHVRunFolders.h"

#include "KORUHVOperatorFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace korurun {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString modeText(mode_t mode)
{
    return QStringLiteral("0%1").arg(mode & 07777, 0, 8);
}

} // namespace

QString withoutTrailingSlashes(const QString &path)
{
    QString out = path;
    while (out.size() > 1 && out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

// Why a folder above path (as named, and as it really is) lets another
// user rename what is below it: written by others without the sticky bit,
// or another user's (root's aside). Empty when none does.
QString aboveProblem(const QString &path)
{
    QStringList chains{QDir::cleanPath(path)};
    const QString real = QFileInfo(path).canonicalFilePath();
    if (!real.isEmpty() && real != chains.first())
        chains << real;
    for (const QString &chain : chains) {
        QString above = QFileInfo(chain).path();
        for (int depth = 0; depth < 256; ++depth) {
            struct stat st {};
            // A link on the way is followed by the path: the chain as it
            // really is is looked at too.
            if (::lstat(QFile::encodeName(above).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
                if (st.st_uid != ::geteuid() && st.st_uid != 0)
                    return QStringLiteral("lies in %1, which belongs to another user (uid %2)")
                        .arg(above)
                        .arg(st.st_uid);
                if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
                    return QStringLiteral(
                               "lies in %1, which can be written by others and has no sticky bit (mode %2)")
                        .arg(above, modeText(st.st_mode));
            }
            if (above == QLatin1String("/") || above.isEmpty() || above == QLatin1String("."))
                break;
            above = QFileInfo(above).path();
        }
    }
    return QString();
}

QString placeProblem(const QString &given, bool written)
{
    // "link/" would be taken as the folder the link leads to.
    const QString path = withoutTrailingSlashes(given);
    if (path.isEmpty())
        return QStringLiteral("is empty");
    if (!path.startsWith(QLatin1Char('/')))
        return QStringLiteral("is not an absolute path (it would be taken in the working folder)");
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT ? QStringLiteral("does not exist")
                               : QStringLiteral("cannot be examined: %1").arg(errnoText(errno));
    if (!S_ISDIR(st.st_mode))
        return korufile::folderProblem(path);
    const QString above = aboveProblem(path);
    if (!above.isEmpty())
        return above;
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return QStringLiteral("belongs to another user (uid %1)").arg(st.st_uid);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return QStringLiteral("can be written by others and has no sticky bit (mode %1)")
            .arg(modeText(st.st_mode));
    if (written && ::access(name.constData(), W_OK | X_OK) != 0)
        return QStringLiteral("cannot be written: %1").arg(errnoText(errno));
    return QString();
}

QString readPlaceProblem(const QString &given)
{
    const QString why = placeProblem(given, false);
    if (!why.isEmpty())
        return why;
    // The sticky bit keeps others from renaming what is there, not from
    // putting something new there (a named pipe where a library looks).
    struct stat st {};
    if (::lstat(QFile::encodeName(withoutTrailingSlashes(given)).constData(), &st) == 0 &&
        (st.st_mode & (S_IWGRP | S_IWOTH)))
        return QStringLiteral("can be written by others (mode %1)").arg(modeText(st.st_mode));
    return QString();
}

QString sharedFolderProblem(const QString &entry)
{
    if (!entry.startsWith(QLatin1Char('/')))
        return QStringLiteral("is not an absolute path (it would be taken in the working folder)");
    // A folder not there yet is made by whoever may write the nearest
    // folder there is: that one goes by the rule.
    const QString named = withoutTrailingSlashes(entry);
    QString at = named;
    struct stat st {};
    while (at != QLatin1String("/") && ::lstat(QFile::encodeName(at).constData(), &st) != 0 &&
           errno == ENOENT)
        at = QFileInfo(at).path();
    const QString why = placeProblem(at, false);
    if (why.isEmpty() || at == named)
        return why;
    return QStringLiteral("does not exist, and %1, where it would be made, %2").arg(at, why);
}

} // namespace korurun
