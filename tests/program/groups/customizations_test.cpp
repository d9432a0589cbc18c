// Saving and loading customizations with real files: what a save writes
// (byte for byte the model's encoding), that a failed write is reported,
// and that loading reconnects only usable, ticked rows and applies them.
#include "../app/text_fit.h"
#include "FakeWrapper.h"
#include "KORUHVUtils.h"
#include "KvcStream.h"
#include "QLoadCustDialog.h"
#include "QSaveCustDialog.h"
#include "groups_fixture.h"
#include "modal_answer.h"
#include "qt_gtest_print.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

// Adds a temporary folder to the shared customization fixture. The helpers arm answers for the
// modal dialogs the controller opens, then call the controller.
class Customizations : public gt::CustomizationsTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up before the folder is checked, so a failed check still leaves
        // the base in its usual state.
        gt::CustomizationsTest::SetUp();
        ASSERT_TRUE(dir.isValid());
    }
    // Answers the next file chooser with path (or cancels with an empty one).
    static std::shared_ptr<bool> chooseFile(const QString &path)
    {
        return koru_test::answerNextModal<QFileDialog>(
            [path](QFileDialog *d) {
                if (path.isEmpty()) {
                    d->reject();
                    return;
                }
                // With this option, choosing an existing file raises no overwrite question that
                // nothing would answer.
                d->setOption(QFileDialog::DontConfirmOverwrite, true);
                // The name goes into the name field, as an operator types it;
                // selecting it in the (asynchronous) listing is not reliable.
                d->setDirectory(QFileInfo(path).absolutePath());
                // A folder that does not exist cannot be entered: the whole
                // path is typed.
                if (auto *edit = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    edit->setText(QFileInfo::exists(QFileInfo(path).absolutePath())
                                      ? QFileInfo(path).fileName()
                                      : path);
                else
                    d->selectFile(path);
                // done() skips the dialog's wait for its directory listing.
                QMetaObject::invokeMethod(d, "done", Q_ARG(int, QDialog::Accepted));
            },
            5000, koru_test::AfterAnswer::CloseAfterBound);
    }
    // Both answerers are armed before `saveCustomizedViews` runs, because it opens the save dialog
    // and the chooser modally. `ticks` sets the boxes by index, so it must not be longer than the
    // list of boxes.
    void save(const QString &path, const QVector<bool> &ticks)
    {
        auto saveDone = koru_test::answerNextModal<QSaveCustDialog>(
            [ticks](QSaveCustDialog *d) {
                for (int i = 0; i < ticks.size(); ++i)
                    d->boxes()[i]->setChecked(ticks[i]);
                d->buttons()->button(QDialogButtonBox::Ok)->click();
            },
            5000, koru_test::AfterAnswer::CloseAfterBound);
        auto chosen = chooseFile(path);
        controller->saveCustomizedViews();
        EXPECT_TRUE(*saveDone);
        EXPECT_TRUE(*chosen);
    }
    static QByteArray bytes(const QString &path)
    {
        QFile f(path);
        // A file that cannot be opened reads as empty bytes, so comparing against a missing file
        // fails instead of crashing.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void write(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // The expected bytes come from encoding the model's own hash for that tree. Byte comparisons
    // therefore follow the model's encoding, not a fixed file.
    static QByteArray encoded(KORUHVNode *root, bool withView, bool withCustomView)
    {
        return KvcStream::encode(KORUHVUtils::KORUHVCreateHashFromNodeVector(root, withView, withCustomView));
    }

    // Gives every row that asks for a login one, as the operator would.
    static void fillLogins(QLoadCustDialog *d)
    {
        // Only fields that are present and still empty are filled. Values a test set earlier are
        // kept.
        for (QWidget *row : d->rows())
            for (const char *field : {"user", "pass"})
                if (auto *e = row->findChild<QLineEdit *>(QLatin1String(field)); e && e->text().isEmpty())
                    e->setText(QStringLiteral("admin"));
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(Customizations, SaveWritesEveryTreeAsTheModelEncodesItAndAgainIdentically)
{
    // Two connected crates. One channel of `a` is disabled and one channel of `b` joins the custom
    // view, so the saved files differ from defaults.
    KORUHVNode *a = connect(gt::crate(2, 2), "HV1", "127.0.0.2");
    KORUHVNode *b = connect(gt::crate(1, 3), "HV2", "127.0.0.3");
    gt::channel(a, 1, 0)->setNodeEnabled(false);
    gt::channel(b, 0, 2)->setEnabledInCustomView(true);
    controller->customViewCreationDialogCallback();
    ASSERT_EQ(controller->hasCustomView(), 2);

    const QString chosen = dir.filePath("setup");
    // The name has no extension. The save adds ".ksc" for the main file and writes the system
    // files into a folder with the chosen name.
    save(chosen, {true, false, true});
    EXPECT_TRUE(QFile::exists(dir.filePath("setup.ksc")));
    const QString folder = dir.filePath("setup");
    EXPECT_EQ(QDir(folder).entryList({"*.kvc"}, QDir::Files, QDir::Name),
              QStringList({"HV1-127_0_0_2.kvc", "HV2-127_0_0_3.kvc", "customView-.kvc"}));
    EXPECT_EQ(bytes(folder + "/HV1-127_0_0_2.kvc"), encoded(a, true, true));
    // The ticks follow the row order: HV1 ticked, HV2 unticked, custom view ticked.
    EXPECT_EQ(bytes(folder + "/HV2-127_0_0_3.kvc"), encoded(b, false, true)) << "unticked: custom view only";
    const auto everything = QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden;
    // Nothing else, hidden files included, is created next to the two entries.
    EXPECT_EQ(QDir(dir.path()).entryList(everything, QDir::Name), QStringList({"setup", "setup.ksc"}));
    EXPECT_EQ(QDir(folder).entryList(everything, QDir::Name).size(), 3) << "nothing left aside";

    const QByteArray first = bytes(folder + "/HV1-127_0_0_2.kvc");
    write(folder + "/operator-notes.kvc", "keep me");
    // Naming the ".ksc" file directly targets the same place. The same choices must give identical
    // bytes and leave a foreign file in the folder alone.
    save(dir.filePath("setup.ksc"), {true, false, true});
    EXPECT_EQ(bytes(folder + "/HV1-127_0_0_2.kvc"), first) << "same choices, same bytes";
    EXPECT_EQ(bytes(folder + "/operator-notes.kvc"), QByteArray("keep me")) << "other files stay";
}

TEST_F(Customizations, CancelledChoiceWritesNothingAndAFailedWriteIsReported)
{
    connect(gt::crate(1, 1), "HV1", "127.0.0.2");
    // An empty path makes the chooser cancel.
    save(QString(), {true});
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // The folder's name is taken by a plain file: the system file cannot go.
    write(dir.filePath("blocked"), "x");
    // A plain file now holds the folder's name. The first system file cannot be written, and the
    // warning must name it.
    auto warned = koru_test::answerNextModal<QMessageBox>(
        [](QMessageBox *box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("LUMO2020"));
            EXPECT_TRUE(box->text().contains("HV1-127_0_0_2.kvc")) << box->text().toStdString();
            box->accept();
        },
        5000, koru_test::AfterAnswer::CloseAfterBound);
    save(dir.filePath("blocked.ksc"), {true});
    EXPECT_TRUE(*warned) << "a save that failed is never silent";
    EXPECT_EQ(bytes(dir.filePath("blocked")), QByteArray("x"));
}

namespace {
/* Every name under root (hidden ones too) with its bytes, "<folder>" for a
 * folder. */
QMap<QString, QByteArray> contentsOf(const QString &root)
{
    // Keys are paths relative to `root`. System entries such as pipes are included, and a file
    // that cannot be opened is recorded with a marker instead of being skipped.
    QMap<QString, QByteArray> all;
    QDirIterator it(root, QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        all.insert(QDir(root).relativeFilePath(path), it.fileInfo().isDir() ? QByteArray("<folder>")
                                                      : f.open(QIODevice::ReadOnly)
                                                          ? f.readAll()
                                                          : QByteArray("<unreadable>"));
    }
    return all;
}
} // namespace

/* A save that fails at any of its files fails as a whole and says which
 * file and why: it leaves no new file or folder (not even the main file,
 * which would name system files that are not there) and changes none that
 * was there. */
TEST_F(Customizations, ASaveThatFailsAnywhereLeavesNothingBehind)
{
    connect(gt::crate(1, 1), "HV1", "127.0.0.2");
    connect(gt::crate(1, 1), "HV2", "127.0.0.3");
    /* A name whose system file no folder can hold. */
    const QString tooLong(250, QLatin1Char('L'));
    // The name is 250 characters, so its system file name is 250 + 14 = 264 bytes, over the usual
    // 255-byte limit for one name.
    connect(gt::crate(1, 1), tooLong, "127.0.0.4");
    // Each case prepares its row folder, picks the file relative to that folder, ticks rows, and
    // gives the path and reason fragment the message must contain.
    struct Case {
        const char *what;
        std::function<void(const QString &row)> before; /* what the row's folder holds */
        const char *chosen;
        QVector<bool> ticks;
        QString failed; /* under the row's folder */
        const char *reason;
    };
    const auto file = [](const QString &path, const QByteArray &data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    const auto folder = [](const QString &path) { ASSERT_TRUE(QDir().mkpath(path)); };
    // In the third case, ticking HV1 and HV2 while "setup" is a plain file makes HV1's file the
    // one reported. In the fifth case, the old main and system files must survive byte for byte.
    const Case cases[] = {
        {"the main file's folder is missing",
         [](const QString &) {},
         "missing/setup.ksc",
         {true, false, false},
         "missing/setup.ksc",
         "No such file or directory"},
        {"the main file's name is a folder",
         [&](const QString &r) { folder(r + "/setup.ksc"); },
         "setup",
         {true, false, false},
         "setup.ksc",
         "is a folder, not a file"},
        {"the systems' folder name is taken by a file",
         [&](const QString &r) { file(r + "/setup", "x"); },
         "setup.ksc",
         {true, true, false},
         "setup/HV1-127_0_0_2.kvc",
         "is a file, not a folder"},
        {"a system file fails in the folder the save made",
         [](const QString &) {},
         "setup",
         {true, false, true},
         "setup/" + tooLong + "-127_0_0_4.kvc",
         "File name too long"},
        {"a system file fails beside an older save",
         [&](const QString &r) {
             file(r + "/setup.ksc", "old main");
             folder(r + "/setup");
             file(r + "/setup/HV1-127_0_0_2.kvc", "old system");
             folder(r + "/setup/HV2-127_0_0_3.kvc");
         },
         "setup.ksc",
         {true, true, false},
         "setup/HV2-127_0_0_3.kvc",
         "is a folder, not a file"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, row0, row1 and so on, so no case sees another's
        // leftovers.
        const QString row = dir.filePath(QStringLiteral("row%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(row));
        c.before(row);
        // The snapshot taken before saving is compared afterwards, so any new, changed or removed
        // entry fails the case.
        const QMap<QString, QByteArray> was = contentsOf(row);
        QString said;
        auto warned = koru_test::answerNextModal<QMessageBox>(
            [&said](QMessageBox *box) {
                said = box->text();
                box->accept();
            },
            5000, koru_test::AfterAnswer::CloseAfterBound);
        save(row + QLatin1Char('/') + QLatin1String(c.chosen), c.ticks);
        ASSERT_TRUE(*warned) << "a save that failed is never silent";
        // The message must start with the fixed prefix, name the full failing path, and give the
        // reason.
        EXPECT_TRUE(said.startsWith(QLatin1String("Nothing was saved: ")) &&
                    said.contains(row + QLatin1Char('/') + c.failed) &&
                    said.contains(QLatin1String(c.reason)))
            << said.toStdString();
        EXPECT_EQ(contentsOf(row), was) << "nothing new, nothing changed";
    }
}

TEST_F(Customizations, HostileAndBrokenFilesGiveDisabledRowsThatNeverConnect)
{
    connect(gt::crate(1, 1), "HV0", "127.0.0.2");
    const QString folder = dir.filePath("mixed");
    ASSERT_TRUE(QDir().mkpath(folder));
    auto kvc = [&](const QString &file, const QString &name, const QString &init, int ps, int conn) {
        KvcStream::Hash h;
        h.insert("name", name);
        h.insert("initParam", init);
        h.insert("psType", ps);
        h.insert("connType", conn);
        h.insert("isCustomView", 0);
        write(folder + "/" + file, KvcStream::encode(h));
    };
    // The main file is empty. The rows come from the folder with the same name beside it.
    write(dir.filePath("mixed.ksc"), "");
    kvc("a-good.kvc", "HV5", "127.0.0.5", 2, 0);
    // Each file differs from the good one in one way: an init parameter of 200 digits, product
    // type 99, or connection type 42.
    kvc("b-long.kvc", "HV6", QString(200, '9'), 2, 0);
    kvc("c-type.kvc", "HV7", "127.0.0.7", 99, 0);
    kvc("d-link.kvc", "HV8", "127.0.0.8", 2, 42);
    // The explicit length makes the array keep every byte given.
    write(folder + "/e-garbage.kvc", QByteArray("\xff\xff\xff\xff not a hash", 15));
    // Only the first 7 bytes of a valid encoding are written.
    write(folder + "/f-truncated.kvc", KvcStream::encode([] {
                                           KvcStream::Hash h;
                                           h.insert("name", QStringLiteral("T"));
                                           return h;
                                       }())
                                           .left(7));

    // One fake connection reply is queued, because only one row may connect.
    fakehv::queueInit(gt::crate(1, 2));
    QVector<bool> enabled;
    auto loaded = koru_test::answerNextModal<QLoadCustDialog>(
        [&](QLoadCustDialog *d) {
            for (QWidget *row : d->rows()) {
                enabled << row->isEnabled();
                // Ticking a disabled row by program must not make it connect.
                row->findChild<QCheckBox *>()->setChecked(true);
            }
            fillLogins(d);
            d->buttons()->button(QDialogButtonBox::Ok)->click();
        },
        5000, koru_test::AfterAnswer::CloseAfterBound);
    auto chosen = chooseFile(dir.filePath("mixed.ksc"));
    controller->loadCustomizedViews();
    EXPECT_TRUE(*chosen);
    ASSERT_TRUE(*loaded);
    // Rows come in file-name order here, so only the first, a-good, is enabled.
    EXPECT_EQ(enabled, QVector<bool>({true, false, false, false, false, false}));
    const auto inits = fakehv::callsOf("KORUHV_InitSystem");
    ASSERT_EQ(inits.size(), 1u) << "only the usable row connects";
    // The already connected HV0 plus the one new system.
    ASSERT_EQ(host.entries.size(), 2u);
    EXPECT_EQ(host.entries[1].root->getInitParam(), QStringLiteral("127.0.0.5"));
}

TEST_F(Customizations, SaveDisconnectLoadReconnectsAndRestoresViewsAndTheCustomView)
{
    // Two crates whose channels get a disabled state, a visual index and custom view positions.
    // All three must come back after disconnecting and loading.
    KORUHVNode *a = connect(gt::crate(2, 2, "On", "Off", 100), "HV1", "127.0.0.2");
    KORUHVNode *b = connect(gt::crate(1, 2, "On", "Off", 200), "HV2", "127.0.0.3");
    gt::channel(a, 1, 1)->setNodeEnabled(false);
    gt::channel(a, 1, 1)->setVisualIndex(7);
    gt::channel(b, 0, 1)->setEnabledInCustomView(true);
    gt::channel(b, 0, 1)->setCustomViewVisualIndex(0);
    gt::channel(a, 0, 0)->setEnabledInCustomView(true);
    gt::channel(a, 0, 0)->setCustomViewVisualIndex(1);
    controller->customViewCreationDialogCallback();
    save(dir.filePath("round"), {true, true, true});

    // Disconnecting from the last entry keeps the remaining indices valid.
    while (!host.entries.empty())
        host.disconnect(*controller, int(host.entries.size()) - 1);

    // One fake reply is queued per crate that the load reconnects.
    fakehv::queueInit(gt::crate(2, 2, "On", "Off", 100));
    fakehv::queueInit(gt::crate(1, 2, "On", "Off", 200));
    auto loaded = koru_test::answerNextModal<QLoadCustDialog>(
        [](QLoadCustDialog *d) {
            // Two crates and the custom view, all usable.
            EXPECT_EQ(d->rows().size(), 3);
            for (QWidget *row : d->rows()) {
                EXPECT_TRUE(row->isEnabled());
                for (const char *field : {"user", "pass"})
                    if (auto *e = row->findChild<QLineEdit *>(QLatin1String(field)))
                        e->setText(QStringLiteral("admin"));
            }
            fillLogins(d);
            d->buttons()->button(QDialogButtonBox::Ok)->click();
        },
        5000, koru_test::AfterAnswer::CloseAfterBound);
    auto chosen = chooseFile(dir.filePath("round.ksc"));
    controller->loadCustomizedViews();
    ASSERT_TRUE(*loaded);
    ASSERT_EQ(host.entries.size(), 3u) << "two crates and the custom view";
    KORUHVNode *a2 = host.entries[0].root.get();
    KORUHVNode *b2 = host.entries[1].root.get();
    EXPECT_EQ(a2->getNodeName(), QStringLiteral("HV1"));
    EXPECT_FALSE(gt::channel(a2, 1, 1)->isNodeEnabled());
    EXPECT_EQ(gt::channel(a2, 1, 1)->getVisualIndex(), 7);
    EXPECT_TRUE(gt::channel(b2, 0, 1)->isEnabledInCustomView());
    EXPECT_EQ(gt::channel(a2, 0, 0)->getCustomViewVisualIndex(), 1);
    ASSERT_TRUE(host.entries[2].isCustomView);
    // The new custom view holds the two new roots, in the order shown.
    EXPECT_EQ(host.entries[2].root->getChildren(), QVector<KORUHVNode *>({a2, b2}));

    // Saving the same choices again gives the same bytes.
    const QByteArray before = bytes(dir.filePath("round/HV1-127_0_0_2.kvc"));
    save(dir.filePath("round.ksc"), {true, true, true});
    EXPECT_EQ(bytes(dir.filePath("round/HV1-127_0_0_2.kvc")), before);
}

TEST_F(Customizations, LimitOfFourCountsMainInterfacesAndConnectedRowsAreFree)
{
    // HV1 and HV2 are connected. The folder lists HV1 again plus HV3, HV4 and HV5.
    connect(gt::crate(1, 1), "HV1", "127.0.0.2");
    connect(gt::crate(1, 1), "HV2", "127.0.0.3");
    const QString folder = dir.filePath("many");
    ASSERT_TRUE(QDir().mkpath(folder));
    write(dir.filePath("many.ksc"), "");
    const struct {
        const char *file, *name, *init;
    } rows[] = {{"1.kvc", "HV1", "127.0.0.2"},
                {"2.kvc", "HV3", "127.0.0.4"},
                {"3.kvc", "HV4", "127.0.0.5"},
                {"4.kvc", "HV5", "127.0.0.6"}};
    for (const auto &r : rows) {
        KvcStream::Hash h;
        h.insert("name", QString(r.name));
        h.insert("initParam", QString(r.init));
        h.insert("psType", 2);
        h.insert("connType", 0);
        h.insert("isCustomView", 0);
        write(folder + "/" + r.file, KvcStream::encode(h));
    }
    QLoadCustDialog dialog(&host.window, dir.filePath("many.ksc"), controller.get());
    // The dialog lives on the stack, so OK must not delete it.
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_EQ(dialog.rows().size(), 4);
    auto ticked = [&](int i) { return dialog.rows()[i]->findChild<QCheckBox *>()->isChecked(); };
    EXPECT_TRUE(ticked(0)) << "connected";
    EXPECT_FALSE(dialog.rows()[0]->findChild<QLineEdit *>("user")->isEnabled()) << "its login is not asked";
    EXPECT_TRUE(ticked(1));
    EXPECT_TRUE(ticked(2));
    EXPECT_FALSE(ticked(3));
    // HV1 is already connected and adds nothing. HV1, HV2, HV3 and HV4 make four, so HV5 would be
    // a fifth and is greyed.
    EXPECT_FALSE(dialog.rows()[3]->isEnabled()) << "beyond the limit";
    /* The greyed row says why, on the row and in its tip; the others say
     * nothing of it. */
    auto saysLimit = [&](int i) {
        auto *label = dialog.rows()[i]->findChild<QLabel *>("rowLimit");
        return label && !label->isHidden() &&
               label->text() == QStringLiteral("at most 4 systems can be connected at once") &&
               dialog.rows()[i]->toolTip() ==
                   QStringLiteral("Not ticked: at most 4 systems can be connected at once");
    };
    EXPECT_TRUE(saysLimit(3));
    EXPECT_FALSE(saysLimit(1));
    // Unticking HV3 frees a place, so HV5's row becomes usable and its note disappears.
    dialog.rows()[2]->findChild<QCheckBox *>()->setChecked(false);
    EXPECT_TRUE(dialog.rows()[3]->isEnabled());
    EXPECT_FALSE(saysLimit(3));
    /* Greyed again: OK names the system the limit kept out. */
    dialog.rows()[2]->findChild<QCheckBox *>()->setChecked(true);
    ASSERT_TRUE(saysLimit(3));
    fillLogins(&dialog);
    // Answers every modal box raised during the click and records its text.
    koru_test::ModalAnswerer answer(koru_test::clickButton());
    dialog.buttons()->button(QDialogButtonBox::Ok)->click();
    QStringList said;
    for (const auto &m : answer.seen())
        said << m.text;
    EXPECT_TRUE(said.contains(QStringLiteral("Not loaded: at most 4 systems can be connected at once.\nHV5")))
        << said.join(QLatin1String(" | ")).toStdString();
}

/* A folder of as many rows as the dialog lists: every row keeps its size
 * (the login fields too) and is reached by scrolling in a dialog that stays
 * on the screen, and no row is ticked that is not on the screen when the
 * dialog opens, so OK never connects a system the operator did not see. */
TEST_F(Customizations, ManyRowsScrollAtTheirSizeAndOnlyRowsOnTheScreenAreTicked)
{
    const QString folder = dir.filePath("crowd");
    ASSERT_TRUE(QDir().mkpath(folder));
    write(dir.filePath("crowd.ksc"), "");
    for (int i = 0; i < QLoadCustDialog::MaxListedFiles; ++i) {
        const bool customView = i == QLoadCustDialog::MaxListedFiles - 1;
        KvcStream::Hash h;
        h.insert("name", QStringLiteral("HV%1").arg(i));
        h.insert("initParam", QStringLiteral("127.0.%1.%2").arg(100 + i / 200).arg(1 + i % 200));
        h.insert("psType", 2);
        h.insert("connType", 0);
        h.insert("isCustomView", customView ? 1 : 0);
        // Two-digit, zero-padded names keep the rows in number order, and the "z-" name puts the
        // custom view last.
        write(folder + QStringLiteral("/%1.kvc").arg(customView
                                                         ? QStringLiteral("z-customView-")
                                                         : QStringLiteral("r%1").arg(i, 2, 10, QChar('0'))),
              KvcStream::encode(h));
    }
    QLoadCustDialog dialog(&host.window, dir.filePath("crowd.ksc"), controller.get());
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    dialog.show();
    // A short wait lets the shown dialog lay out before sizes are read.
    QTest::qWait(50);
    ASSERT_EQ(dialog.rows().size(), QLoadCustDialog::MaxListedFiles);
    auto *scroll = dialog.findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr) << "the rows are not in a scroll area";
    EXPECT_LE(dialog.frameGeometry().height(), dialog.screen()->availableGeometry().height());
    // A scroll bar maximum above 0 means the rows are taller than the visible area.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    int ticked = 0;
    for (QWidget *row : dialog.rows()) {
        SCOPED_TRACE(row->findChild<QCheckBox *>()->text().toStdString());
        EXPECT_GE(row->height(), row->minimumSizeHint().height()) << "the row is squashed";
        for (auto *field : row->findChildren<QLineEdit *>())
            EXPECT_GE(field->height(), field->sizeHint().height()) << "a login field is squashed";
        auto *box = row->findChild<QCheckBox *>();
        if (!box->isChecked())
            continue;
        ++ticked;
        // The bottom edge of each ticked box, mapped into the viewport, must lie within the
        // viewport's height.
        EXPECT_LE(box->mapTo(scroll->viewport(), QPoint(0, box->height())).y(), scroll->viewport()->height())
            << "ticked below the screen";
    }
    EXPECT_GT(ticked, 0);
    EXPECT_TRUE(dialog.buttons()->button(QDialogButtonBox::Ok)->isEnabled());
    EXPECT_TRUE(dialog.notice().contains(QStringLiteral("not ticked"))) << dialog.notice().toStdString();
    QWidget *last = dialog.rows().last();
    EXPECT_FALSE(last->findChild<QCheckBox *>()->isChecked()) << "the custom view below the screen";
    scroll->ensureWidgetVisible(last);
    QTest::qWait(20);
    EXPECT_FALSE(last->visibleRegion().isEmpty()) << "the last row cannot be reached";
}

/* A row that needs a login starts with the user the connection dialog
 * remembers for its type; OK with a user or password left empty loads
 * nothing, keeps the dialog with the operator's choices and says which
 * systems lack what. */
TEST_F(Customizations, ALoginLeftEmptyKeepsTheDialogAndSaysWhichSystem)
{
    QTemporaryDir store;
    // The settings go to a temporary location, so the remembered user below reaches only this
    // test.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store.path());
    QSettings(QStringLiteral("KORU"), QStringLiteral("App")).setValue("HX4400_lastUserName", "operator");
    const QString folder = dir.filePath("login");
    ASSERT_TRUE(QDir().mkpath(folder));
    write(dir.filePath("login.ksc"), "");
    for (const char *name : {"HV1", "HV2"}) {
        KvcStream::Hash h;
        h.insert("name", QString(name));
        h.insert("initParam", QStringLiteral("127.0.0.%1").arg(name[2] - '0' + 1));
        h.insert("psType", 2);
        h.insert("connType", 0);
        h.insert("isCustomView", 0);
        write(folder + "/" + name + ".kvc", KvcStream::encode(h));
    }
    QLoadCustDialog dialog(&host.window, dir.filePath("login.ksc"), controller.get());
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    dialog.show();
    ASSERT_EQ(dialog.rows().size(), 2);
    // Both rows use product type 2, and both show the user stored under this key.
    for (QWidget *row : dialog.rows())
        EXPECT_EQ(row->findChild<QLineEdit *>("user")->text(), QStringLiteral("operator"));
    dialog.rows()[0]->findChild<QLineEdit *>("pass")->setText(QStringLiteral("pw"));
    // Row 0 has a user and a password. Row 1 has neither, so the message must name HV2 for both
    // and not HV1.
    dialog.rows()[1]->findChild<QLineEdit *>("user")->clear();

    koru_test::ModalAnswerer answer(koru_test::clickButton());
    dialog.buttons()->button(QDialogButtonBox::Ok)->click();
    // The dialog stays open and nothing connects. Exactly one box explains why.
    EXPECT_TRUE(dialog.isVisible()) << "the dialog stays with the operator's choices";
    EXPECT_TRUE(host.entries.empty()) << "nothing was connected";
    ASSERT_EQ(answer.seen().size(), 1);
    const QString said = answer.seen()[0].text;
    EXPECT_FALSE(said.contains(QStringLiteral("HV1"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("HV2: username and password"))) << said.toStdString();
}

TEST_F(Customizations, AConnectedSystemIsNotReconnectedButGetsItsStoredView)
{
    KORUHVNode *a = connect(gt::crate(1, 2, "On", "Off", 300), "HV1", "127.0.0.2");
    gt::channel(a, 0, 1)->setNodeEnabled(false);
    // The view is saved with the channel disabled. The channel is then enabled again, so only a
    // load can disable it.
    save(dir.filePath("again"), {true});
    gt::channel(a, 0, 1)->setNodeEnabled(true);
    // Calls are cleared and `reapplied` is noted, so only what the load does is counted.
    fakehv::clearCalls();
    const int reapplied = host.reapplied;
    auto loaded = koru_test::answerNextModal<QLoadCustDialog>(
        [](QLoadCustDialog *d) {
            ASSERT_EQ(d->rows().size(), 1);
            EXPECT_TRUE(d->rows()[0]->findChild<QCheckBox *>()->isChecked());
            fillLogins(d);
            d->buttons()->button(QDialogButtonBox::Ok)->click();
        },
        5000, koru_test::AfterAnswer::CloseAfterBound);
    auto chosen = chooseFile(dir.filePath("again.ksc"));
    controller->loadCustomizedViews();
    ASSERT_TRUE(*loaded);
    EXPECT_TRUE(fakehv::callsOf("KORUHV_InitSystem").empty());
    EXPECT_EQ(host.connectCalls, 0);
    EXPECT_FALSE(gt::channel(a, 0, 1)->isNodeEnabled()) << "stored view applied";
    EXPECT_EQ(host.reapplied, reapplied + 1) << "its table shows the Custom view again";
}

// Rows from files that cannot be used say which file and why; a link to a
// named pipe is refused without waiting for a writer; a serial port that is
// no terminal is never opened; texts from the files are shown as plain text.
TEST_F(Customizations, UnusableFilesSayWhichAndWhyAndNothingBlocksOrIsWritten)
{
    const QString folder = dir.filePath("odd");
    ASSERT_TRUE(QDir().mkpath(folder));
    write(dir.filePath("odd.ksc"), "");
    QTemporaryDir other(QDir::tempPath() + "/kvcport-XXXXXX"); // no '_': the port is whole
    ASSERT_TRUE(other.isValid());
    // The port text begins with "..". Like "../dev/zero" below, it names something that is not a
    // terminal, here an ordinary file of 42 bytes that must stay unchanged.
    const QString rel = ".." + other.path();
    write(other.filePath("victim"), "forty-two bytes of a file that must stay!\n");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    // The link's name ends in ".kvc" but it points at the FIFO, which no writer ever opens.
    ASSERT_TRUE(QFile::link(dir.filePath("fifo"), folder + "/b-pipe.kvc"));
    auto kvc = [&](const QString &file, const QString &name, const QString &init, int ps, int conn) {
        KvcStream::Hash h;
        h.insert("name", name);
        h.insert("initParam", init);
        h.insert("psType", ps);
        h.insert("connType", conn);
        h.insert("isCustomView", 0);
        write(folder + "/" + file, KvcStream::encode(h));
    };
    // Name and address carry markup. Each label holding '<' is recorded, and exactly one such
    // label is expected, in plain text.
    kvc("a-markup.kvc", "<b>HV1</b>", "<b>10.0.0.9</b>", 2, 0);
    write(folder + "/c-garbage.kvc", QByteArray("\xff\xff\xff\xff not a hash", 15));
    kvc("d-file.kvc", "NIM1", rel + "/victim_9600_8_0_0_0", 6, 5);
    kvc("e-zero.kvc", "NIM2", "../dev/zero_9600_8_0_0_0", 6, 5);

    struct Row {
        bool enabled;
        QString problem;
    };
    QVector<Row> rows;
    QStringList plainTexts;
    QString clipped;
    auto loaded = koru_test::answerNextModal<QLoadCustDialog>(
        [&](QLoadCustDialog *d) {
            /* Each reason is shown whole, its end included. */
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
            // Events are processed first so the labels have their final size before clipped text
            // is looked for.
            clipped = textfit::report(textfit::clippedTexts(d));
            for (QWidget *row : d->rows()) {
                auto *problem = row->findChild<QLabel *>(QStringLiteral("rowProblem"));
                rows.append({row->isEnabled(), problem ? problem->text() : QString()});
                for (QLabel *l : row->findChildren<QLabel *>())
                    if (l->text().contains('<'))
                        plainTexts << (l->textFormat() == Qt::PlainText ? "plain" : "markup:" + l->text());
                // Every row is ticked by program, including disabled ones, yet only the enabled
                // row may connect.
                row->findChild<QCheckBox *>()->setChecked(true);
            }
            fillLogins(d);
            d->buttons()->button(QDialogButtonBox::Ok)->click();
        },
        5000, koru_test::AfterAnswer::CloseAfterBound);
    auto chosen = chooseFile(dir.filePath("odd.ksc"));
    controller->loadCustomizedViews();
    ASSERT_TRUE(*loaded) << "the dialog opened (a pipe did not block it)";
    ASSERT_EQ(rows.size(), 5);
    EXPECT_TRUE(clipped.isEmpty()) << "cut in the dialog:\n" << clipped.toStdString();
    EXPECT_TRUE(rows[0].enabled);
    EXPECT_EQ(plainTexts, QStringList({"plain"})) << "the address with markup";
    // Row index, file name and reason fragment that each refused row's problem label must contain.
    const struct {
        int row;
        const char *file, *why;
    } refused[] = {{1, "b-pipe.kvc", "named pipe"},
                   {2, "c-garbage.kvc", "truncated or damaged"},
                   {3, "d-file.kvc", "not a terminal"},
                   {4, "e-zero.kvc", "not a terminal"}};
    for (const auto &r : refused) {
        EXPECT_FALSE(rows[r.row].enabled) << r.file;
        EXPECT_TRUE(rows[r.row].problem.contains(r.file)) << rows[r.row].problem;
        EXPECT_TRUE(rows[r.row].problem.contains(r.why)) << rows[r.row].problem;
    }
    EXPECT_EQ(bytes(other.filePath("victim")), QByteArray("forty-two bytes of a file that must stay!\n"));
    EXPECT_EQ(host.connectCalls, 1) << "only the usable row";
}

TEST_F(Customizations, AMissingFolderIsSaidInTheDialog)
{
    // Only the main file exists, with no folder beside it, so the dialog lists no rows and its
    // notice names the missing folder.
    write(dir.filePath("lonely.ksc"), "");
    QLoadCustDialog dialog(&host.window, dir.filePath("lonely.ksc"), controller.get());
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_TRUE(dialog.rows().isEmpty());
    EXPECT_TRUE(dialog.notice().contains("does not exist")) << dialog.notice();
    EXPECT_TRUE(dialog.notice().contains("lonely")) << dialog.notice();
}

// A file saved on a crate with other boards, or saved for the custom view
// only, keeps its matching; what it did not match is said.
TEST_F(Customizations, WhatAFileDidNotMatchIsSaid)
{
    connect(gt::crate(2, 2, "On", "Off", 100), "HV1", "127.0.0.2");
    connect(gt::crate(1, 2, "On", "Off", 300), "HV2", "127.0.0.3");
    // HV2 is unticked, so its file keeps only the custom view.
    save(dir.filePath("other"), {true, false}); // HV2 for the custom view only
    // The crate's boards were replaced by others: serial numbers 500, 501.
    host.disconnect(*controller, 0);
    // HV1 reconnects with boards whose numbers differ from the saved ones.
    fakehv::queueInit(gt::crate(2, 2, "On", "Off", 500));
    QString said;
    auto loaded = koru_test::answerNextModal<QLoadCustDialog>(
        [](QLoadCustDialog *d) {
            fillLogins(d);
            d->buttons()->button(QDialogButtonBox::Ok)->click();
        },
        5000, koru_test::AfterAnswer::CloseAfterBound);
    auto chosen = chooseFile(dir.filePath("other.ksc"));
    controller->loadCustomizedViews();
    ASSERT_TRUE(*loaded);
    // The mismatch box can appear after the load returns. Events are polled up to 50 times for 20
    // ms each, about 1 s, and the box is read and closed once found.
    for (int i = 0; i < 50 && said.isEmpty(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w);
                box && box->objectName() == "configurationMismatch" && box->isVisible()) {
                said = box->text();
                EXPECT_EQ(box->textFormat(), Qt::PlainText);
                box->accept();
            }
    }
    EXPECT_TRUE(said.contains("HV1")) << said.toStdString();
    // The saved board numbers are listed together, and the board found now is named by its own
    // number.
    EXPECT_TRUE(said.contains("100, 101")) << said.toStdString();
    EXPECT_TRUE(said.contains("serial number 500")) << said.toStdString();
    EXPECT_TRUE(said.contains("HV2")) << said.toStdString();
    EXPECT_TRUE(said.contains("custom view only")) << said.toStdString();
}
