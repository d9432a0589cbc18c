/* The shell against the real wrapper and the crate simulator on loopback:
 * live values of a ramping channel, clean teardown while it streams, and
 * what a lost crate's table, pages and dialogs show. */
#include "crate/p8080_backend.h"
#include "crate/p8080_sim.h"

#include "KORUHVConfig.h"
#include "KORUHVNode.h"
#include "KORUHVWidgetItem.h"
#include "KORUHVWriteGate.h"
#include "QBoardInformations.h"
#include "QCustomTableWidget.h"
#include "QCustomTableWidgetDelegate.h"
#include "QSubWindow.h"
#include "QSystemInformations.h"
#include "QSystemStatusBar.h"
#include "qt_gtest_print.h"
#include "shell_sim_fixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QTabBar>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

class CrateSimShell : public CrateShellTest {
protected:
    void start(const char *address)
    {
        startCrate(address);
        /* Channel 0 of slot 0 on and ramping towards 200 V. */
        sim->setChannelValue(0, 0, "V0Set", 200.0);
        sim->setChannelValue(0, 0, "Pw", 1);
    }
};

/* The look the table's delegate gives a cell. */
class LookOf : public QCustomTableWidgetDelegate {
public:
    QStyleOptionViewItem of(QCustomTableWidget *table, QTableWidgetItem *cell) const
    {
        QStyleOptionViewItem option;
        option.initFrom(table);
        option.widget = table;
        initStyleOption(&option, table->model()->index(table->row(cell), table->column(cell)));
        return option;
    }
};

} // namespace

TEST_F(CrateSimShell, VMonFollowsTheRampOfASwitchedOnChannel)
{
    ASSERT_NO_FATAL_FAILURE(start("127.0.0.3"));
    QSystemInterface *s = connectCrate("127.0.0.3");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->getSysType(), 3); /* four slots */
    KORUHVNode *vmon =
        KORUHVConfig::KORUHVConfigGetNodeFromItemId(s->getSystemNode(), QStringLiteral("VMon"), 0, 0);
    ASSERT_TRUE(vmon);
    float first = -1.f;
    ASSERT_TRUE(waitUntil(
        [&] {
            const float v = vmon->getNodeValue().KORUHVGetValue().toFloat();
            if (v > 0.f && first < 0.f)
                first = v;
            return first > 0.f && v > first;
        },
        10000));
    EXPECT_EQ(s->getSystemStatusBarWidget()->connStatText(), QStringLiteral("CONNECTED"));
    EXPECT_TRUE(waitUntil([&] {
        return s->getSystemStatusBarWidget()->ledPicture(0) !=
                   QLatin1String(":/Resources/buttons/led_off_mid.png") ||
               s->getSystemStatusBarWidget()->ledPicture(1) !=
                   QLatin1String(":/Resources/buttons/led_off_mid.png");
    }));
}

TEST_F(CrateSimShell, DisconnectingWhileItStreamsJoinsEveryThread)
{
    ASSERT_NO_FATAL_FAILURE(start("127.0.0.4"));
    QSystemInterface *s = connectCrate("127.0.0.4");
    ASSERT_TRUE(s);
    ASSERT_TRUE(waitUntil([&] { return s->eventReaderCount() == 1; })) << "no event reader";
    ASSERT_TRUE(waitUntil([&] { return processThreadCount() >= threadsBefore + 2; }));
    ModalAnswerer answer(clickButton());
    window->disconnectFromSystem(0);
    EXPECT_TRUE(window->getSysInterfaceVector().isEmpty());
    EXPECT_TRUE(answer.seen().isEmpty());
    /* The crate's own session threads end on their side shortly after. */
    EXPECT_TRUE(waitUntil([&] { return processThreadCount() <= threadsBefore; }))
        << processThreadCount() << " threads, " << threadsBefore << " before";
}

