#include "KORUHVSettingsStore.h"

#include "KORUHVOperatorFile.h"
#include "KORUHVRunFolders.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korusettings {

namespace {

const QString Organization = QStringLiteral("KORU");
const QString Application = QStringLiteral("App");

// A remembered-settings file is a few kilobytes (thousands of board rows stay
// under one megabyte); a larger one is damaged and would be read whole at the
// start, so it is refused like the scripts beyond their cap.
constexpr qint64 MaxSettingsFileSize = 16 * 1024 * 1024;

QMutex mutex;
QString refused;       // under mutex
bool said = false;     // under mutex
bool usedOnce = false; // under mutex: the user's files were used in this run
QString notSavedSaid;  // under mutex: the last save failure said, until a save succeeds
// Under mutex; the store of this run, removed when the program ends.
std::unique_ptr<korurun::Folder> runStore;

// While a file chooser is up, Qt's user-scope folder is a private one of
// this run (see ChooserSettings); the store and the probes below still go
// by the user's own folder, put back for the moment they are made.
QMutex pathMutex;
int chooserDepth = 0;                           // under pathMutex
QString userFolderOutside;                      // under pathMutex, while chooserDepth > 0
std::unique_ptr<korurun::Folder> chooserFolder; // under pathMutex

template <class Make> auto withUserFolder(Make make)
{
    QMutexLocker lock(&pathMutex);
    if (chooserDepth > 0)
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userFolderOutside);
    auto made = make();
    if (chooserDepth > 0)
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, chooserFolder->path());
    return made;
}

// The folder QSettings uses for a scope (it may have been moved), learnt
// from a store of a name no file has, so nothing real is opened.
QString probeFolderOf(QSettings::Scope scope)
{
    const QSettings probe(QSettings::NativeFormat, scope, Organization + QStringLiteral("/.path-probe"),
                          QString());
    return QFileInfo(QFileInfo(probe.fileName()).path()).path();
}

QString folderOf(QSettings::Scope scope)
{
    return withUserFolder([scope] { return probeFolderOf(scope); });
}

// Why the file at path (read by Qt, and written when written) may not be
// used; empty when it may or is missing. A lock file beside a written one
// is opened by Qt as it writes, and read when it is there already: it goes
// by the same rule.
QString fileProblem(const QString &path, bool written)
{
    const QStringList names = written ? QStringList{path, path + QStringLiteral(".lock")} : QStringList{path};
    for (const QString &name : names) {
        if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink())
            continue; // a missing file is no problem, even for reading
        const QString why = korufile::problem(name, written);
        if (!why.isEmpty())
            return QStringLiteral("%1 %2").arg(name, why);
        const qint64 size = QFileInfo(name).size();
        if (size > MaxSettingsFileSize)
            return QStringLiteral("%1 is too large (%2 bytes, at most %3)")
                .arg(name)
                .arg(size)
                .arg(MaxSettingsFileSize);
    }
    return QString();
}

// Why the folder Qt keeps (and makes) a written file in may not be used: a
// link at its name or another user's folder would take the file elsewhere.
QString folderProblem(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return QString();
    QString why;
    // The settings' folder and the one holding it are derived, never chosen:
    // neither is taken through a link.
    const int fd = korufile::openFolder(path, true, false, &why, nullptr, true);
    if (fd >= 0)
        ::close(fd);
    return why.isEmpty() ? QString() : QStringLiteral("%1 %2").arg(path, why);
}

// Why the store's files may not be used; empty when they may. The user's
// files are read and written, the system's only read.
// Why the store could not write its folder: the nearest folder there is on
// the way to it must take the user's writes (a home folder the user cannot
// write would keep nothing, without a word).
QString writeProblem(const QString &path)
{
    QString at = path;
    while (!at.isEmpty() && at != QLatin1String("/") && !QFileInfo::exists(at) && !QFileInfo(at).isSymLink())
        at = QFileInfo(at).path();
    const QByteArray name = QFile::encodeName(at);
    if (::access(name.constData(), W_OK | X_OK) == 0)
        return QString();
    const int error = errno;
    // Whose it is says more than that it cannot be written.
    struct stat st {};
    if (::stat(name.constData(), &st) == 0 && st.st_uid != ::geteuid() && st.st_uid != 0)
        return QStringLiteral("%1 belongs to another user (uid %2)").arg(at).arg(st.st_uid);
    return QStringLiteral("%1 cannot be written (%2)").arg(at, QString::fromLocal8Bit(std::strerror(error)));
}

