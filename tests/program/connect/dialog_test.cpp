// The real "Connect to System" dialog driven by keys and clicks: which
// groups each combination shows, the OK rule on every row, the rows' "+"
// and "-" buttons, and the requests it sends to the main window.
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "QConnectDialog.h"
#include "connect_test_support.h"

using koruconnect::ConnectionRequest;

namespace {

// Each test gets a new Connect dialog, a RecordingMainWindow registered as the main window, and
// settings kept in a temporary folder. dialog is a QPointer, so it becomes null when the dialog
// deletes itself after a successful OK.
class ConnectDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recording window is registered before the dialog is made, and TearDown unregisters
        // it so no later test reaches this fixture's window.
        setMainWindow(&window);
        dialog = new QConnectDialog(nullptr, 0, nullptr);
        dialog->show();
    }
    void TearDown() override
    {
        // Only a dialog that is still open is deleted. After OK it has already deleted itself and
        // the pointer is null.
        if (dialog)
            delete dialog.data();
        setMainWindow(nullptr);
    }

    QComboBox *combo(const char *name) { return dialog->findChild<QComboBox *>(name); }
    QPushButton *button(const char *name) { return dialog->findChild<QPushButton *>(name); }
    QWidget *groupWidget(const char *name) { return dialog->findChild<QWidget *>(name); }
    // The TCP group and the Ethernet group both name their octet fields "ipAddr". The TCP octets
    // are the ones that are not under ethWidget.
    QList<QLineEdit *> tcpOctets()
    {
        QList<QLineEdit *> out;
        const QList<QLineEdit *> eth = groupWidget("ethWidget")->findChildren<QLineEdit *>("ipAddr");
        for (QLineEdit *e : dialog->findChildren<QLineEdit *>("ipAddr"))
            if (!eth.contains(e))
                out.append(e);
        return out;
    }
    QList<QLineEdit *> ethOctets() { return groupWidget("ethWidget")->findChildren<QLineEdit *>("ipAddr"); }
    // The TCP group is found two parents up from its first octet, which depends on how the dialog
    // nests that group.
    QWidget *tcpGroup() { return tcpOctets().first()->parentWidget()->parentWidget(); }
    QWidget *serialGroup() { return portField()->parentWidget(); }
    // The port field is recognised by its "ttyS.." placeholder. The serial group is its parent.
    QLineEdit *portField()
    {
        for (QLineEdit *e : dialog->findChildren<QLineEdit *>())
            if (e->placeholderText() == "ttyS..")
                return e;
        return nullptr;
    }
    QComboBox *serialCombo(int row, int column)
    {
        auto *g = qobject_cast<QGridLayout *>(serialGroup()->layout());
        return qobject_cast<QComboBox *>(g->itemAtPosition(row, column)->widget());
    }
    QComboBox *tcpLBus()
    {
        auto *g = qobject_cast<QGridLayout *>(tcpGroup()->layout());
        // The TCP group's L-bus box sits in row 3, column 1 of its grid.
        return qobject_cast<QComboBox *>(g->itemAtPosition(3, 1)->widget());
    }
    QWidget *cell(const char *group, int row, int column)
    {
        auto *g = qobject_cast<QGridLayout *>(groupWidget(group)->layout());
        QLayoutItem *item = g->itemAtPosition(row, column);
        // A grid position without a widget yields nullptr.
        return item ? item->widget() : nullptr;
    }
    void type(QWidget *w, const QString &text)
    {
        ASSERT_NE(w, nullptr);
        QTest::keyClicks(w, text);
    }
    // Each of the four octets is cleared before typing, so earlier text cannot join the new
    // digits.
    void typeIp(const QList<QLineEdit *> &octets, const QStringList &parts)
    {
        for (int i = 0; i < 4; ++i) {
            octets.at(i)->clear();
            QTest::keyClicks(octets.at(i), parts.at(i));
        }
    }
    void choose(int psType, int connType)
    {
        combo("comboPSType")->setCurrentIndex(psType);
        // A negative connType leaves the connection type alone, for system types that hide that
        // box.
        if (connType >= 0)
            combo("comboConnType")->setCurrentIndex(connType);
    }
    void clickAndSettle(QPushButton *b)
    {
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    bool okEnabled() { return button("okButton")->isEnabled(); }
    void pressOk()
    {
        QPushButton *ok = button("okButton");
        // OK is clicked inside a running event loop because the dialog sends its requests from the
        // loop and deletes itself afterwards.
        inEventLoop([ok] { QTest::mouseClick(ok, Qt::LeftButton); });
    }

    TempSettings settings;
    RecordingMainWindow window;
    QPointer<QConnectDialog> dialog;
};

} // namespace

