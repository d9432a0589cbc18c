/* Dialogs open whole on the screen they open on, however small: the
 * connection dialog over a main window narrowed by connected systems, and
 * the action wizard (wider than it may be on a small screen). Real main
 * window over the fake wrapper; run on the offscreen screen and, under a
 * private X server, on a 1024 x 768 screen (KORU_SHOTS: screenshots). */
#include "DeviceDiscovery.h"
#include "KORUHVBoxOver.h"
#include "KORUHVScreenFit.h"
#include "MainWindowUi.h"
#include "ProgramStartup.h"
#include "QConnectDialog.h"
#include "QFloatingWindow.h"
#include "QScriptDialog.h"
#include "QSystemInformations.h"
#include "shell_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <functional>

#include <unistd.h>

namespace {

/* Where the dialog is, frame included, against its screen's free area. */
std::string placement(const QWidget *w)
{
    const QRect f = w->frameGeometry(), a = w->screen()->availableGeometry();
    return QStringLiteral("%1x%2 at (%3,%4) on a free area %5x%6 at (%7,%8)")
        .arg(f.width())
        .arg(f.height())
        .arg(f.x())
        .arg(f.y())
        .arg(a.width())
        .arg(a.height())
        .arg(a.x())
        .arg(a.y())
        .toStdString();
}

bool wholeOnScreen(const QWidget *w)
{
    return w->screen() && w->screen()->availableGeometry().contains(w->frameGeometry());
}

void shoot(const char *name)
{
    const QByteArray dir = qgetenv("KORU_SHOTS");
    if (dir.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QScreen *s = QGuiApplication::primaryScreen();
    s->grabWindow(0).save(QString::fromLocal8Bit(dir) + QStringLiteral("/%1.png").arg(QLatin1String(name)));
}

} // namespace

class DialogsFit : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        /* The main window as the program opens it: all of the screen. */
        const QRect area = window->screen()->availableGeometry();
        window->setGeometry(area);
        window->show();
        ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("Crate")), 0);
        QApplication::processEvents();
    }
};

/* The dialog was placed by the views' own coordinates taken as the
 * screen's: with systems connected it opened partly left of the screen. */
TEST_F(DialogsFit, TheConnectionDialogOpensWholeOnTheScreenOverTheViews)
{
    /* A narrow views area beside a wide systems panel. */
    window->getUi()->viewsArea->setMinimumWidth(0);
    window->getUi()->viewsArea->setMaximumWidth(200);
    QApplication::processEvents();
    window->createDialogForConnection();
    QPointer<QConnectDialog> dialog;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QConnectDialog *>(top); d && d->isVisible())
            dialog = d;
    ASSERT_TRUE(dialog);
    QApplication::processEvents();
    shoot("connect-dialog");
    EXPECT_TRUE(wholeOnScreen(dialog)) << placement(dialog);
    const QPoint views = window->getUi()->viewsArea->mapToGlobal(window->getUi()->viewsArea->rect().center());
    EXPECT_LE(qAbs(dialog->geometry().center().y() - views.y()), 2) << placement(dialog);
    dialog->close();
}

/* The wizard was 900 x 450 at 50 px right of its script dialog: on a
 * 1024 x 768 screen its right side, Cancel included, was off the screen. */
TEST_F(DialogsFit, TheActionWizardOpensWholeOnTheScreen)
{
    window->getSysInterfaceVector()[0]->getSystemInfoWidget()->scriptingClicked();
    QPointer<QScriptDialog> script;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QScriptDialog *>(top))
            script = d;
    ASSERT_TRUE(script);
    /* Where an operator may have left it: at the screen's right side. */
    const QRect area = script->screen()->availableGeometry();
    script->move(area.right() - script->frameGeometry().width() + 1, area.top() + 40);
    QApplication::processEvents();
    bool checked = false;
    QTimer::singleShot(0, [&] {
        QApplication::processEvents();
        if (auto *wizard = script->findChild<QDialog *>(QStringLiteral("wizardDialog"))) {
            shoot("action-wizard");
            EXPECT_TRUE(wholeOnScreen(wizard)) << placement(wizard);
            checked = true;
            wizard->reject();
        }
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (auto *w = script->findChild<QDialog *>(QStringLiteral("wizardDialog")))
            w->reject();
    });
    guard.start(60000);
    script->createWizardDialog();
    EXPECT_TRUE(checked) << "the wizard never opened";
    script->close();
}

/* "Technical Informations" on a 1024 x 768 screen under a window manager
 * ended below the screen: it was placed by the main window's frame before
 * it had its own, and its contents grow once laid out. Whole on the
 * screen once it settled. */
TEST_F(DialogsFit, TechnicalInformationsOpensWholeOnTheScreen)
{
    /* With the program's look, which makes its contents taller. */
    qApp->setStyleSheet(KORUHVReadStyleSheet(QStringLiteral(":/Resources/stylesheet-3.qss")));
    /* Maximised, as the program's main window is (a window manager gives
     * it another frame than a dialog's). */
    window->showMaximized();
    QElapsedTimer maximised;
    maximised.start();
    while (maximised.elapsed() < 1000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    bool checked = false;
    QTimer::singleShot(0, [&] {
        QPointer<QDialog> tech;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(top);
                d && d->isVisible() && d->windowTitle() == QLatin1String("Technical Informations"))
                tech = d;
        if (!tech)
            return;
        /* Its frame comes and its layout settles. */
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1500)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        shoot("tech-info");
        EXPECT_TRUE(wholeOnScreen(tech)) << placement(tech);
        checked = true;
        tech->reject();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(top); d && d->isVisible())
                d->reject();
    });
    guard.start(60000);
    window->getSysInterfaceVector()[0]->getSystemInfoWidget()->techInfoClicked();
    EXPECT_TRUE(checked) << "Technical Informations never opened";
    qApp->setStyleSheet(QString());
}

