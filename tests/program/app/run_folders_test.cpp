/* The folders the program makes for itself and the places it starts in,
 * each made hostile, with the program run as root and as another account:
 * TMPDIR open to all without the sticky bit, relative, missing, a link, a
 * named pipe, another account's folder; HOME a link to another account's
 * folder, another account's, not writable; and each of the run's folders
 * (Qt's data folder, the chooser's folder, the runtime folder) swapped for
 * a link to a folder of the operator's after the start, that folder holding
 * a named pipe where Qt's file kinds would be read. A probe that starts as
 * LUMO2020 does ends every time; a refused place is said with its name and
 * reason, the run's folders are made in a safe place (never the working
 * folder nor "/") and removed at the end; nothing in the linked folder is
 * opened, written or removed. Where there is no session bus, D-Bus starts
 * none of its own (which would write its address under HOME, through a
 * link planted there); another account's XDG_CACHE_HOME is passed over for
 * a private folder (the shader caches go there), another account's
 * XDG_CONFIG_HOME keeps no settings, said as that account's. Wherever the
 * settings folder is refused (relative, another account's, under a HOME
 * refused), Qt's logging rules another account put there are never opened,
 * not even by the libraries as they load. An XDG_RUNTIME_DIR another
 * account's, open to others or in a folder open to all is said and
 * passed over. */
#include "wait_progress.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

/* The probe where every account can run it: the build tree may lie in a
 * folder only its owner can enter (a clone made by mktemp -d), and the
 * rows as nobody start it under that account. */
QString probeProgram()
{
    static QTemporaryDir place(QDir::tempPath() + QStringLiteral("/run_folders_probe-XXXXXX"));
    static QString path;
    if (path.isEmpty() && place.isValid()) {
        const QString copy = place.path() + QStringLiteral("/run_folders_probe");
        if (::chmod(QFile::encodeName(place.path()).constData(), 0755) == 0 &&
            QFile::copy(QStringLiteral(RUN_FOLDERS_PROBE), copy) &&
            QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                            QFile::ExeOther))
            path = copy;
    }
    return path.isEmpty() ? QStringLiteral(RUN_FOLDERS_PROBE) : path;
}

constexpr uid_t Nobody = 65534;

enum class Place {
    None,
    OpenToAll,
    Relative,
    Missing,
    Link,
    LinkWithSlash,
    Pipe,
    Others,
    WithinOpenToAll,
    Readable,
    Sticky // open to all with the sticky bit, root's
};
enum class Swap { None, Data, Chooser, Runtime, Cache };

struct Row {
    const char *what;
    Place tmpdir;
    Place home;
    Swap swap;
    const char *reason; // said for the refused place (TMPDIR, else HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
                        // XDG_RUNTIME_DIR)
    Place config = Place::None; // XDG_CONFIG_HOME
    Place cache =
        Place::None;         // XDG_CACHE_HOME, a link at the shader cache's index to a file of the operator's
    bool busPlanted = false; // a link at D-Bus's own bus file under HOME to a file of the operator's
    int signal = 0;          // ends the probe instead of its input
    bool relativeXdg = false;        // XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR relative
    Place runtime = Place::None;     // XDG_RUNTIME_DIR
    bool withoutDestructors = false; // ends as with a call given up at Exit still waiting
    bool sharedDirs = false;     // XDG_CONFIG_DIRS and XDG_DATA_DIRS with hostile entries (and a safe one)
    Place data = Place::None;    // XDG_DATA_HOME (Missing: in a folder open to all with the sticky bit)
    bool settingsLocked = false; // the settings' folder made read-only after a first save
    bool traced = false;         // the remembered settings read and written under a trace of every open
};

