/* The per-user files fontconfig and Qt's MIME database open for the
 * program, each made hostile in a home folder of the test's: a named pipe,
 * a link to another user's file, a sparse 5 GiB file. A probe that starts
 * as LUMO2020 does (then reads fonts and file kinds) ends within the bound
 * every time: fontconfig's file passed over and said, with its reason in
 * file or folder words as the place is; the user's MIME folder never read,
 * not even a pipe made there after the start. With sound files there
 * fontconfig keeps the user's fonts, and the programs LUMO2020 starts see
 * the operator's own data folder. */
#include "wait_progress.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t OtherUser = 65534;

enum Kind { Fifo, LinkToOtherUsersFile, Sparse };
const char *const kindNames[] = {"a named pipe", "a link to another user's file", "a sparse 5 GiB file"};
const char *const fileReasons[] = {"is a named pipe, not a file", "a link at a file's name is never followed",
                                   "is too large"};
const char *const folderReasons[] = {"is a named pipe, not a folder",
                                     "a link at a folder's name is never followed",
                                     "is a file, not a folder"};

// The cache fontconfig keeps of the system's font folder, by its name.
QString systemFontCache()
{
    return QStringLiteral(".cache/fontconfig/%1-le64.cache-8")
        .arg(QString::fromLatin1(
            QCryptographicHash::hash("/usr/share/fonts", QCryptographicHash::Md5).toHex()));
}

struct Place {
    QString name;
    bool folder;
};

const QList<Place> fontPlaces = {{QStringLiteral(".config/fontconfig/fonts.conf"), false},
                                 {QStringLiteral(".config/fontconfig/conf.d/10-user.conf"), false},
                                 {QStringLiteral(".fonts.conf"), false},
                                 {QStringLiteral(".local/share/fonts/user.ttf"), false},
                                 {QStringLiteral(".fonts/user.ttf"), false},
                                 {systemFontCache(), false},
                                 {QStringLiteral(".config/fontconfig"), true},
                                 {QStringLiteral(".fonts.conf.d"), true},
                                 {QStringLiteral(".local/share/fonts"), true},
                                 {QStringLiteral(".cache/fontconfig"), true}};

const QStringList mimePlaces = {QStringLiteral(".local/share/mime/mime.cache"),
                                QStringLiteral(".local/share/mime/packages/user.xml"),
                                QStringLiteral(".local/share/mime")};

// A sound user MIME type, so the user's MIME folder is one Qt would read.
const QByteArray UserMimeType =
    "<?xml version=\"1.0\"?>\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "  <mime-type type=\"application/x-koru-probe\"><glob pattern=\"*.kprobe\"/>"
    "</mime-type>\n</mime-info>\n";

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

ProbeRun runProbe(const QString &home, const QProcessEnvironment &extra = QProcessEnvironment())
{
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    for (const char *v :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "FONTCONFIG_FILE", "FONTCONFIG_PATH"})
        env.remove(QString::fromLatin1(v));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(extra);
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

TEST(LibraryFiles, AHostileUserFileOfFontconfigIsPassedOverAndSaidInFileOrFolderWords)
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
    for (const Place &place : fontPlaces) {
        for (int k = Fifo; k <= Sparse; ++k) {
            SCOPED_TRACE(qPrintable(place.name + QStringLiteral(" as ") + QLatin1String(kindNames[k])));
            QTemporaryDir home;
            ASSERT_TRUE(home.isValid());
            const QString path = home.filePath(place.name);
            ASSERT_TRUE(plant(Kind(k), path, othersFile));
            const ProbeRun r = runProbe(home.path());
            EXPECT_TRUE(r.ended) << "held in an open";
            EXPECT_EQ(r.code, 0) << qPrintable(r.out);
            const char *reason = place.folder ? folderReasons[k] : fileReasons[k];
            EXPECT_TRUE(r.out.contains(path + QLatin1Char(' ')) && r.out.contains(QLatin1String(reason)) &&
                        r.out.contains(QStringLiteral("passed over")))
                << reason << "\n"
                << qPrintable(r.out);
        }
    }
}

/* The user's MIME folder holds a sound type, then a hostile file, made
 * before the start or (a named pipe at the cache) after it: Qt's MIME
 * database reads none of it, and nothing needs saying. */
