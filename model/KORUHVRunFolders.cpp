#include "KORUHVRunFolders.h"

#include "KORUHVOperatorFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace korurun {

namespace {

// A run's folders hold a few settings files; deeper is not ours to walk.
constexpr int MaxDepth = 32;

QMutex mutex;
bool prepared = false;     // under mutex
QString place;             // under mutex: the checked place, empty when none
QString placeWhy;          // under mutex: why there is none
QString said;              // under mutex
int placeFd = -1;          // under mutex: the place, held open
bool runtimeMoved = false; // under mutex
bool runtimeHad = false;   // under mutex
QByteArray runtimeValue;   // under mutex
Folder *runtime = nullptr; // under mutex; removed when the program ends

// Under mutex: the operator's values of what the run set for itself.
QList<OperatorValue> changed;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString modeText(mode_t mode)
{
    return QStringLiteral("0%1").arg(mode & 07777, 0, 8);
}

// Empties the open folder dir, never following a link: each name is
// unlinked where it is; a folder is opened with O_NOFOLLOW | O_DIRECTORY
// relative to dir, emptied the same way and removed. A folder of another
// user in it is left alone.
void emptyAt(int dir, int depth)
{
    if (depth > MaxDepth)
        return;
    const int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR *list = ::fdopendir(listFd);
    if (!list) {
        ::close(listFd);
        return;
    }
    QList<QByteArray> names;
    while (const struct dirent *e = ::readdir(list))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names << QByteArray(e->d_name);
    ::closedir(list);
    for (const QByteArray &n : names) {
        if (::unlinkat(dir, n.constData(), 0) == 0 || (errno != EISDIR && errno != EPERM))
            continue;
        const int sub =
            ::openat(dir, n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (sub < 0)
            continue;
        struct stat st {};
        if (::fstat(sub, &st) == 0 && st.st_uid == ::geteuid())
            emptyAt(sub, depth + 1);
        ::close(sub);
        ::unlinkat(dir, n.constData(), AT_REMOVEDIR);
    }
}

QString randomName(const QString &prefix)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name = prefix + QLatin1Char('-');
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters) - 1)]);
    return name;
}

// Under mutex: the first safe place of TMPDIR (or /tmp where it is unset),
// /tmp and /var/tmp; the notice when TMPDIR was refused.
void choosePlaceLocked()
{
    if (prepared)
        return;
    prepared = true;
    const bool set = qEnvironmentVariableIsSet("TMPDIR");
    const QString asked = set ? qEnvironmentVariable("TMPDIR") : QStringLiteral("/tmp");
    const QString askedWhy = placeProblem(asked);
    QStringList candidates{asked, QStringLiteral("/tmp"), QStringLiteral("/var/tmp")};
    QString lastWhy = askedWhy;
    for (const QString &c : candidates) {
        const QString why = c == asked ? askedWhy : placeProblem(c);
        if (!why.isEmpty()) {
            lastWhy = QStringLiteral("%1 %2").arg(c, why);
            continue;
        }
        const int fd = ::open(QFile::encodeName(c).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            lastWhy = QStringLiteral("%1 cannot be opened: %2").arg(c, errnoText(errno));
            continue;
        }
        place = c.size() > 1 && c.endsWith(QLatin1Char('/')) ? c.chopped(1) : c;
        placeFd = fd;
        break;
    }
    const QString variable = set ? QStringLiteral("TMPDIR") : QStringLiteral("The temporary folder");
    if (place.isEmpty()) {
        placeWhy = QStringLiteral("no safe temporary folder (last: %1)").arg(lastWhy);
        said = QStringLiteral("%1 (%2) is not used: %3. The program has no private folders in this run: "
                              "the file chooser does not open.")
                   .arg(variable, asked, askedWhy.isEmpty() ? placeWhy : askedWhy);
        return;
    }
    // Qt and the libraries make their own files where the run's go.
    qputenv("TMPDIR", QFile::encodeName(place));
    if (!askedWhy.isEmpty())
        said = QStringLiteral("%1 (%2) is not used: %3. The program's own folders are made in %4 instead.")
                   .arg(variable, asked, askedWhy, place);
}