const Row rows[] = {
    {"TMPDIR open to all without the sticky bit", Place::OpenToAll, Place::None, Swap::None,
     "can be written by others and has no sticky bit (mode 0777)"},
    {"TMPDIR relative", Place::Relative, Place::None, Swap::None, "is not an absolute path"},
    {"TMPDIR missing", Place::Missing, Place::None, Swap::None, "does not exist"},
    {"TMPDIR a link", Place::Link, Place::None, Swap::None, "a link at a folder's name is never followed"},
    {"TMPDIR a named pipe", Place::Pipe, Place::None, Swap::None, "is a named pipe, not a folder"},
    {"TMPDIR another account's folder", Place::Others, Place::None, Swap::None, "belongs to another user"},
    {"TMPDIR the operator's folder in a folder open to all without the sticky bit", Place::WithinOpenToAll,
     Place::None, Swap::None, "which can be written by others and has no sticky bit (mode 0777)"},
    {"HOME a link to another account's folder", Place::None, Place::Link, Swap::None,
     "a link at a folder's name is never followed"},
    {"HOME another account's folder", Place::None, Place::Others, Swap::None, "belongs to another user"},
    {"HOME open to all without the sticky bit", Place::None, Place::OpenToAll, Swap::None,
     "can be written by others and has no sticky bit"},
    {"HOME not writable", Place::None, Place::Missing, Swap::None, "cannot be written"},
    {"HOME relative", Place::None, Place::Relative, Swap::None, "is not an absolute path"},
    {"XDG_CACHE_HOME relative", Place::None, Place::None, Swap::None, "is not an absolute path", Place::None,
     Place::Relative},
    {"XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR relative", Place::None, Place::None, Swap::None,
     "is not an absolute path", Place::None, Place::None, false, 0, true},
    {"no session bus, HOME a link to another account's folder with a link planted at the bus file",
     Place::None, Place::Link, Swap::None, "a link at a folder's name is never followed", Place::None,
     Place::None, true},
    {"XDG_CACHE_HOME another account's folder", Place::None, Place::None, Swap::None,
     "belongs to another user", Place::None, Place::Others},
    {"XDG_CONFIG_HOME another account's folder open to all", Place::None, Place::None, Swap::None,
     "belongs to another user", Place::OpenToAll},
    {"XDG_CONFIG_HOME another account's folder", Place::None, Place::None, Swap::None,
     "belongs to another user", Place::Others},
    {"the data folder swapped after the start", Place::OpenToAll, Place::None, Swap::Data, ""},
    {"the chooser's folder swapped after the start", Place::OpenToAll, Place::None, Swap::Chooser, ""},
    {"the runtime folder swapped after the start", Place::OpenToAll, Place::None, Swap::Runtime, ""},
    {"the cache folder swapped after the start", Place::None, Place::None, Swap::Cache,
     "belongs to another user", Place::None, Place::Others},
    {"ended by SIGTERM", Place::None, Place::None, Swap::None, "", Place::None, Place::None, false, SIGTERM},
    {"ended by SIGINT", Place::None, Place::None, Swap::None, "", Place::None, Place::None, false, SIGINT},
    {"ended by SIGHUP", Place::None, Place::None, Swap::None, "", Place::None, Place::None, false, SIGHUP},
    {"XDG_RUNTIME_DIR the operator's folder in a folder open to all without the sticky bit", Place::None,
     Place::None, Swap::None, "which can be written by others and has no sticky bit (mode 0777)", Place::None,
     Place::None, false, 0, false, Place::WithinOpenToAll},
    {"XDG_RUNTIME_DIR another account's folder", Place::None, Place::None, Swap::None,
     "belongs to another user", Place::None, Place::None, false, 0, false, Place::Others},
    {"XDG_RUNTIME_DIR the operator's folder open to others", Place::None, Place::None, Swap::None,
     "has mode 0755", Place::None, Place::None, false, 0, false, Place::Readable},
    {"an end that runs no destructor", Place::None, Place::None, Swap::None, "", Place::None, Place::None,
     false, 0, false, Place::None, true},
    {"TMPDIR a link named with a slash at its end", Place::LinkWithSlash, Place::None, Swap::None,
     "a link at a folder's name is never followed"},
    {.what = "XDG_CONFIG_DIRS and XDG_DATA_DIRS relative, a link, another account's, open to all",
     .tmpdir = Place::None,
     .home = Place::None,
     .swap = Swap::None,
     .reason = "",
     .sharedDirs = true},
    {.what = "XDG_DATA_HOME another account's folder",
     .tmpdir = Place::None,
     .home = Place::None,
     .swap = Swap::None,
     .reason = "belongs to another user",
     .data = Place::Others},
    {.what = "XDG_DATA_HOME open to all with the sticky bit",
     .tmpdir = Place::None,
     .home = Place::None,
     .swap = Swap::None,
     .reason = "can be written by others (mode 01777)",
     .data = Place::Sticky},
    {.what = "XDG_DATA_HOME missing, in a folder open to all with the sticky bit",
     .tmpdir = Place::None,
     .home = Place::None,
     .swap = Swap::None,
     .reason = "can be written by others (mode 01777)",
     .data = Place::Missing},
    {.what = "the settings' folder made read-only after a first save",
     .tmpdir = Place::None,
     .home = Place::None,
     .swap = Swap::None,
     .reason = "",
     .settingsLocked = true},
    {.what = "the remembered settings read and written under a trace",
     .tmpdir = Place::None,
     .home = Place::None,
     .swap = Swap::None,
     .reason = "",
     .traced = true},
};

QByteArray enc(const QString &path)
{
    return QFile::encodeName(path);
}

bool makeFolder(const QString &path, mode_t mode, uid_t owner)
{
    return QDir().mkpath(path) && ::chmod(enc(path).constData(), mode) == 0 &&
           ::chown(enc(path).constData(), owner, owner) == 0;
}

bool makeFile(const QString &path, const QByteArray &bytes, uid_t owner)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && (f.close(), true) &&
           ::chown(enc(path).constData(), owner, owner) == 0;
}

