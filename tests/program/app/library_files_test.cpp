/* The per-user files fontconfig and Qt's MIME database open for the
 * program, each made hostile in a home folder of the test's: a named pipe,
 * a link to another user's file, a sparse 5 GiB file. A probe that starts
 * as LUMO2020 does (then reads fonts and file kinds) ends within the bound
 * every time, and says which file it passed over and why; with sound files
 * there it changes nothing. */
#include "wait_progress.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t OtherUser = 65534;

enum Kind { Fifo, LinkToOtherUsersFile, Sparse };
const char *const kindNames[] = {"a named pipe", "a link to another user's file", "a sparse 5 GiB file"};
const char *const reasons[] = {"named pipe", "symbolic link", "too large"};

// The cache fontconfig keeps of the system's font folder, by its name.
QString systemFontCache()
{
    return QStringLiteral(".cache/fontconfig/%1-le64.cache-8")
        .arg(QString::fromLatin1(
            QCryptographicHash::hash("/usr/share/fonts", QCryptographicHash::Md5).toHex()));
}

const QStringList places = {QStringLiteral(".local/share/mime/mime.cache"),
                            QStringLiteral(".local/share/mime/packages/user.xml"),
                            QStringLiteral(".config/fontconfig/fonts.conf"),
                            QStringLiteral(".config/fontconfig/conf.d/10-user.conf"),
                            QStringLiteral(".fonts.conf"),
                            QStringLiteral(".local/share/fonts/user.ttf"),
                            QStringLiteral(".fonts/user.ttf"),
                            systemFontCache()};

bool plant(Kind kind, const QString &path, const QString &others)
{
    QDir().mkpath(QFileInfo(path).path());
    switch (kind) {
    case Fifo:
        return ::mkfifo(QFile::encodeName(path).constData(), 0666) == 0;
    case LinkToOtherUsersFile:
        return QFile::link(others, path);
    case Sparse: {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.resize(qint64(5) << 30);
    }
    }
    return false;
}

struct ProbeRun {
    bool ended = false;
    int code = -1;
    QString out;
};

ProbeRun runProbe(const QString &home)
{
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    for (const char *v :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "FONTCONFIG_FILE", "FONTCONFIG_PATH"})
        env.remove(QString::fromLatin1(v));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    probe.setProcessEnvironment(env);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.setWorkingDirectory(home);
    probe.start(QStringLiteral(LIBRARY_FILES_PROBE), {});
    ProbeRun r;
    if (!probe.waitForStarted(koru_test::kHangGuardMs))
        return r;
    r.ended = probe.waitForFinished(koru_test::kHangGuardMs);
    if (!r.ended) {
        probe.kill();
        probe.waitForFinished(koru_test::kHangGuardMs);
    }
    r.code = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
    r.out = QString::fromLocal8Bit(probe.readAll());
    return r;
}

} // namespace

TEST(LibraryFiles, AHostileUserFileOfFontconfigOrTheMimeDatabaseIsPassedOverAndSaid)
{
    ASSERT_EQ(::geteuid(), 0u) << "a file of another user needs root to be made";
    QTemporaryDir others;
    ASSERT_TRUE(others.isValid());
    const QString othersFile = others.filePath(QStringLiteral("theirs"));
    {
        QFile f(othersFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\"?>\n");
    }
    ASSERT_EQ(::chown(QFile::encodeName(othersFile).constData(), OtherUser, OtherUser), 0);
    for (const QString &place : places) {
        for (int k = Fifo; k <= Sparse; ++k) {
            SCOPED_TRACE(qPrintable(place + QStringLiteral(" as ") + QLatin1String(kindNames[k])));
            QTemporaryDir home;
            ASSERT_TRUE(home.isValid());
            const QString path = home.filePath(place);
            ASSERT_TRUE(plant(Kind(k), path, othersFile));
            const ProbeRun r = runProbe(home.path());
            EXPECT_TRUE(r.ended) << "held in an open";
            EXPECT_EQ(r.code, 0) << qPrintable(r.out);
            EXPECT_TRUE(r.out.contains(path + QLatin1Char(' ')) &&
                        r.out.contains(QLatin1String(reasons[k])) &&
                        r.out.contains(QStringLiteral("passed over")))
                << qPrintable(r.out);
        }
    }
}

TEST(LibraryFiles, SoundUserFilesChangeNothing)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    for (const QString &place : places) {
        QDir().mkpath(QFileInfo(home.filePath(place)).path());
        QFile f(home.filePath(place));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // fontconfig takes only configuration files that hold one.
    for (const QString &conf :
         {QStringLiteral(".config/fontconfig/fonts.conf"),
          QStringLiteral(".config/fontconfig/conf.d/10-user.conf"), QStringLiteral(".fonts.conf")}) {
        QFile f(home.filePath(conf));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
    }
    const ProbeRun r = runProbe(home.path());
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code, 0) << qPrintable(r.out);
    EXPECT_FALSE(r.out.contains(QStringLiteral("passed over"))) << qPrintable(r.out);
    EXPECT_TRUE(r.out.contains(QStringLiteral("XDG_DATA_HOME=\n"))) << qPrintable(r.out);
}