TEST_F(ConnectDialogTest, OpensOnCrateWithEmptyFields)
{
    EXPECT_EQ(dialog->windowTitle(), "Connect to System");
    // The dialog offers eight system types. It opens on the first one, with TCP/IP, all octets
    // empty and OK disabled.
    EXPECT_EQ(combo("comboPSType")->count(), 8);
    EXPECT_EQ(combo("comboPSType")->currentText(), "HX4400 / HX5500");
    EXPECT_EQ(combo("comboConnType")->currentText(), "TCP/IP");
    EXPECT_TRUE(button("autodetectButton")->isVisible());
    EXPECT_FALSE(okEnabled());
    for (QLineEdit *e : tcpOctets())
        EXPECT_TRUE(e->text().isEmpty());
}

TEST_F(ConnectDialogTest, CredentialWarningSaysHowTheLoginTravels)
{
    // The crate's login goes in clear on the wire, the rack's is encrypted.
    auto *warning = dialog->findChild<QLabel *>("l_warning");
    ASSERT_TRUE(warning);
    const struct {
        int ps;
        const char *text;
    } cases[] = {
        {0, "WARNING: Credentials are sent in clear text. Remote firmware >= 2.2.0 is required. "},
        {7, "WARNING: Credential are encrypted. Remote firmware >= 1.10 is required. "},
        {0, "WARNING: Credentials are sent in clear text. Remote firmware >= 2.2.0 is required. "},
    };
    for (const auto &c : cases) {
        choose(c.ps, 0);
        EXPECT_TRUE(warning->isVisible()) << c.ps;
        EXPECT_EQ(warning->text(), QString::fromLatin1(c.text)) << c.ps;
    }
}

