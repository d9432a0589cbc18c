/* Every reader and writer of a file the program opens on the operator's
 * behalf, every folder it makes or derives (the one beside a saved
 * configuration, the settings' own) and every file Qt opens for it (the
 * settings, their lock files), walked through the same hostile files at the
 * name it uses: a named pipe, a link to one, a device, a link into another
 * folder, a file of another user, a link to a folder, another user's folder,
 * a sparse file of 5 GiB. Nothing blocks; readers take only a regular file
 * not behind a link, and no settings file past its bound; nothing is written
 * through a link, into a device or into another user's file or folder, and
 * every refusal says why. */
#include "KORUHVFileChooser.h"
#include "KORUHVInstalledFiles.h"
#include "KORUHVLogAppender.h"
#include "KORUHVNode.h"
#include "KORUHVOperatorFile.h"
#include "KORUHVSettingsStore.h"
#include "KORUHVUtils.h"
#include "KvcStream.h"
#include "QLoadCustDialog.h"
#include "app_test_support.h"
#include "wait_progress.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uid_t OtherUser = 65534;

enum Kind { Fifo, LinkToFifo, Device, LinkElsewhere, OtherUsersFile, LinkToFolder, OtherUsersFolder, Sparse };
constexpr int Kinds = Sparse + 1;
const char *const kindNames[Kinds] = {"a named pipe",
                                      "a link to a named pipe",
                                      "a device",
                                      "a link into another folder",
                                      "a file of another user",
                                      "a link to a folder",
                                      "a folder of another user",
                                      "a sparse 5 GiB file"};
constexpr qint64 SparseSize = qint64(5) << 30;

// What a reader or writer did with the hostile file.
struct Outcome {
    bool taken = false; // read, written or used
    QString why;        // the reason given when not
};

// What is expected: taken or refused, and a word of the reason.
struct Expect {
    bool taken;
    const char *why;
};

struct Step {
    const char *name;
    // The name the step uses, below the test's folder.
    QString (*place)(const QString &root);
    std::function<Outcome(const QString &root, const QString &path)> run;
    Expect expect[Kinds];
    bool withWidgets = false;
    bool leavesFileAlone = false; // what it takes is not the file at the name
};

const QByteArray TargetText("the operator's own data in another folder\n");
const QByteArray OtherUsersText("another user's file\n");

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// Plants the hostile file of this kind at path; pipe, elsewhere and
// folder are its targets in a folder of their own.
bool plant(Kind kind, const QString &path, const QString &pipe, const QString &elsewhere,
           const QString &folder)
{
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Fifo:
        return ::mkfifo(name.constData(), 0666) == 0;
    case LinkToFifo:
        return QFile::link(pipe, path);
    case Device: // the device of /dev/zero, made here: nothing in /dev is at stake
        return ::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 5)) == 0;
    case LinkElsewhere:
        return QFile::link(elsewhere, path);
    case OtherUsersFile: {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(OtherUsersText) != OtherUsersText.size())
            return false;
        f.close();
        return ::chown(name.constData(), OtherUser, OtherUser) == 0 && ::chmod(name.constData(), 0666) == 0;
    }
    case LinkToFolder:
        return QFile::link(folder, path);
    case OtherUsersFolder: // open to all, as a shared folder would be
        return ::mkdir(name.constData(), 0777) == 0 && ::chown(name.constData(), OtherUser, OtherUser) == 0 &&
               ::chmod(name.constData(), 0777) == 0;
    case Sparse: {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.resize(SparseSize);
    }
    }
    return false;
}