QString filesProblem()
{
    const QString user = folderOf(QSettings::UserScope);
    const QString system = folderOf(QSettings::SystemScope);
    // A home folder taken over (a link, another user's, open to all) keeps
    // nothing of the operator's.
    const QString home = qEnvironmentVariable("HOME");
    if (user.startsWith(home + QLatin1Char('/')) || home.isEmpty()) {
        const QString why = korurun::homeProblem();
        if (!why.isEmpty())
            return why;
    }
    // The user's settings folder (XDG_CONFIG_HOME, else ~/.config) by the
    // same rule.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (QDir::cleanPath(user) ==
        QDir::cleanPath(config.startsWith(QLatin1Char('/')) ? config : home + QStringLiteral("/.config"))) {
        const QString why = korurun::userFolderProblem("XDG_CONFIG_HOME", QStringLiteral("/.config"));
        if (!why.isEmpty())
            return why;
    }
    const QString folder = folderProblem(user + QLatin1Char('/') + Organization);
    if (!folder.isEmpty())
        return folder;
    const QString write = writeProblem(user + QLatin1Char('/') + Organization);
    if (!write.isEmpty())
        return write;
    const struct {
        QString path;
        bool written;
    } files[] = {
        {user + QLatin1Char('/') + Organization + QLatin1Char('/') + Application + QStringLiteral(".conf"),
         true},
        {user + QLatin1Char('/') + Organization + QStringLiteral(".conf"), true},
        {system + QLatin1Char('/') + Organization + QLatin1Char('/') + Application + QStringLiteral(".conf"),
         false},
        {system + QLatin1Char('/') + Organization + QStringLiteral(".conf"), false}};
    for (const auto &f : files) {
        const QString why = fileProblem(f.path, f.written);
        if (!why.isEmpty())
            return why;
    }
    return QString();
}

void sayOnce(const QString &why, QWidget *asker)
{
    const QString text =
        QStringLiteral("The remembered settings are not used: %1. The program starts with the "
                       "defaults and remembers nothing for the next start.")
            .arg(why);
    std::fprintf(stderr, "LUMO2020: %s\n", qPrintable(text));

    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return;
    auto *box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("LUMO2020"), text, QMessageBox::Ok, asker);
    box->setObjectName(QStringLiteral("settingsRefusedBox"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    // Shown above the window that asked for the store once that is up (it
    // opens right after), not hidden behind it; at the latest after 30 s.
    const QPointer<QWidget> waitFor(asker);
    auto *poll = new QTimer(box);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, box, [box, poll, waitFor, clock] {
        if (waitFor && !waitFor->isVisible() && clock->elapsed() < 30000)
            return;
        poll->stop();
        box->show();
        // Not exactly over another start-up box (the libraries' files
        // passed over), which it would hide.
        for (int step = 0; step < 8; ++step) {
            bool covers = false;
            for (const QWidget *other : QApplication::topLevelWidgets())
                covers = covers || (other != box && other->isVisible() &&
                                    qobject_cast<const QMessageBox *>(other) && other->pos() == box->pos());
            if (!covers)
                break;
            box->move(box->pos() + QPoint(40, 40));
        }
        box->raise();
        box->activateWindow();
    });
    poll->start(asker ? 100 : 0);
}

// A save that failed after the start, on screen (and the error output):
// one box, its text brought up to date while it is up, each reason once
// until a save succeeds again. Never parented to the window that asked
// (a dialog closing as it saves would take the box with it).
void sayNotSaved(const QString &why)
{
    {
        QMutexLocker lock(&mutex);
        if (notSavedSaid == why)
            return;
        notSavedSaid = why;
    }
    const QString text =
        QStringLiteral("The settings could not be saved: %1. What was changed is kept for this run only.")
            .arg(why);
    std::fprintf(stderr, "LUMO2020: %s\n", qPrintable(text));
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [text] {
            static QPointer<QMessageBox> box;
            if (!box) {
                box =
                    new QMessageBox(QMessageBox::Warning, QStringLiteral("LUMO2020"), text, QMessageBox::Ok);
                box->setObjectName(QStringLiteral("settingsNotSavedBox"));
                box->setTextFormat(Qt::PlainText);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->setModal(false);
            }
            box->setText(text);
            box->show();
            box->raise();
            box->activateWindow();
        },
        Qt::QueuedConnection);
}

void savedFine()
{
    QMutexLocker lock(&mutex);
    notSavedSaid.clear();
}

// The files of the store as Qt would read them: the user's App.conf and
// KORU.conf, then the system's (read only).
struct StoreFile {
    bool system;
    const char *name; // below the scope's folder
};
const StoreFile storeFiles[] = {
    {false, "KORU/App.conf"}, {false, "KORU.conf"}, {true, "KORU/App.conf"}, {true, "KORU.conf"}};

