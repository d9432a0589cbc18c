#include "KORUHVLibraryFiles.h"

#include "KORUHVDataFolder.h"
#include "KORUHVOperatorFile.h"
#include "KORUHVRunFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korulibfiles {

namespace {

// Settings, MIME lists and font caches are far below these; a larger file
// is damaged (or sparse) and would be read whole.
constexpr qint64 MaxSettingsFile = 64 * 1024 * 1024;
constexpr qint64 MaxFontFile = 256 * 1024 * 1024;
// A user's MIME folder or font folders hold hundreds of names, a few
// folders deep; past these the look would itself take long.
constexpr int MaxEntries = 20000;
constexpr int MaxDepth = 8;

QMutex mutex;
bool environmentDone = false; // under mutex
QStringList environmentNotes; // under mutex: what prepareEnvironment() found
QStringList said;             // under mutex

// Under mutex: the variables prepareEnvironment() set (a value) or unset
// (a null one) for the run.
struct RunValue {
    QByteArray name;
    QByteArray value;
};
QList<RunValue> runValues;

QList<QByteArray> environmentNow()
{
    QList<QByteArray> now;
    for (char **e = environ; e && *e; ++e)
        now << QByteArray(*e);
    return now;
}

QByteArray nameOf(const QByteArray &entry)
{
    const qsizetype at = entry.indexOf('=');
    return at < 0 ? entry : entry.left(at);
}

// What differs from before to after, as the values to set again.
QList<RunValue> changes(const QList<QByteArray> &before, const QList<QByteArray> &after)
{
    QList<RunValue> out;
    for (const QByteArray &e : after)
        if (!before.contains(e))
            // Set, if to nothing: never a null value.
            out.append({nameOf(e), QByteArray(e.constData() + std::min(nameOf(e).size() + 1, e.size()))});
    for (const QByteArray &e : before) {
        bool kept = false;
        for (const QByteArray &a : after)
            kept = kept || nameOf(a) == nameOf(e);
        if (!kept)
            out.append({nameOf(e), QByteArray()});
    }
    return out;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Files of the user running the program, or of root (who could change the
// program itself), are taken; another user's could be swapped at will.
QString ownerProblem(const struct stat &st)
{
    if (st.st_uid == ::geteuid() || st.st_uid == 0)
        return QString();
    return QStringLiteral("belongs to another user (uid %1)").arg(st.st_uid);
}

struct Walk {
    qint64 maxFile;
    bool libraryWrites; // folders the library writes into must be the user's own
    int entries = 0;
};

// Why the file or folder at path (and all below it) may not be opened by a
// library; empty when it may or is missing. Nothing is opened but folders.
// A folder place (or a link to a folder) is refused in folder words.
QString treeProblem(const QString &path, Walk &walk, int depth, bool folderPlace = false)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT ? QString()
                               : QStringLiteral("%1 cannot be examined: %2").arg(path, errnoText(errno));
    struct stat target {};
    if (!S_ISDIR(st.st_mode) &&
        (folderPlace ||
         (S_ISLNK(st.st_mode) && ::stat(name.constData(), &target) == 0 && S_ISDIR(target.st_mode))))
        return QStringLiteral("%1 %2").arg(path, korufile::folderProblem(path));
    if (!S_ISDIR(st.st_mode)) {
        const QString why = korufile::problem(path, false); // a link, a pipe, a device
        if (!why.isEmpty())
            return QStringLiteral("%1 %2").arg(path, why);
        const QString owner = ownerProblem(st);
        if (!owner.isEmpty())
            return QStringLiteral("%1 %2").arg(path, owner);
        if (st.st_size > walk.maxFile)
            return QStringLiteral("%1 is too large (%2 bytes, at most %3)")
                .arg(path)
                .arg(st.st_size)
                .arg(walk.maxFile);
        return QString();
    }
    QString why;
    const int fd = korufile::openFolder(path, walk.libraryWrites, false, &why);
    if (fd < 0)
        return QStringLiteral("%1 %2").arg(path, why);
    if (::fstat(fd, &st) == 0 && !ownerProblem(st).isEmpty()) {
        ::close(fd);
        return QStringLiteral("%1 %2").arg(path, ownerProblem(st));
    }
    // Whoever else may write a folder may put a named pipe in it after
    // this look, sticky bit or not.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        ::close(fd);
        return QStringLiteral("%1 can be written by others (mode 0%2)")
            .arg(path)
            .arg(st.st_mode & 07777, 0, 8);
    }
    if (depth >= MaxDepth) {
        ::close(fd);
        return QStringLiteral("%1 lies more than %2 folders deep").arg(path).arg(MaxDepth);
    }
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return QStringLiteral("%1 cannot be read: %2").arg(path, errnoText(error));
    }
    QStringList names;
    while (const struct dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (++walk.entries > MaxEntries) {
            ::closedir(dir);
            return QStringLiteral("%1 holds more than %2 names").arg(path).arg(MaxEntries);
        }
        names << QFile::decodeName(entry->d_name);
    }
    ::closedir(dir);
    for (const QString &n : names) {
        const QString below = treeProblem(path + QLatin1Char('/') + n, walk, depth + 1);
        if (!below.isEmpty())
            return below;
    }
    return QString();
}

// Each path is a folder place, but for those ending in ".conf" (files).
QString firstProblem(const QStringList &paths, qint64 maxFile, bool libraryWrites)
{
    for (const QString &p : paths) {
        Walk walk{maxFile, libraryWrites};
        const QString why = treeProblem(p, walk, 0, !p.endsWith(QLatin1String(".conf")));
        if (!why.isEmpty())
            return why;
    }
    return QString();
}

