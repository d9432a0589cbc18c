// Script files and wizard lines reach the editor as plain text: a file
// written for another crate opens, with what this system's check refuses and
// why (Start still refuses it) in a box of fixed size; only what is no script
// gives "Incorrect file format."; a special file is refused at once; markup
// in a value stays as written, up to the write.
#include "QScriptDialog.h"
#include "automation_support.h"
#include "dialog_support.h"
#include "locale_scope.h"
#include "modal_answer.h"
#include "qt_gtest_print.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class ScriptLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        fakehv::reset();
        crate = autotest::makeCrate();
        window.show();
        dialog = new QScriptDialog(crate.node(), nullptr, nullptr);
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->show();
        QScriptDialog::chooseScriptFileForTest = [this](QWidget *, bool) { return chosen; };
    }
    void TearDown() override
    {
        QScriptDialog::chooseScriptFileForTest = nullptr;
        delete dialog;
    }
    QPlainTextEdit *editor() { return dialog->findChild<QPlainTextEdit *>(QStringLiteral("actionsEdit")); }
    QPushButton *openButton()
    {
        return dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBoxSaveOpen"))
            ->button(QDialogButtonBox::Open);
    }
    void writeFile(const QByteArray &content)
    {
        chosen = dir.filePath(QStringLiteral("script.kas"));
        QFile f(chosen);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // Opens the chosen file; the text of the box it shows. Where no box is
    // expected, one that comes anyway is answered and the test fails.
    QString open(bool box = true)
    {
        QString shown;
        const std::shared_ptr<bool> reached = koru_test::answerNextModal<QMessageBox>(
            [&](QMessageBox *b) {
                shown = b->text();
                b->accept();
            },
            box ? 60000 : 300);
        QTest::mouseClick(openButton(), Qt::LeftButton);
        if (!box)
            QTest::qWait(400); // the answerer's bound runs out here
        EXPECT_EQ(*reached, box);
        return shown;
    }
    // Runs the editor's script from the dialog and returns the run log.
    QString start()
    {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("startButton")), Qt::LeftButton);
        EXPECT_TRUE(autotest::waitFor([&] { return !dialog->isRunning(); }));
        auto *log = window.findChild<QTextBrowser *>(QStringLiteral("scriptRunLog"));
        return log ? log->toPlainText() : QString();
    }

    QTemporaryDir dir;
    QString chosen;
    autotest::TestMainWindow window;
    autotest::Crate crate;
    QScriptDialog *dialog = nullptr;
};

TEST_F(ScriptLoad, AFileForAnotherCrateOpensAndSaysWhatTheCheckRefuses)
{
    writeFile("wait 10;\nset V0Set 1{0} 100;\nset V0Set 0{1} 5000;\nset V0Set 0{1} 7;\n");
    const QString box = open();
    EXPECT_EQ(editor()->toPlainText(),
              QStringLiteral("wait 10;\n set V0Set 1{0} 100;\n set V0Set 0{1} 5000;\n set V0Set 0{1} 7;"));
    EXPECT_TRUE(box.contains(QStringLiteral("refuses 2 of its 4 actions"))) << box.toStdString();
    EXPECT_TRUE(box.contains(QStringLiteral("Syntax error in action [2]: slot 1 is empty\n")))
        << box.toStdString();
    EXPECT_TRUE(box.contains(
        QStringLiteral("Syntax error in action [3]: value \"5000\" for V0Set: out of range (0 to 1000)")))
        << box.toStdString();
    EXPECT_FALSE(box.contains(QStringLiteral("[4]"))) << box.toStdString();

    // Start still refuses it as it stands; adapted, it runs.
    EXPECT_TRUE(start().contains(QStringLiteral("Script checking has incountered an error.")));
    EXPECT_TRUE(fakehv::callsOf("KORUHV_SetChParam").empty());
    editor()->setPlainText(QStringLiteral("wait 10;\n set V0Set 2{0} 100;\n set V0Set 0{1} 500;"));
    EXPECT_TRUE(start().contains(QStringLiteral("Script successfully executed.")));
    EXPECT_EQ(fakehv::callsOf("KORUHV_SetChParam").size(), 2u);
}

TEST_F(ScriptLoad, WhatIsNoScriptStaysRefused)
{
    for (const char *content : {"", "hello world", "wait 10; SET V0Set 0{1} 5;", "set V0Set 0{1 5;", ";;;",
                                "wait 10; set V0Set 0{1};", "wait soon;"}) {
        SCOPED_TRACE(content);
        editor()->setPlainText(QStringLiteral("wait 1;"));
        writeFile(QByteArray(content));
        EXPECT_EQ(open(), QStringLiteral("Incorrect file format."));
        EXPECT_EQ(editor()->toPlainText(), QStringLiteral("wait 1;"));
    }
}