TEST_F(CrateSimShell, ClosingTheWindowWhileItStreamsJoinsEveryThread)
{
    ASSERT_NO_FATAL_FAILURE(start("127.0.0.5"));
    QSystemInterface *s = connectCrate("127.0.0.5");
    ASSERT_TRUE(s);
    ASSERT_TRUE(waitUntil([&] { return s->eventReaderCount() == 1; })) << "no event reader";
    QCloseEvent close;
    QCoreApplication::sendEvent(window, &close);
    EXPECT_TRUE(close.isAccepted());
    delete window;
    window = nullptr;
    stopEventServer();
    EXPECT_TRUE(waitUntil([&] { return processThreadCount() <= threadsBefore - 1; }))
        << processThreadCount() << " threads, " << threadsBefore << " before";
}

/* A crate that takes the connection and never answers the login checked no
 * password: the box says it did not answer; a refused login still says the
 * password. */
TEST_F(CrateSimShell, ACrateThatDoesNotAnswerIsNotCalledAWrongPassword)
{
    ASSERT_NO_FATAL_FAILURE(start("127.0.0.6"));
    koruhv::CrateTransport_SetTimeoutsForTest(0, 600);
    korusim::CrateFault silent;
    silent.keyword = "LOGINSYSTEM";
    silent.action = korusim::CrateFault::Silent;
    sim->addFault(silent);
    const struct {
        const char *password, *line;
    } cases[] = {{"admin", "\nThe system did not answer."}, {"wrong", "\nIncorrect username or password."}};
    for (const auto &c : cases) {
        ModalAnswerer answer(clickButton());
        EXPECT_EQ(window->connectSystem(2, 0, QStringLiteral("127.0.0.6"), QStringLiteral("Silent"),
                                        QStringLiteral("admin"), QLatin1String(c.password)),
                  1);
        ASSERT_EQ(answer.seen().size(), 1) << c.password;
        EXPECT_EQ(answer.seen()[0].text,
                  QStringLiteral("Unable to connect to Silent.") + QLatin1String(c.line));
    }
    koruhv::CrateTransport_SetTimeoutsForTest(0, 0);
}

/* A board pulled and put back in its slot is logged as before; another
 * board in that slot starts unchosen, and the operator is told. */
TEST_F(CrateSimShell, ABoardBackInItsSlotKeepsItsLogChoice)
{
    ASSERT_NO_FATAL_FAILURE(start("127.0.0.7"));
    QSystemInterface *s = connectCrate("127.0.0.7");
    ASSERT_TRUE(s);
    const auto vmon = [&] {
        return KORUHVConfig::KORUHVConfigGetNodeFromItemId(s->getSystemNode(), QStringLiteral("VMon"), 0, 1);
    };
    const auto slotIs = [&](int type) {
        return waitUntil([&] { return s->getSystemNode()->getChildren().value(0)->getNodeType() == type; });
    };
    ASSERT_TRUE(vmon());
    vmon()->setHasLogEnabled(true);
    const korusim::CrateBoard board = *korusim::CrateModel::smallCrate().slots[0];
    ModalAnswerer answer(clickButton());
    sim->removeBoard(0);
    ASSERT_TRUE(slotIs(NODE_GROUP));
    sim->insertBoard(0, board);
    ASSERT_TRUE(slotIs(NODE_BOARD));
    ASSERT_TRUE(vmon());
    EXPECT_TRUE(vmon()->getHasLogEnabled()) << "the same board, back in its slot";
    EXPECT_FALSE(s->findChild<QMessageBox *>(QStringLiteral("logChoiceEndedBox")));

    korusim::CrateBoard other = board;
    other.serial = static_cast<uint16_t>(board.serial + 1);
    other.serial32 = board.serial32 + 1;
    sim->removeBoard(0);
    ASSERT_TRUE(slotIs(NODE_GROUP));
    sim->insertBoard(0, other);
    ASSERT_TRUE(slotIs(NODE_BOARD));
    ASSERT_TRUE(vmon());
    EXPECT_FALSE(vmon()->getHasLogEnabled()) << "another board";
    auto *told = s->findChild<QMessageBox *>(QStringLiteral("logChoiceEndedBox"));
    ASSERT_TRUE(told) << "the operator hears that its logging ended";
    EXPECT_TRUE(told->text().contains(QLatin1String("no longer logged"))) << told->text().toStdString();
}