// Runs a step with a bound; a step caught in a blocking open is let go by
// opening the pipe from this side, and reported as blocked. The bound is
// the hang guard: a step merely slowed by a loaded machine is not blocked.
// Lets go of a step caught in a blocking open of a pipe by opening it from
// this side.
void unblock(const QString &pipe, const QString &path)
{
    for (const QString &p : {pipe, path}) {
        struct stat st {};
        if (::lstat(QFile::encodeName(p).constData(), &st) != 0 || !S_ISFIFO(st.st_mode))
            continue;
        const int fd = ::open(QFile::encodeName(p).constData(), O_RDWR | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
}

// Runs a step with a bound; a step caught in a blocking open is let go and
// reported as blocked. The bound is the hang guard: a step merely slowed by
// a loaded machine is not blocked. A step with widgets runs on this (the
// GUI) thread, watched from another.
Outcome bounded(const std::function<Outcome()> &fn, bool withWidgets, const QString &pipe,
                const QString &path, bool *blocked)
{
    if (withWidgets) {
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        std::atomic<bool> held{false};
        std::thread watch([&] {
            if (finished.wait_for(koru_test::kHangGuard) == std::future_status::ready)
                return;
            held = true;
            while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
                unblock(pipe, path);
        });
        const Outcome o = fn();
        done.set_value();
        watch.join();
        *blocked = held;
        return o;
    }
    auto task = std::async(std::launch::async, fn);
    *blocked = task.wait_for(koru_test::kHangGuard) != std::future_status::ready;
    while (task.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        unblock(pipe, path);
    return task.get();
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

KORUHVNode *systemNode()
{
    auto *root = new KORUHVNode();
    root->KORUHVPrepareNode(QStringLiteral("HV1"), NODE_SYSTEM, 2, 0, QStringLiteral("10.0.0.5"), QString(),
                            QString());
    return root;
}

const QString ManualBelow = QStringLiteral("prefix/share/") + QLatin1String(KORUHVManualBelowData);

} // namespace

TEST(OperatorFiles, EveryReaderAndWriterHoldsAgainstTheSameHostileFiles)
{
    ASSERT_EQ(::geteuid(), 0u) << "a file of another user needs root to be made";
    // A writer replaces a link (never writes through it) and a file of its
    // own, however large; a reader takes a file of another user.
    const Expect refusedLinkReplaced[Kinds] = {
        {false, "named pipe"},   {true, ""}, {false, "device"}, {true, ""},
        {false, "another user"}, {true, ""}, {false, "folder"}, {true, ""}};
    const Expect readerRule[Kinds] = {{false, "named pipe"},
                                      {false, "symbolic link (to a named pipe)"},
                                      {false, "device"},
                                      {false, "symbolic link"},
                                      {true, ""},
                                      {false, "symbolic link (to a folder)"},
                                      {false, "folder"},
                                      {false, "too large"}};
    const Expect allRefused[Kinds] = {
        {false, "named pipe"},   {false, "symbolic link"}, {false, "device"}, {false, "symbolic link"},
        {false, "another user"}, {false, "symbolic link"}, {false, "folder"}, {false, "too large"}};
    const Expect appended[Kinds] = {
        {false, "named pipe"},   {false, "symbolic link"}, {false, "device"}, {false, "symbolic link"},
        {false, "another user"}, {false, "symbolic link"}, {false, "folder"}, {true, ""}};
    // A folder the program makes or derives and writes into.
    const Expect folderRule[Kinds] = {{false, "named pipe"},   {false, "symbolic link"},
                                      {false, "device"},       {false, "symbolic link"},
                                      {false, "not a folder"}, {false, "symbolic link (to a folder)"},
                                      {false, "another user"}, {false, "not a folder"}};
    // A folder read from: another user's may be read, as their files may.
    Expect folderRead[Kinds];
    std::copy(std::begin(folderRule), std::end(folderRule), folderRead);
    folderRead[OtherUsersFolder] = {true, ""};
    const Expect manualRule[Kinds] = {readerRule[0], readerRule[1], readerRule[2], readerRule[3],
                                      readerRule[4], readerRule[5], readerRule[6], {true, ""}};
    std::vector<Step> steps;
    auto add = [&](const char *name, QString (*place)(const QString &),
                   std::function<Outcome(const QString &, const QString &)> run, const Expect(&e)[Kinds]) {
        Step s{name, place, std::move(run), {}};
        std::copy(std::begin(e), std::end(e), s.expect);
        steps.push_back(std::move(s));
    };
    add(
        "configuration reader", [](const QString &r) { return r + "/cfg/HV1-10_0_0_5.kvc"; },
        [](const QString &, const QString &p) {
            Outcome o;
            // Read, whatever it held: a refusal by the rule says so first.
            KORUHVUtils::KORUHVReadConfigurationFile(p, &o.why);
            o.taken = o.why.isEmpty() || o.why.contains("not a readable configuration") ||
                      o.why.contains("holds no configuration");
            return o;
        },
        readerRule);
    add(
        "main configuration writer", [](const QString &r) { return r + "/cfg.ksc"; },
        [](const QString &r, const QString &) {
            Outcome o;
            o.taken = KORUHVUtils::KORUHVSaveMainConfigurationFile(r + "/cfg", &o.why);
            return o;
        },
        refusedLinkReplaced);
    add(
        "per-system configuration writer", [](const QString &r) { return r + "/cfg/HV1-10_0_0_5.kvc"; },
        [](const QString &r, const QString &) {
            Outcome o;
            KORUHVNode *node = systemNode();
            o.taken = KORUHVUtils::KORUHVSaveSingleConfigurationFile(r + "/cfg", node, true, true, &o.why);
            delete node;
            return o;
        },
        refusedLinkReplaced);
    add(
        "script reader", [](const QString &r) { return r + "/script.kas"; },
        [](const QString &, const QString &p) {
            Outcome o;
            o.taken = !KORUHVUtils::KORUHVLoadScript(p, &o.why).isNull();
            return o;
        },
        readerRule);
    add(
        "script writer", [](const QString &r) { return r + "/script.kas"; },
        [](const QString &, const QString &p) {
            Outcome o;
            o.taken = KORUHVUtils::KORUHVSaveScript(p, QStringLiteral("wait 10;"), &o.why);
            return o;
        },
        refusedLinkReplaced);
    add(
        "change log", [](const QString &r) { return r + "/HV1.log"; },
        [](const QString &, const QString &p) {
            KORUHVLogAppender appender(QStringLiteral("HV1"));
            Outcome o;
            const QMetaObject::Connection c = QObject::connect(
                KORUHVLogTrouble::instance(), &KORUHVLogTrouble::logWriteFailed, KORUHVLogTrouble::instance(),
                [&o](QString, QString, QString error) { o.why = error; }, Qt::DirectConnection);
            o.taken = appender.append(p, "[2026-01-01 00:00:00]: HV1 line\n", 1);
            QObject::disconnect(c);
            return o;
        },
        appended);
    add(
        "subscription-failure list", [](const QString &r) { return r + "/RORERAVA2020SubscrFail_HV1.log"; },
        [](const QString &, const QString &p) {
            Outcome o;
            o.taken = korufile::replace(p, "List of unsubscribed parameters:\n", &o.why, 0644);
            return o;
        },
        refusedLinkReplaced);
    const auto rememberedSettings = [](const QString &r, const QString &) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, r + "/config");
        std::unique_ptr<QSettings> s = korusettings::open();
        s->setValue(QStringLiteral("probe"), 1);
        s.reset(); // written back as it closes
        Outcome o;
        o.why = korusettings::refusal();
        o.taken = o.why.isEmpty();
        return o;
    };
    add(
        "remembered settings", [](const QString &r) { return r + "/config/KORU/App.conf"; },
        rememberedSettings, allRefused);
    add(
        "remembered settings' lock", [](const QString &r) { return r + "/config/KORU/App.conf.lock"; },
        rememberedSettings, allRefused);
    add(
        "remembered settings' folder", [](const QString &r) { return r + "/config/KORU"; },
        rememberedSettings, folderRule);
    // The file chooser keeps its state in a private folder: whatever is at
    // the user's QtProject.conf or its lock, it opens (and closes) without
    // opening that file.
    const auto chooser = [](const QString &r, const QString &) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, r + "/config");
        Outcome o;
        QTimer close;
        QObject::connect(&close, &QTimer::timeout, [&o] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (!w->isVisible())
                    continue;
                if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
                    o.taken = true;
                    dialog->reject();
                } else if (w->objectName() == QLatin1String("fileChooserRefused")) {
                    if (auto *box = qobject_cast<QMessageBox *>(w)) {
                        o.why = box->text();
                        box->close();
                    }
                }
            }
        });
        close.start(20);
        KORUHVChooseFile(nullptr, false, QStringLiteral("KORU System Configuration Files (*.ksc)"));
        return o;
    };
    const Expect opened[Kinds] = {{true, ""}, {true, ""}, {true, ""}, {true, ""},
                                  {true, ""}, {true, ""}, {true, ""}, {true, ""}};
    add(
        "the file chooser beside QtProject.conf",
        [](const QString &r) { return r + "/config/QtProject.conf"; }, chooser, opened);
    steps.back().withWidgets = true;
    steps.back().leavesFileAlone = true;
    add(
        "the file chooser beside QtProject.conf's lock",
        [](const QString &r) { return r + "/config/QtProject.conf.lock"; }, chooser, opened);
    steps.back().withWidgets = true;
    steps.back().leavesFileAlone = true;
    // The chooser lists a folder holding the file as x.ksc beside a file of
    // the operator's, shows each kind and icon, and opens neither: a name
    // swapped for a pipe between its look and its open would hold the
    // window, and a link would be followed.
    const auto listing = [](const QString &, const QString &p) {
        Outcome o;
        const QString folder = QFileInfo(p).path();
        {
            QFile plain(folder + "/plain.ksc");
            if (!plain.open(QIODevice::WriteOnly) || plain.write("#\n") != 2)
                return o;
        }
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_OPEN) < 0) {
            o.why = "cannot watch the folder";
            return o;
        }
        bool listed = false;
        bool moved = false;
        const QDeadlineTimer bound(koru_test::kHangGuardMs);
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<QFileDialog *>(w);
                if (!dialog || !dialog->isVisible())
                    continue;
                if (!moved) {
                    dialog->setDirectory(folder);
                    moved = true;
                    return;
                }
                const auto *model = dialog->findChild<QFileSystemModel *>();
                const QModelIndex parent = model ? model->index(folder) : QModelIndex();
                bool plain = false;
                bool typed = parent.isValid();
                for (int row = 0; typed && row < model->rowCount(parent); ++row) {
                    plain = plain || model->index(row, 0, parent).data().toString() == "plain.ksc";
                    typed = !model->index(row, 2, parent).data().toString().isEmpty() &&
                            !model->index(row, 0, parent).data(Qt::DecorationRole).isNull();
                }
                listed = plain && typed;
                if (listed || bound.hasExpired()) {
                    dialog->grab(); // drawn as the operator sees it
                    dialog->reject();
                }
            }
        });
        tick.start(20);
        KORUHVChooseFile(nullptr, false, QStringLiteral("KORU System Configuration Files (*.ksc)"));
        alignas(struct inotify_event) char events[4096];
        QStringList opened;
        for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
            for (char *e = events; e < events + n;
                 e += sizeof(struct inotify_event) + ((struct inotify_event *)e)->len)
                if (!(((struct inotify_event *)e)->mask & IN_ISDIR))
                    opened << QString::fromLocal8Bit(((struct inotify_event *)e)->name);
        ::close(watch);
        o.taken = listed && opened.isEmpty();
        o.why = listed ? "opened: " + opened.join(", ") : "the folder was never listed";
        return o;
    };
    add(
        "the file chooser listing the file", [](const QString &r) { return r + "/list/x.ksc"; }, listing,
        opened);
    steps.back().withWidgets = true;
    steps.back().leavesFileAlone = true;
    add(
        "manual lookup", [](const QString &r) { return r + "/" + ManualBelow; },
        [](const QString &r, const QString &p) {
            Outcome o;
            o.taken = KORUHVManualPath(r + "/prefix/bin") == p;
            o.why = korufile::problem(p, false);
            return o;
        },
        manualRule);
    add(
        "folder of a saved configuration", [](const QString &r) { return r + "/cfg"; },
        [](const QString &r, const QString &) {
            Outcome o;
            KORUHVNode *node = systemNode();
            o.taken = KORUHVUtils::KORUHVSaveSingleConfigurationFile(r + "/cfg", node, true, true, &o.why);
            delete node;
            return o;
        },
        folderRule);
    add(
        "folder Settings > Load reads", [](const QString &r) { return r + "/cfg"; },
        [](const QString &r, const QString &) {
            QLoadCustDialog dialog(nullptr, r + "/cfg.ksc", nullptr);
            Outcome o;
            o.why = dialog.notice();
            o.taken = !o.why.contains("that holds the systems of");
            return o;
        },
        folderRead);
    steps.back().withWidgets = true;
    for (const Step &step : steps) {
        for (int k = Fifo; k < Kinds; ++k) {
            SCOPED_TRACE(std::string(step.name) + " on " + kindNames[k]);
            ShellTestEnvironment env; // its folder is the root; the settings live below it
            QTemporaryDir other;
            ASSERT_TRUE(other.isValid());
            const QString root = env.path(QStringLiteral("w"));
            const QString pipe = other.filePath("pipe");
            const QString elsewhere = other.filePath("kept");
            const QString folder = other.filePath("folder");
            ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0666), 0);
            ASSERT_TRUE(QDir().mkdir(folder));
            {
                QFile f(elsewhere);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(TargetText);
            }
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
            const QString path = step.place(root);
            ASSERT_TRUE(plant(Kind(k), path, pipe, elsewhere, folder)) << qPrintable(path);

            bool blocked = false;
            const Outcome o =
                bounded([&] { return step.run(root, path); }, step.withWidgets, pipe, path, &blocked);
            EXPECT_FALSE(blocked) << "held in an open";
            const Expect &e = step.expect[k];
            EXPECT_EQ(o.taken, e.taken) << qPrintable(o.why);
            if (!e.taken) {
                EXPECT_TRUE(o.why.contains(QLatin1String(e.why))) << qPrintable(o.why);
            }
            EXPECT_EQ(contents(elsewhere), TargetText) << "written through a link";
            EXPECT_EQ(entriesOf(folder), QStringList()) << "written into a folder through a link";
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(pipe).constData(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
            if (k == OtherUsersFile) {
                ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
                EXPECT_EQ(st.st_uid, OtherUser) << "another user's file was replaced";
                EXPECT_EQ(contents(path), OtherUsersText) << "another user's file was written";
            }
            if (k == OtherUsersFolder) {
                EXPECT_EQ(entriesOf(path), QStringList()) << "written into another user's folder";
            }
            if (k == Device) {
                ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
                EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
            }
            if ((k == LinkElsewhere || k == LinkToFolder) && e.taken && !step.leavesFileAlone) {
                EXPECT_FALSE(QFileInfo(path).isSymLink()) << "the link stays where the file was written";
            }
            qunsetenv("XDG_CONFIG_HOME");
        }
    }
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w))
            w->close();
}

