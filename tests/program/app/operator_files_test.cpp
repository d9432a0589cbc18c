/* Every reader and writer of a file the program opens on the operator's
 * behalf, walked through the same hostile files at the name it uses: a
 * named pipe, a link to one, a device, a link into another folder, a file of
 * another user. Nothing blocks; readers take only a regular file not behind
 * a link; nothing is written through a link, into a device or into another
 * user's file, and every refusal says why. */
#include "KORUHVInstalledFiles.h"
#include "KORUHVLogAppender.h"
#include "KORUHVNode.h"
#include "KORUHVOperatorFile.h"
#include "KORUHVSettingsStore.h"
#include "KORUHVUtils.h"
#include "app_test_support.h"
#include "wait_progress.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uid_t OtherUser = 65534;

enum Kind { Fifo, LinkToFifo, Device, LinkElsewhere, OtherUsersFile };
const char *const kindNames[] = {"a named pipe", "a link to a named pipe", "a device",
                                 "a link into another folder", "a file of another user"};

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
    Expect expect[5];
};

const QByteArray TargetText("the operator's own data in another folder\n");
const QByteArray OtherUsersText("another user's file\n");

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// Plants the hostile file of this kind at path; pipe and elsewhere are its
// targets in a folder of their own.
bool plant(Kind kind, const QString &path, const QString &pipe, const QString &elsewhere)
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
    }
    return false;
}

// Runs a step with a bound; a step caught in a blocking open is let go by
// opening the pipe from this side, and reported as blocked. The bound is
// the hang guard: a step merely slowed by a loaded machine is not blocked.
Outcome bounded(const std::function<Outcome()> &fn, const QString &pipe, bool *blocked)
{
    auto task = std::async(std::launch::async, fn);
    *blocked = task.wait_for(koru_test::kHangGuard) != std::future_status::ready;
    while (task.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    return task.get();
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
    const Expect refusedLinkReplaced[5] = {
        {false, "named pipe"}, {true, ""}, {false, "device"}, {true, ""}, {false, "another user"}};
    const Expect readerRule[5] = {{false, "named pipe"},
                                  {false, "symbolic link (to a named pipe)"},
                                  {false, "device"},
                                  {false, "symbolic link"},
                                  {true, ""}};
    const Expect allRefused[5] = {{false, "named pipe"},
                                  {false, "symbolic link"},
                                  {false, "device"},
                                  {false, "symbolic link"},
                                  {false, "another user"}};
    std::vector<Step> steps;
    auto add = [&](const char *name, QString (*place)(const QString &),
                   std::function<Outcome(const QString &, const QString &)> run, const Expect(&e)[5]) {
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
            o.taken = o.why.isEmpty() || o.why.contains("configuration");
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
        allRefused);
    add(
        "subscription-failure list", [](const QString &r) { return r + "/RORERAVA2020SubscrFail_HV1.log"; },
        [](const QString &, const QString &p) {
            Outcome o;
            o.taken = korufile::replace(p, "List of unsubscribed parameters:\n", &o.why, 0644);
            return o;
        },
        refusedLinkReplaced);
    add(
        "remembered settings", [](const QString &r) { return r + "/config/KORU/App.conf"; },
        [](const QString &r, const QString &p) {
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, r + "/config");
            std::unique_ptr<QSettings> s = korusettings::open();
            s->setValue(QStringLiteral("probe"), 1);
            s->sync();
            Outcome o;
            o.why = korusettings::refusal();
            o.taken = s->fileName() == p;
            return o;
        },
        allRefused);
    add(
        "the file chooser's own settings", [](const QString &r) { return r + "/config/QtProject.conf"; },
        [](const QString &r, const QString &) {
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, r + "/config");
            Outcome o;
            o.why = korusettings::fileDialogSettingsProblem();
            o.taken = o.why.isEmpty();
            return o;
        },
        allRefused);
    add(
        "manual lookup", [](const QString &r) { return r + "/" + ManualBelow; },
        [](const QString &r, const QString &p) {
            Outcome o;
            o.taken = KORUHVManualPath(r + "/prefix/bin") == p;
            o.why = korufile::problem(p, false);
            return o;
        },
        readerRule);

    for (const Step &step : steps) {
        for (int k = Fifo; k <= OtherUsersFile; ++k) {
            SCOPED_TRACE(std::string(step.name) + " on " + kindNames[k]);
            ShellTestEnvironment env; // its folder is the root; the settings live below it
            QTemporaryDir other;
            ASSERT_TRUE(other.isValid());
            const QString root = env.path(QStringLiteral("w"));
            const QString pipe = other.filePath("pipe");
            const QString elsewhere = other.filePath("kept");
            ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0666), 0);
            {
                QFile f(elsewhere);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(TargetText);
            }
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
            const QString path = step.place(root);
            ASSERT_TRUE(plant(Kind(k), path, pipe, elsewhere)) << qPrintable(path);

            bool blocked = false;
            const Outcome o = bounded([&] { return step.run(root, path); }, pipe, &blocked);
            EXPECT_FALSE(blocked) << "held in an open";
            const Expect &e = step.expect[k];
            EXPECT_EQ(o.taken, e.taken) << qPrintable(o.why);
            if (!e.taken) {
                EXPECT_TRUE(o.why.contains(QLatin1String(e.why))) << qPrintable(o.why);
            }
            EXPECT_EQ(contents(elsewhere), TargetText) << "written through a link";
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(pipe).constData(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
            if (k == OtherUsersFile) {
                ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
                EXPECT_EQ(st.st_uid, OtherUser) << "another user's file was replaced";
                EXPECT_EQ(contents(path), OtherUsersText) << "another user's file was written";
            }
            if (k == Device) {
                ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
                EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
            }
            if (k == LinkElsewhere && e.taken) {
                EXPECT_FALSE(QFileInfo(path).isSymLink()) << "the link stays where the file was written";
            }
            qunsetenv("XDG_CONFIG_HOME");
        }
    }
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w))
            w->close();
}
