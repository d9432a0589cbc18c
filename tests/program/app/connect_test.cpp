/* Connecting and disconnecting systems over the fake wrapper. */
#include "KORUHVGuiPulse.h"
#include "KORUHVNode.h"
#include "MainWindowUi.h"
#include "QConnectDialog.h"
#include "QCustomBox.h"
#include "QSystemStatusBar.h"
#include "shell_fixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>

namespace {
// Gathers every recorded wrapper call whose function name begins with "KORUHV_Subscribe" as
// "suffix/slot/channel/items", in call order. substr(16) drops exactly the 16 characters of that
// prefix, so "KORUHV_SubscribeBoardParams" becomes "BoardParams" and a call to the bare
// "KORUHV_Subscribe" becomes the empty string, which is why one expected entry starts with "/".
std::vector<std::string> subscribeItems()
{
    std::vector<std::string> out;
    // rfind with a start position of 0 can only match at the front, so this is a prefix test.
    for (const auto &c : fakehv::calls())
        if (c.function.rfind("KORUHV_Subscribe", 0) == 0)
            out.push_back(c.function.substr(16) + "/" + std::to_string(c.slot) + "/" +
                          std::to_string(c.channel) + "/" + c.items);
    return out;
}
} // namespace

TEST_F(ShellTest, ConnectBuildsTreeSubscribesAndShowsTheSystem)
{
    // Any box that comes up is answered with the default button; seen() keeps what was answered,
    // so an empty list at the end means the connection raised no message.
    ModalAnswerer answer(clickButton());
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(window->getSysInterfaceVector().size(), 1);
    QSystemInterface *s = window->getSysInterfaceVector()[0];
    EXPECT_TRUE(s->isReady());
    EXPECT_TRUE(s->getIsMainInterface());
    ASSERT_TRUE(s->getSystemNode());
    // The system node gets one child per board of the crate() fixture, so this count follows that
    // fixture's slot count.
    EXPECT_EQ(s->getSystemNode()->getChildren().size(), 16);
    /* System level without the program's pseudo parameters, then board 0
     * and its channels, all in one item list. */
    const std::vector<std::string> expected = {
        "SystemParams/-1/-1/ModelName:IPAddr", "BoardParams/0/-1/BdStatus:HVMax",
        "/-1/-1/LUMO2020.Board00.CHAN000.Name:LUMO2020.Board00.CHAN000.VMon:LUMO2020.Board00.CHAN000.Pw:"
        "LUMO2020.Board00.CHAN000.Status:LUMO2020.Board00.CHAN001.Name:LUMO2020.Board00.CHAN001.VMon:"
        "LUMO2020.Board00.CHAN001.Pw:LUMO2020.Board00.CHAN001.Status"};
    // The order matters: the system list first, then board 0's parameters, then one combined
    // channel list, with channels in index order and each channel's items in a fixed order.
    EXPECT_EQ(subscribeItems(), expected);
    // Each port the wrapper was told about must be the fixture's own port.
    for (short p : fakehv::announcedPorts())
        EXPECT_EQ(static_cast<unsigned short>(p), port);
    /* "IPAddr" shows the address typed, not the device's value. */
    KORUHVNode *ip = nullptr;
    // Keeps the last parameter named "IPAddr" if several exist.
    for (KORUHVNode *p : s->getSystemNode()->getParameters())
        if (p->getNodeName() == QLatin1String("IPAddr"))
            ip = p;
    ASSERT_TRUE(ip);
    // The value checked is the address handed to connect(), not anything the device answered.
    EXPECT_EQ(ip->getNodeValue().KORUHVGetValue().toString(), QStringLiteral("10.0.0.1"));
    ASSERT_TRUE(s->getSystemStatusBarWidget());
    EXPECT_EQ(s->getSystemStatusBarWidget()->connStatText(), QStringLiteral("CONNECTED"));
    EXPECT_EQ(s->getSystemStatusBarWidget()->sysNameText(), QStringLiteral("Crate"));
    EXPECT_EQ(s->getSystemStatusBarWidget()->initParamText(), QStringLiteral("10.0.0.1"));
    EXPECT_TRUE(window->getUi()->menuSave->isEnabled());
    EXPECT_TRUE(answer.seen().isEmpty());
}

