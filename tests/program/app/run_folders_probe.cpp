/* Starts as LUMO2020 starts (the places looked at and the run's folders
 * made before the application object), prints what it was told and where
 * its folders are, then waits for a line on its input (the test swaps
 * things meanwhile). Then it does what the program does with them: Qt's
 * file kinds (the data folder), the chooser's settings written (the
 * chooser's folder), the runtime folder asked for, the remembered settings
 * opened; and exits 0, which removes the run's folders. */
#include "KORUHVLibraryFiles.h"
#include "KORUHVSettingsStore.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace {

// Where a path through a descriptor leads (the folder made).
QString madeFolder(const QString &path)
{
    const QString target = QFileInfo(path).symLinkTarget();
    return target.isEmpty() ? path : target;
}

} // namespace

int main(int argc, char **argv)
{
    for (const QString &n : korulibfiles::prepare())
        std::printf("notice: %s\n", qPrintable(n));
    QApplication app(argc, argv);
    QString chooser;
    {
        const korusettings::ChooserSettings held;
        std::printf("chooser why=%s\n", qPrintable(held.why()));
        chooser = QFileInfo(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName()).path();
    }
    std::printf("TMPDIR=%s\ndata=%s\nchooser=%s\nruntime=%s\n", qgetenv("TMPDIR").constData(),
                qPrintable(madeFolder(qEnvironmentVariable("XDG_DATA_HOME"))),
                qPrintable(madeFolder(chooser)), qgetenv("XDG_RUNTIME_DIR").constData());
    std::printf("ready\n");
    std::fflush(stdout);
    struct pollfd in {
        0, POLLIN, 0
    };
    if (::poll(&in, 1, 120000) == 1) {
        char c = 0;
        [[maybe_unused]] const ssize_t n = ::read(0, &c, 1);
    }
    QMimeDatabase mime;
    std::printf("kind=%s\n", qPrintable(mime.mimeTypeForFile(QStringLiteral("x.pdf")).name()));
    {
        const korusettings::ChooserSettings held;
        QSettings s(QSettings::UserScope, QStringLiteral("QtProject"));
        s.setValue(QStringLiteral("FileDialog/lastVisited"), QStringLiteral("file:///secret/place"));
        s.sync();
    }
    std::printf("runtime now=%s\n",
                qPrintable(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)));
    {
        const auto store = korusettings::open();
        store->setValue(QStringLiteral("probe"), 1);
        store->sync();
    }
    std::printf("settings refused=%s\ndone\n", qPrintable(korusettings::refusal()));
    std::fflush(stdout);
    return 0;
}