// The folder of the operator's a swapped name is made to lead to.
bool makeVictim(const QString &path, uid_t owner)
{
    return makeFolder(path, 0755, owner) && makeFolder(path + QStringLiteral("/sub"), 0755, owner) &&
           makeFolder(path + QStringLiteral("/mime"), 0755, owner) &&
           makeFile(path + QStringLiteral("/keep"), "kept\n", owner) &&
           makeFile(path + QStringLiteral("/sub/keep"), "kept\n", owner) &&
           ::mkfifo(enc(path + QStringLiteral("/mime/mime.cache")).constData(), 0666) == 0 &&
           ::chown(enc(path + QStringLiteral("/mime/mime.cache")).constData(), owner, owner) == 0;
}

// A session bus of the folder behind a swapped name: listening, never
// answering. Its descriptor; a connection made waits to be accepted.
int listenAsBus(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    struct sockaddr_un at {};
    at.sun_family = AF_UNIX;
    const QByteArray name = enc(path);
    if (fd < 0 || name.size() >= int(sizeof at.sun_path))
        return -1;
    std::memcpy(at.sun_path, name.constData(), size_t(name.size()));
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0 || ::listen(fd, 8) != 0 ||
        ::chmod(name.constData(), 0777) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QStringList victimState(const QString &path)
{
    QStringList state;
    for (const char *n :
         {"keep", "sub/keep", "mime/mime.cache", "QtProject.conf", "mesa_shader_cache/index"}) {
        const QFileInfo info(path + QLatin1Char('/') + QLatin1String(n));
        state << QStringLiteral("%1:%2:%3").arg(QLatin1String(n)).arg(info.exists()).arg(info.size());
    }
    struct stat st {};
    ::lstat(enc(path).constData(), &st);
    state << QStringLiteral("mode %1").arg(st.st_mode & 07777, 0, 8);
    return state;
}

QString valueOf(const QString &out, const QString &key)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^%1=(.*)$").arg(QRegularExpression::escape(key)),
                           QRegularExpression::MultilineOption)
            .match(out);
    return m.hasMatch() ? m.captured(1) : QString();
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QString machineId()
{
    for (const char *path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        QFile f{QLatin1String(path)};
        if (f.open(QIODevice::ReadOnly))
            return QString::fromLatin1(f.readAll()).trimmed();
    }
    return QString();
}

// An X server of the test's own, on a free display: D-Bus starts a bus of
// its own only where there is a display.
struct XServer {
    QProcess process;
    QString number;
    XServer()
    {
        process.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-ac"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("640x480x24")});
        if (!process.waitForStarted(koru_test::kHangGuardMs))
            return;
        QDeadlineTimer bound(koru_test::kHangGuardMs);
        QByteArray said;
        while (!said.contains('\n') && !bound.hasExpired() && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            said += process.readAllStandardOutput();
        }
        if (said.contains('\n'))
            number = QString::fromLatin1(said).trimmed();
    }
    ~XServer()
    {
        process.terminate();
        if (!process.waitForFinished(koru_test::kHangGuardMs)) {
            process.kill();
            process.waitForFinished(koru_test::kHangGuardMs);
        }
    }
};