// Sets a variable for the run, keeping the operator's value (the first one)
// for the programs the run starts.
void setForRun(const char *variable, const QByteArray &value)
{
    QMutexLocker lock(&mutex);
    bool kept = false;
    for (const OperatorValue &v : changed)
        kept = kept || v.name == variable;
    if (!kept)
        changed.append({QByteArray(variable), qEnvironmentVariableIsSet(variable), qgetenv(variable)});
    qputenv(variable, value);
}

// A D-Bus address value: bytes other than these are escaped as %XX.
QByteArray busAddressValue(const QByteArray &bytes)
{
    QByteArray out;
    for (const char c : bytes) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            std::strchr("-_/.\\*", c))
            out += c;
        else
            out += '%' + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
    }
    return out;
}

} // namespace

QString placeProblem(const QString &path, bool written)
{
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
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return QStringLiteral("belongs to another user (uid %1)").arg(st.st_uid);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return QStringLiteral("can be written by others and has no sticky bit (mode %1)")
            .arg(modeText(st.st_mode));
    if (written && ::access(name.constData(), W_OK | X_OK) != 0)
        return QStringLiteral("cannot be written: %1").arg(errnoText(errno));
    return QString();
}

QString prepareTempPlace()
{
    QMutexLocker lock(&mutex);
    choosePlaceLocked();
    return said;
}

QString notice()
{
    QMutexLocker lock(&mutex);
    return said;
}

QString tempPlace(QString *why)
{
    QMutexLocker lock(&mutex);
    choosePlaceLocked();
    if (why)
        *why = placeWhy;
    return place;
}

QString homeProblem()
{
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        return QStringLiteral("HOME is not set");
    const QString why = placeProblem(home, false);
    return why.isEmpty() ? QString() : QStringLiteral("%1 %2").arg(home, why);
}

QString userFolderProblem(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    const bool named = value.startsWith(QLatin1Char('/'));
    if (!named) {
        // Under the home folder: that by its rule first.
        const QString home = homeProblem();
        if (!home.isEmpty())
            return home;
    }
    const QString path = named ? value : qEnvironmentVariable("HOME") + fallback;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT) {
        if (!named)
            return QString(); // made in the home folder, the user's own
        // Made where it is to be: that folder goes by the rule.
        const QString parent = QFileInfo(path).path();
        const QString why = placeProblem(parent, false);
        return why.isEmpty() ? QString() : QStringLiteral("%1 %2").arg(parent, why);
    }
    const QString why = placeProblem(path, false);
    return why.isEmpty() ? QString() : QStringLiteral("%1 %2").arg(path, why);
}

QString useCacheFolder()
{
    static std::unique_ptr<Folder> folder; // removed when the program ends
    if (folder)
        return QString();
    const QString why = userFolderProblem("XDG_CACHE_HOME", QStringLiteral("/.cache"));
    if (why.isEmpty())
        return QString();
    folder = std::make_unique<Folder>(QStringLiteral("LUMO2020-cache"));
    if (!folder->isValid()) {
        const QString none = folder->why();
        folder.reset();
        // Caches then fail to be made, and are done without.
        setForRun("XDG_CACHE_HOME", QByteArrayLiteral("/dev/null"));
        return QStringLiteral("The cache folder %1. Qt and the graphics drivers keep no caches in this run "
                              "(no private folder: %2).")
            .arg(why, none);
    }
    // Its name, as for the runtime folder: the web window's helpers reach it
    // too, and in the checked place no one else can rename it.
    setForRun("XDG_CACHE_HOME", QFile::encodeName(folder->madePath()));
    return QStringLiteral("The cache folder %1. Qt and the graphics drivers keep their caches in %2 for "
                          "this run instead.")
        .arg(why, folder->madePath());
}