// Unique names are built on top of earlier suffixes: the second "Crate" clashes once and gets
// "(1)", while the third clashes with "Crate" and then with "Crate(1)", so a second suffix is
// added and it becomes "Crate(1)(2)" instead of "Crate(2)". An empty name falls back to "System".
TEST_F(ShellTest, NamesAreMadeUniqueCumulatively)
{
    ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("Crate")), 0);
    ASSERT_EQ(connect(QStringLiteral("10.0.0.2"), QStringLiteral("Crate")), 0);
    ASSERT_EQ(connect(QStringLiteral("10.0.0.3"), QStringLiteral("Crate")), 0);
    ASSERT_EQ(connect(QStringLiteral("10.0.0.4"), QString()), 0);
    const auto v = window->getSysInterfaceVector();
    EXPECT_EQ(v[0]->getSystemNode()->getNodeName(), QStringLiteral("Crate"));
    EXPECT_EQ(v[1]->getSystemNode()->getNodeName(), QStringLiteral("Crate(1)"));
    EXPECT_EQ(v[2]->getSystemNode()->getNodeName(), QStringLiteral("Crate(1)(2)"));
    EXPECT_EQ(v[3]->getSystemNode()->getNodeName(), QStringLiteral("System"));
    EXPECT_EQ(v[3]->getWidgetIndex(), 3);
    /* The fourth system disables "Connect.."; a fifth is refused all the same. */
    EXPECT_FALSE(window->getUi()->menuConnect->isEnabled());
    // The answerer is created only after the four good connections, so the single box it sees is
    // the one for the refused fifth.
    ModalAnswerer answer(clickButton());
    // A return of 1 means refused; the vector still holds the four earlier systems.
    EXPECT_EQ(connect(QStringLiteral("10.0.0.5"), QStringLiteral("Fifth")), 1);
    EXPECT_EQ(window->getSysInterfaceVector().size(), 4);
    ASSERT_EQ(answer.seen().size(), 1);
    EXPECT_EQ(answer.seen()[0].text,
              QStringLiteral("Unable to connect to Fifth.\nSome errors occourred.\nAt most "
                             "4 systems can be connected at a time: disconnect one first."));
}

// One refused connection. initCode is what the queued wrapper init returns. initCalled says
// whether KORUHV_InitSystem should be reached at all, and is false when the address is turned down
// first. initCause is the failure reason the wrapper reports.
struct FailureCase {
    const char *what;
    int initCode;
    const char *address;
    const char *expectedText;
    bool initCalled;
    int initCause = KORUHV_INIT_NO_CAUSE;
    int sysType = KORUHV_SYSTYPE_HX4400; /* a W38XX is named by its board text ("u") */
};

// Lets gtest print a case by its label in failure messages.
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.what;
}

// Shared by the crate case and the rack case, whose addresses differ in form and type and yet give
// the same text.
constexpr const char *kSameStream =
    "Unable to connect to Crate.\nA system already listed is reached at this same address (written another "
    "way, on another link or as another type, such as a crate and a rack at one address): the events of "
    "the two could not be told apart. Close it first.";
// Used by the L2290 case. The W38XX case writes the same sentence out in full because its message
// carries the board text "u" in place of "Crate".
constexpr const char *kSameDevice =
    "Unable to connect to Crate.\nThis device is already connected as another system, under another "
    "address (the same board, unit or module; on a J6280 link a board is told by its link and base address "
    "alone: the node is not used). Close that system first.";

class ConnectFailure : public ShellTest, public ::testing::WithParamInterface<FailureCase> {};

