/* The start-up's plug-in paths: a plug-in planted in the folder the program
 * is started from is never loaded. */
#include "KORUHVInstalledFiles.h"
#include "ProgramStartup.h"
#include "app_test_support.h"
#include "wait_progress.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

TEST(PluginPaths, APluginInTheWorkingFolderIsNotLoaded)
{
    ShellTestEnvironment env; /* the working folder is a fresh temporary one */
    const QString formats = env.path(QStringLiteral("plugins/imageformats"));
    ASSERT_TRUE(QDir().mkpath(formats));
    const QString planted = formats + QStringLiteral("/libkorutrap.so");
    ASSERT_TRUE(QFile::copy(QStringLiteral(KORU_TRAP_IMAGEPLUGIN), planted));
    ASSERT_FALSE(QImageReader::supportedImageFormats().contains("korutrap"));

    KORUHVAddPluginPaths();

    const QString plugins = QFileInfo(env.path(QStringLiteral("plugins"))).canonicalFilePath();
    EXPECT_FALSE(QCoreApplication::libraryPaths().contains(plugins)) << qPrintable(plugins);
    EXPECT_FALSE(QImageReader::supportedImageFormats().contains("korutrap"))
        << "the plug-in planted in the working folder was loaded";

    /* The planted plug-in itself is sound: Qt takes it from a plug-in path. */
    QCoreApplication::addLibraryPath(plugins);
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("korutrap"));
    QCoreApplication::removeLibraryPath(plugins);
}

/* An install into a private prefix, moved after the install: the plug-ins
 * and the manual below its data folder are found from the program's own
 * folder. */
TEST(PluginPaths, AnInstallMovedToAnotherPrefixFindsItsPluginsAndManual)
{
    ShellTestEnvironment env;
    const QString prefix = env.path(QStringLiteral("moved/prefix"));
    const QString programDir = prefix + QStringLiteral("/bin");
    const QString formats = prefix + QStringLiteral("/share/KORUControlSofware/plugins/imageformats");
    ASSERT_TRUE(QDir().mkpath(programDir));
    ASSERT_TRUE(QDir().mkpath(formats));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(KORU_TRAP_IMAGEPLUGIN), formats + QStringLiteral("/libkorutrap.so")));
    ASSERT_FALSE(QImageReader::supportedImageFormats().contains("korutrap"));

    const QStringList dirs = KORUHVPluginDirs(programDir);
    EXPECT_EQ(dirs.first(), QStringLiteral("/usr/share/KORUControlSofware/plugins/"));
    for (const QString &dir : dirs) {
        EXPECT_TRUE(QDir::isAbsolutePath(dir)) << qPrintable(dir);
        EXPECT_FALSE(dir.startsWith(QDir::currentPath() + QStringLiteral("/plugins"))) << qPrintable(dir);
    }
    for (const QString &dir : dirs)
        QCoreApplication::addLibraryPath(dir);
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("korutrap"))
        << "the plug-in below the program's data folder was not found";
    for (const QString &dir : dirs)
        QCoreApplication::removeLibraryPath(dir);

    /* No manual beside the program: the fixed place. One there: that one. */
    EXPECT_EQ(KORUHVManualPath(programDir), QString::fromLatin1(KORUHVFixedManualPath));
    const QString manual = prefix + QStringLiteral("/share/") + QLatin1String(KORUHVManualBelowData);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(manual).path()));
    QFile file(manual);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(KORUHVManualPath(programDir), manual);
}

/* The box of a manual that did not open names the file and what is wrong. */
TEST(PluginPaths, TheManualsFailureSaysWhereAndWhy)
{
    const QString path = QStringLiteral("/opt/k/share/KORU/RORERAVA2020/MN5190_LUMO2020_REV9.pdf");
    const QString missing = KORUHVManualFailureText(path, false);
    const QString unopened = KORUHVManualFailureText(path, true);
    EXPECT_TRUE(missing.startsWith(QStringLiteral("Unable to find KORU\nLUMO2020 User Manual,")))
        << qPrintable(missing);
    EXPECT_TRUE(unopened.startsWith(QStringLiteral("Unable to open"))) << qPrintable(unopened);
    for (const QString &text : {missing, unopened})
        EXPECT_TRUE(text.contains(path)) << qPrintable(text);
    const QString noViewer = KORUHVManualFailureText(path, true, QStringLiteral("no PDF viewer is set up"));
    EXPECT_TRUE(noViewer.contains(QStringLiteral("no PDF viewer is set up"))) << qPrintable(noViewer);
    EXPECT_TRUE(missing.contains(QStringLiteral("does not exist"))) << qPrintable(missing);
    EXPECT_TRUE(unopened.contains(QStringLiteral("xdg-utils"))) << qPrintable(unopened);
}

