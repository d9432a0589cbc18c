// The change-log appender on files the operator did not mean: a named pipe
// at one system's log name holds neither that system's writer nor any other
// system's, and is told at once; a link at the name or a file of another
// user is never written, and its target stays as it was.
#include "KORUHVLogAppender.h"
#include "qt_gtest_print.h"
#include "wait_progress.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray Line("[2026-01-01 00:00:00]: HV1 par [VMon] val [1]\n");

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// Lets go of an open blocked on the pipe by opening its reading end, kept
// open until the test is done, so that a failing run ends instead of
// hanging (or dying of a write to a pipe nobody reads).
int letGo(const QString &pipe)
{
    return ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK);
}

} // namespace

TEST(ChangeLogFiles, APipeAtOneSystemsLogHoldsNoWriterAndIsToldAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pipe = dir.filePath("crate1.log");
    const QString plain = dir.filePath("crate2.log");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0666), 0);

    std::atomic<int> told{0};
    QString why;
    QObject::connect(
        KORUHVLogTrouble::instance(), &KORUHVLogTrouble::logWriteFailed, KORUHVLogTrouble::instance(),
        [&](QString sys, QString, QString error) {
            if (sys == QStringLiteral("crate1")) {
                why = error;
                ++told;
            }
        },
        Qt::DirectConnection);
    KORUHVLogAppender first(QStringLiteral("crate1"));
    KORUHVLogAppender second(QStringLiteral("crate2"));
    auto one = std::async(std::launch::async, [&] { return first.append(pipe, Line, 1); });
    // The second system logs to an ordinary file while the first is at it.
    auto two = std::async(std::launch::async, [&] {
        QThread::msleep(50);
        return second.append(plain, Line, 1);
    });
    /* A writer merely slowed by a loaded machine is not held: the bound is
     * the hang guard. */
    const bool oneDone = one.wait_for(koru_test::kHangGuard) == std::future_status::ready;
    const bool twoDone = two.wait_for(koru_test::kHangGuard) == std::future_status::ready;
    int reader = -1;
    while (one.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (reader < 0)
            reader = letGo(pipe);
    two.wait();
    EXPECT_TRUE(oneDone) << "the first system's writer was held in the open of the pipe";
    EXPECT_TRUE(twoDone) << "the second system's writer waited for the first system's file";
    EXPECT_FALSE(one.get()) << "a pipe took the change log";
    EXPECT_TRUE(two.get());
    EXPECT_EQ(contents(plain), Line);
    EXPECT_EQ(told.load(), 1);
    EXPECT_TRUE(why.contains(QStringLiteral("named pipe"))) << why;
    EXPECT_EQ(first.heldRecords(), 1) << "the line is kept for a later try";
    if (reader >= 0)
        ::close(reader);
    QObject::disconnect(KORUHVLogTrouble::instance(), nullptr, KORUHVLogTrouble::instance(), nullptr);
}

TEST(ChangeLogFiles, ALinkOrAnotherUsersFileAtTheNameIsNeverWritten)
{
    ASSERT_EQ(::geteuid(), 0u) << "a file of another user needs root to be made";
    QTemporaryDir dir, other;
    ASSERT_TRUE(dir.isValid() && other.isValid());
    const QByteArray kept("root-only data of another folder\n");
    const QString target = other.filePath("secret");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kept);
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    const QString link = dir.filePath("linked.log");
    ASSERT_TRUE(QFile::link(target, link));
    const QString foreign = dir.filePath("foreign.log");
    {
        QFile f(foreign);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("another user's lines\n");
    }
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);

    const struct {
        QString path, file;
        QByteArray before;
        const char *why;
    } cases[] = {{link, target, kept, "symbolic link"},
                 {foreign, foreign, "another user's lines\n", "another user"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString why;
        const QMetaObject::Connection conn = QObject::connect(
            KORUHVLogTrouble::instance(), &KORUHVLogTrouble::logWriteFailed, KORUHVLogTrouble::instance(),
            [&](QString, QString, QString error) { why = error; }, Qt::DirectConnection);
        KORUHVLogAppender appender(QStringLiteral("HV1"));
        EXPECT_FALSE(appender.append(c.path, Line, 1));
        QObject::disconnect(conn);
        EXPECT_EQ(contents(c.file), c.before) << "written where the operator did not choose";
        EXPECT_TRUE(why.contains(QString::fromLatin1(c.why))) << why;
    }
}

/* Each file refused is said at once, not only the first of a failure: a
 * pipe, then a link picked next, each gets its own word with its reason;
 * the held line is written once a regular file is picked. */
TEST(ChangeLogFiles, EachRefusedFileIsToldNotOnlyTheFirst)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pipe = dir.filePath("piped.log");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0666), 0);
    const QString target = dir.filePath("target");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString link = dir.filePath("linked.log");
    ASSERT_TRUE(QFile::link(target, link));
    const QString plain = dir.filePath("plain.log");

    QStringList told;
    const QMetaObject::Connection conn = QObject::connect(
        KORUHVLogTrouble::instance(), &KORUHVLogTrouble::logWriteFailed, KORUHVLogTrouble::instance(),
        [&](QString, QString path, QString error) { told << path + QStringLiteral(": ") + error; },
        Qt::DirectConnection);
    KORUHVLogAppender appender(QStringLiteral("HV1"));
    EXPECT_FALSE(appender.append(pipe, Line, 1));
    EXPECT_FALSE(appender.retry(pipe)); // the same file again: already said
    EXPECT_FALSE(appender.retry(link));
    EXPECT_FALSE(appender.retry(link));
    EXPECT_TRUE(appender.retry(plain));
    QObject::disconnect(conn);
    ASSERT_EQ(told.size(), 2) << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(told[0].startsWith(pipe) && told[0].contains(QStringLiteral("named pipe"))) << told[0];
    EXPECT_TRUE(told[1].startsWith(link) && told[1].contains(QStringLiteral("symbolic link"))) << told[1];
    EXPECT_EQ(contents(plain), Line);
    EXPECT_EQ(contents(target), QByteArray());
}