// Every failure has to leave no interface behind and show exactly one box titled "LUMO2020". Only
// the initCode and the reported cause decide which sentence follows "Unable to connect to".
TEST_P(ConnectFailure, ShowsOneWarningAndLeavesNoInterface)
{
    const FailureCase &c = GetParam();
    fakehv::System sys = crate();
    // The cause is stored on the system before it is queued, so the wrapper returns it together
    // with initCode on the next init.
    sys.initFailure = c.initCause;
    fakehv::queueInit(sys, c.initCode);
    ModalAnswerer answer(clickButton());
    EXPECT_EQ(window->connectSystem(c.sysType, 0, QString::fromLatin1(c.address), QStringLiteral("Crate"),
                                    QStringLiteral("u"), QStringLiteral("p")),
              1);
    EXPECT_TRUE(window->getSysInterfaceVector().isEmpty());
    ASSERT_EQ(answer.seen().size(), 1) << c.what;
    EXPECT_EQ(answer.seen()[0].title, QStringLiteral("LUMO2020"));
    EXPECT_EQ(answer.seen()[0].text, QString::fromLatin1(c.expectedText));
    // For "empty" and "long" the queued init is never taken, because the address is refused before
    // the wrapper is asked.
    EXPECT_EQ(fakehv::callsOf("KORUHV_InitSystem").size(), c.initCalled ? 1u : 0u);
}

// Code 4103 is tied to the login text and 4100 to the generic text. The three
// KORUHV_ERR_ALREADY_OPEN cases are told apart only by initCause, which picks the "listed", "same
// stream" or "same device" sentence.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFailure,
    ::testing::Values(
        FailureCase{"login", 4103, "10.0.0.1", "Unable to connect to Crate.\nIncorrect username or password.",
                    true},
        FailureCase{"other", 4100, "10.0.0.1", "Unable to connect to Crate.\nSome errors occourred.", true},
        /* The address of a listed system (one shown lost, not yet closed). */
        FailureCase{"listed", KORUHV_ERR_ALREADY_OPEN, "10.0.0.1",
                    "Unable to connect to Crate.\nA system already listed uses this address: close it first.",
                    true},
        /* Its event stream would come from a listed system's address: the
         * same text on another link or as another type, a crate and the rack
         * at one address, one crate under two texts. Each is named. */
        FailureCase{"same stream, crate", KORUHV_ERR_ALREADY_OPEN, "2130706449", kSameStream, true,
                    KORUHV_INIT_SAME_STREAM},
        FailureCase{"same stream, rack", KORUHV_ERR_ALREADY_OPEN, "127.0.0.17", kSameStream, true,
                    KORUHV_INIT_SAME_STREAM, KORUHV_SYSTYPE_P8080},
        /* A listed device under another address text: a register board, a
         * text unit with a module number. */
        FailureCase{"same device, W38XX", KORUHV_ERR_ALREADY_OPEN, "1_1_10000",
                    "Unable to connect to u.\nThis device is already connected as another system, under "
                    "another address (the same board, unit or module; on a J6280 link a board is told by "
                    "its link and base address alone: the node is not used). Close that system first.",
                    true, KORUHV_INIT_SAME_DEVICE, KORUHV_SYSTYPE_W38XX},
        FailureCase{"same device, L2290", KORUHV_ERR_ALREADY_OPEN, "2130706449_0", kSameDevice, true,
                    KORUHV_INIT_SAME_DEVICE, KORUHV_SYSTYPE_L2290},
        FailureCase{"empty", 0, "", "Unable to connect to Crate.\nSome errors occourred.", false},
        /* 80 characters: refused, never cut to one that might name another device. */
        FailureCase{"long", 0,
                    "0123456789012345678901234567890123456789012345678901234567890123456789012345678X",
                    "Unable to connect to Crate.\nSome errors occourred.", false}));

// With the "long" case this fixes the limit: 79 bytes are passed on unchanged, while 80
// ("0123456789" seven times plus "012345678X") are refused with no init call.
TEST_F(ShellTest, InitParameterOf79BytesIsAccepted)
{
    const QString address(79, QLatin1Char('a'));
    ASSERT_EQ(connect(address), 0);
    ASSERT_EQ(fakehv::callsOf("KORUHV_InitSystem").size(), 1u);
    // The full 79-byte text reaches the init call, so nothing is cut or rewritten.
    EXPECT_EQ(fakehv::callsOf("KORUHV_InitSystem")[0].address, address.toStdString());
}

// slotCount sizes the crate() fixture, result is what connect() should return, and typeAfter is
// the interface's system type after a successful connect.
struct SizeCase {
    int slotCount;
    int result;
    int typeAfter;
};
class CrateSize : public ShellTest, public ::testing::WithParamInterface<SizeCase> {};

