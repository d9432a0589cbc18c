/* The shell's widgets: status bar texts and lights, board titles, header
 * boxes, the dock buttons and the panel lock, the manual and the start-up
 * look. */
#include "KORUHVNode.h"
#include "MainWindowUi.h"
#include "ProgramStartup.h"
#include "QBoardInformations.h"
#include "QCollapsibleWidget.h"
#include "QCustomBox.h"
#include "QCustomLabel.h"
#include "QElidingLabel.h"
#include "QSystemStatusBar.h"
#include "modal_answer.h"
#include "shell_fixture.h"

#include <QAction>
#include <QDockWidget>
#include <QFileInfo>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

// Each row gives a link type, the init string for that link, and the status bar text expected from
// them. Link 0 shows the address unchanged. Link 3 puts "USB " in front, even of an empty string.
// Link 4 drops the last field, so "0_1_8000" shows as "OPTICAL LINK 0_1". A serial string with
// only three fields gives no text at all.
TEST(StatusBarText, ConnectionTextByLinkType)
{
    struct Case {
        int link;
        const char *init;
        const char *expected;
    };
    const Case cases[] = {
        {0, "10.0.0.1", "10.0.0.1"},
        {3, "0", "USB 0"},
        {3, "", "USB "},
        {4, "0_1_8000", "OPTICAL LINK 0_1"},
        {5, "ttyUSB0_9600_8_0_0_0", "COMttyUSB0, BaudRate: 9600, Data: 8, Stop: 1, Parity: None"},
        {5, "ttyUSB0_9600_8_1_2_0", "COMttyUSB0, BaudRate: 9600, Data: 8, Stop: 1.5, Parity: Odd"},
        {5, "ttyUSB0_9600_8_x_7_0", "COMttyUSB0, BaudRate: 9600, Data: 8, Stop: 1, Parity: "},
        {5, "ttyUSB0_9600_8", ""},
    };
    // Streaming the init string names the failing row, since several rows share a link type.
    for (const Case &c : cases)
        EXPECT_EQ(KORUHVStatusBarConnectionText(c.link, QLatin1String(c.init)), QLatin1String(c.expected))
            << c.init;
}

// The connection word and its style are separate: the word changes, while the style stays as it
// was.
TEST(StatusBar, StateWordsAndLights)
{
    QSystemStatusBar bar;
    bar.setConnStatLabel(CONN_OK);
    EXPECT_EQ(bar.connStatText(), QStringLiteral("CONNECTED"));
    bar.setConnStatLabel(CONN_KO);
    EXPECT_EQ(bar.connStatText(), QStringLiteral("DISCONNECTED"));
    EXPECT_EQ(bar.connStatStyle(), QStringLiteral("QLabel {color : green; }")); /* keeps its colour */
    // A value outside the known states clears the word instead of keeping the last one.
    bar.setConnStatLabel(static_cast<connStatus>(9));
    EXPECT_TRUE(bar.connStatText().isEmpty());
    // LED 0 shows the mid-off picture while the status is not in sync, and the plain off picture
    // after a full clear.
    bar.setEvStatusSync(false);
    EXPECT_EQ(bar.ledPicture(0), QStringLiteral(":/Resources/buttons/led_off_mid.png"));
    bar.clearAllEvStatus();
    EXPECT_EQ(bar.ledPicture(0), QStringLiteral(":/Resources/buttons/led_off.png"));
    // Loading the path as a pixmap makes a resource missing from the bundle fail here, not only a
    // wrong string.
    EXPECT_FALSE(QPixmap(bar.ledPicture(0)).isNull());
}

// The same board gives a different title for each system type passed in. Type 16 yields the crate
// and board form, type 2 keeps the node name, and type 8 gives the model alone.
TEST(BoardTitle, ByTheSystemType)
{
    KORUHVNode board;
    board.KORUHVPrepareNode(QStringLiteral("Board73"), NODE_BOARD, 16, 0, QString(), QString(), QString());
    board.setBdModel(QStringLiteral("M1"));
    board.setBdSerNr(42);
    EXPECT_EQ(KORUHVBoardTitle(&board, 16, QString(), QString(), false, QString()),
              QStringLiteral("Crate02 Board23 - M1 - [42]"));
    EXPECT_EQ(KORUHVBoardTitle(&board, 2, QString(), QString(), false, QString()),
              QStringLiteral("Board73 - M1 - [42]"));
    EXPECT_EQ(KORUHVBoardTitle(&board, 8, QString(), QString(), false, QString()), QStringLiteral("M1"));
    // With the system name cleared, type 5 takes its name from the argument "A". The last address
    // field "8000" shows as "0x8000" beside the model and serial.
    board.setSysName(QString());
    EXPECT_EQ(KORUHVBoardTitle(&board, 5, QStringLiteral("A"), QStringLiteral("0_0_8000"), false, QString()),
              QStringLiteral("A - M1 - [0x8000]"));
    // A name with no number after "Board" comes back unchanged.
    EXPECT_EQ(KORUHVP8080CrateBoardName(QStringLiteral("Board")), QStringLiteral("Board"));
}