TEST(LibraryFiles, TheUserMimeFolderIsNeverRead)
{
    struct Row {
        QString place;
        int kind;
        bool afterStart;
    };
    QList<Row> rows;
    for (const QString &place : mimePlaces)
        for (int k : {int(Fifo), int(Sparse)})
            rows.append({place, k, false});
    rows.append({mimePlaces.first(), int(Fifo), true});
    for (const Row &row : rows) {
        SCOPED_TRACE(qPrintable(row.place + QStringLiteral(" as ") + QLatin1String(kindNames[row.kind]) +
                                (row.afterStart ? QStringLiteral(", made after the start") : QString())));
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        if (row.place != mimePlaces.last()) {
            QDir().mkpath(home.filePath(QStringLiteral(".local/share/mime/packages")));
            QFile f(home.filePath(QStringLiteral(".local/share/mime/packages/x.xml")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(UserMimeType);
        }
        QDir().mkpath(home.filePath(QStringLiteral("work/sub")));
        for (const char *name : {"work/a.ksc", "work/b.txt", "work/c.pdf"}) {
            QFile f(home.filePath(QLatin1String(name)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        const QString path = home.filePath(row.place);
        QProcessEnvironment extra;
        if (row.afterStart)
            extra.insert(QStringLiteral("LIBRARY_FILES_PLANT_PIPE"), path);
        else
            ASSERT_TRUE(plant(Kind(row.kind), path, QString()));
        const ProbeRun r = runProbe(home.path(), extra);
        EXPECT_TRUE(r.ended) << "held in an open";
        EXPECT_EQ(r.code, 0) << qPrintable(r.out);
        EXPECT_TRUE(r.out.contains(QStringLiteral("file=application/pdf"))) << qPrintable(r.out);
        EXPECT_FALSE(r.out.contains(QStringLiteral("passed over"))) << qPrintable(r.out);
    }
}

TEST(LibraryFiles, SoundUserFilesChangeNothingAndStartedProgramsSeeTheOperatorsDataFolder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    for (const Place &place : fontPlaces) {
        if (place.folder)
            continue;
        QDir().mkpath(QFileInfo(home.filePath(place.name)).path());
        QFile f(home.filePath(place.name));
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
    // The desktop's programs, as the test's own: each says the data folder
    // it was started with.
    const QString bin = home.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    const QByteArray says =
        "printf '%s:%s=%s\\n' \"$(basename \"$0\")\" \"${XDG_DATA_HOME+set}\" \"$XDG_DATA_HOME\"";
    const struct {
        const char *name;
        QByteArray body;
    } programs[] = {{"xdg-mime", says + " >\"$HOME/queried\"\necho viewer.desktop\n"},
                    {"xdg-open", "cat \"$HOME/queried\" >\"$HOME/opened.new\"\n" + says +
                                     " >>\"$HOME/opened.new\"\nmv \"$HOME/opened.new\" \"$HOME/opened\"\n"}};
    for (const auto &p : programs) {
        QFile f(bin + QLatin1Char('/') + QLatin1String(p.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + p.body);
        f.close();
        ASSERT_TRUE(
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    const QString operatorsData = home.filePath(QStringLiteral(".local/share"));
    for (const bool set : {false, true}) {
        SCOPED_TRACE(set ? "XDG_DATA_HOME set" : "XDG_DATA_HOME not set");
        QFile::remove(home.filePath(QStringLiteral("opened")));
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        extra.insert(QStringLiteral("LIBRARY_FILES_OPEN"), QStringLiteral("1"));
        if (set)
            extra.insert(QStringLiteral("XDG_DATA_HOME"), operatorsData);
        const ProbeRun r = runProbe(home.path(), extra);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.code, 0) << qPrintable(r.out);
        EXPECT_FALSE(r.out.contains(QStringLiteral("passed over"))) << qPrintable(r.out);
        // Qt's own data folder is the run's private one, reached through
        // its descriptor; fontconfig keeps the user's fonts.
        EXPECT_TRUE(r.out.contains(QRegularExpression(
            QStringLiteral("XDG_DATA_HOME=/proc/[0-9]+/fd/[0-9]+ \\(") +
            QRegularExpression::escape(QDir::tempPath()) + QStringLiteral("/LUMO2020-data-"))))
            << qPrintable(r.out);
        EXPECT_TRUE(r.out.contains(operatorsData + QStringLiteral("/fonts;"))) << qPrintable(r.out);
        EXPECT_TRUE(r.out.contains(QStringLiteral("viewer missing=\n"))) << qPrintable(r.out);
        EXPECT_TRUE(r.out.contains(QStringLiteral("opened=1\n"))) << qPrintable(r.out);
        const QString seen = set ? QStringLiteral(":set=") + operatorsData : QStringLiteral(":=");
        EXPECT_TRUE(r.out.contains(QStringLiteral("xdg-mime") + seen + QLatin1Char('\n')))
            << qPrintable(r.out);
        EXPECT_TRUE(r.out.contains(QStringLiteral("xdg-open") + seen + QLatin1Char('\n')))
            << qPrintable(r.out);
    }
}