// With the accepted sizes, 4 and 6 slots make the interface type 3 and 10 and 16 make it 2, while
// the node's type stays 2 every time. Eight slots is refused.
TEST_P(CrateSize, RetypesOrRefusesBySlotCount)
{
    ModalAnswerer answer(clickButton());
    EXPECT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("Crate"), crate(GetParam().slotCount)),
              GetParam().result);
    if (GetParam().result == 0) {
        EXPECT_EQ(window->getSysInterfaceVector()[0]->getSysType(), GetParam().typeAfter);
        EXPECT_EQ(window->getSysInterfaceVector()[0]->getSystemNode()->getSystemType(), 2);
    } else {
        // A refused size still opened a handle: it is closed exactly once, and this happens before
        // any system-level subscription is attempted.
        EXPECT_EQ(fakehv::callsOf("KORUHV_DeinitSystem").size(), 1u);
        EXPECT_TRUE(fakehv::callsOf("KORUHV_SubscribeSystemParams").empty());
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, CrateSize,
                         ::testing::Values(SizeCase{4, 0, 3}, SizeCase{6, 0, 3}, SizeCase{10, 0, 2},
                                           SizeCase{16, 0, 2}, SizeCase{8, 1, 0}));

TEST_F(ShellTest, FailedSubscriptionClosesTheHandle)
{
    fakehv::System sys = crate();
    // Sets the return code of the bare KORUHV_Subscribe call, the one that carries a board's
    // channel list.
    sys.codes["KORUHV_Subscribe"] = 26; /* a crate's channels go in one list per board */
    ModalAnswerer answer(clickButton());
    EXPECT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("Crate"), sys), 1);
    // The handle opened for this system is closed once, so a failed subscription does not leave it
    // open.
    EXPECT_EQ(fakehv::callsOf("KORUHV_DeinitSystem").size(), 1u);
    ASSERT_EQ(answer.seen().size(), 1);
    EXPECT_EQ(answer.seen()[0].text, QStringLiteral("Unable to connect to Crate.\nSome errors occourred."));
}

TEST_F(ShellTest, RefusedNamesAreLoggedAndReported)
{
    fakehv::System sys = crate();
    sys.refusedSubscriptions = {"HVMax", "Status"};
    // The box offers "Details.." and "Ok", and this answerer picks "Ok".
    ModalAnswerer answer(clickButton(QStringLiteral("Ok")));
    // The slash and dots in the name test how the log file name is cleaned up.
    ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("A/..B"), sys), 0);
    ASSERT_EQ(answer.seen().size(), 1);
    EXPECT_EQ(
        answer.seen()[0].text,
        QStringLiteral("There have been some troubles in communication.\nSome items will not be updated\n"));
    EXPECT_EQ(answer.seen()[0].buttons, (QStringList{QStringLiteral("Details.."), QStringLiteral("Ok")}));
    /* The name cannot lead the file out of the working folder. */
    QFile log(env->path(QStringLiteral("RORERAVA2020SubscrFail_A___B.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(log.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral(
        "List of unsubscribed parameters:\n\nSYSTEM\t|\tBOARD\t|\tCHANNEL\t|\tPARAMETER\n\n")));
    // Inside the log the system name is written as it was given. A board parameter has seven
    // spaces in the channel column, and a channel parameter gives its channel number there.
    EXPECT_TRUE(text.contains(QStringLiteral("A/..B\t|\t0\t|\t       \t|\tHVMax\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("A/..B\t|\t0\t|\t1\t|\tStatus\n")));
    // The log ends with a newline, a rule of 87 dashes and a blank line.
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n") + QString(87, QLatin1Char('-')) + QStringLiteral("\n\n")));
}

// Each '/', '\\', '.' and newline turns into '_', so ".." becomes "__" after the prefix's own '_'
// ("___"). That keeps the file name from leaving the working folder.
TEST(SubscrFailFile, NamesStayInTheWorkingFolder)
{
    EXPECT_EQ(KORUHVSubscrFailFileName(QStringLiteral("Crate")),
              QStringLiteral("RORERAVA2020SubscrFail_Crate.log"));
    EXPECT_EQ(KORUHVSubscrFailFileName(QStringLiteral("a/b\\c")),
              QStringLiteral("RORERAVA2020SubscrFail_a_b_c.log"));
    EXPECT_EQ(KORUHVSubscrFailFileName(QStringLiteral("..")),
              QStringLiteral("RORERAVA2020SubscrFail___.log"));
    EXPECT_EQ(KORUHVSubscrFailFileName(QStringLiteral("x\ny")),
              QStringLiteral("RORERAVA2020SubscrFail_x_y.log"));
}

TEST_F(ShellTest, DisconnectingTheMiddleSystemRenumbersTheLast)
{
    ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("A")), 0);
    ASSERT_EQ(connect(QStringLiteral("10.0.0.2"), QStringLiteral("B")), 0);
    ASSERT_EQ(connect(QStringLiteral("10.0.0.3"), QStringLiteral("C")), 0);
    QSystemInterface *c = window->getSysInterfaceVector()[2];
    const int handleB = window->getSysInterfaceVector()[1]->getSystemHandle();
    // Calls are cleared so that only the calls made by the disconnect are checked.
    fakehv::clearCalls();
    window->disconnectFromSystem(1);
    ASSERT_EQ(window->getSysInterfaceVector().size(), 2);
    // The later system moves down one place in the vector; it is the same object, not a rebuilt
    // one.
    EXPECT_EQ(window->getSysInterfaceVector()[1], c);
    EXPECT_EQ(c->getWidgetIndex(), 1);
    // The system box's index is renumbered along with the interface's, so both point at slot 1.
    EXPECT_EQ(c->getSystemBoxWidget()->getWidgetIdx(), 1);
    const auto deinit = fakehv::callsOf("KORUHV_DeinitSystem");
    ASSERT_EQ(deinit.size(), 1u);
    // Only B's handle is closed; A and C stay open.
    EXPECT_EQ(deinit[0].handle, handleB);
    // A live system is unsubscribed before it is closed, unlike a lost system (see the test
    // below).
    EXPECT_FALSE(fakehv::callsOf("KORUHV_UnSubscribeSystemParams").empty());
}

