// Network discovery against the simulated responder: the query goes to
// 127.0.0.1 (never broadcast), each device answers from its own address
// 127.0.0.2, .3, ...; times are shortened through the hooks.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "DeviceDiscovery.h"
#include "QAutodetectDialog.h"
#include "QConnectDialog.h"
#include "connect_test_support.h"
#include "discovery/discovery_sim.h"
#include "modal_answer.h"
#include "wait_progress.h"

using namespace koruconnect;
using korusim::DiscoveryDevice;
using korusim::DiscoveryResponder;
using korusim::DiscoveryResponderOptions;

namespace {

constexpr uint32_t kLocalhost = 0x7f000001;

class DiscoveryTest : public ::testing::Test {
protected:
    // Runs before each test, so every test starts on loopback with short timings unless it
    // overrides a hook itself.
    void SetUp() override
    {
        discoveryReceiveAddressForTest = kLocalhost;
        discoveryDestinationForTest = kLocalhost;
        // A port range of its own per process, so parallel runs rarely meet.
        discoveryFirstPortForTest = uint16_t(40000 + (::getpid() % 200) * 100);
        // A resend every 100 ms within an 800 ms total gives several queries per run, which the
        // check that more than one query was received depends on.
        discoveryResendMsForTest = 100;
        discoveryTotalMsForTest = 800;
    }
    void TearDown() override { responder.reset(); }

    void serve(std::vector<DiscoveryDevice> devices)
    {
        DiscoveryResponderOptions opt;
        // The responder is started on port 0 and its actual port is read back after start(), so
        // the discovery hook never names a fixed port.
        opt.listenPort = 0;
        opt.devices = std::move(devices);
        responder = std::make_unique<DiscoveryResponder>(opt);
        std::string error;
        ASSERT_TRUE(responder->start(&error)) << error;
        // Set only after a successful start, because port() is where the queries must go.
        discoveryDestinationPortForTest = responder->port();
    }

    /* One run; step() processes events and may stop it. */
    std::vector<DiscoveredDevice> run(DeviceDiscovery &d, std::function<bool()> step = {})
    {
        std::vector<DiscoveredDevice> found;
        // Without a step function, the run is given one that always returns true, so it ends only
        // when the total time runs out; each reply that makes a row is appended to found in
        // arrival order.
        int rc = d.run(
            step ? step : [] { return true; }, [&](const DiscoveredDevice &x) { found.push_back(x); });
        EXPECT_EQ(rc, 0);
        return found;
    }

    std::unique_ptr<DiscoveryResponder> responder;
};

} // namespace

TEST(DiscoveryReply, TextStopsAtNulOrLengthAndFieldsDropEmptyParts)
{
    char raw[8] = {'A', ':', 'B', '\0', 'C', 'D', 'E', 'F'};
    // The NUL at index 3 ends the text, so "CDEF" after it is dropped even though the length is 8.
    EXPECT_EQ(DeviceDiscovery::replyText(raw, 8), "A:B");
    char full[4] = {'W', 'X', 'Y', 'Z'}; // no NUL: the length ends it
    EXPECT_EQ(DeviceDiscovery::replyText(full, 4), "WXYZ");
    // The empty part between the two colons is dropped, giving four fields rather than five.
    EXPECT_EQ(DeviceDiscovery::replyFields("m::s:f:c"), QStringList({"m", "s", "f", "c"}));
    EXPECT_EQ(DeviceDiscovery::replyFields("a:b:c").size(), 3);
    EXPECT_EQ(DeviceDiscovery::replyFields("").size(), 0);
    // The query carries a port after "LUMO": "LUMO5500" yields 5500, while a bare prefix or a
    // non-digit after it yields 0.
    EXPECT_EQ(korusim::parseDiscoveryQuery("LUMO5500", 8), 5500);
    EXPECT_EQ(korusim::parseDiscoveryQuery("LUMO", 4), 0);
    EXPECT_EQ(korusim::parseDiscoveryQuery("LUMO55x", 7), 0);
}

