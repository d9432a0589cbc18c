/* Starts as LUMO2020 starts (the places looked at and the run's folders
 * made before the application object), prints what it was told and where
 * its folders are, then waits for a line on its input (the test swaps
 * things meanwhile; the session bus is asked for before). Then it does what
 * the program does with them: the shader cache written (the cache folder),
 * Qt's file kinds (the data folder), the chooser's settings written (the
 * chooser's folder), the runtime folder asked for, the remembered settings
 * opened; and exits 0, which removes the run's folders. */
#include "KORUHVLibraryFiles.h"
#include "KORUHVSettingsStore.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>
#include <fcntl.h>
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
    // As Qt's accessibility and desktop parts do at start.
    std::printf("session bus=%d\n", int(QDBusConnection::sessionBus().isConnected()));
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    std::printf("cache=%s\n", qPrintable(cache));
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
    // The graphics driver's shader cache, opened as the driver opens it.
    if (QDir().mkpath(cache + QStringLiteral("/mesa_shader_cache"))) {
        const int fd =
            ::open(QFile::encodeName(cache + QStringLiteral("/mesa_shader_cache/index")).constData(),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, "cache\n", 6);
            ::close(fd);
        }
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