TEST_F(ShellTest, DisconnectingTheLastSystemReopensTheConnectionDialog)
{
    ASSERT_EQ(connect(), 0);
    window->disconnectFromSystem(0);
    EXPECT_TRUE(window->getSysInterfaceVector().isEmpty());
    EXPECT_FALSE(window->getUi()->menuSave->isEnabled());
    EXPECT_FALSE(window->getUi()->menuSystems->isChecked());
    // After the last system goes, exactly one connection dialog exists as a child of the window.
    EXPECT_EQ(window->findChildren<QConnectDialog *>().size(), 1);
}

/* File > Connect.. (by its key Alt+C or the menu) while the "Connect to System" the
 * program opened at the start is still up: no second one over it; the open
 * one comes forward and takes the keys. */
TEST_F(ShellTest, AskedAgainTheOpenConnectionDialogComesForward)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Lists the connection dialogs under the window that are visible right now.
    const auto shown = [this] {
        QList<QConnectDialog *> open;
        for (QConnectDialog *d : window->findChildren<QConnectDialog *>())
            if (d->isVisible())
                open << d;
        return open;
    };
    window->createDialogForConnection(); /* as at the start */
    ASSERT_EQ(shown().size(), 1);
    // The QPointer becomes null if the dialog is deleted, so a comparison with it later also
    // catches a dialog that was replaced.
    const QPointer<QConnectDialog> first = shown().first();
    ASSERT_TRUE(QTest::qWaitForWindowActive(first));

    const struct {
        const char *how;
        std::function<void()> ask;
    } asks[] = {
        {"Alt+C", [this] { QTest::keyClick(window, Qt::Key_C, Qt::AltModifier); }},
        {"File > Connect..", [this] { window->getUi()->menuConnect->trigger(); }},
    };
    for (const auto &a : asks) {
        SCOPED_TRACE(a.how);
        // The main window is made active again before each ask, so that the shortcut reaches it
        // and the check below really shows the focus moving.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QSignalSpy asked(window->getUi()->menuConnect, &QAction::triggered);
        a.ask();
        // Counting the action's triggered signal makes sure the shortcut or menu really ran.
        // Without it, the checks after it would pass even when nothing happened.
        ASSERT_EQ(asked.size(), 1) << "the premise: the action ran";
        QCoreApplication::processEvents();
        // The same dialog object, and only that one, must be visible; a second or recreated dialog
        // fails here.
        EXPECT_EQ(shown(), QList<QConnectDialog *>{first.data()}) << "one connection dialog";
        EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == first; }))
            << "the open one takes the keys";
    }
}

