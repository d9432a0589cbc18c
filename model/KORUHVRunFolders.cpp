#include "KORUHVRunFolders.h"

#include "KORUHVOperatorFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <atomic>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <unistd.h>

namespace korurun {

namespace {

// A run's folders hold a few settings files; deeper is not ours to walk.
constexpr int MaxDepth = 32;

QMutex mutex;
/* The folders made and not yet removed (endWithoutDestructors); never
 * freed, as folders held by static objects go after any static here. */
std::mutex madeMutex;
std::set<Folder *> &made()
{
    static auto *list = new std::set<Folder *>;
    return *list;
}
bool prepared = false;     // under mutex
QString place;             // under mutex: the checked place, empty when none
QString placeWhy;          // under mutex: why there is none
QString said;              // under mutex
int placeFd = -1;          // under mutex: the place, held open
bool runtimeMoved = false; // under mutex
bool runtimeHad = false;   // under mutex
QByteArray runtimeValue;   // under mutex
Folder *runtime = nullptr; // under mutex; removed when the program ends
QString homeRefused;       // under mutex: the operator's HOME and why, where the run has its own

// Under mutex: the user's folders the run has a private one for instead
// (the variable, and the folder's name and why it was refused).
struct Refusal {
    QByteArray variable;
    QString why;
};
QList<Refusal> refusedFolders;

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

// The folders held now, for a signal that ends the program: a slot is
// claimed (1), filled and made ready (2); one going away is taken back
// before it is freed. Plain values only: the handler reads them.
struct HeldFolder {
    std::atomic<int> state{0};
    int place = -1;
    int fd = -1;
    char name[64] = {};
    dev_t dev = 0;
    ino_t ino = 0;
};
constexpr int MaxHeld = 16;
HeldFolder heldFolders[MaxHeld];
std::atomic<bool> ending{false};

// emptyAt for a signal handler: system calls only, a buffer on the stack.
void emptyAtOnSignal(int dir, int depth)
{
    if (depth > 8)
        return;
    for (int pass = 0; pass < 2; ++pass) {
        const int list = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (list < 0)
            return;
        alignas(struct dirent64) char buffer[1024];
        ssize_t n = 0;
        while ((n = ::getdents64(list, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const struct dirent64 *>(buffer + at);
                at += e->d_reclen;
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                    continue;
                if (::unlinkat(dir, e->d_name, 0) == 0 || (errno != EISDIR && errno != EPERM))
                    continue;
                const int sub =
                    ::openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (sub < 0)
                    continue;
                struct stat st {};
                if (::fstat(sub, &st) == 0 && st.st_uid == ::geteuid())
                    emptyAtOnSignal(sub, depth + 1);
                ::close(sub);
                ::unlinkat(dir, e->d_name, AT_REMOVEDIR);
            }
        }
        ::close(list);
    }
}

// Removes the run's folders, as at the end, then ends the program as the
// signal would have (its own action is back in place).
void endOnSignal(int signal)
{
    const int saved = errno;
    if (!ending.exchange(true)) {
        for (HeldFolder &h : heldFolders) {
            if (h.state.load() != 2)
                continue;
            emptyAtOnSignal(h.fd, 0);
            struct stat now {};
            if (::fstatat(h.place, h.name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == h.dev &&
                now.st_ino == h.ino)
                ::unlinkat(h.place, h.name, AT_REMOVEDIR);
        }
    }
    errno = saved;
    ::raise(signal); // taken once this handler returns
}

// Once a run, where the program has not been told to ignore them.
void removeOnSignals()
{
    static const bool installed = [] {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction now {};
            if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL ||
                (now.sa_flags & SA_SIGINFO))
                continue;
            struct sigaction act {};
            act.sa_handler = endOnSignal;
            sigemptyset(&act.sa_mask);
            act.sa_flags = SA_RESETHAND;
            ::sigaction(signal, &act, nullptr);
        }
        return true;
    }();
    (void)installed;
}

int holdForSignals(int place, int fd, const QByteArray &name, const struct stat &st)
{
    if (name.size() >= int(sizeof heldFolders[0].name))
        return -1;
    for (int i = 0; i < MaxHeld; ++i) {
        int free = 0;
        if (!heldFolders[i].state.compare_exchange_strong(free, 1))
            continue;
        HeldFolder &h = heldFolders[i];
        h.place = place;
        h.fd = fd;
        std::memcpy(h.name, name.constData(), size_t(name.size()) + 1);
        h.dev = st.st_dev;
        h.ino = st.st_ino;
        h.state.store(2);
        removeOnSignals();
        return i;
    }
    return -1;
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
        // As checked: a slash at its end would follow a link at its name.
        const QString named = withoutTrailingSlashes(c);
        const int fd = ::open(QFile::encodeName(named).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            lastWhy = QStringLiteral("%1 cannot be opened: %2").arg(c, errnoText(errno));
            continue;
        }
        place = named;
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
    if (value.isNull())
        qunsetenv(variable);
    else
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

// Why the operator's runtime folder may not be the run's: Qt takes it only
// as a real folder of the user's, mode 0700, and no folder above it may let
// another user rename it. Empty when it may.
QString runtimeProblem(const QByteArray &own)
{
    const QString path = QFile::decodeName(own);
    if (!own.startsWith('/'))
        return QStringLiteral("is not an absolute path (it would be taken in the working folder)");
    struct stat st {};
    if (::lstat(own.constData(), &st) != 0)
        return errno == ENOENT ? QStringLiteral("does not exist")
                               : QStringLiteral("cannot be examined: %1").arg(errnoText(errno));
    if (!S_ISDIR(st.st_mode))
        return korufile::folderProblem(path);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("belongs to another user (uid %1)").arg(st.st_uid);
    if ((st.st_mode & 0777) != 0700)
        return QStringLiteral("has mode %1, not 0700").arg(modeText(st.st_mode));
    return aboveProblem(path);
}

// The operator's HOME, also where the run has a folder of its own instead.
QByteArray operatorHome()
{
    QMutexLocker lock(&mutex);
    for (const OperatorValue &v : changed)
        if (v.name == "HOME")
            return v.value;
    return qgetenv("HOME");
}

} // namespace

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
    {
        QMutexLocker lock(&mutex);
        if (!homeRefused.isEmpty())
            return homeRefused;
    }
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        return QStringLiteral("HOME is not set");
    const QString why = placeProblem(home, false);
    return why.isEmpty() ? QString() : QStringLiteral("%1 %2").arg(home, why);
}

QStringList refuseRelativeFolders()
{
    QStringList notes;
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString value = qEnvironmentVariable(variable);
        if (value.isEmpty() || value.startsWith(QLatin1Char('/')))
            continue;
        setForRun(variable, QByteArray());
        notes << QStringLiteral("%1 (%2) is not used: %3. The place the system gives when it is not set is "
                                "used instead.")
                     .arg(QLatin1String(variable), value, placeProblem(value));
    }
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty() || home.startsWith(QLatin1Char('/')))
        return notes;
    static std::unique_ptr<Folder> folder; // removed when the program ends
    folder = std::make_unique<Folder>(QStringLiteral("LUMO2020-home"));
    const QString why = placeProblem(home);
    QString instead;
    if (folder->isValid()) {
        setForRun("HOME", QFile::encodeName(folder->path()));
        instead = QStringLiteral("an empty private folder of the run (%1) is the home folder instead: "
                                 "the settings are not remembered")
                      .arg(folder->madePath());
    } else {
        setForRun("HOME", QByteArrayLiteral("/dev/null"));
        instead = QStringLiteral("the run has no home folder (no private folder: %1): the settings are not "
                                 "remembered")
                      .arg(folder->why());
        folder.reset();
    }
    {
        QMutexLocker lock(&mutex);
        homeRefused = QStringLiteral("%1 %2").arg(home, why);
    }
    notes << QStringLiteral("HOME (%1) is not used: %2; %3.").arg(home, why, instead);
    return notes;
}