/* A lost crate's table keeps its values but nobody can take them for live
 * ones: grey text, no bold, no green row header; the live look comes back
 * with the table (as after transparent mode). */
TEST_F(CrateSimShell, ALostCratesTableLooksStaleAndLiveAgainWithItsTable)
{
    ASSERT_NO_FATAL_FAILURE(start("127.0.0.8"));
    ModalAnswerer answer(clickButton());
    QSystemInterface *s = connectCrate("127.0.0.8", false);
    ASSERT_TRUE(s);
    KORUHVNode *pw =
        KORUHVConfig::KORUHVConfigGetNodeFromItemId(s->getSystemNode(), QStringLiteral("Pw"), 0, 0);
    ASSERT_TRUE(pw);
    QCustomTableWidget *table = s->getSystemSubwinWidget()->getTableWidget();
    ASSERT_TRUE(table);
    ASSERT_GE(table->row(pw), 0);
    const int row = table->row(pw);
    ASSERT_TRUE(waitUntil([&] { return pw->getNodeValue().KORUHVGetValue().toBool(); })) << "Pw never on";
    LookOf look;
    const QColor green(53, 169, 18);
    const auto showsLive = [&] {
        const QStyleOptionViewItem o = look.of(table, pw);
        return o.palette.color(QPalette::Text) == green && o.font.bold() &&
               table->verticalHeaderItem(row)->background().color() == green;
    };
    ASSERT_TRUE(showsLive()) << "the live look of a switched-on channel changed";
    const QString shown = pw->text();

    sim->closeEventConnections();
    ASSERT_TRUE(waitUntil([&] { return !answer.seen().isEmpty(); })) << "the crate's end was not reported";
    const QStyleOptionViewItem o = look.of(table, pw);
    EXPECT_NE(o.palette.color(QPalette::Text), green);
    EXPECT_FALSE(o.font.bold());
    EXPECT_NE(table->verticalHeaderItem(row)->background().color(), green);
    EXPECT_EQ(pw->text(), shown) << "the value is kept";

    /* The crate shown live again (the look follows its shown state, not
     * the table's alone), and its table given back. */
    window->handleConnectionStatusChanged(s, 1);
    s->getSystemSubwinWidget()->setEnabled(true);
    EXPECT_TRUE(showsLive()) << "the live look does not come back";
}

/* The custom view's BOARDS page shows a lost crate's boards as the crate's
 * own page does: disabled, read-only values grey and not bold; live again
 * once the crate is (its live record after the connection came back). */