TEST_F(ScriptLoad, MarkupInAValueIsLoadedAndWrittenAsText)
{
    writeFile("set Name 0{0} <b>HV1</b>;");
    open(false); // a valid script: no box
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("set Name 0{0} <b>HV1</b>;"));
    EXPECT_TRUE(start().contains(QStringLiteral("Script successfully executed.")));
    ASSERT_EQ(fakehv::callsOf("KORUHV_SetChName").size(), 1u);
    EXPECT_EQ(fakehv::callsOf("KORUHV_SetChName")[0].name, "<b>HV1</b>");
}

// Under the C locale a character its 8-bit encoding lacks is saved and
// loaded as it is (the file is UTF-8), so the check sees the real name and
// refuses it, where a "?" in its place would have been written.
TEST_F(ScriptLoad, ACharacterTheLocaleLacksIsSavedAndLoadedAsItIs)
{
    koru_test::LocaleScope scope("C");
    const QString script = QStringLiteral("set Name 0{0} HV\u20ac;");
    editor()->setPlainText(script);
    chosen = dir.filePath(QStringLiteral("euro.kas"));
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBoxSaveOpen"))
                          ->button(QDialogButtonBox::Save),
                      Qt::LeftButton);
    QFile saved(chosen);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), script.toUtf8());

    editor()->clear();
    const QString box = open();
    EXPECT_EQ(editor()->toPlainText(), script);
    EXPECT_TRUE(box.contains(QStringLiteral("not a Latin-1 text"))) << box.toStdString();
    EXPECT_TRUE(start().contains(QStringLiteral("Script checking has incountered an error.")));
    EXPECT_TRUE(fakehv::callsOf("KORUHV_SetChName").empty());
}

TEST_F(ScriptLoad, MarkupInAWizardValueReachesTheEditorAsText)
{
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto *wizard = dialog->findChild<QDialog *>(QStringLiteral("wizardDialog"));
        ASSERT_TRUE(wizard);
        const auto line = [wizard] {
            QWidget *last = nullptr;
            for (QWidget *w : wizard->findChild<QGroupBox *>(QStringLiteral("actBox"))
                                  ->findChildren<QWidget *>(QStringLiteral("actionLineWidget"),
                                                            Qt::FindDirectChildrenOnly))
                last = w;
            return last;
        };
        QTest::mouseClick(wizard->findChild<QPushButton *>(QStringLiteral("addButton")), Qt::LeftButton);
        line()->findChild<QComboBox *>(QStringLiteral("actionKindBox"))->setCurrentIndex(0);
        auto *param = line()->findChild<QComboBox *>(QStringLiteral("parameterBox"));
        param->setCurrentIndex(param->findText(QStringLiteral("Name")));
        auto *mode = line()->findChild<QComboBox *>(QStringLiteral("channelModeBox"));
        mode->setCurrentIndex(0);
        QMetaObject::invokeMethod(mode, "activated", Q_ARG(int, 0));
        auto *field = line()->findChild<QWidget *>(QStringLiteral("valueItem"))->findChild<QLineEdit *>();
        ASSERT_TRUE(field);
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("<b>HV1</b>"));
        QTest::mouseClick(line()->findChild<QPushButton *>(QStringLiteral("completeButton")), Qt::LeftButton);
        QTest::mouseClick(wizard->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
        ran = true;
    });
    QTimer guard; // a wizard left open by a failed step ends the test
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        ADD_FAILURE() << "wizard still open";
        if (auto *w = dialog->findChild<QDialog *>(QStringLiteral("wizardDialog")))
            w->reject();
    });
    guard.start(60000);
    dialog->createWizardDialog();
    EXPECT_TRUE(ran);
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("set Name * <b>HV1</b>;"));
}

} // namespace

