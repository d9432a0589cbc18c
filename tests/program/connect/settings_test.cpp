// Remembered connection settings: each combination saved on OK and shown
// again when the dialog reopens; stale rows removed; never a password; a
// settings file that is no regular file of the user gives the defaults.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QThread>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ConnectionSettings.h"
#include "KORUHVSettingsStore.h"
#include "QConnectDialog.h"
#include "connect_test_support.h"

using namespace koruconnect;

namespace {

// Each test starts with a freshly opened connection dialog over a recording main window, with the
// settings store kept for the fixture's life in `settings`. The helpers find widgets by object
// name or by grid position, so they break if the dialog's layout changes.
class ConnectSettingsTest : public ::testing::Test {
protected:
    // The main window is registered before the first dialog is built. TearDown deletes the dialog
    // before clearing the window, so no dialog exists while no window is set.
    void SetUp() override
    {
        setMainWindow(&window);
        open();
    }
    void TearDown() override
    {
        // `dialog` is a QPointer, so it is already null when the dialog deleted itself, for
        // example after OK. It is deleted only while it still exists.
        if (dialog)
            delete dialog.data();
        setMainWindow(nullptr);
    }
    void open()
    {
        if (dialog)
            delete dialog.data();
        // Building a new dialog reads the remembered settings again, so `open()` after `ok()` is
        // how every test sees what was saved. Deleting the old dialog first keeps only one dialog
        // alive.
        dialog = new QConnectDialog(nullptr, 0, nullptr);
        dialog->show();
    }
    void ok()
    {
        // A fatal ASSERT here returns only from this helper, not from the calling test. The later
        // `isNull` check requires that accepting the dialog destroys it.
        ASSERT_TRUE(dialog->findChild<QPushButton *>("okButton")->isEnabled());
        QPushButton *button = dialog->findChild<QPushButton *>("okButton");
        inEventLoop([button] { QTest::mouseClick(button, Qt::LeftButton); });
        ASSERT_TRUE(dialog.isNull());
    }
    // A negative `conn` leaves the connection type as the product type set it, which
    // `Bq71xxeAndTrixShareTheirAddress` uses with -1.
    void choose(int ps, int conn)
    {
        dialog->findChild<QComboBox *>("comboPSType")->setCurrentIndex(ps);
        if (conn >= 0)
            dialog->findChild<QComboBox *>("comboConnType")->setCurrentIndex(conn);
    }
    int psType() { return dialog->findChild<QComboBox *>("comboPSType")->currentIndex(); }
    int connType() { return dialog->findChild<QComboBox *>("comboConnType")->currentIndex(); }
    // "ipAddr" fields exist both inside "ethWidget" and outside it. Only the outside ones, in
    // `findChildren` order, are the address octets read and typed by these tests.
    QList<QLineEdit *> tcpOctets()
    {
        QList<QLineEdit *> out;
        const QList<QLineEdit *> eth =
            dialog->findChild<QWidget *>("ethWidget")->findChildren<QLineEdit *>("ipAddr");
        for (QLineEdit *e : dialog->findChildren<QLineEdit *>("ipAddr"))
            if (!eth.contains(e))
                out.append(e);
        return out;
    }
    QStringList octetTexts()
    {
        QStringList out;
        for (QLineEdit *e : tcpOctets())
            out.append(e->text());
        return out;
    }
    void typeIp(const QStringList &parts)
    {
        // Each octet is cleared before typing so remembered text is not extended. The list is
        // fetched again for each field, and `parts` must hold at least four entries.
        for (int i = 0; i < 4; ++i) {
            tcpOctets().at(i)->clear();
            QTest::keyClicks(tcpOctets().at(i), parts.at(i));
        }
    }
    // Returns null for an empty grid cell. Callers `qobject_cast` the result to the widget type
    // they expect at that position.
    QWidget *cell(const char *group, int row, int column)
    {
        auto *g = qobject_cast<QGridLayout *>(dialog->findChild<QWidget *>(group)->layout());
        QLayoutItem *item = g->itemAtPosition(row, column);
        return item ? item->widget() : nullptr;
    }
    // The serial port field is recognised only by its placeholder text; if several match, the last
    // one wins. Its parent's grid then gives the baud and parity combos by row and column.
    QComboBox *serialCombo(int row, int column)
    {
        QLineEdit *port = nullptr;
        for (QLineEdit *e : dialog->findChildren<QLineEdit *>())
            if (e->placeholderText() == "ttyS..")
                port = e;
        auto *g = qobject_cast<QGridLayout *>(port->parentWidget()->layout());
        return qobject_cast<QComboBox *>(g->itemAtPosition(row, column)->widget());
    }
    QLineEdit *portField()
    {
        // `itemAt(1)` is the second item in the layout's own order, not a grid position.
        return qobject_cast<QLineEdit *>(serialCombo(0, 3)->parentWidget()->layout()->itemAt(1)->widget());
    }
    int optRows()
    {
        // Each optical row has exactly one spin box named "opt1", so counting them counts rows.
        return dialog->findChild<QWidget *>("optWidget")->findChildren<QSpinBox *>("opt1").size();
    }
    void setOptRows(int rows)
    {
        // Rows are added or removed one click at a time. Events are processed after each click so
        // the next count sees the changed layout.
        while (optRows() < rows) {
            auto *plus = dialog->findChild<QWidget *>("optWidget")->findChild<QPushButton *>("plus");
            QTest::mouseClick(plus, Qt::LeftButton);
            QCoreApplication::processEvents();
        }
        while (optRows() > rows) {
            auto *minus = dialog->findChild<QWidget *>("optWidget")->findChild<QPushButton *>("minus");
            QTest::mouseClick(minus, Qt::LeftButton);
            QCoreApplication::processEvents();
        }
    }