TEST_F(ShellTest, ALostSystemIsRemovedWithoutUnsubscribing)
{
    ASSERT_EQ(connect(), 0);
    QSystemInterface *s = window->getSysInterfaceVector()[0];
    {
        ModalAnswerer answer(clickButton());
        // Passing the interface's current serial makes the signal count as current (compare the
        // stale-serial test below).
        window->handleSystemDisconnected(s, 0, s->getSerial());
        ASSERT_EQ(answer.seen().size(), 1);
        EXPECT_EQ(
            answer.seen()[0].text,
            QStringLiteral("Crate is no longer connected.\nPlease check your network and try to reconnect."));
    }
    // A lost system stays listed, and its box button now reads "Close".
    EXPECT_EQ(s->getSystemBoxWidget()->getDisconnectButtonText(), QStringLiteral("Close"));
    EXPECT_EQ(s->getSystemStatusBarWidget()->connStatText(), QStringLiteral("DISCONNECTED"));
    EXPECT_EQ(s->getSystemStatusBarWidget()->ledPicture(0),
              QStringLiteral(":/Resources/buttons/led_off.png"));
    fakehv::clearCalls();
    window->disconnectFromSystem(0);
    // A lost system is not unsubscribed, but its handle is still closed once.
    EXPECT_TRUE(fakehv::callsOf("KORUHV_UnSubscribeSystemParams").empty());
    EXPECT_EQ(fakehv::callsOf("KORUHV_DeinitSystem").size(), 1u);
}

TEST_F(ShellTest, AStaleSignalFindsNoInterface)
{
    ASSERT_EQ(connect(), 0);
    QSystemInterface *s = window->getSysInterfaceVector()[0];
    const quint64 serial = s->getSerial();
    EXPECT_EQ(window->findInterface(s, serial), s);
    // A lookup only succeeds when the serial matches too, so a pointer carrying a different serial
    // gives null.
    EXPECT_EQ(window->findInterface(s, serial + 1000), nullptr);
    ModalAnswerer answer(clickButton());
    // A disconnect carrying a stale serial is ignored, and no message is shown.
    window->handleSystemDisconnected(s, 0, serial + 1000);
    EXPECT_TRUE(answer.seen().isEmpty());
}

/* Two "Connect to System" dialogs accepted in one turn of the event loop:
 * the second connection waits for the first (which processes events while
 * it connects), the four-system limit counts it, and every panel and status
 * bar belongs to exactly one system. */