TEST(CustomBox, ButtonsExpandAndClicks)
{
    // Kind 3 with empty button texts creates no push buttons and no disconnect text.
    QCustomBox none(QStringLiteral("S"), 3, nullptr, false, true, QString(), QString());
    EXPECT_TRUE(none.findChildren<QPushButton *>().isEmpty());
    EXPECT_TRUE(none.getDisconnectButtonText().isEmpty());

    // The box sits inside a QCollapsibleWidget so that its expand switch has a tree entry to open
    // and close.
    QCollapsibleWidget list;
    auto *content = new QWidget;
    auto *box = new QCustomBox(QStringLiteral("S"), 0, nullptr, false, true, QStringLiteral("Disconnect"),
                               QStringLiteral("Configure"));
    list.addChildWidget(content, box);
    // The list is sized and shown so its children are laid out before they are clicked.
    list.resize(300, 300);
    list.show();
    QSignalSpy disconnect(box, &QCustomBox::clickedDisconnectButton);
    QPushButton *button = box->findChild<QPushButton *>(QStringLiteral("disconnectButton"));
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(disconnect.size(), 1);
    // The disconnect signal fires once per click, and its argument is 0 for this box.
    EXPECT_EQ(disconnect[0][0].toInt(), 0);
    /* The expand switch collapses the entry and turns the switch off. */
    auto *expand = box->findChild<QCustomLabel *>();
    ASSERT_TRUE(expand);
    EXPECT_TRUE(list.topLevelItem(0)->isExpanded());
    QTest::mouseClick(expand, Qt::LeftButton);
    EXPECT_FALSE(list.topLevelItem(0)->isExpanded());
    EXPECT_EQ(expand->property("picture").toString(), QStringLiteral(":/Resources/Elementi/switch_OFF.gif"));
    QTest::mouseClick(expand, Qt::LeftButton);
    EXPECT_TRUE(list.topLevelItem(0)->isExpanded());
    /* A right-button release emits nothing. */
    QSignalSpy clicked(box, &QCustomBox::itemClicked);
    // The press on the box itself counts only for the left button.
    QTest::mouseClick(box, Qt::RightButton);
    EXPECT_EQ(clicked.size(), 0);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(clicked.size(), 1);
}

// The panel lock starts checked, and while it is checked a dock button changes no dock.
TEST_F(ShellTest, LockedPanelsIgnoreTheDockButtons)
{
    Ui_MainWindow *ui = window->getUi();
    EXPECT_TRUE(ui->menuLockPanels->isChecked());
    window->tbarSysClicked();
    EXPECT_FALSE(ui->menuSystems->isChecked());
    ui->menuLockPanels->setChecked(false);
    // Once the lock is off, the SYSTEM button shows only its own dock. Tool button 2 is checked
    // and tool button 1 is not. The ALL button then shows both docks.
    window->tbarSysClicked();
    EXPECT_TRUE(ui->menuSystems->isChecked());
    EXPECT_FALSE(ui->menuBoards->isChecked());
    EXPECT_TRUE(window->toolButton(2)->isChecked());
    EXPECT_FALSE(window->toolButton(1)->isChecked());
    window->tbarAllClicked();
    EXPECT_TRUE(ui->menuSystems->isChecked());
    EXPECT_TRUE(ui->menuBoards->isChecked());
}

TEST_F(ShellTest, TheManualOpensThroughTheDesktopOrWarns)
{
    /* Beside the test program no manual is installed: the fixed place. */
    const QString path = QStringLiteral("/usr/share/KORU/RORERAVA2020/MN5190_LUMO2020_REV9.pdf");
    // Both outcomes are tested, depending on whether the PDF exists on this machine. The fixture's
    // env records every URL handed to the desktop.
    if (QFileInfo(path).isFile()) {
        window->showUserManual();
        ASSERT_EQ(env->openedUrls.size(), 1);
        EXPECT_EQ(env->openedUrls[0], QUrl::fromLocalFile(path));
        return;
    }
    /* Not installed: nothing is opened, and the box names the file. */
    koru_test::ModalAnswerer answer(koru_test::clickButton());
    window->showUserManual();
    EXPECT_TRUE(env->openedUrls.isEmpty());
    ASSERT_EQ(answer.seen().size(), 1);
    EXPECT_TRUE(answer.seen()[0].text.contains(path)) << answer.seen()[0].text.toStdString();
    EXPECT_TRUE(answer.seen()[0].text.contains(QStringLiteral("does not exist")))
        << answer.seen()[0].text.toStdString();
}