    TempSettings settings;
    RecordingMainWindow window;
    QPointer<QConnectDialog> dialog;
};

} // namespace

// Nothing is selected, so the product type stays at index 0. The password is typed but must be
// neither shown on reopening nor found in any stored value.
TEST_F(ConnectSettingsTest, CrateAddressUserAndNameComeBackButNeverThePassword)
{
    QTest::keyClicks(dialog->findChild<QLineEdit *>("editCustName"), "North crate");
    typeIp({"10", "1", "2", "3"});
    QTest::keyClicks(dialog->findChild<QLineEdit *>("Username"), "admin");
    QTest::keyClicks(dialog->findChild<QLineEdit *>("Password"), "TopSecret77");
    ok();
    open();
    EXPECT_EQ(psType(), 0);
    EXPECT_EQ(dialog->findChild<QLineEdit *>("editCustName")->text(), "North crate");
    EXPECT_EQ(octetTexts(), QStringList({"10", "1", "2", "3"}));
    EXPECT_EQ(dialog->findChild<QLineEdit *>("Username")->text(), "admin");
    EXPECT_TRUE(dialog->findChild<QLineEdit *>("Password")->text().isEmpty());
    QSettings store("KORU", "App");
    // The address is stored twice, under a key with a type prefix and under a general one. Both
    // hold the four octets joined by dots.
    EXPECT_EQ(store.value("HX4400_lastIpAddress").toString(), "10.1.2.3");
    EXPECT_EQ(store.value("lastIpAddress").toString(), "10.1.2.3");
    EXPECT_EQ(store.value("lastConnectionType").toInt(), 0);
    // Every key is checked, whatever name a password might be stored under.
    for (const QString &key : store.allKeys())
        EXPECT_FALSE(store.value(key).toString().contains("TopSecret77")) << key.toStdString();
}

TEST_F(ConnectSettingsTest, P8080UserComesBack)
{
    // Product type 7 with connection type 0. Its user name must come back for that type as well.
    choose(7, 0);
    typeIp({"10", "0", "0", "9"});
    QTest::keyClicks(dialog->findChild<QLineEdit *>("Username"), "operator");
    QTest::keyClicks(dialog->findChild<QLineEdit *>("Password"), "pw");
    ok();
    open();
    EXPECT_EQ(psType(), 7);
    EXPECT_EQ(dialog->findChild<QLineEdit *>("Username")->text(), "operator");
    EXPECT_TRUE(dialog->findChild<QLineEdit *>("Password")->text().isEmpty());
    EXPECT_EQ(octetTexts(), QStringList({"10", "0", "0", "9"}));
}