TEST_F(ConnectDialogTest, CrateOkNeedsAddressUserAndPassword)
{
    typeIp(tcpOctets(), {"10", "0", "0", "1"});
    type(dialog->findChild<QLineEdit *>("Username"), "admin");
    EXPECT_FALSE(okEnabled());
    type(dialog->findChild<QLineEdit *>("Password"), "secret");
    EXPECT_TRUE(okEnabled());
    typeIp(tcpOctets(), {"0", "0", "0", "1"});
    EXPECT_FALSE(okEnabled());
    typeIp(tcpOctets(), {"255", "255", "255", "255"});
    EXPECT_FALSE(okEnabled());
    tcpOctets().at(2)->clear();
    EXPECT_FALSE(okEnabled());
    typeIp(tcpOctets(), {"010", "000", "0", "1"});
    EXPECT_TRUE(okEnabled());
    type(dialog->findChild<QLineEdit *>("editCustName"), "Main crate");
    pressOk();
    ASSERT_EQ(window.requests.size(), 1);
    EXPECT_EQ(window.requests.at(0), (ConnectionRequest{2, 0, "10.0.0.1", "Main crate", "admin", "secret"}));
    // After OK sends the request, the dialog has deleted itself.
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(ConnectDialogTest, ReturnSendsExactlyOnce)
{
    typeIp(tcpOctets(), {"10", "0", "0", "2"});
    type(dialog->findChild<QLineEdit *>("Username"), "admin");
    type(dialog->findChild<QLineEdit *>("Password"), "admin");
    QLineEdit *password = dialog->findChild<QLineEdit *>("Password");
    // Return in the password field acts as OK and sends exactly one request.
    inEventLoop([password] { QTest::keyClick(password, Qt::Key_Return); });
    EXPECT_EQ(window.requests.size(), 1);
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(ConnectDialogTest, ReturnWithOkDisabledDoesNothing)
{
    typeIp(tcpOctets(), {"10", "0", "0", "2"});
    QLineEdit *octet = tcpOctets().at(3);
    // Enter is ignored while OK is disabled: nothing is sent and the dialog stays open.
    inEventLoop([octet] { QTest::keyClick(octet, Qt::Key_Enter); });
    EXPECT_TRUE(window.requests.isEmpty());
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(ConnectDialogTest, PowerSupplyBoxesNeedNoField)
{
    // Type 6 uses a local service. It hides the connection type and parameters, and OK is enabled
    // with nothing entered.
    choose(6, -1);
    EXPECT_FALSE(combo("comboConnType")->isVisible());
    EXPECT_FALSE(groupWidget("connParamsGB")->isVisible());
    EXPECT_EQ(dialog->findChild<QLabel *>("label_3")->text(), "Connection Type:\t          LOCAL SERVICE ");
    EXPECT_TRUE(okEnabled());
    pressOk();
    ASSERT_EQ(window.requests.size(), 1);
    EXPECT_EQ(window.requests.at(0), (ConnectionRequest{13, 0, "127.0.0.1", "PS BOXES", "admin", ""}));
}

TEST_F(ConnectDialogTest, WithoutMainWindowOkClosesAndSendsNothing)
{
    setMainWindow(nullptr);
    choose(6, -1);
    pressOk();
    EXPECT_TRUE(window.requests.isEmpty());
    EXPECT_TRUE(dialog.isNull());
    // With no main window, OK only closes the dialog, and the fresh settings folder gets no keys.
    auto store = QSettings("KORU", "App");
    EXPECT_TRUE(store.allKeys().isEmpty());
}

TEST_F(ConnectDialogTest, OpticalRowsSendOneRequestPerRowInOrder)
{
    choose(1, 1);
    type(dialog->findChild<QLineEdit *>("editCustName"), "VME");
    // The "+" in row 0, column 6 adds a second row. In the optical grid, column 0 holds the name,
    // columns 2 and 3 the link and node, and column 5 the base address.
    clickAndSettle(qobject_cast<QPushButton *>(cell("optWidget", 0, 6)));
    type(cell("optWidget", 0, 0), "left");
    qobject_cast<QSpinBox *>(cell("optWidget", 0, 2))->setValue(1);
    qobject_cast<QSpinBox *>(cell("optWidget", 0, 3))->setValue(2);
    type(cell("optWidget", 0, 5), "20");
    qobject_cast<QSpinBox *>(cell("optWidget", 1, 2))->setValue(3);
    EXPECT_FALSE(okEnabled()); // the second row's base address is empty
    type(cell("optWidget", 1, 5), "12G4");
    // A base address that is not hexadecimal ("12G4") keeps OK disabled.
    EXPECT_FALSE(okEnabled());
    qobject_cast<QLineEdit *>(cell("optWidget", 1, 5))->clear();
    type(cell("optWidget", 1, 5), "30");
    EXPECT_TRUE(okEnabled());
    pressOk();
    ASSERT_EQ(window.requests.size(), 2);
    EXPECT_EQ(window.requests.at(0), (ConnectionRequest{5, 4, "1_2_20", "VME", "left", ""}));
    // Each row's initParam is link_node_base. A row with no name entered is sent with "Board01",
    // and every row carries the custom name "VME".
    EXPECT_EQ(window.requests.at(1), (ConnectionRequest{5, 4, "3_0_30", "VME", "Board01", ""}));
}

TEST_F(ConnectDialogTest, ThreeRowsThenMinusTwiceLeavesTheFirstWithPlusOnly)
{
    choose(1, 1);
    clickAndSettle(qobject_cast<QPushButton *>(cell("optWidget", 0, 6)));
    clickAndSettle(qobject_cast<QPushButton *>(cell("optWidget", 1, 7)));
    EXPECT_EQ(groupWidget("optWidget")->findChildren<QSpinBox *>("opt1").size(), 3);
    // With three rows, the group holds two buttons. After the "-" in row 2 and then the one in row
    // 1, only the first row's "+" remains.
    EXPECT_EQ(groupWidget("optWidget")->findChildren<QPushButton *>().size(), 2);
    clickAndSettle(qobject_cast<QPushButton *>(cell("optWidget", 2, 6)));
    clickAndSettle(qobject_cast<QPushButton *>(cell("optWidget", 1, 6)));
    const QList<QPushButton *> buttons = groupWidget("optWidget")->findChildren<QPushButton *>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.first()->text(), "+");
    EXPECT_EQ(groupWidget("optWidget")->findChildren<QSpinBox *>("opt1").size(), 1);
    EXPECT_EQ(groupWidget("optWidget")->findChildren<QSpinBox *>("opt2").size(), 1);
    // Hexadecimal letters are accepted in a base address.
    type(cell("optWidget", 0, 5), "1A2B");
    EXPECT_TRUE(okEnabled());
    pressOk();
    EXPECT_EQ(window.requests.size(), 1);
}

TEST_F(ConnectDialogTest, UsbDisablesNodesAndOpticalEnablesThem)
{
    choose(1, 1);
    clickAndSettle(qobject_cast<QPushButton *>(cell("optWidget", 0, 6)));
    qobject_cast<QSpinBox *>(cell("optWidget", 1, 3))->setValue(4);
    // Under USB, every node box is set to 0 and disabled. Switching back to optical enables the
    // boxes again but keeps them at 0.
    choose(1, 0);
    for (QSpinBox *node : groupWidget("optWidget")->findChildren<QSpinBox *>("opt2")) {
        EXPECT_EQ(node->value(), 0);
        EXPECT_FALSE(node->isEnabled());
    }
    choose(1, 1);
    for (QSpinBox *node : groupWidget("optWidget")->findChildren<QSpinBox *>("opt2")) {
        EXPECT_EQ(node->value(), 0);
        EXPECT_TRUE(node->isEnabled());
    }
}

TEST_F(ConnectDialogTest, EachCombinationShowsExactlyItsGroups)
{
    struct Case {
        int ps, conn;
        const char *group; // "tcp", "serial" or an object name
        // group names the one group that must be visible for this combination. The flags give
        // which parts of the TCP or serial group show.
        bool user, tcpLBus, serialLBus;
    } cases[] = {
        {0, 0, "tcp", true, false, false},
        {7, 0, "tcp", true, false, false},
        {2, 0, "tcp", false, true, false},
        {2, 1, "serial", false, false, true},
        {1, 4, "J6280Widget", false, false, false},
        {4, 0, "tcp", false, false, false},
        {4, 1, "serial", false, false, false},
        {5, 0, "tcp", false, false, false},
        {5, 1, "serial", false, false, true},
        {1, 0, "optWidget", false, false, false},
        {1, 1, "optWidget", false, false, false},
        {1, 2, "PIDWidget", false, false, false},
        {1, 3, "ethWidget", false, false, false},
        {3, 0, "optWidget", false, false, false},
        {3, 2, "PIDJ6280Widget", false, false, false},
    };
    for (const Case &c : cases) {
        choose(c.ps, c.conn);
        QWidget *groups[] = {tcpGroup(),
                             groupWidget("optWidget"),
                             serialGroup(),
                             groupWidget("ethWidget"),
                             groupWidget("PIDWidget"),
                             groupWidget("J6280Widget"),
                             groupWidget("PIDJ6280Widget")};
        QWidget *expected = QString(c.group) == "tcp"      ? tcpGroup()
                            : QString(c.group) == "serial" ? serialGroup()
                                                           : groupWidget(c.group);
        for (QWidget *g : groups)
            EXPECT_EQ(g->isVisible(), g == expected)
                << c.ps << "/" << c.conn << " " << g->objectName().toStdString();
        if (expected == tcpGroup()) {
            EXPECT_EQ(dialog->findChild<QLineEdit *>("Username")->isVisible(), c.user)
                << c.ps << "/" << c.conn;
            EXPECT_EQ(tcpLBus()->isVisible(), c.tcpLBus) << c.ps << "/" << c.conn;
        }
        if (expected == serialGroup()) {
            EXPECT_EQ(serialCombo(1, 5)->isVisible(), c.serialLBus);
        }
    }
}

TEST_F(ConnectDialogTest, Bq71xxUsbHidesNamesBasesAndButtons)
{
    choose(1, 1);
    clickAndSettle(qobject_cast<QPushButton *>(cell("optWidget", 0, 6)));
    choose(3, 0);
    // BQ71XX over USB hides the name and base columns and all buttons but keeps both rows' link
    // boxes. OK is enabled without a base address.
    EXPECT_FALSE(cell("optWidget", 0, 0)->isVisible());
    EXPECT_FALSE(cell("optWidget", 0, 5)->isVisible());
    EXPECT_TRUE(cell("optWidget", 0, 2)->isVisible());
    EXPECT_TRUE(cell("optWidget", 1, 2)->isVisible());
    for (QPushButton *b : groupWidget("optWidget")->findChildren<QPushButton *>())
        EXPECT_FALSE(b->isVisible());
    EXPECT_TRUE(okEnabled());
    qobject_cast<QSpinBox *>(cell("optWidget", 1, 2))->setValue(2);
    pressOk();
    ASSERT_EQ(window.requests.size(), 2);
    EXPECT_EQ(window.requests.at(0).initParam, "0_0_0");
    // BQ71XX over USB requests link_0_0 for each row, with system 9 and link 3. The second row's
    // user is "Board01" and its name is empty.
    EXPECT_EQ(window.requests.at(1), (ConnectionRequest{9, 3, "2_0_0", "", "Board01", ""}));
}

// Rows left from VME HV show no VME row under BQ71XX HV, and rows that
// name the same unit ask for it once (not a second time, refused as listed).
TEST_F(ConnectDialogTest, Bq71xxShowsNoVmeRowAndAsksForAUnitOnce)
{
    choose(1, 1);
    clickAndSettle(qobject_cast<QPushButton *>(cell("optWidget", 0, 6)));
    choose(3, 0);
    ASSERT_TRUE(cell("optWidget", 1, 2)->isVisible()) << "the second row stays";
    // No label reading "VME Connection" is visible.
    for (QLabel *l : groupWidget("optWidget")->findChildren<QLabel *>())
        EXPECT_FALSE(l->isVisible() && l->text() == "VME Connection");
    pressOk();
    // Both rows kept from VME name link 0, so a single request is sent for that unit.
    ASSERT_EQ(window.requests.size(), 1);
    EXPECT_EQ(window.requests.at(0).initParam, "0_0_0");
}

TEST_F(ConnectDialogTest, Usb3RowsUseTheFirstRowsPid)
{
    choose(1, 2);
    type(cell("PIDWidget", 0, 2), "1234");
    type(cell("PIDWidget", 0, 4), "10");
    clickAndSettle(qobject_cast<QPushButton *>(cell("PIDWidget", 0, 5)));
    // An added USB3 row stays invalid until its own column 4 is filled.
    EXPECT_FALSE(okEnabled());
    type(cell("PIDWidget", 1, 4), "20");
    EXPECT_TRUE(okEnabled());
    pressOk();
    ASSERT_EQ(window.requests.size(), 2);
    EXPECT_EQ(window.requests.at(0).initParam, "1234_0_10");
    // Every USB3 row is sent with the first row's PID, "1234", as PID_0_value, and with link type
    // 6.
    EXPECT_EQ(window.requests.at(1).initParam, "1234_0_20");
    EXPECT_EQ(window.requests.at(1).linkType, 6);
}

TEST_F(ConnectDialogTest, AddedJ6280PidsAreValidated)
{
    choose(1, 4);
    type(cell("J6280Widget", 0, 2), "77");
    type(cell("J6280Widget", 0, 5), "10");
    EXPECT_TRUE(okEnabled());
    clickAndSettle(qobject_cast<QPushButton *>(cell("J6280Widget", 0, 6)));
    type(cell("J6280Widget", 1, 5), "20");
    // Each J6280 row needs its own PID. The added row's PID field accepts only digits.
    EXPECT_FALSE(okEnabled());              // the added row's PID is empty
    type(cell("J6280Widget", 1, 2), "78x"); // the validator keeps only digits
    EXPECT_EQ(qobject_cast<QLineEdit *>(cell("J6280Widget", 1, 2))->text(), "78");
    EXPECT_TRUE(okEnabled());
    qobject_cast<QSpinBox *>(cell("J6280Widget", 1, 3))->setValue(2);
    pressOk();
    ASSERT_EQ(window.requests.size(), 2);
    // A J6280 request is PID_node_base, with system 5 and link 7.
    EXPECT_EQ(window.requests.at(1), (ConnectionRequest{5, 7, "78_2_20", "", "Board01", ""}));
}

TEST_F(ConnectDialogTest, EthernetRowsShareTheFirstRowsAddress)
{
    choose(1, 3);
    typeIp(ethOctets(), {"10", "0", "0", "7"});
    type(cell("ethWidget", 0, 4), "1000");
    clickAndSettle(qobject_cast<QPushButton *>(cell("ethWidget", 0, 5)));
    type(cell("ethWidget", 1, 4), "2000");
    pressOk();
    ASSERT_EQ(window.requests.size(), 2);
    // Both Ethernet rows use the address typed in the first row, followed by _0_ and the row's own
    // value.
    EXPECT_EQ(window.requests.at(0).initParam, "10.0.0.7_0_1000");
    EXPECT_EQ(window.requests.at(1).initParam, "10.0.0.7_0_2000");
}

TEST_F(ConnectDialogTest, SerialRequestsOfTheThreeModuleTypes)
{
    struct Case {
        int ps;
        int lbus;
        ConnectionRequest expect;
    } cases[] = {
        {2, 3, {6, 5, "_9600_8_0_0_3", "", "", ""}},
        {5, -1, {13, 5, "_9600_8_0_0_0", "", "", ""}},
        {4, -1, {11, 5, "_9600_8_0_0", "", "", ""}},
    };
    // The port must lead to a terminal, so a real pseudo-terminal is opened. Its "pts/N" name is
    // put before each expected initParam.
    const Pty pty; // a port must lead to a terminal
    ASSERT_FALSE(pty.port.isEmpty());
    for (Case c : cases) {
        c.expect.initParam.prepend(pty.port);
        // The dialog deleted itself after the previous case's OK, so a new one is made for this
        // case.
        if (!dialog) {
            dialog = new QConnectDialog(nullptr, 0, nullptr);
            dialog->show();
        }
        choose(c.ps, 1);
        if (c.ps != 2) {
            // For types 4 and 5, the L-bus box starts with nothing selected.
            EXPECT_EQ(serialCombo(1, 5)->currentIndex(), -1);
        }
        portField()->clear();
        type(portField(), pty.port);
        serialCombo(0, 3)->setCurrentText("9600");
        serialCombo(0, 5)->setCurrentText("8");
        serialCombo(1, 1)->setCurrentIndex(0);
        serialCombo(1, 3)->setCurrentText("None");
        if (c.lbus >= 0)
            serialCombo(1, 5)->setCurrentIndex(c.lbus);
        ASSERT_TRUE(okEnabled()) << c.ps;
        window.requests.clear();
        pressOk();
        ASSERT_EQ(window.requests.size(), 1);
        EXPECT_EQ(window.requests.at(0), c.expect);
    }
}

TEST_F(ConnectDialogTest, NimTcpCarriesTheLBusAddress)
{
    choose(2, 0);
    typeIp(tcpOctets(), {"192", "168", "0", "10"});
    tcpLBus()->setCurrentIndex(5);
    pressOk();
    ASSERT_EQ(window.requests.size(), 1);
    EXPECT_EQ(window.requests.at(0), (ConnectionRequest{6, 0, "192.168.0.10_5", "", "", ""}));
}

TEST_F(ConnectDialogTest, ChangingConnectionTypeEmptiesTheOctets)
{
    choose(2, 0);
    typeIp(tcpOctets(), {"192", "168", "0", "10"});
    // Switching to serial and back to TCP/IP empties the octets already typed.
    choose(2, 1);
    choose(2, 0);
    for (QLineEdit *e : tcpOctets())
        EXPECT_TRUE(e->text().isEmpty());
}

TEST_F(ConnectDialogTest, DiscoveredAddressSelectsCrateAndFillsOctets)
{
    choose(2, 1);
    // A discovered address selects system type 0 and TCP/IP and splits the address into the four
    // octets.
    dialog->setIpValueInFields("192.168.1.20");
    EXPECT_EQ(combo("comboPSType")->currentIndex(), 0);
    EXPECT_EQ(combo("comboConnType")->currentText(), "TCP/IP");
    QStringList texts;
    for (QLineEdit *e : tcpOctets())
        texts.append(e->text());
    EXPECT_EQ(texts, QStringList({"192", "168", "1", "20"}));
    // A value without four parts, or an empty value, leaves the type at 0.
    dialog->setIpValueInFields("1.2.3"); // not four parts: octets stay as the restore left them
    dialog->setIpValueInFields(QString());
    EXPECT_EQ(combo("comboPSType")->currentIndex(), 0);
}

// A port name is "/dev/" + the text: a text that leads to a file, a pipe or
// a device that is no terminal is refused in the dialog, which stays open
// with the reason; nothing is sent, opened or remembered.
TEST_F(ConnectDialogTest, APortThatIsNoTerminalIsRefusedAndNotRemembered)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The port is "/dev/" + text, and "/dev/.." is "/". So ".." followed by the absolute temporary
    // path reaches the temporary folder from "/dev/".
    const QString rel = ".." + dir.path();
    QFile file(dir.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file's contents are read back at the end to show that refusing it neither wrote to it
    // nor truncated it.
    file.write("forty-two bytes of a file that must stay!\n");
    file.close();
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(dir.filePath("fifo"), dir.filePath("fifo-link")));
    const Pty pty;
    ASSERT_TRUE(QFile::link("/dev/" + pty.port, dir.filePath("pty-link")));

    choose(2, 1);
    serialCombo(0, 3)->setCurrentText("9600");
    serialCombo(0, 5)->setCurrentText("8");
    serialCombo(1, 1)->setCurrentIndex(0);
    serialCombo(1, 3)->setCurrentText("None");
    serialCombo(1, 5)->setCurrentIndex(0);
    auto *refusal = dialog->findChild<QLabel *>("portRefusal");
    ASSERT_NE(refusal, nullptr);
    // Refused names include a regular file, a fifo reached through a link, a device that is no
    // terminal, markup, a missing name, the pty master device and the controlling tty name.
    for (const QString &name :
         {rel + "/file", rel + "/fifo-link", QString("../dev/zero"), QString("zero"), QString("<b>sda</b>"),
          QString("no-such-port"), QString("ptmx"), QString("pts/ptmx"), QString("tty")}) {
        portField()->clear();
        type(portField(), name);
        // Each name is accepted by the OK rule. The refusal comes only when OK is pressed.
        ASSERT_TRUE(okEnabled()) << name;
        pressOk();
        EXPECT_TRUE(window.requests.isEmpty()) << name;
        ASSERT_TRUE(dialog) << name << ": the dialog stays open";
        EXPECT_TRUE(refusal->isVisible()) << name;
        EXPECT_TRUE(refusal->text().contains(name)) << refusal->text();
        // The refusal label shows plain text, so a name such as "<b>sda</b>" appears as typed and
        // is not drawn as markup.
        EXPECT_EQ(refusal->textFormat(), Qt::PlainText);
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("forty-two bytes of a file that must stay!\n"));
    file.close();

    // Not remembered: a new dialog does not offer the refused text.
    delete dialog.data();
    dialog = new QConnectDialog(nullptr, 0, nullptr);
    dialog->show();
    choose(2, 1);
    EXPECT_FALSE(portField()->text().contains("no-such-port")) << portField()->text();

    // A terminal under another name is taken.
    portField()->clear();
    type(portField(), rel + "/pty-link");
    serialCombo(0, 3)->setCurrentText("9600");
    serialCombo(0, 5)->setCurrentText("8");
    serialCombo(1, 1)->setCurrentIndex(0);
    serialCombo(1, 3)->setCurrentText("None");
    serialCombo(1, 5)->setCurrentIndex(0);
    pressOk();
    ASSERT_EQ(window.requests.size(), 1);
    // A link to a real terminal is accepted, and the request keeps the port text as typed, not the
    // target of the link.
    EXPECT_EQ(window.requests.at(0).initParam, rel + "/pty-link_9600_8_0_0_0");
}

// A refused port name of any length: the reason wraps in the dialog, which
// keeps its width and stays whole on its screen, OK and Cancel with it.
TEST_F(ConnectDialogTest, ARefusalOfALongPortNameWrapsAndTheDialogKeepsItsSize)
{
    choose(2, 1);
    serialCombo(0, 3)->setCurrentText("9600");
    serialCombo(0, 5)->setCurrentText("8");
    serialCombo(1, 1)->setCurrentIndex(0);
    serialCombo(1, 3)->setCurrentText("None");
    serialCombo(1, 5)->setCurrentIndex(0);
    auto *refusal = dialog->findChild<QLabel *>("portRefusal");
    ASSERT_NE(refusal, nullptr);
    // Three long names are tried: 4000 characters with no break, 8 × 40 = 320 characters with
    // slashes, and 13 × 60 = 780 characters with spaces.
    for (const QString &name : {QString(4000, QLatin1Char('x')), QString("no/such/").repeated(40),
                                QString("no such port ").repeated(60)}) {
        portField()->setText(name);
        QCoreApplication::processEvents();
        // The size is taken just before OK, so any change after the refusal is measured against
        // it.
        const QSize before = dialog->size();
        ASSERT_TRUE(okEnabled());
        pressOk();
        ASSERT_TRUE(dialog) << "the dialog stays open";
        QCoreApplication::processEvents();
        EXPECT_TRUE(refusal->isVisible());
        EXPECT_TRUE(refusal->text().contains(name.left(20))) << "names the port";
        EXPECT_EQ(dialog->width(), before.width()) << name.size() << " characters";
        const QRect screen = dialog->screen()->availableGeometry();
        EXPECT_LE(dialog->frameGeometry().height(), screen.height()) << name.size() << " characters";
        for (const char *b : {"okButton", "cancelButton"}) {
            QPushButton *button = this->button(b);
            // Each button's rectangle, mapped into dialog coordinates, must lie inside the dialog,
            // so OK and Cancel stay reachable after the reason wraps.
            const QRect at(button->mapTo(dialog, QPoint(0, 0)), button->size());
            EXPECT_TRUE(dialog->rect().contains(at)) << b;
        }
        EXPECT_LE(refusal->width(), dialog->width());
    }
}