QStringList useSharedFolders()
{
    static const struct {
        const char *variable;
        const char *defaults;
    } lists[] = {{"XDG_CONFIG_DIRS", "/etc/xdg"}, {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"}};
    QStringList notes;
    for (const auto &list : lists) {
        const QString value = qEnvironmentVariable(list.variable);
        const QString given = value.isEmpty() ? QLatin1String(list.defaults) : value;
        QStringList kept;
        QStringList refused;
        for (const QString &entry : given.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            const QString why = sharedFolderProblem(entry);
            if (why.isEmpty())
                kept << entry;
            else
                refused << QStringLiteral("%1 %2").arg(entry, why);
        }
        if (refused.isEmpty())
            continue;
        // Left empty, the libraries would read the defaults unchecked.
        if (kept.isEmpty() && !value.isEmpty())
            for (const QString &entry : QString::fromLatin1(list.defaults).split(QLatin1Char(':')))
                if (sharedFolderProblem(entry).isEmpty())
                    kept << entry;
        const QString used = kept.isEmpty() ? QStringLiteral("/dev/null") : kept.join(QLatin1Char(':'));
        setForRun(list.variable, QFile::encodeName(used));
        notes << QStringLiteral("%1 (%2) is not used as it is: %3. The run reads the shared folders %4 "
                                "instead.")
                     .arg(QLatin1String(list.variable), value.isEmpty() ? QStringLiteral("not set") : value,
                          refused.join(QStringLiteral("; ")),
                          kept.isEmpty() ? QStringLiteral("of none") : kept.join(QStringLiteral(", ")));
    }
    return notes;
}

bool isRunFolder(const QString &path)
{
    QList<QPair<dev_t, ino_t>> folders;
    {
        const std::lock_guard<std::mutex> lock(madeMutex);
        for (const Folder *f : made())
            folders.append({f->st_.st_dev, f->st_.st_ino});
    }
    QString at = QFileInfo(path).absoluteFilePath();
    for (int depth = 0; depth < 256 && !folders.isEmpty(); ++depth) {
        struct stat st {};
        if (::stat(QFile::encodeName(at).constData(), &st) == 0 && folders.contains({st.st_dev, st.st_ino}))
            return true;
        const QString above = QFileInfo(at).path();
        if (above == at)
            break;
        at = above;
    }
    // As it really is, too: a link into one of them.
    const QString real = QFileInfo(path).canonicalFilePath();
    return !real.isEmpty() && real != QFileInfo(path).absoluteFilePath() && isRunFolder(real);
}

QString userFolderProblem(const char *variable, const QString &fallback)
{
    {
        // The run's own folder is there instead: the user's and why.
        QMutexLocker lock(&mutex);
        for (const Refusal &r : refusedFolders)
            if (r.variable == variable)
                return r.why;
    }
    const QString value = qEnvironmentVariable(variable);
    const bool named = value.startsWith(QLatin1Char('/'));
    if (!named) {
        // Under the home folder: that by its rule first, the folder itself
        // named (under the operator's HOME, where the run has its own).
        const QString home = homeProblem();
        if (!home.isEmpty())
            return QStringLiteral("%1 lies in the home folder, which is refused: %2")
                .arg(QFile::decodeName(operatorHome()) + fallback, home);
    }
    const QString path = named ? value : qEnvironmentVariable("HOME") + fallback;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT) {
        if (!named)
            return QString(); // made in the home folder, the user's own
        // Made where it is to be: that folder goes by the rule.
        const QString parent = QFileInfo(path).path();
        const QString why = readPlaceProblem(parent);
        return why.isEmpty() ? QString() : QStringLiteral("%1 %2").arg(parent, why);
    }
    const QString why = readPlaceProblem(path);
    return why.isEmpty() ? QString() : QStringLiteral("%1 %2").arg(path, why);
}

namespace {

// Where the user's folder a variable names (else fallback under HOME) is
// refused by userFolderProblem, the variable is set for the run to an empty
// private folder of the run, held in holder (to /dev/null where none can be
// made: nothing is found there, nothing made). Why the user's was refused,
// empty when it is used; *made is the private folder's name, empty where
// there is none (*none then says why). Once a run for each variable.
QString replaceUserFolder(const char *variable, const QString &fallback, const QString &prefix,
                          std::unique_ptr<Folder> &holder, QString *made, QString *none)
{
    {
        QMutexLocker lock(&mutex);
        for (const Refusal &r : refusedFolders)
            if (r.variable == variable)
                return QString();
    }
    const QString why = userFolderProblem(variable, fallback);
    if (why.isEmpty())
        return QString();
    holder = std::make_unique<Folder>(prefix);
    if (holder->isValid()) {
        *made = holder->madePath();
        // Through its descriptor: a name swapped after the start leads nowhere.
        setForRun(variable, QFile::encodeName(holder->path()));
    } else {
        *none = holder->why();
        holder.reset();
        setForRun(variable, QByteArrayLiteral("/dev/null"));
    }
    QMutexLocker lock(&mutex);
    refusedFolders.append({QByteArray(variable), why});
    return why;
}

} // namespace

QString useCacheFolder()
{
    static std::unique_ptr<Folder> folder; // removed when the program ends
    QString made;
    QString none;
    const QString why = replaceUserFolder("XDG_CACHE_HOME", QStringLiteral("/.cache"),
                                          QStringLiteral("LUMO2020-cache"), folder, &made, &none);
    if (why.isEmpty())
        return QString();
    // Caches then fail to be made, and are done without.
    if (made.isEmpty())
        return QStringLiteral("The cache folder %1. Qt and the graphics drivers keep no caches in this run "
                              "(no private folder: %2).")
            .arg(why, none);
    return QStringLiteral("The cache folder %1. Qt and the graphics drivers keep their caches in %2 for "
                          "this run instead.")
        .arg(why, made);
}

QString useConfigFolder()
{
    static std::unique_ptr<Folder> folder; // removed when the program ends
    QString made;
    QString none;
    const QString why = replaceUserFolder("XDG_CONFIG_HOME", QStringLiteral("/.config"),
                                          QStringLiteral("LUMO2020-config"), folder, &made, &none);
    if (why.isEmpty())
        return QString();
    if (made.isEmpty())
        return QStringLiteral("The user's settings folder (XDG_CONFIG_HOME, else ~/.config) is not used: %1. "
                              "Qt reads no settings of its own (its logging rules among them) in this run "
                              "(no private folder: %2).")
            .arg(why, none);
    return QStringLiteral("The user's settings folder (XDG_CONFIG_HOME, else ~/.config) is not used: %1. "
                          "Qt looks for its own settings (its logging rules among them) in an empty private "
                          "folder of the run (%2) instead.")
        .arg(why, made);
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
    const QString refused = own.isEmpty() ? QString() : runtimeProblem(own);
    if (!own.isEmpty() && refused.isEmpty())
        return QString();
    const QString said =
        refused.isEmpty()
            ? QString()
            : QStringLiteral("XDG_RUNTIME_DIR (%1) is not used: %2. ").arg(QFile::decodeName(own), refused);
    auto *folder = new Folder(QStringLiteral("LUMO2020-runtime"));
    if (!folder->isValid()) {
        const QString why = folder->why();
        delete folder;
        return said + QStringLiteral("The run has no private runtime folder: %1.").arg(why);
    }
    // Qt takes no link as the runtime folder itself: a folder made in the
    // held one, reached through its descriptor, so a name swapped after the
    // start leads nowhere and Qt never makes a runtime folder of its own.
    struct stat inner {};
    if (::mkdirat(folder->descriptor(), "run", 0700) != 0 ||
        ::fchmodat(folder->descriptor(), "run", 0700, 0) != 0 ||
        ::fstatat(folder->descriptor(), "run", &inner, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(inner.st_mode) ||
        inner.st_uid != ::geteuid()) {
        const QString why =
            QStringLiteral("%1/run cannot be made: %2").arg(folder->madePath(), errnoText(errno));
        delete folder;
        return said + QStringLiteral("The run has no private runtime folder: %1.").arg(why);
    }
    const QString made = folder->madePath() + QStringLiteral("/run");
    QMutexLocker lock(&mutex);
    runtimeHad = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    runtimeValue = own;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder->path() + QStringLiteral("/run")));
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
    // The operator's own, refused, is said; where there was none, the run
    // simply has its own.
    return refused.isEmpty()
               ? QString()
               : said + QStringLiteral("The run uses a private runtime folder (%1) instead.").arg(made);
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
        {
            const std::lock_guard<std::mutex> lock(madeMutex);
            made().insert(this);
        }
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
        return;
    }
    slot_ = holdForSignals(place_, fd_, QFile::encodeName(name_), st_);
}

Folder::~Folder()
{
    const std::lock_guard<std::mutex> lock(madeMutex);
    made().erase(this);
    removeNow();
}

void Folder::removeNow()
{
    // Taken back from the signal handler's list before it goes.
    if (slot_ >= 0) {
        heldFolders[slot_].state.store(0);
        slot_ = -1;
    }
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
        fd_ = -1;
    }
    if (place_ >= 0)
        ::close(place_);
    place_ = -1;
}

void endWithoutDestructors(int rc)
{
    {
        const std::lock_guard<std::mutex> lock(madeMutex);
        for (Folder *f : made())
            f->removeNow();
        made().clear();
    }
    std::_Exit(rc);
}

} // namespace korurun
