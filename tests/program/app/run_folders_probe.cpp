/* Starts as LUMO2020 starts (the places looked at and the run's folders
 * made before the application object), prints what it was told and where
 * its folders are, then waits for a line on its input (the test swaps
 * things meanwhile, or ends it by a signal; the session bus is asked for
 * before). Then it does what
 * the program does with them: the session bus asked for again, the shader
 * cache written (where the graphics driver takes the cache folder),
 * Qt's file kinds (the data folder), the chooser's settings written (the
 * chooser's folder), the runtime folder asked for, the remembered settings
 * opened and written (RUN_FOLDERS_LOCK_SETTINGS: then that folder made
 * read-only and the settings saved twice more, as the connection dialog
 * does, the boxes on screen told), the file chooser opened twice (its Back history followed to
 * its start, the first left in a folder of the run, the second's start
 * place told); and exits 0, which removes the run's folders (also when it
 * ends as the program does with a call still waiting:
 * --without-destructors). */
#include "KORUHVFileChooser.h"
#include "KORUHVLibraryFiles.h"
#include "KORUHVRunFolders.h"
#include "KORUHVSettingsStore.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where a path through a descriptor leads (the folder made).
QString madeFolder(const QString &path)
{
    const QString target = QFileInfo(path).symLinkTarget();
    return target.isEmpty() ? path : target;
}

// The runtime folder made: the one a private runtime folder is made in.
QString runtimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.endsWith(QStringLiteral("/run")) ? madeFolder(runtime.chopped(4)) : runtime;
}

// Opens the file chooser; look is given it once it is up, then it is
// closed (a box instead is closed too).
void withChooser(const std::function<void(QFileDialog *)> &look)
{
    QTimer tick;
    bool looked = false;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
                if (!looked)
                    look(dialog);
                looked = true;
                dialog->reject();
            } else if (auto *box = qobject_cast<QMessageBox *>(w)) {
                std::printf("chooser box=%s\n", qPrintable(box->text()));
                box->close();
            }
        }
    });
    tick.start(20);
    KORUHVChooseFile(nullptr, false, QStringLiteral("Files (*.ksc)"));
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
    std::printf("cache=%s\n", qPrintable(madeFolder(cache)));
    std::printf("XDG_CONFIG_DIRS=%s\nXDG_DATA_DIRS=%s\n", qgetenv("XDG_CONFIG_DIRS").constData(),
                qgetenv("XDG_DATA_DIRS").constData());
    std::printf("TMPDIR=%s\ndata=%s\nchooser=%s\nruntime=%s\n", qgetenv("TMPDIR").constData(),
                qPrintable(madeFolder(qEnvironmentVariable("XDG_DATA_HOME"))),
                qPrintable(madeFolder(chooser)), qPrintable(runtimeFolder()));
    std::printf("ready\n");
    std::fflush(stdout);
    struct pollfd in {
        0, POLLIN, 0
    };
    if (::poll(&in, 1, 120000) == 1) {
        char c = 0;
        [[maybe_unused]] const ssize_t n = ::read(0, &c, 1);
    }
    // The graphics driver's shader cache, where the driver takes it (a
    // relative XDG_CACHE_HOME too) and opened as it opens it.
    const QString driverCache = !qEnvironmentVariable("XDG_CACHE_HOME").isEmpty()
                                    ? qEnvironmentVariable("XDG_CACHE_HOME")
                                    : qEnvironmentVariable("HOME") + QStringLiteral("/.cache");
    if (QDir().mkpath(driverCache + QStringLiteral("/mesa_shader_cache"))) {
        const int fd =
            ::open(QFile::encodeName(driverCache + QStringLiteral("/mesa_shader_cache/index")).constData(),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, "cache\n", 6);
            ::close(fd);
        }
    }
    // The session bus asked for again, after the swap.
    std::printf("bus after=%d\n",
                int(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("after"))
                        .isConnected()));
    // The chooser as the operator uses it: Back as far as it goes, the
    // places it names; then left in the run's data folder.
    QStringList places;
    withChooser([&](QFileDialog *dialog) {
        auto *button = dialog->findChild<QToolButton *>(QStringLiteral("backButton"));
        for (int step = 0; button && button->isEnabled() && step < 8; ++step)
            button->click();
        places << dialog->directory().absolutePath() << dialog->history();
        dialog->setDirectory(qEnvironmentVariable("XDG_DATA_HOME"));
    });
    QString start;
    withChooser([&](QFileDialog *dialog) { start = dialog->directory().absolutePath(); });
    for (QString &p : places)
        p = madeFolder(p);
    std::printf("chooser places=%s\nchooser start=%s\n", qPrintable(places.join(QLatin1Char('|'))),
                qPrintable(madeFolder(start)));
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
    const QByteArray locked = qgetenv("RUN_FOLDERS_LOCK_SETTINGS");
    if (!locked.isEmpty()) {
        // As the connection dialog saves when OK closes it, then once more
        // after the connect: the folder cannot be written any more.
        ::chmod(locked.constData(), 0555);
        auto *dialog = new QDialog;
        dialog->show();
        dialog->hide();
        {
            const auto store = korusettings::open(dialog);
            store->setValue(QStringLiteral("probe"), 2);
        }
        dialog->deleteLater();
        {
            const auto store = korusettings::open();
            store->setValue(QStringLiteral("probe"), 3);
        }
        QDeadlineTimer settle(1500);
        while (!settle.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                std::printf("settings box=%s\n", qPrintable(box->text().simplified()));
                box->close();
            }
        ::chmod(locked.constData(), 0755);
    }
    std::printf("settings refused=%s\ndone\n", qPrintable(korusettings::refusal()));
    std::fflush(stdout);
    /* As the program ends while a call given up at Exit still waits. */
    if (argc > 1 && std::strcmp(argv[1], "--without-destructors") == 0)
        korurun::endWithoutDestructors(0);
    return 0;
}