TEST_F(ConnectSettingsTest, OpticalRowsComeBackAndFewerRowsReopenAsFewer)
{
    // Product type 1 with connection type 1 shows the optical rows. Columns 0, 2, 3 and 5 hold the
    // name, two spin boxes and the base address.
    choose(1, 1);
    setOptRows(3);
    const char *bases[] = {"20", "30", "40"};
    for (int r = 0; r < 3; ++r) {
        // Row r gets the name "B" followed by r, so B0, B1 and B2.
        QTest::keyClicks(cell("optWidget", r, 0), QString("B%1").arg(r));
        qobject_cast<QSpinBox *>(cell("optWidget", r, 2))->setValue(r + 1);
        qobject_cast<QSpinBox *>(cell("optWidget", r, 3))->setValue(r);
        QTest::keyClicks(cell("optWidget", r, 5), bases[r]);
    }
    ok();
    open();
    EXPECT_EQ(psType(), 1);
    EXPECT_EQ(connType(), 1);
    EXPECT_EQ(optRows(), 3);
    // Saving two rows after three must reopen with two. The third row's keys are removed rather
    // than left to come back.
    setOptRows(2);
    ok();
    open();
    ASSERT_EQ(optRows(), 2);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(qobject_cast<QLineEdit *>(cell("optWidget", r, 0))->text(), QString("B%1").arg(r));
        EXPECT_EQ(qobject_cast<QSpinBox *>(cell("optWidget", r, 2))->value(), r + 1);
        EXPECT_EQ(qobject_cast<QSpinBox *>(cell("optWidget", r, 3))->value(), r);
        EXPECT_EQ(qobject_cast<QLineEdit *>(cell("optWidget", r, 5))->text(), bases[r]);
    }
    QSettings store("KORU", "App");
    // Row keys end in the row index. With two rows only suffixes 0 and 1 may exist, so every "_1"
    // key is present and every "_2" key is gone, under both prefixes.
    for (const char *prefix : {"HV_W3860", "rem"}) {
        for (const char *key : {"_lastBdName_", "_lastOptical1_", "_lastOptical2_", "_lastOptical3_"}) {
            EXPECT_TRUE(store.contains(QString("%1%2%3").arg(prefix, key, "1"))) << prefix << key;
            EXPECT_FALSE(store.contains(QString("%1%2%3").arg(prefix, key, "2"))) << prefix << key;
        }
    }
    // Row 1's base address was `bases[1]`, "30", so the key with suffix 1 holds "30".
    EXPECT_EQ(store.value("HV_W3860_lastOptical3_1").toString(), "30");
}

TEST_F(ConnectSettingsTest, SerialParityAndBaudComeBack)
{
    const Pty pty;
    choose(2, 1);
    // The port text typed here starts the init parameter expected after OK.
    QTest::keyClicks(portField(), pty.port);
    serialCombo(0, 3)->setCurrentText("115200");
    serialCombo(1, 3)->setCurrentText("Odd");
    serialCombo(1, 5)->setCurrentIndex(4);
    ok();
    // The recording window keeps each connection request. The init parameter joins the port and
    // the chosen serial values with underscores.
    EXPECT_EQ(window.requests.last().initParam, pty.port + "_115200_8_0_2_4");
    open();
    EXPECT_EQ(psType(), 2);
    EXPECT_EQ(connType(), 1);
    EXPECT_EQ(portField()->text(), pty.port);
    EXPECT_EQ(serialCombo(0, 3)->currentText(), "115200");
    EXPECT_EQ(serialCombo(1, 3)->currentText(), "Odd");
    EXPECT_EQ(serialCombo(1, 5)->currentIndex(), 4);
}