// The store over copies of its files in a private folder of the run: Qt
// opens only the copies, never a file of the user's by its name (a link
// or a named pipe put there after the look would be followed or waited
// on). The user's files are read by the file rule (no link, regular only,
// without waiting, within the bound); a changed App.conf is written back
// by it as it closes, and a failure to do so is said on screen.
class Store : public QSettings {
public:
    Store(std::unique_ptr<korurun::Folder> copies, QString userCopy, QString userFolder, QByteArray read)
        : QSettings(Organization, Application), copies_(std::move(copies)), userCopy_(std::move(userCopy)),
          userFolder_(std::move(userFolder)), read_(std::move(read))
    {
    }
    ~Store() override
    {
        sync();
        if (status() != QSettings::NoError) {
            sayNotSaved(QStringLiteral("its copy of this run cannot be written"));
            return;
        }
        bool ok = false;
        QString why;
        const QByteArray now =
            korufile::readAt(copies_->descriptor(), userCopy_ + QStringLiteral("/KORU/App.conf"),
                             MaxSettingsFileSize, &ok, &why);
        if (!ok || now == read_)
            return; // nothing written (Qt makes no file for a store left as it was)
        const QString folder = userFolder_ + QLatin1Char('/') + Organization;
        const int fd = korufile::openFolder(folder, true, true, &why, nullptr, true);
        if (fd < 0) {
            sayNotSaved(QStringLiteral("%1 %2").arg(folder, why));
            return;
        }
        // Another store (another instance, or one open at the same time in
        // this one) may have saved since this one read the file: only the
        // keys changed here go over the file as it is now.
        const QString name = Application + QStringLiteral(".conf");
        QByteArray there;
        struct stat st {};
        // None there now: nothing to merge onto.
        ok = ::fstatat(fd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
             errno == ENOENT;
        if (!ok)
            there = korufile::readAt(fd, name, MaxSettingsFileSize, &ok, &why);
        QByteArray merged;
        bool written = ok && mergeOnto(there, &merged, &why);
        if (written && merged != there)
            written = korufile::replaceAt(fd, name, merged, &why);
        ::close(fd);
        if (!written)
            sayNotSaved(QStringLiteral("%1/%2 %3").arg(folder, name, why));
        else
            savedFine();
    }

private:
    // The file as it is now (there) with this store's changes over it:
    // each key set here to what it was not at the open, each key removed
    // here gone. Worked on by Qt in the private folder, under names never
    // used before in the run (Qt keeps the files it has read by name).
    bool mergeOnto(const QByteArray &there, QByteArray *merged, QString *why) const
    {
        static std::atomic<unsigned> made{0};
        const QString n = QString::number(made++);
        const QString readName = QStringLiteral("read-%1.conf").arg(n);
        const QString mergedName = QStringLiteral("merged-%1.conf").arg(n);
        const int at = copies_->descriptor();
        QString reason;
        if (!korufile::replaceAt(at, readName, read_, &reason, 0600) ||
            !korufile::replaceAt(at, mergedName, there, &reason, 0600)) {
            *why = QStringLiteral("cannot be merged in the copy of this run (%1)").arg(reason);
            return false;
        }
        const QString base = copies_->path() + QLatin1Char('/');
        {
            const QSettings before(base + readName, QSettings::IniFormat);
            const QSettings after(fileName(), QSettings::IniFormat); // this store's copy, as saved
            QSettings onto(base + mergedName, QSettings::IniFormat);
            QStringList keys = before.allKeys() + after.allKeys();
            keys.removeDuplicates();
            for (const QString &key : keys) {
                if (!after.contains(key))
                    onto.remove(key);
                else if (!before.contains(key) || before.value(key) != after.value(key))
                    onto.setValue(key, after.value(key));
            }
            onto.sync();
            if (onto.status() != QSettings::NoError) {
                *why = QStringLiteral("cannot be merged in the copy of this run");
                return false;
            }
        }
        bool ok = false;
        *merged = korufile::readAt(at, mergedName, MaxSettingsFileSize, &ok, why);
        return ok;
    }

    std::unique_ptr<korurun::Folder> copies_;
    QString userCopy_; // the folder of the user's copies in copies_
    QString userFolder_;
    QByteArray read_; // the user's App.conf as read ("" where there was none)
};

// Reads the store's files by the file rule into a new private folder and
// opens the store on the copies; nullptr and why when one is refused (or
// no private folder can be made).
std::unique_ptr<QSettings> openCopies(QString *why)
{
    auto copies = std::make_unique<korurun::Folder>(QStringLiteral("LUMO2020-settings"));
    if (!copies->isValid()) {
        *why = QStringLiteral("no private folder for them: %1").arg(copies->why());
        return nullptr;
    }
    const QString user = folderOf(QSettings::UserScope);
    const QString system = folderOf(QSettings::SystemScope);
    // Names never used before in the run: the private folder is reached
    // through its descriptor's number, which a later store may get again,
    // and Qt keeps the files it has read by name.
    static std::atomic<unsigned> made{0};
    const QString n = QString::number(made++);
    const QString userCopy = QStringLiteral("user-") + n, systemCopy = QStringLiteral("system-") + n;
    QByteArray userApp;
    for (const StoreFile &f : storeFiles) {
        const QString path = (f.system ? system : user) + QLatin1Char('/') + QLatin1String(f.name);
        const QString copy = (f.system ? systemCopy : userCopy) + QLatin1Char('/') + QLatin1String(f.name);
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT)
            continue; // none there: none copied
        bool ok = false;
        QString reason;
        const QByteArray bytes = korufile::read(path, MaxSettingsFileSize, &ok, &reason);
        if (!ok) {
            *why = QStringLiteral("%1 %2").arg(path, reason);
            return nullptr;
        }
        if (!f.system && copy.endsWith(QLatin1String("App.conf")))
            userApp = bytes;
        const int at = korufile::openFolder(copies->path() + QLatin1Char('/') + QFileInfo(copy).path(), true,
                                            true, &reason);
        const bool copied =
            at >= 0 && korufile::replaceAt(at, QFileInfo(copy).fileName(), bytes, &reason, 0600);
        if (at >= 0)
            ::close(at);
        if (!copied) {
            *why = QStringLiteral("%1 cannot be copied: %2").arg(path, reason);
            return nullptr;
        }
    }
    const QString base = copies->path();
    QMutexLocker lock(&pathMutex);
    const QString userNow = probeFolderOf(QSettings::UserScope);
    const QString systemNow = probeFolderOf(QSettings::SystemScope);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, base + QLatin1Char('/') + userCopy);
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, base + QLatin1Char('/') + systemCopy);
    auto store = std::make_unique<Store>(std::move(copies), userCopy, user, userApp);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userNow);
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, systemNow);
    return store;
}

} // namespace

