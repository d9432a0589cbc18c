#include "ProgramStartup.h"

#include "KORUHVFocusMark.h"
#include "KORUHVInstalledFiles.h"
#include "KORUHVLibraryFiles.h"
#include "KORUHVScreenFit.h"
#include "KORUHVTipLook.h"

#include "MainWindow.h"
#include "QCustomSplashScreen.h"
#include "ShellGlobals.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

namespace {
/* Null again once the window is deleted (tests make it more than once). */
QPointer<MainWindow> mainWin;
QString fontFamily;
} // namespace

KORUHVLookResources KORUHVLookFor(int country)
{
    if (country == QLocale::India)
        return {QStringLiteral(":/Resources/Elementi/iconI.ico"),
                QStringLiteral(":/Resources/Elementi/splashscrI-WIDE_LUMO.jpg"),
                QStringLiteral(":/Resources/stylesheet-I.qss")};
    return {QStringLiteral(":/Resources/Elementi/icon.ico"),
            QStringLiteral(":/Resources/Elementi/splashscr-WIDE_LUMO.jpg"),
            QStringLiteral(":/Resources/stylesheet-3.qss")};
}

MainWindow *createMainWindow()
{
    if (!mainWin)
        mainWin = new MainWindow(nullptr);
    return mainWin;
}

QString KORUHVRegisterFont()
{
    /* As it makes its set of application fonts, Qt's font database has
     * fontconfig look at a relative name (":/non-existent"): in the working
     * folder anyone may have made it a named pipe, which would hold the
     * start-up. It is looked for in the root folder instead, which only
     * root may write, and the working folder is given back. The font comes
     * from memory, so no other name is opened for it. */
    const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const QByteArray herePath = QFile::encodeName(QDir::currentPath());
    const bool moved = ::chdir("/") == 0;
    QFile resource(QStringLiteral(":/Resources/Fonts/Antonio-Regular.ttf"));
    const QByteArray face = resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
    const int id = face.isEmpty() ? -1 : QFontDatabase::addApplicationFontFromData(face);
    if (moved) {
        [[maybe_unused]] const int back = here >= 0 ? ::fchdir(here) : ::chdir(herePath.constData());
    }
    if (here >= 0)
        ::close(here);
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    /* The condensed face registers under its plain family and its
     * condensed one; the condensed name selects the narrow glyphs. */
    fontFamily = families.isEmpty() ? QString() : families.first();
    for (const QString &f : families)
        if (f.contains(QLatin1String("Condensed")))
            fontFamily = f;
    return fontFamily;
}

QString KORUHVFontFamily()
{
    return fontFamily;
}

QString KORUHVReadStyleSheet(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromLatin1(bytes);
}

void KORUHVAddPluginPaths()
{
    /* Never the working folder: whoever can write where the program is
     * started would have their plug-ins run as the operator. */
    for (const QString &dir : KORUHVPluginDirs(QCoreApplication::applicationDirPath()))
        QCoreApplication::addLibraryPath(dir);
}

QSize KORUHVFirstWindowSize(const QSize &available)
{
    const QSize smallest(1055, 735);
    const QSize largest(1600, 1000);
    if (!available.isValid())
        return smallest;
    /* Never past the screen it opens on: a small screen gets all of it. */
    const QSize fit(available.width() * 9 / 10, available.height() * 9 / 10);
    return fit.boundedTo(largest).expandedTo(smallest).boundedTo(available);
}

QMessageBox *KORUHVSayLibraryFilesPassedOver(QWidget *over)
{
    const QStringList notices = korulibfiles::notices();
    if (notices.isEmpty())
        return nullptr;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("LUMO2020"),
                                notices.join(QStringLiteral("\n\n")), QMessageBox::Ok, over);
    box->setObjectName(QStringLiteral("libraryFilesPassedOverBox"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    return box;
}

MainWindow *KORUHVStartProgram()
{
    KORUHVRegisterFont();
    const KORUHVLookResources look = KORUHVLookFor(QLocale().territory());
    KORUHVAddPluginPaths();
    /* Every dialog opens whole on its screen, however small. */
    KORUHVFitDialogsOnScreen();
    /* Whatever takes the keys is drawn as holding them. */
    KORUHVShowKeyFocus();
    /* Tips are read over any panel's sheet. */
    KORUHVReadableToolTips();
    MainWindow *w = createMainWindow();
    w->setWindowIcon(QIcon(look.icon));
    /* A click during the wait ends the splash, which deletes itself on
     * closing: only a splash still there is finished, and only once. */
    const QPointer<QCustomSplashScreen> splash = new QCustomSplashScreen(w, QPixmap(look.splash));
    splash->showMessage(QStringLiteral("Please wait..."), Qt::AlignLeft | Qt::AlignBottom, Qt::white);
    splash->show();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < splashWaitMs()) {
        QThread::msleep(1);
        QCoreApplication::processEvents();
    }
    qApp->setStyleSheet(KORUHVReadStyleSheet(look.styleSheet));
    if (const QScreen *screen = w->screen()) {
        const QRect area = screen->availableGeometry();
        const QSize size = KORUHVFirstWindowSize(area.size());
        w->resize(size);
        w->move(area.topLeft() + QPoint(qMax(0, (area.width() - size.width()) / 2),
                                        qMax(0, (area.height() - size.height()) / 2)));
    }
    w->show();
    w->createTcpServer();
    if (splash)
        splash->finishOnce(w);
    w->createDialogForConnection();
    KORUHVSayLibraryFilesPassedOver(w);
    return w;
}