void keepSessionBusFromStarting()
{
    if (!qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        return;
    // The run's runtime folder is the operator's own (mode 0700) or the
    // run's private one, where nothing is; without one, a name no one can
    // make.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray bus = runtime.startsWith('/') ? runtime + "/bus" : QByteArrayLiteral("/dev/null/bus");
    setForRun("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + busAddressValue(bus));
}

QList<OperatorValue> operatorValues()
{
    QMutexLocker lock(&mutex);
    return changed;
}

QString useRuntimeFolder()
{
    {
        QMutexLocker lock(&mutex);
        if (runtimeMoved)
            return QString();
        choosePlaceLocked();
    }
    const QByteArray own = qgetenv("XDG_RUNTIME_DIR");
    if (!own.isEmpty()) {
        // Qt takes it only as a real folder of the user's, mode 0700.
        struct stat st {};
        if (own.startsWith('/') && ::lstat(own.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700)
            return QString();
    }
    auto *folder = new Folder(QStringLiteral("LUMO2020-runtime"));
    if (!folder->isValid()) {
        const QString why = folder->why();
        delete folder;
        return why;
    }
    QMutexLocker lock(&mutex);
    runtimeHad = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    runtimeValue = own;
    // Its name, not the descriptor's path: Qt takes no link there. In the
    // checked place no one else can rename it.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder->madePath()));
    runtime = folder;
    runtimeMoved = true;
    static const struct Remover {
        ~Remover()
        {
            QMutexLocker lock(&mutex);
            delete runtime;
            runtime = nullptr;
        }
    } remover;
    return QString();
}

bool operatorHadRuntimeFolder(QByteArray *value)
{
    QMutexLocker lock(&mutex);
    if (!runtimeMoved) {
        *value = qgetenv("XDG_RUNTIME_DIR");
        return qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    }
    *value = runtimeValue;
    return runtimeHad;
}

Folder::Folder(const QString &prefix)
{
    QString why;
    const QString where = tempPlace(&why);
    if (where.isEmpty()) {
        why_ = why;
        return;
    }
    {
        QMutexLocker lock(&mutex);
        place_ = ::fcntl(placeFd, F_DUPFD_CLOEXEC, 0);
    }
    if (place_ < 0) {
        why_ = QStringLiteral("%1 cannot be held: %2").arg(where, errnoText(errno));
        return;
    }
    for (int tries = 0; tries < 100 && fd_ < 0; ++tries) {
        const QString name = randomName(prefix);
        const QByteArray n = QFile::encodeName(name);
        if (::mkdirat(place_, n.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            why_ = QStringLiteral("%1/%2 cannot be made: %3").arg(where, name, errnoText(errno));
            return;
        }
        const int fd = ::openat(place_, n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || ::fstat(fd, &st_) != 0 || !S_ISDIR(st_.st_mode) || st_.st_uid != ::geteuid() ||
            (st_.st_mode & 077) != 0) {
            why_ = QStringLiteral("%1/%2 was not the folder made").arg(where, name);
            if (fd >= 0)
                ::close(fd);
            return;
        }
        name_ = name;
        made_ = where + QLatin1Char('/') + name;
        held_ = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(fd);
        fd_ = fd;
    }
    if (fd_ < 0) {
        why_ = QStringLiteral("no new name could be made in %1").arg(where);
        return;
    }
    // The path through the descriptor must reach this very folder.
    struct stat through {};
    if (::stat(QFile::encodeName(held_).constData(), &through) != 0 || through.st_dev != st_.st_dev ||
        through.st_ino != st_.st_ino) {
        why_ =
            QStringLiteral("%1 cannot be reached through its descriptor (%2 is not there)").arg(made_, held_);
        ::close(fd_);
        fd_ = -1;
        ::unlinkat(place_, QFile::encodeName(name_).constData(), AT_REMOVEDIR);
    }
}

Folder::~Folder()
{
    if (fd_ >= 0) {
        emptyAt(fd_, 0);
        // The name goes only while it is still this folder: what was put
        // in its place is left as it is.
        struct stat now {};
        const QByteArray n = QFile::encodeName(name_);
        if (::fstatat(place_, n.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st_.st_dev &&
            now.st_ino == st_.st_ino)
            ::unlinkat(place_, n.constData(), AT_REMOVEDIR);
        ::close(fd_);
    }
    if (place_ >= 0)
        ::close(place_);
}

} // namespace korurun