/* Settings > Load over a folder of many large configurations (each sound,
 * 24 MiB): the dialog lists at most its bound of files, reads at most its
 * bound of bytes in all (the rows past it say so, and are never ticked),
 * and shows the wait while it reads. */
TEST(OperatorFiles, LoadReadsABoundedShareOfAFolderOfManyLargeFiles)
{
    ShellTestEnvironment env;
    const QString folder = env.path(QStringLiteral("big"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const int files = 10;
    const qint64 each = 24 * 1024 * 1024;
    for (int i = 0; i < files; ++i) {
        QMultiHash<QString, QVariant> hash;
        hash.insert(QStringLiteral("name"), QStringLiteral("HV%1").arg(i));
        hash.insert(QStringLiteral("initParam"), QStringLiteral("10.0.0.%1").arg(i + 1));
        hash.insert(QStringLiteral("psType"), 2);
        hash.insert(QStringLiteral("connType"), 0);
        hash.insert(QStringLiteral("isCustomView"), 0);
        hash.insert(QStringLiteral("padding"), QString(int(each / 2), QLatin1Char('p')));
        bool ok = false;
        const QByteArray bytes = KvcStream::encode(hash, &ok);
        ASSERT_TRUE(ok);
        QFile f(folder + QStringLiteral("/HV%1-10_0_0_%2.kvc").arg(i).arg(i + 1));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    bool waitShown = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        waitShown = waitShown || (QApplication::overrideCursor() &&
                                  QApplication::overrideCursor()->shape() == Qt::WaitCursor);
    });
    look.start(0);
    QLoadCustDialog dialog(nullptr, env.path(QStringLiteral("big.ksc")), nullptr);
    look.stop();
    EXPECT_TRUE(waitShown) << "no wait shown while the files were read";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor stays";
    ASSERT_EQ(dialog.rows().size(), files);
    qint64 read = 0;
    int passedOver = 0;
    for (QWidget *row : dialog.rows()) {
        auto *problem = row->findChild<QLabel *>(QStringLiteral("rowProblem"));
        if (problem && problem->text().contains(QStringLiteral("was not read"))) {
            ++passedOver;
            EXPECT_FALSE(row->isEnabled());
            EXPECT_TRUE(problem->text().contains(QStringLiteral("MiB"))) << qPrintable(problem->text());
        } else {
            EXPECT_TRUE(row->property("usable").toBool()) << (problem ? qPrintable(problem->text()) : "");
            read += each;
        }
    }
    EXPECT_GE(read, each) << "the first file is read";
    EXPECT_LE(read, QLoadCustDialog::MaxReadBytes) << "read past the bound";
    EXPECT_EQ(passedOver, files - int(read / each));

    /* Past the count bound, the first files by name are listed and the
     * dialog says how many there are. */
    const QString many = env.path(QStringLiteral("many"));
    ASSERT_TRUE(QDir().mkpath(many));
    const int count = QLoadCustDialog::MaxListedFiles + 5;
    for (int i = 0; i < count; ++i) {
        QFile f(many + QStringLiteral("/S%1.kvc").arg(i, 3, 10, QLatin1Char('0')));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QLoadCustDialog listed(nullptr, env.path(QStringLiteral("many.ksc")), nullptr);
    EXPECT_EQ(listed.rows().size(), QLoadCustDialog::MaxListedFiles);
    EXPECT_TRUE(listed.notice().contains(QStringLiteral("holds %1 \".kvc\" files").arg(count)))
        << qPrintable(listed.notice());
    EXPECT_EQ(listed.rows().first()->findChild<QLabel *>(QStringLiteral("rowProblem"))->text().left(10),
              QStringLiteral("\"S000.kvc\""));
}