void runRow(const Row &row, uid_t user, const QString &display)
{
    const uid_t other = user == 0 ? Nobody : 1; // another account than the one running
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString base = scratch.path();
    ASSERT_EQ(::chmod(enc(base).constData(), 0755), 0);
    const QString work = base + QStringLiteral("/work");
    ASSERT_TRUE(makeFolder(work, 0755, user));
    QString home = base + QStringLiteral("/home");
    ASSERT_TRUE(makeFolder(home, 0700, user));
    const QString victim = base + QStringLiteral("/victim");
    ASSERT_TRUE(makeVictim(victim, user));

    // A place of the run's own folders refused before the start.
    const QString shared = base + QStringLiteral("/shared");
    QString tmpdir;
    switch (row.tmpdir) {
    case Place::None:
    case Place::Readable:
    case Place::Sticky:
        break;
    case Place::OpenToAll:
        ASSERT_TRUE(makeFolder(shared, 0777, 0));
        tmpdir = shared;
        break;
    case Place::Relative:
        ASSERT_TRUE(makeFolder(work + QStringLiteral("/tmp"), 01777, 0));
        tmpdir = QStringLiteral("tmp");
        break;
    case Place::Missing:
        tmpdir = base + QStringLiteral("/missing");
        break;
    case Place::Link:
    case Place::LinkWithSlash:
        ASSERT_TRUE(makeFolder(shared, 01777, 0));
        ASSERT_TRUE(QFile::link(shared, base + QStringLiteral("/linked")));
        tmpdir = base + QLatin1String(row.tmpdir == Place::Link ? "/linked" : "/linked/");
        break;
    case Place::Pipe:
        ASSERT_EQ(::mkfifo(enc(base + QStringLiteral("/pipe")).constData(), 0666), 0);
        tmpdir = base + QStringLiteral("/pipe");
        break;
    case Place::Others:
        ASSERT_TRUE(makeFolder(shared, 0777 | S_ISVTX, other));
        tmpdir = shared;
        break;
    case Place::WithinOpenToAll:
        ASSERT_TRUE(makeFolder(shared, 0777, 0));
        ASSERT_TRUE(makeFolder(shared + QStringLiteral("/mine"), 0700, user));
        tmpdir = shared + QStringLiteral("/mine");
        break;
    }
    const bool rootHadRuntime = QFileInfo::exists(QStringLiteral("/runtime-root"));
    // Qt's own runtime folder, made where the run's is refused.
    const QString qtRuntime = QStringLiteral("/tmp/runtime-%1").arg(user == 0 ? "root" : "nobody");
    const bool hadQtRuntime = QFileInfo::exists(qtRuntime);

    switch (row.home) {
    case Place::None:
    case Place::LinkWithSlash:
    case Place::Pipe:
    case Place::WithinOpenToAll:
    case Place::Readable:
    case Place::Sticky:
        break;
    case Place::Relative: // named, not made: whatever makes it makes it in the working folder
        home = QStringLiteral("relhome");
        break;
    case Place::Link: {
        const QString theirs = base + QStringLiteral("/theirs");
        ASSERT_TRUE(makeFolder(theirs, 0755, other));
        home = base + QStringLiteral("/home-link");
        ASSERT_TRUE(QFile::link(theirs, home));
        if (row.busPlanted) {
            // Where D-Bus, starting a bus of its own, writes its address.
            ASSERT_FALSE(display.isEmpty()) << "no X server for the test";
            const QString id = machineId();
            ASSERT_FALSE(id.isEmpty());
            ASSERT_TRUE(makeFolder(theirs + QStringLiteral("/.dbus"), 0755, other));
            ASSERT_TRUE(makeFolder(theirs + QStringLiteral("/.dbus/session-bus"), 0755, other));
            const QString file = theirs + QStringLiteral("/.dbus/session-bus/%1-%2").arg(id, display);
            ASSERT_TRUE(QFile::link(victim + QStringLiteral("/keep"), file));
            ASSERT_EQ(::lchown(enc(file).constData(), other, other), 0);
        }
        break;
    }
    case Place::Others:
        ASSERT_TRUE(makeFolder(home, 0755, other));
        break;
    case Place::OpenToAll:
        ASSERT_TRUE(makeFolder(home, 0777, user));
        break;
    case Place::Missing: // not writable
        ASSERT_TRUE(makeFolder(home, 0555, user));
        break;
    }

    // fontconfig's folders in a home folder refused, each of the home
    // folder's owner: under a refused home nothing is read.
    int fontsWatch = -1;
    if (row.home == Place::OpenToAll || row.home == Place::Others || row.home == Place::Link) {
        const QString real = QFileInfo(home).canonicalFilePath();
        fontsWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(fontsWatch, 0);
        for (const char *n : {"/.fonts", "/.fontconfig"}) {
            ASSERT_TRUE(
                makeFolder(real + QLatin1String(n), 0755, row.home == Place::OpenToAll ? user : other));
            ASSERT_GE(::inotify_add_watch(fontsWatch, enc(real + QLatin1String(n)).constData(), IN_OPEN), 0);
        }
    }

    QString config;
    if (row.config != Place::None) {
        config = base + QStringLiteral("/config");
        ASSERT_TRUE(makeFolder(config, row.config == Place::OpenToAll ? 0777 : 0755, other));
    }
    QString cache;
    if (row.cache == Place::Relative)
        cache = QStringLiteral("relcache");
    if (row.cache == Place::Others) {
        // Another account's cache, its shader cache index a link to a file
        // of the operator's.
        cache = base + QStringLiteral("/cache");
        ASSERT_TRUE(makeFolder(cache, 0755, other));
        ASSERT_TRUE(makeFolder(cache + QStringLiteral("/mesa_shader_cache"), 0755, other));
        const QString index = cache + QStringLiteral("/mesa_shader_cache/index");
        ASSERT_TRUE(QFile::link(victim + QStringLiteral("/keep"), index));
        ASSERT_EQ(::lchown(enc(index).constData(), other, other), 0);
    }

    QString runtime;
    if (row.runtime != Place::None) {
        runtime = base + QStringLiteral("/runtime");
        if (row.runtime == Place::WithinOpenToAll) {
            ASSERT_TRUE(makeFolder(shared, 0777, 0));
            runtime = shared + QStringLiteral("/run");
        }
        ASSERT_TRUE(makeFolder(runtime, row.runtime == Place::Readable ? 0755 : 0700,
                               row.runtime == Place::Others ? other : user));
    }

    // The data folder fontconfig reads the user's fonts in: another
    // account could put a named pipe there (under fonts/) after any look.
    QString data;
    QString dataRefused; // the folder named as refused
    if (row.data == Place::Others) {
        data = dataRefused = base + QStringLiteral("/data");
        ASSERT_TRUE(makeFolder(data, 0755, other));
    } else if (row.data == Place::Sticky) {
        data = dataRefused = base + QStringLiteral("/data");
        ASSERT_TRUE(makeFolder(data, 01777, 0));
    } else if (row.data == Place::Missing) {
        dataRefused = base + QStringLiteral("/sticky");
        ASSERT_TRUE(makeFolder(dataRefused, 01777, 0));
        data = dataRefused + QStringLiteral("/data");
    }

    // The remembered settings: a file of the operator's there already.
    const QString settingsFolder = home + QStringLiteral("/.config/KORU");
    if (row.traced || row.settingsLocked) {
        ASSERT_TRUE(makeFolder(home + QStringLiteral("/.config"), 0700, user));
        ASSERT_TRUE(makeFolder(settingsFolder, 0755, user));
        ASSERT_TRUE(makeFile(settingsFolder + QStringLiteral("/App.conf"), "[General]\nkept=1\n", user));
    }
    const QString trace = base + QStringLiteral("/trace");

    // The shared folders: each refused entry holds a named pipe where Qt's
    // file kinds are read; another account's settings folder holds Qt's
    // logging rules. Kept: the safe entries, a slash at an end as given.
    QString configDirs;
    QString dataDirs;
    QString configDirsKept;
    QString dataDirsKept;
    QStringList sharedRefused; // "entry reason"
    if (row.sharedDirs) {
        const QString theirs = base + QStringLiteral("/xdg-theirs");
        ASSERT_TRUE(makeFolder(theirs, 0755, other));
        configDirs = theirs + QStringLiteral(":relxdg:/etc/xdg/");
        configDirsKept = QStringLiteral("/etc/xdg/");
        const QString link = base + QStringLiteral("/data-link/");
        const QString real = base + QStringLiteral("/data-real");
        const QString dataTheirs = base + QStringLiteral("/data-theirs");
        const QString open = shared + QStringLiteral("/data");
        ASSERT_TRUE(makeFolder(shared, 01777, 0));
        ASSERT_TRUE(makeFolder(real, 0755, user));
        ASSERT_TRUE(makeFolder(dataTheirs, 0755, other));
        ASSERT_TRUE(makeFolder(open, 0777, user));
        ASSERT_TRUE(QFile::link(real, link.chopped(1)));
        for (const QString &f : {real, dataTheirs, open}) {
            ASSERT_TRUE(makeFolder(f + QStringLiteral("/mime"), 0755, user));
            ASSERT_EQ(::mkfifo(enc(f + QStringLiteral("/mime/mime.cache")).constData(), 0666), 0);
        }
        const QString missing = base + QStringLiteral("/data-missing/deep");
        dataDirs = QStringList{link,    dataTheirs,
                               open,    QStringLiteral("reldata"),
                               missing, QStringLiteral("/usr/share")}
                       .join(QLatin1Char(':'));
        dataDirsKept = missing + QStringLiteral(":/usr/share");
        sharedRefused =
            QStringList{theirs + QStringLiteral(" belongs to another user"),
                        QStringLiteral("relxdg is not an absolute path"),
                        link + QStringLiteral(" is a symbolic link (to a folder)"),
                        dataTheirs + QStringLiteral(" belongs to another user"),
                        open + QStringLiteral(" can be written by others and has no sticky bit (mode 0777)"),
                        QStringLiteral("reldata is not an absolute path")};
    }

    // Qt's logging rules, put by another account where the settings folder
    // the run would take is refused.
    QString rules;
    if (row.sharedDirs)
        rules = base + QStringLiteral("/xdg-theirs");
    else if (row.relativeXdg)
        rules = work + QStringLiteral("/relconfig");
    else if (!config.isEmpty())
        rules = config;
    else if (row.home == Place::Relative)
        rules = work + QStringLiteral("/relhome/.config");
    else if (row.home == Place::Link || row.home == Place::Others || row.home == Place::OpenToAll)
        rules = QFileInfo(home).canonicalFilePath() + QStringLiteral("/.config");
    int rulesWatch = -1;
    if (!rules.isEmpty()) {
        ASSERT_TRUE(makeFolder(rules, 0755, other));
        ASSERT_TRUE(makeFolder(rules + QStringLiteral("/QtProject"), 0755, other));
        ASSERT_TRUE(
            makeFile(rules + QStringLiteral("/QtProject/qtlogging.ini"), "[Rules]\n*.debug=true\n", other));
        rulesWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(rulesWatch, 0);
        ASSERT_GE(
            ::inotify_add_watch(rulesWatch, enc(rules + QStringLiteral("/QtProject")).constData(), IN_OPEN),
            0);
    }
    const QStringList workBefore = entries(work);
    const QStringList configBefore = config.isEmpty() ? QStringList() : entries(config);

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        env.remove(QString::fromLatin1(v));
    for (const char *v : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(v));
    if (row.busPlanted)
        env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + display);
    if (!config.isEmpty())
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    if (!cache.isEmpty())
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    if (!runtime.isEmpty())
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    if (!data.isEmpty())
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    if (row.settingsLocked)
        env.insert(QStringLiteral("RUN_FOLDERS_LOCK_SETTINGS"), settingsFolder);
    if (row.relativeXdg) {
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("relconfig"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("reldata"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("relruntime"));
    }
    for (const char *v : {"XDG_CONFIG_DIRS", "XDG_DATA_DIRS"})
        env.remove(QString::fromLatin1(v));
    if (row.sharedDirs) {
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), configDirs);
        env.insert(QStringLiteral("XDG_DATA_DIRS"), dataDirs);
    }
    env.insert(QStringLiteral("HOME"), home);
    if (!tmpdir.isEmpty())
        env.insert(QStringLiteral("TMPDIR"), tmpdir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    probe.setProcessEnvironment(env);
    probe.setWorkingDirectory(work);
    if (user != 0)
        probe.setChildProcessModifier([user] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
                ::_exit(3);
        });
    // Before the start: what the probe writes as it starts counts too.
    const QStringList victimBefore = victimState(victim);
    const int bus = listenAsBus(victim + QStringLiteral("/bus"));
    ASSERT_GE(bus, 0);
    const QStringList probeArgs =
        row.withoutDestructors ? QStringList{QStringLiteral("--without-destructors")} : QStringList{};
    if (row.traced)
        probe.start(QStringLiteral("strace"),
                    QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                                QStringLiteral("trace=open,openat"), QStringLiteral("-o"), trace,
                                probeProgram()} +
                        probeArgs);
    else
        probe.start(probeProgram(), probeArgs);
    ASSERT_TRUE(probe.waitForStarted(koru_test::kHangGuardMs));
    QString out;
    QDeadlineTimer bound(koru_test::kHangGuardMs);
    while (!out.contains(QStringLiteral("ready\n")) && !bound.hasExpired() &&
           probe.state() == QProcess::Running) {
        probe.waitForReadyRead(100);
        out += QString::fromLocal8Bit(probe.readAllStandardOutput());
    }
    ASSERT_TRUE(out.contains(QStringLiteral("ready\n")))
        << qPrintable(out) << qPrintable(probe.readAllStandardError());
    const QString folders[] = {valueOf(out, QStringLiteral("data")), valueOf(out, QStringLiteral("chooser")),
                               valueOf(out, QStringLiteral("runtime"))};
    QString swapped;
    if (row.swap != Swap::None) {
        swapped =
            row.swap == Swap::Cache ? valueOf(out, QStringLiteral("cache")) : folders[int(row.swap) - 1];
        ASSERT_FALSE(swapped.isEmpty()) << qPrintable(out);
        ASSERT_EQ(::rename(enc(swapped).constData(), enc(swapped + QStringLiteral(".moved")).constData()), 0);
        ASSERT_TRUE(QFile::link(victim, swapped));
    }
    if (row.signal != 0) {
        ASSERT_EQ(::kill(pid_t(probe.processId()), row.signal), 0);
    } else {
        probe.write("go\n");
        probe.closeWriteChannel();
    }
    const bool ended = probe.waitForFinished(koru_test::kHangGuardMs);
    if (!ended) {
        probe.kill();
        probe.waitForFinished(koru_test::kHangGuardMs);
    }
    out += QString::fromLocal8Bit(probe.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
    EXPECT_TRUE(ended) << "held: " << qPrintable(out);
    if (row.signal == 0) {
        EXPECT_EQ(probe.exitCode(), 0) << qPrintable(out) << qPrintable(err);
        EXPECT_TRUE(out.contains(QStringLiteral("\ndone\n"))) << qPrintable(out) << qPrintable(err);
    } else {
        EXPECT_EQ(probe.exitStatus(), QProcess::CrashExit) << "the signal's own end";
    }
    // No one connected to the bus behind the swapped name.
    const int caller = ::accept(bus, nullptr, nullptr);
    EXPECT_LT(caller, 0) << "the session bus was looked for behind a swapped name";
    if (caller >= 0)
        ::close(caller);
    ::close(bus);
    if (!hadQtRuntime) {
        EXPECT_FALSE(QFileInfo::exists(qtRuntime)) << qPrintable(qtRuntime) << " made";
        QDir().rmdir(qtRuntime); // only while empty, as Qt makes it
    }

    // The refused place, by its name and reason.
    if (row.tmpdir != Place::None && row.swap == Swap::None) {
        const QString said = QStringLiteral("TMPDIR (%1) is not used: ").arg(tmpdir);
        EXPECT_TRUE(out.contains(said) && out.contains(QLatin1String(row.reason))) << qPrintable(out);
    }
    if (row.home == Place::Relative) {
        EXPECT_TRUE(out.contains(QStringLiteral("HOME (relhome) is not used: is not an absolute path")))
            << qPrintable(out);
    }
    // A cache folder under a refused home is named itself, with the home
    // folder's reason.
    if (row.home == Place::Link || row.home == Place::Others || row.home == Place::OpenToAll ||
        row.home == Place::Relative) {
        const QString said =
            QStringLiteral("The cache folder %1/.cache lies in the home folder, which is refused: %1 ")
                .arg(home);
        EXPECT_TRUE(out.contains(said)) << qPrintable(said) << "\n" << qPrintable(out);
    }
    if (row.data != Place::None) {
        const QString said = QStringLiteral("passed over in this run: the data folder %1 %2")
                                 .arg(dataRefused, QLatin1String(row.reason));
        EXPECT_TRUE(out.contains(said)) << qPrintable(said) << "\n" << qPrintable(out);
    }
    if (row.settingsLocked) {
        // Said on screen, once, naming the folder.
        const QStringList boxes =
            out.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^settings box=")));
        ASSERT_EQ(boxes.size(), 1) << qPrintable(out) << qPrintable(err);
        EXPECT_TRUE(
            boxes.first().contains(QStringLiteral("The settings could not be saved: ") + settingsFolder))
            << qPrintable(boxes.first());
    }
    if (row.traced) {
        // Every open of the settings' files (not the run's private copies)
        // never through a link and without waiting; what was there is kept
        // and the new value written back.
        QFile f(trace);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QStringList opens =
            QString::fromLocal8Bit(f.readAll())
                .split(QLatin1Char('\n'))
                .filter(QRegularExpression(QStringLiteral("open.*(App|KORU)\\.conf\"")));
        for (const QString &o : opens) {
            if (o.contains(QStringLiteral("\"/proc/")))
                continue;
            EXPECT_TRUE(o.contains(QStringLiteral("O_NOFOLLOW")) && o.contains(QStringLiteral("O_NONBLOCK")))
                << qPrintable(o);
        }
        // The folders holding them, derived by the program, the same.
        const QString configFolder = QFileInfo(settingsFolder).path();
        for (const QString &o : QString::fromLocal8Bit([&] {
                                    QFile again(trace);
                                    return again.open(QIODevice::ReadOnly) ? again.readAll() : QByteArray();
                                }())
                                    .split(QLatin1Char('\n'))) {
            if (o.contains(QStringLiteral("open")) && o.contains(QStringLiteral("O_DIRECTORY")) &&
                (o.contains(QLatin1Char('"') + configFolder + QLatin1Char('"')) ||
                 o.contains(QLatin1Char('"') + settingsFolder + QLatin1Char('"')))) {
                EXPECT_TRUE(o.contains(QStringLiteral("O_NOFOLLOW"))) << qPrintable(o);
            }
        }
        QFile kept(settingsFolder + QStringLiteral("/App.conf"));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        const QByteArray now = kept.readAll();
        EXPECT_TRUE(now.contains("kept=1") && now.contains("probe=1")) << now.constData();
    }
    if (row.cache == Place::Relative || row.relativeXdg) {
        const QStringList named = row.relativeXdg
                                      ? QStringList{QStringLiteral("XDG_CONFIG_HOME (relconfig)"),
                                                    QStringLiteral("XDG_DATA_HOME (reldata)"),
                                                    QStringLiteral("XDG_RUNTIME_DIR (relruntime)")}
                                      : QStringList{QStringLiteral("XDG_CACHE_HOME (relcache)")};
        for (const QString &n : named) {
            EXPECT_TRUE(out.contains(n + QStringLiteral(" is not used: is not an absolute path")))
                << qPrintable(out);
        }
    }
    if (row.home != Place::None || row.config != Place::None) {
        const QString refused = valueOf(out, QStringLiteral("settings refused"));
        const QString place = row.config != Place::None ? config : home;
        EXPECT_TRUE(refused.contains(place) && refused.contains(QLatin1String(row.reason)))
            << qPrintable(out);
        EXPECT_TRUE(err.contains(QStringLiteral("The remembered settings are not used"))) << qPrintable(err);
    }
    if (!config.isEmpty()) {
        EXPECT_EQ(entries(config), configBefore) << "settings written in another account's folder";
    }
    if (!rules.isEmpty()) {
        QStringList opened;
        alignas(struct inotify_event) char events[4096];
        ssize_t n = 0;
        while ((n = ::read(rulesWatch, events, sizeof events)) > 0)
            for (char *e = events; e < events + n;
                 e += sizeof(struct inotify_event) + ((struct inotify_event *)e)->len)
                if (!(((struct inotify_event *)e)->mask & IN_ISDIR))
                    opened << QString::fromLocal8Bit(((struct inotify_event *)e)->name);
        ::close(rulesWatch);
        EXPECT_EQ(opened.join(QStringLiteral(", ")).toStdString(), "")
            << "Qt's logging rules read from " << qPrintable(rules);
        if (!row.relativeXdg && !row.sharedDirs) {
            EXPECT_TRUE(
                out.contains(QStringLiteral("The user's settings folder (XDG_CONFIG_HOME, else ~/.config) "
                                            "is not used: ")))
                << qPrintable(out);
        }
    }
    if (fontsWatch >= 0) {
        alignas(struct inotify_event) char events[4096];
        const ssize_t n = ::read(fontsWatch, events, sizeof events);
        ::close(fontsWatch);
        EXPECT_LE(n, 0) << "fontconfig read ~/.fonts or ~/.fontconfig in a home folder refused";
        EXPECT_TRUE(
            out.contains(QStringLiteral("The user's font settings, fonts and font caches are passed over")))
            << qPrintable(out);
    }
    if (row.sharedDirs) {
        EXPECT_EQ(valueOf(out, QStringLiteral("XDG_CONFIG_DIRS")), configDirsKept) << qPrintable(out);
        EXPECT_EQ(valueOf(out, QStringLiteral("XDG_DATA_DIRS")), dataDirsKept) << qPrintable(out);
        EXPECT_TRUE(
            out.contains(QStringLiteral("XDG_CONFIG_DIRS (%1) is not used as it is: ").arg(configDirs)))
            << qPrintable(out);
        EXPECT_TRUE(out.contains(QStringLiteral("XDG_DATA_DIRS (%1) is not used as it is: ").arg(dataDirs)))
            << qPrintable(out);
        for (const QString &r : sharedRefused) {
            EXPECT_TRUE(out.contains(r)) << qPrintable(r) << "\n" << qPrintable(out);
        }
    } else {
        EXPECT_EQ(valueOf(out, QStringLiteral("XDG_DATA_DIRS")), QString())
            << "set where nothing was refused";
    }
    // The file chooser names and starts in the operator's folders only.
    if (row.signal == 0) {
        for (const QString &key : {QStringLiteral("chooser places"), QStringLiteral("chooser start")}) {
            const QString v = valueOf(out, key);
            EXPECT_TRUE(!v.isEmpty() && !v.contains(QStringLiteral("LUMO2020-")) &&
                        !v.contains(QStringLiteral("/proc/")))
                << qPrintable(key) << ": " << qPrintable(v);
        }
    }
    if (!runtime.isEmpty()) {
        const QString said = QStringLiteral("XDG_RUNTIME_DIR (%1) is not used: ").arg(runtime);
        EXPECT_TRUE(out.contains(said) && out.contains(QLatin1String(row.reason))) << qPrintable(out);
    }
    if (row.cache == Place::Others) {
        const QString said = QStringLiteral("The cache folder %1 %2").arg(cache, QLatin1String(row.reason));
        EXPECT_TRUE(out.contains(said)) << qPrintable(out);
        const QString used = valueOf(out, QStringLiteral("cache"));
        EXPECT_TRUE(used.startsWith(QStringLiteral("/tmp/LUMO2020-cache-"))) << qPrintable(out);
        if (row.swap != Swap::Cache) {
            EXPECT_FALSE(used.isEmpty() || QFileInfo::exists(used)) << qPrintable(used) << " left behind";
        }
    }
    // The run's folders were in a safe place, and are gone.
    for (const QString &f : folders) {
        EXPECT_TRUE(f.startsWith(QStringLiteral("/tmp/LUMO2020-"))) << qPrintable(f) << "\n"
                                                                    << qPrintable(out);
        if (f == swapped)
            continue;
        EXPECT_FALSE(QFileInfo::exists(f) || QFileInfo(f).isSymLink()) << qPrintable(f) << " left behind";
    }
    EXPECT_EQ(entries(work), workBefore) << "something was made in the working folder";
    if (!rootHadRuntime) {
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/runtime-root")));
    }
    // Nothing of the folder behind a swapped name was opened, written or
    // removed; the run's own folder was emptied by its descriptor.
    EXPECT_EQ(victimState(victim).join(QStringLiteral(", ")).toStdString(),
              victimBefore.join(QStringLiteral(", ")).toStdString());
    if (!swapped.isEmpty()) {
        const QString moved = swapped + QStringLiteral(".moved");
        EXPECT_TRUE(!QFileInfo::exists(moved) || entries(moved).isEmpty()) << qPrintable(moved);
        QDir(moved).removeRecursively();
        QFile::remove(swapped);
    }
}

} // namespace

TEST(RunFolders, HostilePlacesAndSwappedFoldersAreRefusedSaidAndNeverFollowed)
{
    ASSERT_EQ(::geteuid(), 0u) << "another account's folders and the run as nobody need root";
    const XServer x;
    for (const uid_t user : {uid_t(0), Nobody}) {
        for (const Row &row : rows) {
            if (user == 0 && (row.home == Place::Missing || row.settingsLocked))
                continue; // root writes any folder
            if (user != 0 && row.traced)
                continue; // traced as the account that runs the test
            SCOPED_TRACE(QStringLiteral("%1, as %2")
                             .arg(QLatin1String(row.what),
                                  user == 0 ? QStringLiteral("root") : QStringLiteral("nobody"))
                             .toStdString());
            runRow(row, user, x.number);
        }
    }
}