/* No manual anywhere: the box names the file looked for first, beside the
 * program, and then the fixed place, each with what is wrong with it. */
TEST(PluginPaths, TheMissingManualsBoxNamesTheFileBesideTheProgramFirst)
{
    ShellTestEnvironment env;
    const QString programDir = env.path(QStringLiteral("prefix/bin"));
    const QString beside = KORUHVManualBesidePath(programDir);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(beside).path()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(beside).constData(), 0600), 0); // no manual, a pipe
    const QString path = KORUHVManualPath(programDir);
    EXPECT_EQ(path, QString::fromLatin1(KORUHVFixedManualPath)) << "a pipe beside the program is no manual";
    const QString text = KORUHVManualFailureText(path, false, QString(), beside);
    const qsizetype first = text.indexOf(beside), then = text.indexOf(path);
    EXPECT_GE(first, 0) << qPrintable(text);
    EXPECT_GT(then, first) << qPrintable(text);
    EXPECT_TRUE(text.contains(beside + QStringLiteral(" is a named pipe, not a file."))) << qPrintable(text);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Unable to find KORU\nLUMO2020 User Manual,")))
        << qPrintable(text);
}

/* Anyone may make a named pipe at a relative name in the folder the program
 * is started from (":/non-existent" and the names of the resource font):
 * the font is registered without opening any of them, so the start-up is
 * never held there. Watched from another thread, which lets a held open go
 * after the hang guard. */
TEST(PluginPaths, TheFontIsRegisteredWithoutOpeningANameInTheWorkingFolder)
{
    ShellTestEnvironment env; /* the working folder is a fresh temporary one */
    QStringList pipes;
    for (const char *name :
         {":/non-existent", ":/Resources/Fonts/Antonio-Regular.ttf", ":qmemoryfonts/0", ":qmemoryfonts/1"}) {
        const QString path = QDir::currentPath() + QLatin1Char('/') + QLatin1String(name);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0666), 0) << name;
        pipes << path;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::atomic<bool> held{false};
    std::thread watch([&] {
        if (finished.wait_for(koru_test::kHangGuard) == std::future_status::ready)
            return;
        held = true;
        while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            for (const QString &p : pipes) {
                const int fd = ::open(QFile::encodeName(p).constData(), O_RDWR | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
    });
    const QString family = KORUHVRegisterFont();
    done.set_value();
    watch.join();
    EXPECT_FALSE(held) << "held in an open of a name in the working folder";
    EXPECT_FALSE(family.isEmpty()) << "the resource font was not registered";
}

/* Help > User Manual takes the installed manual while something else
 * stands beside the program: it says which file it passed over and why,
 * whether the installed one opens or not (no PDF viewer). */
TEST(PluginPaths, AManualPassedOverBesideTheProgramIsNamedWithWhy)
{
    ShellTestEnvironment env;
    const QString programDir = env.path(QStringLiteral("prefix/bin"));
    const QString beside = KORUHVManualBesidePath(programDir);
    const QString installed = env.path(QStringLiteral("installed.pdf"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(beside).path()));
    EXPECT_EQ(KORUHVManualPassedOverText(programDir, installed), QString()) << "nothing beside it";
    ASSERT_EQ(::mkfifo(QFile::encodeName(beside).constData(), 0600), 0);
    QString text = KORUHVManualPassedOverText(programDir, installed);
    EXPECT_TRUE(text.contains(beside)) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("was not used: it is a named pipe"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(installed)) << qPrintable(text);
    const auto failedWith = [&] {
        return KORUHVManualFailureText(installed, true,
                                       QStringLiteral("no PDF viewer is set up on this desktop"), beside);
    };
    text = failedWith();
    EXPECT_TRUE(text.contains(installed)) << qPrintable(text);
    EXPECT_TRUE(text.contains(beside + QStringLiteral(", was not used: it is a named pipe")))
        << qPrintable(text);
    ASSERT_TRUE(QFile::remove(beside));
    ASSERT_TRUE(QFile::link(installed, beside));
    for (const QString &said : {KORUHVManualPassedOverText(programDir, installed), failedWith()}) {
        EXPECT_TRUE(said.contains(beside)) << qPrintable(said);
        EXPECT_TRUE(said.contains(QStringLiteral("symbolic link"))) << qPrintable(said);
    }
}