/* "Autodetect" shows its list inside the connection dialog, which grows: it
 * grew where it stood, its progress bar and Close below the screen's edge
 * on a 1024 x 768 screen. */
TEST_F(DialogsFit, TheConnectionDialogStaysWholeOnTheScreenWhenAutodetectGrowsIt)
{
    using namespace koruconnect;
    // A search on loopback only, nobody answering, ended in a moment.
    discoveryReceiveAddressForTest = 0x7f000001;
    discoveryDestinationForTest = 0x7f000001;
    discoveryDestinationPortForTest = uint16_t(30000 + ::getpid() % 5000);
    discoveryFirstPortForTest = uint16_t(40000 + (::getpid() % 200) * 100);
    discoveryTotalMsForTest = 200;
    window->createDialogForConnection();
    QPointer<QConnectDialog> dialog;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QConnectDialog *>(top); d && d->isVisible())
            dialog = d;
    ASSERT_TRUE(dialog);
    dialog->findChild<QComboBox *>("comboPSType")->setCurrentIndex(0); // a crate: Autodetect offered
    /* Where the operator may have left it: low on the screen. */
    const QRect area = dialog->screen()->availableGeometry();
    dialog->move(dialog->x(), area.bottom() - dialog->frameGeometry().height() - 10);
    QApplication::processEvents();
    const int heightBefore = dialog->height();
    QPushButton *autodetect = dialog->findChild<QPushButton *>("autodetectButton");
    ASSERT_TRUE(autodetect && autodetect->isVisible());
    autodetect->click();
    QApplication::processEvents();
    shoot("connect-dialog-autodetect");
    EXPECT_GT(dialog->height(), heightBefore) << "the list shows inside the dialog";
    EXPECT_TRUE(wholeOnScreen(dialog)) << placement(dialog);
    discoveryTotalMsForTest = 10000;
    dialog->close();
}

/* Every window the program opens stands whole on a small screen, frame
 * included, as the program fits them at start: a box of lost writes
 * listing a whole column (its text scrolls, OK stays on the screen), the
 * floated tables. Faults: the box grew taller than the screen with OK off
 * it; under a window manager a floated table's bottom, and "Technical
 * Informations", lay below the screen (the frame came after the fit). */
struct OpenedWindow {
    const char *name;
    /* Opens the windows (a box runs its own loop: checked from inside it). */
    std::function<void(MainWindow *, const std::function<void()> &check)> open;
    /* The windows to check. */
    std::function<QList<QWidget *>(MainWindow *)> windows;
};

void PrintTo(const OpenedWindow &w, std::ostream *os)
{
    *os << w.name;
}

QList<QWidget *> shownBoxes(MainWindow *)
{
    QList<QWidget *> out;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(top) && top->isVisible())
            out.append(top);
    return out;
}

const OpenedWindow openedWindows[] = {
    {"LostWritesOfAWholeColumn",
     [](MainWindow *w, const std::function<void()> &check) {
         QStringList lines;
         for (int i = 0; i < 400; ++i)
             lines << QStringLiteral("Crate Board%1 Channel%2 V0Set: not written (no answer)")
                          .arg(i / 12)
                          .arg(i % 12);
         QTimer::singleShot(0, [check] {
             QElapsedTimer settle;
             settle.start();
             while (settle.elapsed() < 300)
                 QApplication::processEvents(QEventLoop::AllEvents, 20);
             check();
             for (QWidget *b : shownBoxes(nullptr))
                 static_cast<QMessageBox *>(b)->accept();
         });
         KORUHVMessageOver(w, QMessageBox::Warning, lines.join(QLatin1Char('\n')));
     },
     shownBoxes},
    {"FloatedTables",
     [](MainWindow *w, const std::function<void()> &check) {
         w->floatMdiAreaViews();
         QElapsedTimer settle;
         settle.start();
         while (settle.elapsed() < 300)
             QApplication::processEvents(QEventLoop::AllEvents, 20);
         check();
         w->tabMdiAreaViews();
     },
     [](MainWindow *w) {
         QList<QWidget *> out;
         for (QFloatingWindow *f : w->findChildren<QFloatingWindow *>())
             if (f->isVisible())
                 out.append(f);
         return out;
     }},
};

class WindowsFit : public DialogsFit, public ::testing::WithParamInterface<OpenedWindow> {};

TEST_P(WindowsFit, WholeOnTheScreen)
{
    KORUHVFitDialogsOnScreen(); // as the program does at start
    bool checked = false;
    GetParam().open(window, [&] {
        const QList<QWidget *> shown = GetParam().windows(window);
        EXPECT_FALSE(shown.isEmpty()) << "nothing opened";
        for (QWidget *w : shown) {
            EXPECT_TRUE(wholeOnScreen(w)) << placement(w);
            for (QPushButton *b : w->findChildren<QPushButton *>()) {
                if (!b->isVisible())
                    continue;
                const QRect r(b->mapToGlobal(QPoint(0, 0)), b->size());
                EXPECT_TRUE(w->screen()->availableGeometry().contains(r))
                    << "\"" << b->text().toStdString() << "\" off the screen, " << placement(w);
            }
        }
        checked = true;
    });
    EXPECT_TRUE(checked);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsFit, ::testing::ValuesIn(openedWindows),
                         [](const auto &info) { return std::string(info.param.name); });