TEST_F(ConnectSettingsTest, Bq71xxeAndTrixShareTheirAddress)
{
    choose(5, 0);
    typeIp({"172", "16", "0", "5"});
    ok();
    open();
    // Product type 4 is chosen after saving type 5. The octets typed for type 5 show, so both
    // types read the same remembered address.
    choose(4, -1);
    EXPECT_EQ(octetTexts(), QStringList({"172", "16", "0", "5"}));
}

TEST_F(ConnectSettingsTest, EveryVmeCombinationComesBack)
{
    // Three VME combinations are each saved and reopened in turn: PID fields, J6280 fields, and
    // the combined PID/J6280 widget under product type 3. Only the latest save is checked each
    // time.
    choose(1, 2);
    QTest::keyClicks(cell("PIDWidget", 0, 2), "1234");
    QTest::keyClicks(cell("PIDWidget", 0, 4), "ABCD");
    ok();
    open();
    EXPECT_EQ(connType(), 2);
    EXPECT_EQ(qobject_cast<QLineEdit *>(cell("PIDWidget", 0, 2))->text(), "1234");
    EXPECT_EQ(qobject_cast<QLineEdit *>(cell("PIDWidget", 0, 4))->text(), "ABCD");

    choose(1, 4);
    QTest::keyClicks(cell("J6280Widget", 0, 2), "55");
    qobject_cast<QSpinBox *>(cell("J6280Widget", 0, 3))->setValue(6);
    QTest::keyClicks(cell("J6280Widget", 0, 5), "0x10");
    ok();
    open();
    EXPECT_EQ(connType(), 4);
    EXPECT_EQ(qobject_cast<QLineEdit *>(cell("J6280Widget", 0, 2))->text(), "55");
    EXPECT_EQ(qobject_cast<QSpinBox *>(cell("J6280Widget", 0, 3))->value(), 6);
    EXPECT_EQ(qobject_cast<QLineEdit *>(cell("J6280Widget", 0, 5))->text(), "0x10");

    choose(3, 2);
    QTest::keyClicks(dialog->findChild<QWidget *>("PIDJ6280Widget")->findChild<QLineEdit *>("PID"), "999");
    ok();
    open();
    EXPECT_EQ(psType(), 3);
    EXPECT_EQ(connType(), 2);
    EXPECT_EQ(dialog->findChild<QWidget *>("PIDJ6280Widget")->findChild<QLineEdit *>("PID")->text(), "999");
}

TEST_F(ConnectSettingsTest, StaleRowKeysAndPrefixedKeysTable)
{
    // saveRows on its own: fewer rows drop the higher rows' keys of that prefix only.
    QSettings store("KORU", "App");
    // Three rows are saved under two prefixes. Then one prefix is saved again with a single row.
    QList<BoardRow> three = {{"a", "1", "0", "10", ""}, {"b", "2", "0", "20", ""}, {"c", "3", "0", "30", ""}};
    saveRows(store, "HV_W3860", three);
    saveRows(store, "BQHV_71", three);
    saveRows(store, "HV_W3860", three.mid(0, 1));
    EXPECT_EQ(loadRows(store, "HV_W3860").size(), 1);
    EXPECT_EQ(loadRows(store, "BQHV_71").size(), 3);
    // A prefix with nothing stored still loads one row, and its base address is empty.
    EXPECT_EQ(loadRows(store, "nothing").size(), 1); // row 0 always, empty
    EXPECT_TRUE(loadRows(store, "nothing").first().baseAddress.isEmpty());
}

/* A store that remembers thousands of board rows (a damaged one) opens a
 * dialog of at most kMaxRememberedRows rows, the first ones, that fits a
 * 1000-pixel screen with its buttons. */
