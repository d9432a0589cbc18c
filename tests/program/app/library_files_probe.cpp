/* Starts as LUMO2020 starts (the user files of the libraries looked at
 * before the application object), then has fontconfig read its settings,
 * fonts and caches and Qt's MIME database the file kinds, as the window and
 * the file chooser do. Prints the data folder it ended with and fontconfig's
 * font folders; exits 0.
 *
 * LIBRARY_FILES_PLANT_PIPE: a named pipe is made at that name right after
 * the start's look, before the MIME database is used. LIBRARY_FILES_OPEN:
 * asks for a PDF viewer and opens a file with the desktop's programs (the
 * test's own, on PATH), and prints what they wrote into $HOME/opened. */
#include "KORUHVDataFolder.h"
#include "KORUHVInstalledFiles.h"
#include "KORUHVLibraryFiles.h"
#include "wait_progress.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QMimeDatabase>
#include <QThread>

#include <cstdio>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

int main(int argc, char **argv)
{
    korulibfiles::prepare();
    const QByteArray pipe = qgetenv("LIBRARY_FILES_PLANT_PIPE");
    if (!pipe.isEmpty()) {
        QDir().mkpath(QFileInfo(QFile::decodeName(pipe)).path());
        if (::mkfifo(pipe.constData(), 0666) != 0)
            return 2;
    }
    QApplication app(argc, argv);
    const int families = int(QFontDatabase::families().size());
    QMimeDatabase mime;
    const int kinds = int(mime.allMimeTypes().size());
    const QString home = mime.mimeTypeForFile(QDir::homePath()).name();
    const QString file = mime.mimeTypeForFile(QDir::home().filePath(QStringLiteral("work/c.pdf"))).name();
    // The data folder Qt sees, and the folder that leads to.
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    std::printf("XDG_DATA_HOME=%s (%s)\nfamilies=%d kinds=%d home=%s file=%s\n", qPrintable(data),
                qPrintable(QFileInfo(data).symLinkTarget()), families, kinds, qPrintable(home),
                qPrintable(file));
    std::printf("fontdirs=");
    FcStrList *dirs = FcConfigGetFontDirs(nullptr);
    while (FcChar8 *d = FcStrListNext(dirs))
        std::printf("%s;", reinterpret_cast<const char *>(d));
    FcStrListDone(dirs);
    std::printf("\n");
    if (qEnvironmentVariableIsSet("LIBRARY_FILES_OPEN")) {
        std::printf("viewer missing=%s\n", qPrintable(KORUHVPdfViewerMissing()));
        const bool opened =
            korudata::openUrl(QUrl::fromLocalFile(QDir::home().filePath(QStringLiteral("m.pdf"))));
        QFile said(QDir::home().filePath(QStringLiteral("opened")));
        const QDeadlineTimer bound(koru_test::kHangGuardMs);
        while (!said.exists() && !bound.hasExpired())
            QThread::msleep(20);
        said.open(QIODevice::ReadOnly);
        std::printf("opened=%d\n%s", int(opened), said.readAll().constData());
    }
    std::fflush(stdout);
    return 0;
}