QString variableOr(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    // Relative values are ignored, as the libraries ignore them.
    return value.startsWith(QLatin1Char('/')) ? value : fallback;
}

} // namespace

Places placesFromEnvironment()
{
    Places p;
    p.home = qEnvironmentVariable("HOME");
    p.configHome = variableOr("XDG_CONFIG_HOME", p.home + QStringLiteral("/.config"));
    p.dataHome = variableOr("XDG_DATA_HOME", p.home + QStringLiteral("/.local/share"));
    p.cacheHome = variableOr("XDG_CACHE_HOME", p.home + QStringLiteral("/.cache"));
    return p;
}

QString fontconfigProblem(const Places &places)
{
    QString why = firstProblem({places.configHome + QStringLiteral("/fontconfig"),
                                places.home + QStringLiteral("/.fonts.conf"),
                                places.home + QStringLiteral("/.fonts.conf.d")},
                               MaxSettingsFile, false);
    if (why.isEmpty())
        why = firstProblem(
            {places.dataHome + QStringLiteral("/fonts"), places.home + QStringLiteral("/.fonts")},
            MaxFontFile, false);
    // fontconfig writes its caches there.
    if (why.isEmpty())
        why = firstProblem(
            {places.cacheHome + QStringLiteral("/fontconfig"), places.home + QStringLiteral("/.fontconfig")},
            MaxFontFile, true);
    return why;
}

void prepareEnvironment()
{
    QMutexLocker lock(&mutex);
    if (environmentDone)
        return;
    environmentDone = true;
    const QList<QByteArray> before = environmentNow();
    QStringList notes;
    // First of all: the place the run's own folders (and Qt's and the
    // libraries' temporary files) go to.
    const QString temp = korurun::prepareTempPlace();
    if (!temp.isEmpty())
        notes << temp;
    // Relative names are taken in the working folder by some libraries:
    // before anything looks at them.
    notes << korurun::refuseRelativeFolders();
    // Qt reads its logging rules (and the file kinds) in the shared
    // folders too.
    notes << korurun::useSharedFolders();
    const QString runtime = korurun::useRuntimeFolder();
    if (!runtime.isEmpty())
        notes << runtime;
    // Before Qt or Mesa look for their caches (and before fontconfig's
    // caches are looked at: they go where the caches go).
    const QString cache = korurun::useCacheFolder();
    if (!cache.isEmpty())
        notes << cache;
    // Before Qt reads its logging rules there.
    const QString config = korurun::useConfigFolder();
    if (!config.isEmpty())
        notes << config;
    // Before Qt's D-Bus thread: without the operator's session bus, D-Bus
    // would start one of its own, writing its address under HOME.
    korurun::keepSessionBusFromStarting();
    environmentNotes = notes;
    runValues = changes(before, environmentNow());
    // Qt reads its logging rules now, from the places just checked: the
    // libraries' own start code would read them next, in the environment
    // the program was started with (see restoreRunValues).
    QLoggingCategory::defaultCategory();
}

namespace {

// Under mutex. Run before the C library's own start, prepareEnvironment()
// sets the variables in an environment the C library then replaces by the
// one the program was started with: the run's values are set again.
void restoreRunValues()
{
    for (const RunValue &v : runValues) {
        if (v.value.isNull())
            qunsetenv(v.name.constData());
        else if (qgetenv(v.name.constData()) != v.value || !qEnvironmentVariableIsSet(v.name.constData()))
            qputenv(v.name.constData(), v.value);
    }
}

} // namespace

QStringList prepare()
{
    prepareEnvironment();
    QMutexLocker lock(&mutex);
    restoreRunValues();
    QStringList notes = environmentNotes;
    const Places places = placesFromEnvironment();
    // A home folder refused is read by no one: fontconfig's files there
    // could be swapped after any look at them.
    const QString home = qEnvironmentVariableIsEmpty("HOME") ? QString() : korurun::homeProblem();
    // The data folder goes by the rule of the other folders: fontconfig
    // reaches the fonts there by name, so one another account may write
    // (or swap) is read by no one.
    const QString dataHome =
        home.isEmpty() ? korurun::userFolderProblem("XDG_DATA_HOME", QStringLiteral("/.local/share"))
                       : QString();
    const QString fonts = !home.isEmpty()       ? QStringLiteral("the home folder %1").arg(home)
                          : !dataHome.isEmpty() ? QStringLiteral("the data folder %1").arg(dataHome)
                                                : fontconfigProblem(places);
    if (!fonts.isEmpty()) {
        // Before fontconfig's first use: it then reads nothing under the
        // home folder (not even what the system's own settings include of
        // the user's), neither settings, fonts nor caches.
        FcConfigEnableHome(FcFalse);
        notes << QStringLiteral(
                     "The user's font settings, fonts and font caches are passed over in this run: "
                     "%1. The program uses the system's fonts and font settings only.")
                     .arg(fonts);
    }
    // fontconfig reads its settings now, while the data folder is still the
    // operator's: the user's fonts there stay in use.
    FcInit();
    const QString data = korudata::usePrivateFolder();
    if (!data.isEmpty())
        notes << QStringLiteral("The file chooser cannot be opened in this run: the file kinds it "
                                "looks up have no private folder (%1).")
                     .arg(data);
    for (const QString &n : notes)
        std::fprintf(stderr, "LUMO2020: %s\n", qPrintable(n));
    said = notes;
    return notes;
}

QStringList notices()
{
    QMutexLocker lock(&mutex);
    return said;
}

} // namespace korulibfiles