TEST_F(CrateSimShell, ALostCratesBoardsLookStaleOnTheCustomViewsPageAndLiveAgain)
{
    ASSERT_NO_FATAL_FAILURE(start("127.0.0.47"));
    ModalAnswerer answer(clickButton());
    QSystemInterface *s = connectCrate("127.0.0.47", false);
    ASSERT_TRUE(s);
    for (KORUHVNode *b : s->getSystemNode()->getChildren())
        for (KORUHVNode *p : b->getParameters())
            p->setEnabledInCustomView(true);
    window->customViewCreationDialogCallback();
    QSystemInterface *custom = window->getSysInterfaceVector().value(window->hasCustomView());
    ASSERT_TRUE(custom && custom->getBoardInfoWidget());
    const auto fields = [&] {
        QList<KORUHVWidgetItem *> mine;
        QWidget *page = custom->getBoardInfoWidget()->getInternalWidget();
        for (KORUHVWidgetItem *i :
             page ? page->findChildren<KORUHVWidgetItem *>() : QList<KORUHVWidgetItem *>())
            if (i->getReferenceNode() && i->getReferenceNode()->getSysHandle() == s->getSystemHandle())
                mine.append(i);
        return mine;
    };
    /* Read-only fields: live, as first shown (most bold); stale, grey and
     * not bold. */
    QMap<QString, bool> liveBold;
    const auto looks = [&](bool live) {
        const QList<KORUHVWidgetItem *> items = fields();
        if (items.isEmpty())
            return ::testing::AssertionFailure() << "no field of the crate on the page";
        int bold = 0;
        for (KORUHVWidgetItem *i : items) {
            if (i->isEnabled() != live)
                return ::testing::AssertionFailure()
                       << i->objectName().toStdString() << " enabled " << i->isEnabled();
            if (i->getReferenceNode()->getAccessRights() != 0)
                continue;
            QWidget *f = i->getValueFieldWidget();
            if (!liveBold.contains(i->objectName()))
                liveBold.insert(i->objectName(), f->font().bold());
            bold += f->font().bold() ? 1 : 0;
            const bool asLive = f->font().bold() == liveBold.value(i->objectName()) &&
                                !f->styleSheet().contains(QLatin1String("#8c8c8c"));
            const bool asStale = !f->font().bold() && f->styleSheet().contains(QLatin1String("#8c8c8c"));
            if (live ? !asLive : !asStale)
                return ::testing::AssertionFailure()
                       << i->objectName().toStdString() << " bold " << f->font().bold() << " sheet "
                       << f->styleSheet().toStdString();
        }
        if (live && bold == 0)
            return ::testing::AssertionFailure() << "no bold read-only value";
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(looks(true));

    sim->closeEventConnections();
    ASSERT_TRUE(waitUntil([&] { return !answer.seen().isEmpty(); })) << "the crate's end was not reported";
    EXPECT_TRUE(looks(false)) << "the custom view's page kept the live look of a lost crate";

    /* Its live record after the crate is shown live again: a crate still
     * shown lost keeps the lost look, whatever comes. */
    window->handleEventLiveInsertion(s, true, true, s->getSerial());
    EXPECT_TRUE(looks(false)) << "a crate still shown lost looks live again";
    window->handleConnectionStatusChanged(s, 1);
    window->handleEventLiveInsertion(s, true, true, s->getSerial());
    EXPECT_TRUE(looks(true)) << "the live look does not come back";

    // Lost again, then closed by the operator: the custom view forgets the
    // system's mark, whose handle the next connection may be given.
    window->handleSystemDisconnected(s, 0, s->getSerial()); // its loss, as the reader reports it
    EXPECT_TRUE(looks(false));
    const int handle = s->getSystemHandle();
    window->disconnectFromSystem(window->getSysInterfaceVector().indexOf(s));
    custom = window->getSysInterfaceVector().value(window->hasCustomView());
    ASSERT_TRUE(custom && custom->getSystemSubwinWidget() && custom->getBoardInfoWidget());
    EXPECT_FALSE(custom->getSystemSubwinWidget()->getTableWidget()->staleSystemHandles().contains(handle))
        << "a closed system's handle stays marked lost for the next connection given it";
}

/* A board pulled and put back shows its panel as before: the same fields,
 * each with the decimals the board gives its parameter ("Temp" 1, "HVMax"
 * 0), at connection as after the insertion. */
TEST_F(CrateSimShell, ABoardPutBackShowsItsPanelWithTheSameDecimals)
{
    ASSERT_NO_FATAL_FAILURE(start("127.0.0.48"));
    QSystemInterface *s = connectCrate("127.0.0.48");
    ASSERT_TRUE(s);
    const auto panelTexts = [&] {
        QMap<QString, QString> texts;
        QWidget *page = s->getBoardInfoWidget() ? s->getBoardInfoWidget()->getInternalWidget() : nullptr;
        for (KORUHVWidgetItem *i :
             page ? page->findChildren<KORUHVWidgetItem *>() : QList<KORUHVWidgetItem *>())
            if (i->getReferenceNode() && i->getReferenceNode()->getBdSlotNr() == 0)
                texts.insert(i->objectName().section(QLatin1Char(':'), 2), i->getStringDataAndExpUnit());
        return texts;
    };
    const QMap<QString, QString> before = panelTexts();
    ASSERT_TRUE(before.contains("Temp") && before.contains("HVMax")) << before.keys().join(' ').toStdString();
    EXPECT_TRUE(before.value("Temp").startsWith(QStringLiteral("32.5 ")))
        << before.value("Temp").toStdString();
    EXPECT_TRUE(before.value("HVMax").startsWith(QStringLiteral("3100 ")))
        << before.value("HVMax").toStdString();

    const korusim::CrateBoard board = *korusim::CrateModel::smallCrate().slots[0];
    ModalAnswerer answer(clickButton());
    const auto slotIs = [&](int type) {
        return waitUntil([&] { return s->getSystemNode()->getChildren().value(0)->getNodeType() == type; });
    };
    sim->removeBoard(0);
    ASSERT_TRUE(slotIs(NODE_GROUP));
    sim->insertBoard(0, board);
    ASSERT_TRUE(slotIs(NODE_BOARD));
    ASSERT_TRUE(waitUntil([&] { return panelTexts().size() == before.size(); }));
    EXPECT_EQ(panelTexts(), before);
}

namespace {

/* A system dialog of a panel that shows the system's values, or acts on
 * them: the crate's, or the rack's (`rack`). */
struct InfoDialog {
    const char *what;
    void (QSystemInformations::*open)();
    const char *address;
    bool rack = false;
};

void PrintTo(const InfoDialog &d, std::ostream *os)
{
    *os << d.what;
}

class LostCrateDialogs : public CrateSimShell, public ::testing::WithParamInterface<InfoDialog> {
protected:
    /* The rack simulator on the address, the event server and the window. */
    void startRack(const char *address)
    {
        env = std::make_unique<ShellTestEnvironment>();
        port = startTestEventServer();
        korusim::P8080SimOptions opts;
        opts.ramp = false;
        rack = std::make_unique<korusim::P8080Sim>(korusim::P8080Model::rack(), address, 0, opts);
        ASSERT_TRUE(rack->start());
        rackKey = rack->publicKeyPem();
        koruhv::P8080_SetPortForTest(rack->port());
        koruhv::P8080_SetPublicKeyForTest(rackKey.c_str());
        window = new MainWindow;
    }
    void TearDown() override
    {
        CrateSimShell::TearDown();
        if (rack) {
            rack->stop();
            koruhv::P8080_SetPortForTest(0);
            koruhv::P8080_SetPublicKeyForTest(nullptr);
        }
    }
    void closeEventConnections()
    {
        if (rack)
            rack->closeEventConnections();
        else
            sim->closeEventConnections();
    }
    std::unique_ptr<korusim::P8080Sim> rack;
    std::string rackKey;
};

/* The dialog as drawn, every tab of it: the pixels in a live green (the
 * values', a lit lamp's, a live switch's), the texts of its labels and the
 * controls that show or act on the device and take input (its OK, Close
 * and Cancel, and its tabs, aside). */
struct Drawn {
    int green = 0;
    QStringList texts;
    int liveControls = 0;
};

Drawn drawn(QWidget *dialog)
{
    Drawn d;
    auto *tabs = dialog->findChild<QTabWidget *>();
    const int pages = tabs ? tabs->count() : 1;
    for (int page = 0; page < pages; ++page) {
        if (tabs)
            tabs->setCurrentIndex(page);
        const QImage image = dialog->grab().toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                d.green += c.green() > c.red() + 60 && c.green() > c.blue() + 60 ? 1 : 0;
            }
    }
    for (QLabel *l : dialog->findChildren<QLabel *>())
        d.texts << l->objectName() + QLatin1Char('=') + l->text();
    static const QStringList closing = {"OK", "Close", "Cancel"};
    for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
        if (b->isEnabled() && b->isVisibleTo(dialog) &&
            !closing.contains(b->text().remove(QLatin1Char('&'))) &&
            !qobject_cast<QDialogButtonBox *>(b->parent()) && !qobject_cast<QTabBar *>(b->parent()) &&
            !qobject_cast<QAbstractItemView *>(b->parent()))
            ++d.liveControls;
    for (QAbstractItemView *v : dialog->findChildren<QAbstractItemView *>())
        d.liveControls += v->isEnabled() && v->isVisibleTo(dialog) ? 1 : 0;
    return d;
}

} // namespace