TEST_F(ShellTest, TwoDialogsAcceptedTogetherConnectOneAfterTheOther)
{
    // before is the number already connected, after the number expected at the end, and refused
    // the number of boxes. Trace: 3 plus two dialogs would make 5, so the second one (Rack) is
    // refused and 4 remain.
    const struct {
        int before;
        int after;
        int refused;
    } cases[] = {{2, 4, 0}, {3, 4, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        // Systems left over from the previous case are removed one by one, each with an answerer
        // for any box that shows. After that, reset clears the wrapper's queues and recorded
        // calls.
        while (!window->getSysInterfaceVector().isEmpty()) {
            ModalAnswerer answer(clickButton());
            window->disconnectDialogCallback(0);
        }
        fakehv::reset();
        for (int i = 0; i < c.before; ++i)
            ASSERT_EQ(connect(QStringLiteral("10.0.0.%1").arg(i + 1), QStringLiteral("Crate%1").arg(i)), 0);
        // Two inits are queued, one for each dialog accepted below.
        fakehv::queueInit(crate());
        fakehv::queueInit(crate());

        // Builds a dialog filled in for the first type entry. The four "ipAddr" edits that are not
        // inside "ethWidget" are set in order from the dotted octets, and k stops the count at
        // four.
        auto open = [](const QString &ip, const QString &name) {
            auto *d = new QConnectDialog(nullptr, 0, nullptr);
            d->findChild<QComboBox *>("comboPSType")->setCurrentIndex(0);
            d->findChild<QLineEdit *>("editCustName")->setText(name);
            const QStringList octets = ip.split('.');
            const QList<QLineEdit *> eth =
                d->findChild<QWidget *>("ethWidget")->findChildren<QLineEdit *>("ipAddr");
            int k = 0;
            for (QLineEdit *e : d->findChildren<QLineEdit *>("ipAddr"))
                if (!eth.contains(e) && k < 4)
                    e->setText(octets.at(k++));
            d->findChild<QLineEdit *>("Username")->setText("admin");
            d->findChild<QLineEdit *>("Password")->setText("pw");
            d->show();
            // A QPointer is returned so the wait below can see when each dialog has been deleted.
            return QPointer<QConnectDialog>(d);
        };
        QPointer<QConnectDialog> first = open("10.0.0.8", "CrateD"), second = open("10.0.0.9", "Rack");
        ASSERT_TRUE(first->findChild<QPushButton *>("okButton")->isEnabled());
        ASSERT_TRUE(second->findChild<QPushButton *>("okButton")->isEnabled());
        ModalAnswerer answer(clickButton());
        // Both OK clicks run inside one timer callback, so both dialogs are accepted in the same
        // turn of the event loop.
        QTimer::singleShot(0, window, [&] {
            first->findChild<QPushButton *>("okButton")->click();
            second->findChild<QPushButton *>("okButton")->click();
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30); // hang guard
        // Waits in 20 ms slices until both dialogs are gone and the InitSystem count reaches after
        // minus before, or until 30 seconds have passed.
        while ((first || second || int(fakehv::callsOf("KORUHV_InitSystem").size()) < c.after - c.before) &&
               std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // A few short extra passes let queued work that came from the connections finish before
        // the checks.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

        const auto systems = window->getSysInterfaceVector();
        ASSERT_EQ(systems.size(), c.after);
        QSet<int> indexes;
        QSet<QSystemStatusBar *> bars;
        // Each system must be ready and have its own widget index and status bar, and the bar must
        // show that system's name and address.
        for (QSystemInterface *s : systems) {
            EXPECT_TRUE(s->isReady());
            indexes.insert(s->getWidgetIndex());
            ASSERT_TRUE(s->getSystemStatusBarWidget());
            bars.insert(s->getSystemStatusBarWidget());
            EXPECT_EQ(s->getSystemStatusBarWidget()->sysNameText(), s->getSystemNode()->getNodeName());
            EXPECT_EQ(s->getSystemStatusBarWidget()->initParamText(), s->getSysInitParam());
        }
        EXPECT_EQ(indexes.size(), c.after) << "one panel index per system";
        EXPECT_EQ(bars.size(), c.after);
        // When the limit refuses Rack, CrateD is the last system; otherwise Rack is.
        EXPECT_EQ(systems.last()->getSystemNode()->getNodeName(), c.refused ? "CrateD" : "Rack");
        ASSERT_EQ(answer.seen().size(), c.refused);
        if (c.refused) {
            EXPECT_EQ(
                answer.seen()[0].text,
                QStringLiteral("Unable to connect to Rack.\nSome errors occourred.\nAt most 4 systems can "
                               "be connected at a time: disconnect one first."));
        }
    }
}

/* A system name and a device text that look like markup are shown as the
 * texts they are: in the status bar, the system box and the boards panel. */
TEST_F(ShellTest, NamesAndDeviceTextsWithMarkupArePlain)
{
    // The markup would show in bold, coloured and large if it were rendered, so plain text shows
    // up as the literal tags.
    const QString markup = QStringLiteral("<b>Big</b><font color=red size=6>CALL 555</font>");
    ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), markup), 0);
    window->show();
    QCoreApplication::processEvents();
    QSystemInterface *s = window->getSysInterfaceVector().value(0);
    ASSERT_TRUE(s && s->getSystemStatusBarWidget());
    // The status bar keeps the name exactly as given, tags included.
    EXPECT_EQ(s->getSystemStatusBarWidget()->sysNameText(), markup);
    int seen = 0;
    for (QLabel *l : window->findChildren<QLabel *>()) {
        if (!l->text().contains(QStringLiteral("CALL 555")))
            continue;
        ++seen;
        // Polishing first makes sure the label's format reflects its final state before it is
        // read.
        l->ensurePolished();
        EXPECT_TRUE(l->textFormat() == Qt::PlainText) << l->objectName().toStdString();
    }
    // At least one label must carry the text, or the loop above would check nothing.
    EXPECT_GE(seen, 1);
}