TEST_F(DiscoveryTest, EachDeviceListedOnceInArrivalOrderFromItsOwnAddress)
{
    serve({{"HX4400:0001:2.3.0:Tarmin A"}, {"HX5500:0002:2.4.1:Tarmin B"}});
    DeviceDiscovery d;
    auto found = run(d);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].fields, QStringList({"HX4400", "0001", "2.3.0", "Tarmin A"}));
    EXPECT_EQ(found[0].address, "127.0.0.2");
    EXPECT_EQ(found[1].address, "127.0.0.3");
    EXPECT_GT(responder->queriesReceived(), 1); // resent while the run lasts
    // Every query names the port the discovery socket is bound to, since that is where replies
    // must come back.
    for (int port : responder->queriedPorts())
        EXPECT_EQ(port, d.boundPort());
}

TEST_F(DiscoveryTest, MalformedRepliesMakeNoRowAndLongRepliesStayInTheBuffer)
{
    std::string longReply = "HX4400:0009:2.3.0:";
    // The first three replies have three, three and zero fields once empty parts are dropped, so
    // they make no row, yet each still uses up an address; "M::S:F:C" is the fourth device and so
    // answers from 127.0.0.5.
    serve({{"a:b:c"},
           {"a::b:c"},
           {""},
           {"M::S:F:C"},
           {longReply, true, false, false},
           {"QUIET:1:2:3", false, true, false},
           {"ONCE:1:2:3", false, false, true}});
    DeviceDiscovery d;
    auto found = run(d);
    // The rows come from "M::S:F:C", the long reply and "ONCE"; the "QUIET" device yields no row.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].fields, QStringList({"M", "S", "F", "C"}));
    EXPECT_EQ(found[0].address, "127.0.0.5");
    // The long reply fills the 512-byte text exactly, with nothing read past what the datagram
    // carried.
    EXPECT_EQ(found[1].text.size(), 512); // exactly what arrived, nothing past it
    EXPECT_EQ(found[1].address, "127.0.0.6");
    EXPECT_EQ(found[2].fields.first(), "ONCE");
}

TEST_F(DiscoveryTest, NoResponderEndsEmptyWithinItsTotal)
{
    // With nothing listening, the run still returns 0 with no devices once the 800 ms total is
    // spent.
    discoveryDestinationPortForTest = 9; // nothing listens there
    DeviceDiscovery d;
    EXPECT_TRUE(run(d).empty());
}