ChooserSettings::ChooserSettings()
{
    QMutexLocker lock(&pathMutex);
    if (chooserDepth == 0) {
        // Made once a run (mode 0700, a new name) and held by its
        // descriptor: no one else can put anything in it, and Qt reaches it
        // through that descriptor, so a link put at its name leads nowhere.
        if (!chooserFolder)
            chooserFolder = std::make_unique<korurun::Folder>(QStringLiteral("LUMO2020-chooser"));
        if (!chooserFolder->isValid()) {
            why_ = QStringLiteral("cannot be kept in a private folder (%1)").arg(chooserFolder->why());
            chooserFolder.reset();
            return;
        }
        userFolderOutside = probeFolderOf(QSettings::UserScope);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, chooserFolder->path());
    }
    ++chooserDepth;
    entered_ = true;
}

ChooserSettings::~ChooserSettings()
{
    if (!entered_)
        return;
    QMutexLocker lock(&pathMutex);
    if (--chooserDepth == 0)
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userFolderOutside);
}

std::unique_ptr<QSettings> open(QWidget *asker)
{
    QString why = filesProblem();
    std::unique_ptr<QSettings> store;
    if (why.isEmpty())
        store = openCopies(&why);
    QString scratch;
    bool say = false;
    bool notSaved = false;
    {
        QMutexLocker lock(&mutex);
        refused = why;
        if (why.isEmpty())
            usedOnce = true;
        // Refused after the user's files were used: what is set now is
        // not saved, which the start's box did not say.
        notSaved = !why.isEmpty() && usedOnce;
        if (!why.isEmpty()) {
            if (!runStore)
                runStore = std::make_unique<korurun::Folder>(QStringLiteral("LUMO2020-settings"));
            // Without a private folder the store of this run writes nowhere.
            scratch = runStore->isValid()
                          ? runStore->path() + QLatin1Char('/') + Application + QStringLiteral(".conf")
                          : QStringLiteral("/dev/null/") + Application;
            say = !said;
            said = true;
        }
    }
    if (notSaved)
        sayNotSaved(why);
    else if (say)
        sayOnce(why, asker);
    if (store)
        return store;
    return std::make_unique<QSettings>(scratch, QSettings::IniFormat);
}

QString refusal()
{
    QMutexLocker lock(&mutex);
    return refused;
}

} // namespace korusettings