TEST_F(ConnectSettingsTest, ThousandsOfRememberedRowsOpenADialogThatFitsTheScreen)
{
    {
        // The store lives in its own block. QSettings writes its changes when destroyed, so they
        // are on disk before `open()` reads them.
        QSettings store("KORU", "App");
        store.setValue("lastPSType", 1);
        store.setValue("lastConnectionType", 1);
        store.setValue("lastConnType", 1);
        for (int i = 0; i < 5000; ++i) {
            const QString n = QString::number(i);
            store.setValue("HV_W3860_lastBdName_" + n, "B" + n);
            store.setValue("HV_W3860_lastOptical1_" + n, "1");
            store.setValue("HV_W3860_lastOptical2_" + n, "0");
            // The base address is written in hexadecimal. Row 0 stores "1000" and row 1 stores
            // "1001".
            store.setValue("HV_W3860_lastOptical3_" + n, QString::number(0x1000 + i, 16));
        }
    }
    open();
    ASSERT_EQ(psType(), 1);
    // Only the first `kMaxRememberedRows` rows are loaded, with their names in order.
    ASSERT_EQ(optRows(), kMaxRememberedRows);
    EXPECT_EQ(qobject_cast<QLineEdit *>(cell("optWidget", 0, 0))->text(), "B0");
    EXPECT_EQ(qobject_cast<QLineEdit *>(cell("optWidget", kMaxRememberedRows - 1, 0))->text(),
              QString("B%1").arg(kMaxRememberedRows - 1));
    QCoreApplication::processEvents();
    // Pending layout events are handled and the size is recomputed before measuring. Otherwise
    // `height()` could still be the size from before the rows were added.
    dialog->adjustSize();
    EXPECT_LE(dialog->height(), 1000 - 80) << "taller than a 1600x1000 screen less its panels";
    /* No "+" to add a row past them. */
    EXPECT_FALSE(dialog->findChild<QWidget *>("optWidget")->findChild<QPushButton *>("plus"));
}

// A named pipe at the settings' file (or a link, a device, another user's
// file) never holds the program: the dialog opens at once on the defaults,
// and a box says so, once for the run.
TEST(RememberedSettingsFile, APipeThereGivesTheDefaultsAtOnceSaidOnce)
{
    // A plain TEST with its own temporary settings location, because it replaces the settings file
    // itself.
    TempSettings settings;
    ASSERT_TRUE(QDir().mkpath(settings.dir.filePath("KORU")));
    const QString pipe = settings.dir.filePath("KORU/App.conf");
    // The FIFO takes the exact path the store would open, with mode 0600.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // A read held in the open is let go after the guard: the test fails, not hangs.
    std::atomic<bool> done{false}, guardFired{false};
    // The guard first waits up to 200 × 100 ms, about 20 s. Then it keeps opening the pipe for
    // writing. With O_NONBLOCK that open fails unless a reader holds the pipe, so a success means
    // the store is blocked opening it. Closing again lets that read end with end-of-file instead
    // of hanging the test.
    std::thread guard([&] {
        for (int i = 0; i < 200 && !done; ++i)
            QThread::msleep(100);
        while (!done) {
            const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                guardFired = true;
                ::close(fd);
            }
            QThread::msleep(50);
        }
    });
    RecordingMainWindow window;
    setMainWindow(&window);
    // Lists only the visible top-level boxes with the refusal's object name.
    auto boxes = [] {
        QList<QMessageBox *> out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("settingsRefusedBox") && w->isVisible())
                out << qobject_cast<QMessageBox *>(w);
        return out;
    };
    // Both dialogs stay alive together, so the second opening must not raise a box of its own.
    // Each round waits up to 5 s for a box.
    std::vector<std::unique_ptr<QConnectDialog>> dialogs;
    for (int round = 0; round < 2; ++round) {
        dialogs.push_back(std::make_unique<QConnectDialog>(nullptr, 0, nullptr));
        dialogs.back()->show();
        (void)QTest::qWaitFor([&] { return !boxes().isEmpty(); }, 5000);
    }
    QTest::qWait(300); // a second box would be up by now
    done = true;
    // The guard is stopped and joined before its flag is read.
    guard.join();
    EXPECT_FALSE(guardFired.load()) << "the settings store waited in the open of the pipe";
    const QList<QMessageBox *> shown = boxes();
    ASSERT_EQ(shown.size(), 1) << "said once";
    EXPECT_EQ(shown[0]->parentWidget(), dialogs[0].get()) << "above the dialog that asked";
    EXPECT_TRUE(shown[0]->text().contains(QStringLiteral("is a named pipe, not a file"))) << shown[0]->text();
    EXPECT_TRUE(shown[0]->text().contains(pipe)) << shown[0]->text();
    EXPECT_TRUE(shown[0]->text().contains(QStringLiteral("defaults"))) << shown[0]->text();
    dialogs.clear();
    setMainWindow(nullptr);
    struct stat st {};
    // `lstat` does not follow links, so the check sees what now sits at the path itself.
    ASSERT_EQ(::lstat(QFile::encodeName(pipe).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
}

// A settings file larger than any the program writes (a damaged one, or a
// huge sparse file) is not read whole at the start: the defaults, and the
// reason given. The file is left as it is.
TEST(RememberedSettingsFile, AFileBeyondTheBoundGivesTheDefaultsAndSaysWhy)
{
    TempSettings settings;
    ASSERT_TRUE(QDir().mkpath(settings.dir.filePath("KORU")));
    const QString path = settings.dir.filePath("KORU/App.conf");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nlastPSType=1\n");
    }
    // 32 << 20 is 33,554,432 bytes. `resize` extends the small file without writing data.
    const qint64 huge = qint64(32) << 20; // sparse: nothing is written
    ASSERT_TRUE(QFile::resize(path, huge));
    std::unique_ptr<QSettings> store = openConnectionSettings();
    // A refused file gives a store on another file, so the settings file is neither read nor
    // written.
    EXPECT_NE(store->fileName(), path);
    const QString why = korusettings::refusal();
    EXPECT_TRUE(why.contains(path)) << qPrintable(why);
    EXPECT_TRUE(why.contains(QStringLiteral("too large"))) << qPrintable(why);
    store.reset();
    EXPECT_EQ(QFileInfo(path).size(), huge);
}

