/* The start-up's plug-in paths: a plug-in planted in the folder the program
 * is started from is never loaded. */
#include "KORUHVInstalledFiles.h"
#include "ProgramStartup.h"
#include "app_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <gtest/gtest.h>

#include <sys/stat.h>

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