TEST_F(ShellTest, ConnectingTheFirstSystemShowsBothDocks)
{
    // A return of 0 means the connection succeeded. The first system then turns on both docks and
    // leaves the lock set.
    ASSERT_EQ(connect(), 0);
    EXPECT_TRUE(window->getUi()->menuSystems->isChecked());
    EXPECT_TRUE(window->getUi()->menuBoards->isChecked());
    EXPECT_TRUE(window->getUi()->menuLockPanels->isChecked());
    /* One page per system in the BOARDS dock, one entry per board. */
    QSystemInterface *s = window->getSysInterfaceVector()[0];
    ASSERT_TRUE(s->getBoardInfoWidget());
    ASSERT_TRUE(s->getBoardInfoWidget()->getInternalWidget());
    EXPECT_EQ(s->getBoardInfoWidget()->getInternalWidget()->topLevelItemCount(), 1);
    // Child widgets are named by system handle, slot and parameter, so "%1:0:HVMax" finds the slot
    // 0 board's HVMax entry.
    EXPECT_TRUE(s->getBoardInfoWidget()->getInternalWidget()->findChild<QWidget *>(
        QStringLiteral("%1:0:HVMax").arg(s->getSystemHandle())));
}

TEST(StartUp, LookVariantByCountry)
{
    // India gets the "I" set of icon, splash and style sheet, while Italy gets the standard sheet
    // "-3".
    const KORUHVLookResources regional = KORUHVLookFor(QLocale::India);
    EXPECT_EQ(regional.icon, QStringLiteral(":/Resources/Elementi/iconI.ico"));
    EXPECT_EQ(regional.splash, QStringLiteral(":/Resources/Elementi/splashscrI-WIDE_LUMO.jpg"));
    EXPECT_EQ(regional.styleSheet, QStringLiteral(":/Resources/stylesheet-I.qss"));
    const KORUHVLookResources standard = KORUHVLookFor(QLocale::Italy);
    EXPECT_EQ(standard.styleSheet, QStringLiteral(":/Resources/stylesheet-3.qss"));
    // Each listed resource must also load, so a name missing from the bundle fails here.
    for (const KORUHVLookResources &l : {regional, standard}) {
        EXPECT_FALSE(QPixmap(l.splash).isNull());
        EXPECT_FALSE(KORUHVReadStyleSheet(l.styleSheet).isEmpty());
    }
    // Registering the font returns the family name, and that same family is then reported as the
    // one in use.
    EXPECT_EQ(KORUHVRegisterFont(), QStringLiteral("DejaVu Sans Condensed"));
    EXPECT_EQ(KORUHVFontFamily(), QStringLiteral("DejaVu Sans Condensed"));
}

/* A system box's name in bold beside its two buttons: where the box has
 * room for it (the SYSTEM dock's width), the name shows whole, also after
 * the box was selected and the bold font came with the style sheet; and the
 * main window opens at a size its screen allows. */
TEST(FirstLook, ASystemsNameShowsWholeInItsBoxAndTheWindowFitsTheScreen)
{
    QWidget dock;
    // A fixed 300 px width stands for the SYSTEM dock's width.
    dock.setFixedWidth(300);
    auto *layout = new QVBoxLayout(&dock);
    auto *box = new QCustomBox(QStringLiteral("DemoCrate"), 0, nullptr, false, true,
                               QStringLiteral("Disconnect"), QStringLiteral("Configure"));
    layout->addWidget(box);
    dock.show();
    // Selecting and then deselecting swaps the style sheet both ways, so the name is measured
    // under each font.
    for (bool selected : {false, true, false}) {
        box->setSelected(selected);
        // Two rounds of events let the relayout posted by the style change finish before the
        // label's width is read.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        auto *name = box->findChild<QElidingLabel *>(QStringLiteral("sysNameLabel"));
        ASSERT_TRUE(name);
        EXPECT_FALSE(name->isElided())
            << "shown as " << name->text().toStdString() << " in " << name->width() << " px";
    }
    struct Case {
        QSize screen, window;
    };
    /* Never past the screen: a small one gets all of it. */
    for (const Case &c :
         {Case{{1600, 1000}, {1440, 900}}, Case{{1280, 1024}, {1152, 921}}, Case{{1024, 768}, {1024, 735}},
          Case{{1024, 700}, {1024, 700}}, Case{{800, 600}, {800, 600}}, Case{{3840, 2160}, {1600, 1000}}})
        EXPECT_EQ(KORUHVFirstWindowSize(c.screen), c.window) << c.screen.width() << "x" << c.screen.height();
}
