// A box over the main window, or a system dialog over a system's panel,
// open while the program ends (File > Exit pressed through the
// accessibility interface, which the box's modality does not block, or the
// window closed by the program) or while its system is removed. The box
// closes first, the shutdown runs only once it and its caller returned, and
// nothing freed is used (run under AddressSanitizer).
#include "modal_answer.h"
#include "qt_gtest_print.h"
#include "shell_fixture.h"

#include "KORUHVBusyCursor.h"
#include "MainWindowUi.h"
#include "QScriptDialog.h"
#include "QSystemInformations.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

enum class Closer { AccessibleExit, ProgramClose, SystemRemoved };

struct Case {
    const char *name;
    // Opens the box or dialog; returns when it has gone.
    std::function<void(MainWindow *)> open;
    Closer closer;
};

// File > Exit, pressed as a screen reader presses it.
void pressExitAccessibly(MainWindow *window)
{
    auto *exit = window->findChild<QAction *>(QStringLiteral("menuExit"));
    ASSERT_TRUE(exit);
    QMenu *menu = nullptr;
    for (QObject *o : exit->associatedObjects())
        if (auto *m = qobject_cast<QMenu *>(o))
            menu = m;
    ASSERT_TRUE(menu);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(menu);
    ASSERT_TRUE(iface);
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *item = iface->child(i);
        if (item && item->text(QAccessible::Name).startsWith(QStringLiteral("Exit")) &&
            item->actionInterface()) {
            item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            return;
        }
    }
    FAIL() << "no accessible Exit in the File menu";
}

void lostBox(MainWindow *w)
{
    QSystemInterface *s = w->getSysInterfaceVector().first();
    w->handleSystemDisconnected(s, 0, s->getSerial());
}

void subscribeFailedBox(MainWindow *w)
{
    QSystemInterface *s = w->getSysInterfaceVector().first();
    failSubscribeStruct f;
    f.slot = 0;
    f.channel = 0;
    f.name = QStringLiteral("VMon");
    w->createSubscribeFailedMessageBox(s->getSystemHandle(), {}, {}, {f});
}

void sessionsDialog(MainWindow *w)
{
    w->getSysInterfaceVector().first()->getSystemInfoWidget()->sessionClicked();
}

void recoveryDialog(MainWindow *w)
{
    w->getSysInterfaceVector().first()->getSystemInfoWidget()->recoveryHVClicked();
}

// Sees every close that reaches the main window, and whether the box was
// still open then.
class CloseWatch : public QObject {
public:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Close) {
            ++closes;
            if (box && box->isVisible())
                ++underTheBox;
        }
        return false;
    }
    QPointer<QWidget> box;
    int closes = 0;
    int underTheBox = 0;
};

class MainWindowBoxes : public ShellTest, public ::testing::WithParamInterface<Case> {};

} // namespace