// Two stores open at once (two instances of the program, or two windows of
// one) each keep what they changed, whichever is freed last, and what
// another writer put in the file meanwhile stays: only the keys a store
// changed are written over the file as it is then.
TEST(RememberedSettingsFile, OverlappingStoresKeepEachOthersChangesAndTheFilesOwn)
{
    // Both orders of freeing are run, each with a fresh settings location.
    for (const bool firstFreedFirst : {true, false}) {
        SCOPED_TRACE(firstFreedFirst ? "first freed first" : "second freed first");
        TempSettings settings;
        ASSERT_TRUE(QDir().mkpath(settings.dir.filePath("KORU")));
        const QString path = settings.dir.filePath("KORU/App.conf");
        // The ASSERT inside the lambda returns only from the lambda. Truncate makes each call
        // replace the whole file.
        const auto write = [&path](const QByteArray &bytes) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        };
        write("[General]\nkept=0\nremoved=1\n");
        std::unique_ptr<QSettings> first = korusettings::open();
        std::unique_ptr<QSettings> second = korusettings::open();
        ASSERT_TRUE(korusettings::refusal().isEmpty()) << qPrintable(korusettings::refusal());
        first->setValue(QStringLiteral("fromFirst"), 1);
        second->setValue(QStringLiteral("fromSecond"), 2);
        second->remove(QStringLiteral("removed"));
        // Another writer rewrites the file while both stores are open. It keeps "removed=1", so
        // the second store's removal must still be what ends up in the file.
        write("[General]\nkept=0\nremoved=1\nfromOutside=3\n");
        (firstFreedFirst ? first : second).reset();
        (firstFreedFirst ? second : first).reset();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Lines are compared whole, so "kept=0" must be a complete line, not just a substring.
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (const char *line : {"kept=0", "fromFirst=1", "fromSecond=2", "fromOutside=3"})
            EXPECT_TRUE(lines.contains(line)) << line << " missing in:\n" << lines.join('\n').constData();
        EXPECT_FALSE(lines.contains("removed=1")) << lines.join('\n').constData();
    }
}