// Open on a named pipe, a link to one or a device (typed into the chooser,
// which does not list them) is refused at once with its reason: the window
// is never held waiting for a writer, and the editor keeps its script.
TEST_F(ScriptLoad, ASpecialFileIsRefusedAtOnceWithItsReason)
{
    const QString pipe = dir.filePath(QStringLiteral("pipe.kas"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(pipe, dir.filePath(QStringLiteral("link.kas"))));
    // A blocked open is let go after the guard, so the test fails, not hangs.
    // The pipe opens for writing only while a reader holds it: then the
    // program was caught in its open, however long that took.
    std::atomic<bool> done{false}, caught{false};
    std::thread release([&] {
        for (int i = 0; i < 300 && !done; ++i)
            QThread::msleep(100);
        while (!done) {
            const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                caught = true;
                (void)!::write(fd, "set V0Set 0{0} 1;", 17);
                ::close(fd);
            }
            QThread::msleep(50);
        }
    });
    const struct {
        const char *name, *why;
    } cases[] = {{"pipe.kas", "is a named pipe, not a file"},
                 {"link.kas", "is a symbolic link (to a named pipe)"},
                 {"/dev/zero", "is a device, not a file"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        editor()->setPlainText(QStringLiteral("wait 1;"));
        chosen = QString::fromLatin1(c.name).startsWith('/') ? QString::fromLatin1(c.name)
                                                             : dir.filePath(QString::fromLatin1(c.name));
        const QString box = open();
        EXPECT_FALSE(caught.exchange(false)) << "held in the open until the guard let it go";
        EXPECT_TRUE(box.contains(QStringLiteral("could not be opened"))) << box.toStdString();
        EXPECT_TRUE(box.contains(chosen)) << box.toStdString();
        EXPECT_TRUE(box.contains(QString::fromLatin1(c.why))) << box.toStdString();
        EXPECT_EQ(editor()->toPlainText(), QStringLiteral("wait 1;"));
    }
    done = true;
    release.join();
}

// A script the check refuses line after line opens, and its refusals show
// in a box of fixed size that fits the screen: the count and the first
// refusals in its text, every refusal in a list that scrolls.
TEST_F(ScriptLoad, ManyRefusalsShowInABoxOfFixedSize)
{
    QByteArray content;
    const int lines = 20000;
    for (int i = 0; i < lines; ++i)
        content += "set V0Set 1{" + QByteArray::number(i % 7) + "} 100;\n"; // slot 1 is empty
    writeFile(content);
    QString shown;
    QSize size;
    int rows = -1;
    QString lastRow;
    const std::shared_ptr<bool> reached = koru_test::answerNextModal<QMessageBox>(
        [&](QMessageBox *b) {
            shown = b->text();
            size = b->size();
            if (auto *list = b->findChild<QAbstractItemView *>(QStringLiteral("refusedActionsList"))) {
                rows = list->model()->rowCount();
                lastRow = list->model()->index(rows - 1, 0).data().toString();
            }
            b->accept();
        },
        300000);
    QTest::mouseClick(openButton(), Qt::LeftButton);
    ASSERT_TRUE(*reached);
    EXPECT_TRUE(shown.contains(QStringLiteral("refuses 20000 of its 20000 actions"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Syntax error in action [1]: slot 1 is empty")))
        << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("[11]"))) << "only the first refusals in the text";
    EXPECT_LE(shown.count(QLatin1Char('\n')), 15);
    EXPECT_EQ(rows, lines);
    EXPECT_EQ(lastRow, QStringLiteral("Syntax error in action [20000]: slot 1 is empty"));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(size.height(), screen.height()) << "the box is taller than the screen";
    EXPECT_LE(size.width(), screen.width());
    EXPECT_EQ(editor()->document()->blockCount(), lines);
}

// A script of a million lines (under the reader's cap) that the check
// refuses throughout never holds the window: the editor takes it as plain
// text laid out only where it is seen, the box lists the refusals in a view
// of uniform rows, and the window serves events under the box and after it.
TEST_F(ScriptLoad, AMillionLinesNeverHoldTheWindow)
{
    auto *plain = qobject_cast<QPlainTextEdit *>(dialog->findChild<QWidget *>(QStringLiteral("actionsEdit")));
    ASSERT_NE(plain, nullptr) << "the editor lays out rich text for every line";
    const int lines = 1000000;
    QByteArray content;
    content.reserve(lines * 15);
    for (int i = 0; i < lines; ++i)
        content += "set Zq 0{0} 1;\n";
    writeFile(content);
    content.clear();
    int rows = -1;
    bool uniform = false;
    const std::shared_ptr<bool> reached = koru_test::answerNextModal<QMessageBox>(
        [&](QMessageBox *b) {
            if (auto *list = b->findChild<QListView *>(QStringLiteral("refusedActionsList"))) {
                rows = list->model()->rowCount();
                uniform = list->uniformItemSizes();
            }
            b->accept();
        },
        600000);
    QTest::mouseClick(openButton(), Qt::LeftButton);
    ASSERT_TRUE(*reached) << "the box was never served";
    EXPECT_EQ(rows, lines);
    EXPECT_TRUE(uniform) << "each refusal row is measured";
    EXPECT_EQ(plain->document()->blockCount(), lines);

    bool served = false;
    QTimer::singleShot(0, dialog, [&] { served = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return served; }, 120000)) << "the window is held after the load";
    EXPECT_GT(plain->document()->firstBlock().layout()->lineCount(), 0) << "the first line is shown";
    EXPECT_EQ(plain->document()->findBlockByNumber(lines / 2).layout()->lineCount(), 0)
        << "lines nobody sees were laid out";
}

// What is put at the user's QtProject.conf or its lock while a file chooser
// is open is never opened when it closes (Qt's dialog writes its state, with
// a lock file, as it is freed): a named pipe at the lock would hold the
// window, a file far past any settings file's size would be read whole and
// written over. A writer lets a held pipe go after the hang guard, so a
// chooser caught in the open fails the test instead of holding it.
TEST_F(ScriptLoad, WhatIsPutAtTheChoosersSettingsWhileItIsOpenIsNeverOpened)
{
    constexpr qint64 FarPastTheBound = qint64(256) * 1024 * 1024;
    const struct {
        const char *name;
        const char *file;
        bool pipe;
    } rows[] = {{"a named pipe at the lock", "QtProject.conf.lock", true},
                {"a sparse file far past the bound", "QtProject.conf", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString folder = home.filePath(QStringLiteral("config"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString planted = folder + QLatin1Char('/') + QLatin1String(row.file);
        const QByteArray name = QFile::encodeName(planted);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        QScriptDialog::chooseScriptFileForTest = nullptr;
        std::atomic<bool> done{false}, letGo{false}, plantedOk{false};
        std::thread guard([&] {
            for (int waited = 0; !done && waited < koru_test::kHangGuardMs; waited += 50)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            while (!done) {
                letGo = true;
                const int fd = ::open(name.constData(), O_RDWR | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        bool chooserSeen = false;
        koru_test::ModalAnswerer answer([&](QWidget *w) {
            if (qobject_cast<QFileDialog *>(w)) {
                chooserSeen = true;
                if (row.pipe) {
                    plantedOk = ::mkfifo(name.constData(), 0666) == 0;
                } else {
                    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                    plantedOk = fd >= 0 && ::ftruncate(fd, FarPastTheBound) == 0;
                    if (fd >= 0)
                        ::close(fd);
                }
            }
            koru_test::rejectModal()(w);
        });
        openButton()->click();
        done = true;
        guard.join();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        EXPECT_TRUE(chooserSeen) << "the chooser opens";
        EXPECT_TRUE(plantedOk);
        EXPECT_FALSE(letGo) << "the chooser waited on the pipe as it closed";
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0) {
            ADD_FAILURE() << "what was put there was removed";
            continue;
        }
        EXPECT_EQ(S_ISFIFO(st.st_mode), row.pipe);
        if (!row.pipe) {
            EXPECT_EQ(qint64(st.st_size), FarPastTheBound) << "the file was written over";
        }
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/QtProject.conf")) && row.pipe)
            << "the chooser wrote its state beside the user's settings";
    }
}

// The user's file of Qt's file dialog settings is a named pipe: the chooser
// keeps its state in a private folder, so Open shows it and the window never
// waits on the pipe. Let go by a writer after the hang guard, a chooser
// caught in the open fails the test instead of holding it.
TEST_F(ScriptLoad, TheChoosersOwnSettingsAsANamedPipeAreNeverOpened)
{
    const QString folder = dir.filePath(QStringLiteral("config"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString pipe = folder + QStringLiteral("/QtProject.conf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0666), 0);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QScriptDialog::chooseScriptFileForTest = nullptr;
    std::atomic<bool> done{false}, letGo{false};
    std::thread guard([&] {
        for (int waited = 0; !done && waited < koru_test::kHangGuardMs; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        while (!done) {
            letGo = true;
            const int fd = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    int dialogs = 0;
    koru_test::ModalAnswerer answer([&](QWidget *w) {
        dialogs += qobject_cast<QFileDialog *>(w) != nullptr;
        koru_test::rejectModal()(w);
    });
    openButton()->click();
    done = true;
    guard.join();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    EXPECT_FALSE(letGo) << "the chooser waited on the user's settings file";
    EXPECT_EQ(answer.seen().size(), 1) << "a box was shown besides the chooser";
    EXPECT_EQ(dialogs, 1) << "no file dialog was made";
}