TEST_P(MainWindowBoxes, TheBoxClosesFirstAndNothingFreedIsUsed)
{
    ASSERT_EQ(connect(), 0);
    window->show();
    ASSERT_EQ(window->getSysInterfaceVector().size(), 1);
    CloseWatch watch;
    window->installEventFilter(&watch);
    const Closer closer = GetParam().closer;
    auto came = koru_test::answerNextModal<QDialog>(
        [&](QDialog *box) {
            watch.box = box;
            if (closer == Closer::AccessibleExit)
                pressExitAccessibly(window);
            else if (closer == Closer::ProgramClose)
                window->close();
            else
                window->disconnectDialogCallback(0);
        },
        5000);
    // Hang guard: a box left open is closed here and the test fails.
    bool guardFired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (watch.box) {
            guardFired = true;
            qobject_cast<QDialog *>(watch.box.data())->reject();
        }
    });
    guard.start(8000);
    GetParam().open(window);
    guard.stop();
    EXPECT_TRUE(*came) << "the box was shown";
    EXPECT_FALSE(guardFired) << "the box closes at once";
    // The close asked for under the box comes once it returned.
    for (int i = 0; i < 50 && closer != Closer::SystemRemoved && window->isVisible(); ++i)
        QTest::qWait(20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.box.isNull()) << "the box is gone";
    EXPECT_EQ(watch.underTheBox, 0) << "no shutdown ran under the box";
    if (closer == Closer::SystemRemoved) {
        EXPECT_TRUE(window->getSysInterfaceVector().isEmpty()) << "the system was removed";
        EXPECT_TRUE(window->isVisible());
    } else {
        EXPECT_GE(watch.closes, 1);
        EXPECT_FALSE(window->isVisible()) << "the program ended";
    }
    window->removeEventFilter(&watch);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, MainWindowBoxes,
    ::testing::Values(Case{"LostBoxAccessibleExit", lostBox, Closer::AccessibleExit},
                      Case{"LostBoxProgramClose", lostBox, Closer::ProgramClose},
                      Case{"SubscribeFailedAccessibleExit", subscribeFailedBox, Closer::AccessibleExit},
                      Case{"SubscribeFailedProgramClose", subscribeFailedBox, Closer::ProgramClose},
                      Case{"SessionsAccessibleExit", sessionsDialog, Closer::AccessibleExit},
                      Case{"SessionsProgramClose", sessionsDialog, Closer::ProgramClose},
                      Case{"SessionsSystemRemoved", sessionsDialog, Closer::SystemRemoved},
                      Case{"RecoveryAccessibleExit", recoveryDialog, Closer::AccessibleExit},
                      Case{"RecoverySystemRemoved", recoveryDialog, Closer::SystemRemoved}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// File > Exit's key (Ctrl+Q) pressed as a real key on whatever modal dialog
// or box is open, in each window mode: the modal blocks the main window's
// menus, not Exit's key. The program ends as File > Exit ends it, the
// dialog first; a wait without a button holds the key until it is over.
namespace {

enum class Mode { Tabbed, Tiled, Floated };

struct QuitCase {
    const char *name;
    // Opens the dialog or box: an exec'd one returns only once it is gone.
    std::function<void(MainWindow *)> open;
};

void triggered(MainWindow *w, const char *action)
{
    auto *a = w->findChild<QAction *>(QLatin1String(action));
    ASSERT_TRUE(a && a->isEnabled()) << action;
    a->trigger();
}

QSystemInformations *panel(MainWindow *w)
{
    return w->getSysInterfaceVector().first()->getSystemInfoWidget();
}

// A modal wait with no button, over the main window; closed by the test.
QPointer<QProgressDialog> theWait;
void openWait(MainWindow *w)
{
    theWait = new QProgressDialog(QStringLiteral("Please wait.."), QString(), 0, 100, w);
    theWait->setWindowModality(Qt::WindowModal);
    theWait->setMinimumDuration(0);
    theWait->setValue(10);
    theWait->show();
}

const QuitCase quitCases[] = {
    {"MessageBox", lostBox},
    {"Sessions", sessionsDialog},
    {"TechInfo", [](MainWindow *w) { panel(w)->techInfoClicked(); }},
    {"CrateMap", [](MainWindow *w) { panel(w)->crateMapClicked(); }},
    {"AdvancedLogging", [](MainWindow *w) { panel(w)->loggingClicked(); }},
    {"NewGroup", [](MainWindow *w) { triggered(w, "menuCreateGroup"); }},
    {"CustomView", [](MainWindow *w) { triggered(w, "menuCustomView"); }},
    {"SaveViews", [](MainWindow *w) { triggered(w, "menuSave"); }},
    {"ConfigureTable", [](MainWindow *w) { w->createConfigureTableDialog(0); }},
    {"ScriptWizard",
     [](MainWindow *w) {
         panel(w)->scriptingClicked();
         for (QWidget *t : QApplication::topLevelWidgets())
             if (auto *script = qobject_cast<QScriptDialog *>(t); script && script->isVisible())
                 script->createWizardDialog();
     }},
    {"Wait", openWait},
};
void PrintTo(const QuitCase &c, std::ostream *os)
{
    *os << c.name;
}

class QuitKeyUnderModals : public ShellTest,
                           public ::testing::WithParamInterface<std::tuple<QuitCase, Mode>> {};

} // namespace

TEST_P(QuitKeyUnderModals, EndsTheProgramAsFileExitDoes)
{
    const auto &[c, mode] = GetParam();
    ASSERT_EQ(connect(), 0);
    window->show();
    if (mode == Mode::Tiled)
        window->tileMdiAreaViews();
    else if (mode == Mode::Floated)
        window->floatMdiAreaViews();
    QCoreApplication::processEvents();
    const bool isWait = std::string(c.name) == "Wait";

    // The key goes to the modal's own window, as the X server sends it.
    QPointer<QWidget> modal;
    bool pressed = false;
    std::string modalClass;
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [&] {
        QWidget *m = QApplication::activeModalWidget();
        if (!m || pressed || !m->windowHandle() || !m->isVisible())
            return;
        modal = m;
        modalClass = m->metaObject()->className();
        pressed = true;
        /* One press of Q with Ctrl held, as the window system delivers it,
         * and nothing after it: the key ends the program, which frees the
         * modal's window (a release sent after it, or Ctrl's own release,
         * would reach a freed window). */
        qt_handleKeyEvent(m->windowHandle(), QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier,
                          QStringLiteral("q"));
    });
    presser.start(20);
    // Hang guard: a modal the key did not close is closed here.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (modal)
            modal->close();
    });
    guard.start(8000);
    c.open(window);
    for (int i = 0; i < 200 && !pressed; ++i)
        QTest::qWait(20);
    ASSERT_TRUE(pressed) << "a modal dialog was shown";
    if (isWait) {
        // Held while the wait runs, taken once it is over.
        QTest::qWait(300);
        EXPECT_TRUE(window->isVisible()) << "the program waits for the wait";
        EXPECT_TRUE(theWait && theWait->isVisible());
        delete theWait.data();
    }
    for (int i = 0; i < 250 && window->isVisible(); ++i)
        QTest::qWait(20);
    guard.stop();
    presser.stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window->isVisible()) << "Ctrl+Q ended the program, over a " << modalClass;
    EXPECT_TRUE(!modal || !modal->isVisible()) << "the dialog went with it";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modals, QuitKeyUnderModals,
                         ::testing::Combine(::testing::ValuesIn(quitCases),
                                            ::testing::Values(Mode::Tabbed, Mode::Tiled, Mode::Floated)),
                         [](const ::testing::TestParamInfo<std::tuple<QuitCase, Mode>> &info) {
                             const Mode m = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) + (m == Mode::Tabbed ? "Tabbed"
                                                                                 : m == Mode::Tiled
                                                                                     ? "Tiled"
                                                                                     : "Floated");
                         });

// File > Exit while a write, a connection or a disconnection waits (the busy
// cursor): the program ends once the wait is over, never under it, and what
// the ended flow would open next (the connection dialog) stays shut.
TEST_F(ShellTest, ExitDuringAWaitEndsTheProgramAfterIt)
{
    ASSERT_EQ(connect(), 0);
    window->show();
    {
        const KORUHVBusyCursor busy;
        window->getUi()->menuExit->trigger();
        QTest::qWait(300);
        EXPECT_TRUE(window->isVisible()) << "nothing ended under the wait";
        EXPECT_EQ(window->getSysInterfaceVector().size(), 1);
    }
    for (int i = 0; i < 250 && window->isVisible(); ++i)
        QTest::qWait(20);
    EXPECT_FALSE(window->isVisible()) << "the program ended after the wait";
    window->createDialogForConnection();
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << "left open: " << w->metaObject()->className();
}