/* A direct call made while a system connects (a saved customization's, say)
 * is refused with the reason instead of running nested. */
TEST_F(ShellTest, ADirectConnectionDuringAnotherIsRefused)
{
    // Both connections get a queued init, so a nested call would succeed if it were allowed to
    // run.
    fakehv::queueInit(crate());
    fakehv::queueInit(crate());
    ModalAnswerer answer(clickButton());
    int nested = -1;
    bool duringFirst = false;
    // Runs once the first connection processes events. It records whether First was listed but not
    // yet ready at that moment, and then tries a second connection.
    QTimer::singleShot(0, window, [&] {
        duringFirst =
            window->getSysInterfaceVector().size() == 1 && !window->getSysInterfaceVector()[0]->isReady();
        nested = window->connectSystem(2, 0, QStringLiteral("10.0.0.9"), QStringLiteral("Second"),
                                       QStringLiteral("admin"), QStringLiteral("pw"));
    });
    /* The connection answers events at every step, however fast it runs
     * (otherwise only once 25 ms have passed: a fast build never would). */
    KORUHVGuiPulse::setIntervalForTest(0);
    const int rc = connect(QStringLiteral("10.0.0.1"), QStringLiteral("First"));
    KORUHVGuiPulse::setIntervalForTest(25);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(duringFirst) << "the call did not come while First connected";
    // Waits up to 50 passes of 20 ms in case the nested call has not returned yet.
    for (int i = 0; i < 50 && nested < 0; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The call came while First connected (its progress processes events).
    EXPECT_EQ(window->getSysInterfaceVector().size(), 1);
    EXPECT_EQ(nested, 1);
    ASSERT_EQ(answer.seen().size(), 1);
    EXPECT_EQ(answer.seen()[0].text, QStringLiteral("Unable to connect to Second.\nAnother system is being "
                                                    "connected; try again when it is done."));
    // The refused call never reached the wrapper: there is one InitSystem call for the one listed
    // system.
    EXPECT_EQ(fakehv::callsOf("KORUHV_InitSystem").size(), window->getSysInterfaceVector().size());
}

/* A serial port named by a saved file or a caller is checked before the
 * wrapper is asked: a regular file is refused with the reason. */
TEST_F(ShellTest, ASerialPortThatIsNoTerminalIsRefusedBeforeOpening)
{
    // A regular file with content gives a path that exists but is not a terminal.
    QTemporaryDir dir(QDir::tempPath() + "/serialport-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep");
    file.close();
    fakehv::queueInit(crate());
    /* A terminal that is no serial line: a read of the pty multiplexer
     * would wait for good, /dev/tty is the operator's own. */
    const struct {
        QString port;
        const char *why;
    } cases[] = {{".." + dir.filePath("file"), "not a terminal"},
                 {"ptmx", "no serial line"},
                 {"tty", "no serial line"}};
    for (const auto &c : cases) {
        ModalAnswerer answer(clickButton());
        // Each port text gets the same "_9600_8_0_0_7" tail. The call has to return 1 without
        // asking the wrapper, so the queued init is left unused.
        EXPECT_EQ(window->connectSystem(6, 5, c.port + "_9600_8_0_0_7", QStringLiteral("NIM"), QString(),
                                        QString()),
                  1);
        EXPECT_TRUE(fakehv::callsOf("KORUHV_InitSystem").empty()) << c.port.toStdString();
        EXPECT_TRUE(window->getSysInterfaceVector().isEmpty());
        ASSERT_EQ(answer.seen().size(), 1) << c.port.toStdString();
        EXPECT_TRUE(answer.seen()[0].text.startsWith("Unable to connect to NIM.\n"))
            << answer.seen()[0].text.toStdString();
        // Every refusal names its reason: "not a terminal" for the file and "no serial line" for
        // ptmx and tty.
        EXPECT_TRUE(answer.seen()[0].text.contains(c.why)) << answer.seen()[0].text.toStdString();
    }
}