/* A system dialog left open while its system is lost keeps the last values
 * but shows none of them, on any of its tabs, in a live look (the values'
 * green, a lit lamp, a live switch, check boxes, lists or buttons that take
 * input); its tabs still turn. */
TEST_P(LostCrateDialogs, KeepTheLastValuesInALookThatIsNotLive)
{
    const InfoDialog c = GetParam();
    if (c.rack)
        ASSERT_NO_FATAL_FAILURE(startRack(c.address));
    else
        ASSERT_NO_FATAL_FAILURE(start(c.address));
    ModalAnswerer answer(clickButton());
    QSystemInterface *s = nullptr;
    if (c.rack) {
        ASSERT_EQ(window->connectSystem(KORUHV_SYSTYPE_P8080, 0, QLatin1String(c.address),
                                        QStringLiteral("SimRack"), QStringLiteral("admin"),
                                        QStringLiteral("admin")),
                  0);
        s = window->getSysInterfaceVector().last();
    } else {
        s = connectCrate(c.address, false);
    }
    ASSERT_TRUE(s && s->getSystemInfoWidget());
    ASSERT_TRUE(waitUntil([&] { return s->eventReaderCount() == 1; })) << "no event reader";
    Drawn live, lost, back;
    bool lostSeen = false, liveAgain = false;
    answer.then([&](QWidget *dialog) {
        live = drawn(dialog);
        /* The loss box, over the dialog, is answered; the dialog stays. */
        auto box = koru_test::answerNextModal<QMessageBox>([](QMessageBox *b) { clickButton()(b); },
                                                           koru_test::kHangGuardMs);
        closeEventConnections();
        lostSeen = waitUntil([&] { return *box; });
        lost = drawn(dialog);
        /* Back live while the dialog is open: what it shows may have changed
         * meanwhile, so it stays not live until opened again. */
        window->handleConnectionStatusChanged(s, 1);
        liveAgain = !KORUHVWriteGate::isShownLost(s->getSystemHandle());
        s->getSystemInfoWidget()->showDialogLooks();
        back = drawn(dialog);
        dialog->close();
    });
    (s->getSystemInfoWidget()->*c.open)();
    ASSERT_TRUE(lostSeen) << "the system's end was not reported";
    EXPECT_GT(live.green + live.liveControls, 0) << "the premise: live values are drawn green or take input";
    EXPECT_EQ(lost.green, 0) << "a lost system's values drawn in a live green";
    EXPECT_EQ(lost.liveControls, 0) << "a lost system's values offered as live";
    EXPECT_EQ(lost.texts, live.texts) << "the last values are kept";
    EXPECT_TRUE(liveAgain) << "the premise: the system is shown live again";
    EXPECT_EQ(back.green + back.liveControls, 0) << "values of the loss's time shown live again";
}

INSTANTIATE_TEST_SUITE_P(
    Crate, LostCrateDialogs,
    ::testing::Values(InfoDialog{"TechInfo", &QSystemInformations::techInfoClicked, "127.0.0.171"},
                      InfoDialog{"SysInfo", &QSystemInformations::sysInfoClicked, "127.0.0.172"},
                      InfoDialog{"GenSignCfg", &QSystemInformations::genSignCfgClicked, "127.0.0.173"},
                      InfoDialog{"ResetFlagCfg", &QSystemInformations::resetFlagsClicked, "127.0.0.174"},
                      InfoDialog{"Sessions", &QSystemInformations::sessionClicked, "127.0.0.175"},
                      InfoDialog{"CrateMap", &QSystemInformations::crateMapClicked, "127.0.0.176"},
                      InfoDialog{"RackHVRecovery", &QSystemInformations::recoveryHVClicked, "127.0.0.177",
                                 true},
                      InfoDialog{"RackHVReset", &QSystemInformations::resetHVClicked, "127.0.0.178", true}),
    [](const ::testing::TestParamInfo<InfoDialog> &i) { return std::string(i.param.what); });