TEST_F(DiscoveryTest, TakenFirstPortMovesTheQueryAndTheReplies)
{
    int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(blocker, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLocalhost);
    // Up to 50 ports from the first one are tried, so a port held by a parallel run does not
    // defeat the test.
    uint16_t taken = discoveryFirstPortForTest;
    // Take the first port of the range (move up if another run holds it).
    for (; taken < discoveryFirstPortForTest + 50; ++taken) {
        a.sin_port = htons(taken);
        if (::bind(blocker, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            break;
    }
    // The discovery's first port is moved to the one now held, so its first bind must fail and
    // move upward.
    discoveryFirstPortForTest = taken;
    serve({{"HX4400:0001:2.3.0:Tarmin A"}});
    DeviceDiscovery d;
    auto found = run(d);
    ::close(blocker);
    // The bound port lies above the taken one, and the first query already names it, so replies
    // follow the move.
    EXPECT_GT(d.boundPort(), taken);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_FALSE(responder->queriedPorts().empty());
    EXPECT_EQ(responder->queriedPorts().front(), d.boundPort());
}

TEST_F(DiscoveryTest, StopEndsTheRunAtTheNextStep)
{
    discoveryTotalMsForTest = 20000; // far past the test: the stop ends this run
    serve({{"HX4400:0001:2.3.0:Tarmin A"}});
    DeviceDiscovery d;
    bool stop = false;
    int stepsAfterStop = 0;
    std::vector<DiscoveredDevice> found;
    // The device callback raises the flag; the step call that follows sees it and returns false.
    d.run(
        [&] {
            if (stop)
                ++stepsAfterStop;
            return !stop;
        },
        [&](const DiscoveredDevice &x) {
            found.push_back(x);
            stop = true;
        });
    EXPECT_EQ(found.size(), 1u);
    // Exactly one step runs after the stop, so the run checks step and ends at the first false
    // without calling it again.
    EXPECT_EQ(stepsAfterStop, 1);
}

namespace {

class DiscoveryDialogTest : public DiscoveryTest {
protected:
    void SetUp() override
    {
        DiscoveryTest::SetUp();
        // The recording window collects connect requests, which the tests below read to check that
        // nothing, or exactly one thing, was requested.
        setMainWindow(&window);
        dialog = new QConnectDialog(nullptr, 0, nullptr);
        dialog->show();
    }
    void TearDown() override
    {
        // The QPointer becomes null when the dialog deletes itself (as after Cancel, Escape, close
        // or OK), so only a dialog still alive is deleted here.
        if (dialog)
            delete dialog.data();
        setMainWindow(nullptr);
        DiscoveryTest::TearDown();
    }
    QPushButton *button(const char *name) { return dialog->findChild<QPushButton *>(name); }
    QTableWidget *table() { return dialog->autodetectDialog()->table(); }

    /* Every 10 ms (at most 500 times) checks ready(); once true runs act()
     * and stops. The run processes events, so this acts inside it. */
    void whenReady(std::function<bool()> ready, std::function<void()> act)
    {
        auto *timer = new QTimer(qApp);
        // The count is shared by every copy of the lambda; 500 ticks of 10 ms bound the wait to
        // about 5 s when ready() never becomes true.
        auto left = std::make_shared<int>(500);
        QObject::connect(timer, &QTimer::timeout, [timer, left, ready, act] {
            if (ready()) {
                timer->stop();
                // deleteLater rather than delete, because the timer is still emitting the signal
                // that runs this lambda.
                timer->deleteLater();
                act();
            } else if (--*left <= 0) {
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start(10);
    }
    void clickAutodetect()
    {
        QPushButton *b = button("autodetectButton");
        // The tests read the final state right after this returns and expect the run to have ended
        // by then; whenReady acts from inside that run.
        inEventLoop([b] { QTest::mouseClick(b, Qt::LeftButton); });
    }

    TempSettings settings;
    RecordingMainWindow window;
    QPointer<QConnectDialog> dialog;
};

} // namespace

TEST_F(DiscoveryDialogTest, DoubleClickSelectsCrateAndFillsTheOctets)
{
    discoveryTotalMsForTest = 20000; // bounded even when the test fails
    serve({{"HX4400:0001:2.3.0:Tarmin A"}, {"HX5500:0002:2.4.1:Tarmin B"}});
    // Going through index 7 makes the change to 0 emit a change, which setting 0 directly would
    // not do if 0 were already selected.
    dialog->findChild<QComboBox *>("comboPSType")->setCurrentIndex(7);
    dialog->findChild<QComboBox *>("comboPSType")->setCurrentIndex(0);
    bool okDuringRun = true;
    QString textDuringRun;
    whenReady([this] { return table()->rowCount() == 2; },
              [&] {
                  // Read from inside the run: OK is disabled and the autodetect button reads
                  // "Stop" while the search lasts.
                  okDuringRun = button("okButton")->isEnabled();
                  textDuringRun = button("autodetectButton")->text();
                  QTableWidgetItem *item = table()->item(1, 0);
                  QRect r = table()->visualItemRect(item);
                  // As a mouse does it: a click, then the double click on the same row.
                  QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, r.center());
                  QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, r.center());
              });
    clickAutodetect();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_FALSE(okDuringRun);
    EXPECT_EQ(textDuringRun, "Stop");
    EXPECT_EQ(button("autodetectButton")->text(), "Autodetect");
    EXPECT_EQ(table()->item(0, 1)->text(), "127.0.0.2");
    EXPECT_EQ(table()->item(1, 0)->text(), "HX5500");
    EXPECT_EQ(table()->item(1, 4)->text(), "Tarmin B");
    // Choosing a row leaves the supply type at 0 and the connection type on TCP/IP.
    EXPECT_EQ(dialog->findChild<QComboBox *>("comboPSType")->currentIndex(), 0);
    EXPECT_EQ(dialog->findChild<QComboBox *>("comboConnType")->currentText(), "TCP/IP");
    QStringList octets;
    for (QLineEdit *e : dialog->findChildren<QLineEdit *>("ipAddr"))
        if (e->isVisible())
            octets.append(e->text());
    EXPECT_EQ(octets, QStringList({"127", "0", "0", "3"}));
    EXPECT_FALSE(button("okButton")->isEnabled()); // user and password still missing
}

TEST_F(DiscoveryDialogTest, StopButtonEndsTheRun)
{
    discoveryTotalMsForTest = 20000; // bounded even when the test fails
    serve({{"HX4400:0001:2.3.0:Tarmin A"}});
    whenReady([this] { return table()->rowCount() == 1; },
              [this] { QTest::mouseClick(button("autodetectButton"), Qt::LeftButton); });
    clickAutodetect();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(button("autodetectButton")->text(), "Autodetect");
    EXPECT_FALSE(dialog->autodetectDialog()->isRunning());
    EXPECT_EQ(table()->rowCount(), 1);
}

TEST_F(DiscoveryDialogTest, RunEndingByItselfLeavesOkFollowingTheFields)
{
    // No devices, so the run ends by itself after the 800 ms total.
    serve({});
    QTest::keyClicks(dialog->findChild<QLineEdit *>("Username"), "admin");
    QTest::keyClicks(dialog->findChild<QLineEdit *>("Password"), "admin");
    const QList<QLineEdit *> octets = dialog->findChildren<QLineEdit *>("ipAddr");
    const char *parts[] = {"127", "0", "0", "2"};
    for (int i = 0; i < 4; ++i)
        QTest::keyClicks(octets.at(i), parts[i]);
    bool returnSent = false;
    // Ready at once, so Return is pressed on the first 10 ms tick, while the run is still going.
    whenReady([] { return true; },
              [&] {
                  QTest::keyClick(dialog->findChild<QLineEdit *>("Password"), Qt::Key_Return);
                  returnSent = true;
              });
    clickAutodetect();
    EXPECT_TRUE(returnSent);
    // No connect request came from that Return, yet OK is enabled afterwards because the user,
    // password and address are all filled.
    EXPECT_TRUE(window.requests.isEmpty()); // Return did nothing during the run
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(button("autodetectButton")->text(), "Autodetect");
    EXPECT_EQ(table()->rowCount(), 0);
    EXPECT_TRUE(button("okButton")->isEnabled());
}

TEST_F(DiscoveryDialogTest, CancelEscapeOrCloseDuringARunCloseAfterIt)
{
    discoveryTotalMsForTest = 20000; // bounded even when the test fails
    serve({{"HX4400:0001:2.3.0:Tarmin A"}});
    const std::function<void(QConnectDialog *)> ways[] = {
        [](QConnectDialog *d) {
            QTest::mouseClick(d->findChild<QPushButton *>("cancelButton"), Qt::LeftButton);
        },
        [](QConnectDialog *d) { QTest::keyClick(d, Qt::Key_Escape); },
        [](QConnectDialog *d) { d->close(); },
    };
    for (const auto &way : ways) {
        // Each way ends by deleting the dialog, so the next one needs a fresh dialog.
        if (!dialog) {
            dialog = new QConnectDialog(nullptr, 0, nullptr);
            dialog->show();
        }
        bool stillThere = false;
        whenReady([this] { return table()->rowCount() == 1; },
                  [&] {
                      way(dialog);
                      // Checked right after the close request: the dialog is still visible at that
                      // point, then gone once the run has ended, with no connect request made.
                      stillThere = !dialog.isNull() && dialog->isVisible();
                  });
        clickAutodetect();
        EXPECT_TRUE(stillThere); // not closed from inside the run
        EXPECT_TRUE(dialog.isNull());
        EXPECT_TRUE(window.requests.isEmpty());
    }
}

TEST_F(DiscoveryDialogTest, HelpBoxAndCloseButton)
{
    QString text;
    // The single shot fires inside the message box's own event loop; it waits until the box is the
    // active modal widget, reads its text and accepts it.
    QTimer::singleShot(0, [&] {
        koru_test::waitFor([] { return QApplication::activeModalWidget() != nullptr; },
                           [] { QTest::qWait(5); });
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            text = box->text();
            box->accept();
        }
    });
    dialog->autodetectDialog()->showHelpMessageBox();
    EXPECT_TRUE(text.startsWith("This feature works only with HX4400 / HX5500"));
    dialog->autodetectDialog()->show();
    QTest::mouseClick(dialog->autodetectDialog()->findChild<QPushButton *>("closeButton"), Qt::LeftButton);
    // The panel's close button hides it and puts the autodetect button's text back.
    EXPECT_FALSE(dialog->autodetectDialog()->isVisible());
    EXPECT_EQ(button("autodetectButton")->text(), "Autodetect");
}

TEST_F(DiscoveryDialogTest, OkDuringARunConnectsOnceAfterIt)
{
    discoveryTotalMsForTest = 20000; // bounded even when the test fails
    serve({{"HX4400:0001:2.3.0:Tarmin A"}});
    bool stillThere = false;
    whenReady([this] { return table()->rowCount() == 1; },
              [&] {
                  // Another supply type stops the run and enables OK at once.
                  dialog->findChild<QComboBox *>("comboPSType")->setCurrentIndex(6);
                  QTest::mouseClick(button("okButton"), Qt::LeftButton);
                  stillThere = !dialog.isNull() && dialog->isVisible();
              });
    clickAutodetect();
    EXPECT_TRUE(stillThere);
    EXPECT_TRUE(dialog.isNull());
    // The click during the run leads to exactly one request after it, and its initParam is
    // checked.
    ASSERT_EQ(window.requests.size(), 1);
    EXPECT_EQ(window.requests.at(0).initParam, "127.0.0.1");
}

/* The panel knows nothing of the dialog around it: each way out of it is a
 * signal, and without a dialog it still works on its own. */
TEST(DiscoveryPanel, TellsByItsSignalsOnly)
{
    QWidget notADialog;
    auto *panel = new QAutodetectDialog(&notADialog);
    QTableWidget *table = panel->table();
    table->setRowCount(1);
    table->setItem(0, 0, new QTableWidgetItem("HX4400"));
    table->setItem(0, 1, new QTableWidgetItem("10.0.0.5"));
    // The spies are cleared before each case, so each count belongs to that case alone.
    QSignalSpy stopped(panel, &QAutodetectDialog::detectionStopped);
    QSignalSpy closed(panel, &QAutodetectDialog::panelClosed);
    QSignalSpy chosen(panel, &QAutodetectDialog::addressChosen);
    const struct {
        const char *what;
        std::function<void()> act;
        int stopped, closed, chosen;
    } cases[] = {
        {"stop", [&] { panel->stopDetecting(); }, 1, 0, 0},
        {"no item", [&] { panel->setIpField(nullptr); }, 0, 0, 0},
        {"double-click", [&] { panel->setIpField(table->item(0, 0)); }, 0, 0, 1},
        {"close", [&] { QTest::mouseClick(panel->findChild<QPushButton *>("closeButton"), Qt::LeftButton); },
         0, 1, 0},
    };
    notADialog.show();
    panel->show();
    for (const auto &c : cases) {
        stopped.clear();
        closed.clear();
        chosen.clear();
        c.act();
        EXPECT_EQ(stopped.count(), c.stopped) << c.what;
        EXPECT_EQ(closed.count(), c.closed) << c.what;
        EXPECT_EQ(chosen.count(), c.chosen) << c.what;
    }
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->isRunning());
    panel->setIpField(table->item(0, 1));
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), "10.0.0.5");
}

