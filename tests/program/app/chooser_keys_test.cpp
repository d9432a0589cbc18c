/* Where the keys are in the file chooser (KORUHVKeyPlace): every key typed
 * into its name field lands there, in order, also while the field's
 * completion list shows. Fault: typing a name whose first letter matched an
 * entry of the folder ("c" with "config1.ksc" there) opened the completion
 * list, and every later key went nowhere: only "c" was in the field. Walked
 * for each way the program opens the chooser. Keys go as the window system
 * sends them: to the window with the focus, which hands them to the popup
 * on top. ctest runs it offscreen; key_place_x11_test.sh also runs it under
 * a private X server with and without a window manager. */
#include "MainWindowUi.h"
#include "QLogDialog.h"
#include "QSaveCustDialog.h"
#include "QScriptDialog.h"
#include "QSystemInformations.h"
#include "QSystemInterface.h"
#include "qt_gtest_print.h"
#include "shell_fixture.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <functional>

namespace {

/* One way to the chooser: what opens it, and the dialog on the way (if
 * any) with the slot that goes on from there to the chooser. */
struct ChooserPath {
    const char *name;
    std::function<void(MainWindow *)> open;
    const char *onTheWay; /* class of the dialog before the chooser, or null */
    const char *goOn;     /* its slot that opens the chooser */
};

QSystemInformations *panel(MainWindow *w)
{
    return w->getSysInterfaceVector().first()->getSystemInfoWidget();
}

void trigger(MainWindow *w, const char *action)
{
    auto *a = w->findChild<QAction *>(QLatin1String(action));
    ASSERT_TRUE(a && a->isEnabled()) << action;
    a->trigger();
}

const ChooserPath paths[] = {
    {"LoadViews", [](MainWindow *w) { trigger(w, "menuLoad"); }, nullptr, nullptr},
    {"SaveViews", [](MainWindow *w) { trigger(w, "menuSave"); }, "QSaveCustDialog", "okButtonClicked"},
    {"LoadScript", [](MainWindow *w) { panel(w)->scriptingClicked(); }, "QScriptDialog", "loadScript"},
    {"SaveScript", [](MainWindow *w) { panel(w)->scriptingClicked(); }, "QScriptDialog", "saveScript"},
    {"LogFile", [](MainWindow *w) { panel(w)->loggingClicked(); }, "QLogDialog", "fileButtonClicked"},
};
void PrintTo(const ChooserPath &p, std::ostream *os)
{
    *os << p.name;
}

/* Keys as the window system sends them: to the window with the focus. */
void typeToFocusWindow(const QString &text)
{
    for (QChar ch : text) {
        QWindow *to = QGuiApplication::focusWindow();
        ASSERT_TRUE(to) << "no window has the keys";
        QTest::keyClick(to, ch.toLatin1());
    }
}

class ChooserKeys : public ShellTest, public ::testing::WithParamInterface<ChooserPath> {
public:
    void SetUp() override
    {
        ShellTest::SetUp();
        window->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_EQ(connect(), 0);
        QCoreApplication::processEvents();
    }
};

TEST_P(ChooserKeys, EveryKeyTypedLandsInTheNameField)
{
    const ChooserPath &path = GetParam();
    /* A folder where "c" starts names of every kind the choosers list. */
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("config")));
    for (const char *name : {"config1.ksc", "config1.kas", "config1.log", "zeta.ksc"}) {
        QFile f(folder.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QString typed;
    bool completionShown = false;
    bool keysInField = false;
    bool done = false;
    bool busy = false;
    bool wentOn = false;
    int ticks = 0;
    /* The dialog on the way to the chooser (modal or not), while it shows. */
    const auto onTheWay = [&path]() -> QWidget * {
        if (path.onTheWay)
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->inherits(path.onTheWay))
                    return top;
        return nullptr;
    };
    /* The dialogs run their own loops: looked at from a timer, which also
     * closes them once the chooser was typed into. */
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (busy)
            return;
        /* The bound (a hang guard): the dialogs on the way close. */
        if (++ticks > 1000)
            done = true;
        if (done) {
            if (QWidget *w = onTheWay())
                QMetaObject::invokeMethod(w, "close", Qt::QueuedConnection);
            return;
        }
        auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!chooser) {
            if (QWidget *w = onTheWay(); w && !wentOn && QApplication::activeWindow() == w) {
                wentOn = true;
                QMetaObject::invokeMethod(w, path.goOn, Qt::QueuedConnection);
            }
            return;
        }
        if (QApplication::activeWindow() != chooser)
            return;
        busy = true;
        chooser->setDirectory(folder.path());
        auto *list = chooser->findChild<QTreeView *>(QStringLiteral("treeView"));
        auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (list && name &&
            waitUntil([list] { return list->model()->rowCount(list->rootIndex()) >= 2; }, 10000)) {
            keysInField = QApplication::focusWidget() == name;
            typeToFocusWindow(QStringLiteral("c"));
            completionShown = waitUntil([] { return QApplication::activePopupWidget() != nullptr; }, 5000);
            typeToFocusWindow(QStringLiteral("onfig1"));
            typed = name->text();
        }
        done = true;
        busy = false;
        chooser->reject();
    });
    watcher.start(20);
    QTimer::singleShot(0, window, [this, &path] { path.open(window); });
    ASSERT_TRUE(waitUntil([&] { return done && !onTheWay(); }, 30000)) << path.name;
    watcher.stop();

    ASSERT_TRUE(keysInField) << path.name << ": no chooser opened with the keys in its name field";
    ASSERT_TRUE(completionShown) << path.name << ": no completion list showed for \"c\"";
    EXPECT_EQ(typed, QStringLiteral("config1")) << path.name << ": the keys typed while the completion "
                                                << "list showed did not all land in the name field";
}

INSTANTIATE_TEST_SUITE_P(Paths, ChooserKeys, ::testing::ValuesIn(paths),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