// A search whose query cannot be sent (no route) says so, and why, instead
// of ending as if no crate had answered.
TEST_F(DiscoveryDialogTest, AQueryThatCannotBeSentIsSaidWithItsReason)
{
    serve({{"HX4400:0001:2.3.0:Tarmin A"}});
    DeviceDiscovery d;
    // Every send now fails with ENETUNREACH: run() returns -3, lists nothing, and sendFailure()
    // carries the system text for that error.
    discoverySendFailsWithForTest = ENETUNREACH;
    std::vector<DiscoveredDevice> found;
    EXPECT_EQ(d.run([] { return true; }, [&](const DiscoveredDevice &x) { found.push_back(x); }), -3);
    EXPECT_EQ(d.sendFailure(), QString::fromLocal8Bit(std::strerror(ENETUNREACH)));
    EXPECT_TRUE(found.empty());

    QString said;
    // The answer is bounded at 5000 ms, so a box that never appears cannot hang the test.
    auto shown = koru_test::answerNextModal<QMessageBox>(
        [&](QMessageBox *box) {
            said = box->text();
            box->accept();
        },
        5000, koru_test::AfterAnswer::CloseAfterBound);
    clickAutodetect();
    // Reset before the checks, so a failing assertion cannot leave later tests with sends that
    // fail.
    discoverySendFailsWithForTest = 0;
    EXPECT_TRUE(*shown);
    // The box names the failure and its reason instead of ending as an empty search; the table
    // stays empty and the button reads "Autodetect" again.
    EXPECT_TRUE(said.startsWith("The search could not be sent: ")) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromLocal8Bit(std::strerror(ENETUNREACH)))) << said.toStdString();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(table()->rowCount(), 0);
    EXPECT_EQ(button("autodetectButton")->text(), "Autodetect");
}
