/* A set group over two crate simulators, end to end: made through the
 * Groups menu of the real main window, written once, arriving on every
 * member of both crates. */
/* First: the simulator's headers use words that Qt defines as macros. */
#include "crate/crate_sim.h"
#include "crate/crate_transport.h"

namespace {
/* Four slots, slot 0 a six-channel HV board (V0Set in tenths of a volt).
 * Here, before Qt's headers make "slots" a macro. */
korusim::CrateModel sixChannelCrate()
{
    // Starts from the simulator's small crate and empties every slot, so that after the next line
    // the crate holds exactly one board, in slot 0; the set-group tests rely on this when they
    // find the channels under the first board of each crate.
    korusim::CrateModel m = korusim::CrateModel::smallCrate();
    for (auto &slot : m.slots)
        slot.reset();
    // Six channels, so two crates give the twelve channels that the first test ticks.
    m.slots[0] = korusim::hvBoard("HB3006", 6, 21);
    return m;
}
} // namespace

#include "KORUHVEventServer.h"
#include "KORUHVNode.h"
#include "KORUHVWidgetItem.h"
#include "MainWindow.h"
#include "MainWindowUi.h"
#include "QCreateSetGroupsDialog.h"
#include "QCustomTableWidget.h"
#include "QSetGroupValueDialog.h"
#include "QSubWindow.h"
#include "QSystemInformations.h"
#include "QSystemInterface.h"

#include "app_test_support.h"
#include <QLabel>

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Fixture with two crate simulators on different loopback addresses sharing one port, and a real
// main window that connects to them. SetUp and TearDown work in reverse order of each other.
class GroupsSimShell : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Made first and reset last in TearDown, so the environment outlives the window and both
        // simulators.
        env = std::make_unique<ShellTestEnvironment>();
        startTestEventServer();
        // The first simulator's port is read after it starts and is then passed to the second
        // simulator and to the transport, so the first one must start before either of them.
        first = std::make_unique<korusim::CrateSim>(sixChannelCrate(), "127.0.0.2", 0);
        ASSERT_TRUE(first->start()) << first->errorText();
        /* One port for both: the transport's test hook moves the port only. */
        second = std::make_unique<korusim::CrateSim>(sixChannelCrate(), "127.0.0.3", first->port());
        ASSERT_TRUE(second->start()) << second->errorText();
        // Points the window's connections at the simulators' port; TearDown puts it back to 0.
        koruhv::CrateTransport_SetPortForTest(first->port());
        // Owned by the fixture through a raw pointer and deleted in TearDown.
        window = new MainWindow;
    }
    void TearDown() override
    {
        // Visible dialogs are closed and pending deferred deletes are flushed before the window is
        // deleted, so no dialog or widget scheduled by deleteLater is left to outlive the window
        // it belongs to.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w) && w->isVisible())
                w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        stopEventServer();
        delete window;
        // The simulators stop only after the window is gone. The null check covers a failed SetUp
        // assertion, which can leave the second simulator unset.
        for (auto *sim : {first.get(), second.get()})
            if (sim)
                sim->stop();
        koruhv::CrateTransport_SetPortForTest(0);
        env.reset();
    }
    // True when the connect added exactly one system interface. The answerer clicks any modal box
    // the connect raises, so the call never blocks on one.
    bool connectCrate(const char *address, const char *name)
    {
        ModalAnswerer answer(clickButton());
        const int before = window->getSysInterfaceVector().size();
        window->connectDialogCallback(2, 0, QLatin1String(address), QLatin1String(name),
                                      QStringLiteral("admin"), QStringLiteral("admin"));
        return window->getSysInterfaceVector().size() == before + 1;
    }
    // Expands every ancestor and scrolls the item into view first; for an item that is collapsed
    // or off-screen, the visual rectangle would not hold the item and the click would miss it.
    static void clickItem(QTreeWidget *tree, QTreeWidgetItem *item)
    {
        for (QTreeWidgetItem *up = item->parent(); up; up = up->parent())
            up->setExpanded(true);
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    }

    std::unique_ptr<ShellTestEnvironment> env;
    std::unique_ptr<korusim::CrateSim> first, second;
    MainWindow *window = nullptr;
};

} // namespace

// Both crates are connected before the Groups menu is opened, so the creation dialog's tree lists
// two crates.
TEST_F(GroupsSimShell, ATwelveMemberV0SetGroupWrittenOnceReachesBothCrates)
{
    ASSERT_TRUE(connectCrate("127.0.0.2", "HV1"));
    ASSERT_TRUE(connectCrate("127.0.0.3", "HV2"));

    window->getUi()->menuCreateGroup->trigger();
    auto *create = qobject_cast<QCreateSetGroupsDialog *>(window->customizationsController()->lastDialog());
    ASSERT_TRUE(create);
    create->show();
    QTest::keyClicks(create->nameField(), "Twelve");
    create->parameterCombo()->setCurrentIndex(create->parameterCombo()->findText(QStringLiteral("V0Set")));
    QTreeWidget *tree = create->tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    int ticked = 0;
    // Walks every board of both crates and ticks each channel, counting the channels that were
    // ticked.
    for (int s = 0; s < 2; ++s) {
        /* Slot 0 holds the six channels; the empty slots list none. */
        ASSERT_EQ(tree->topLevelItem(s)->child(0)->childCount(), 6);
        for (int b = 0; b < tree->topLevelItem(s)->childCount(); ++b) {
            QTreeWidgetItem *board = tree->topLevelItem(s)->child(b);
            for (int c = 0; c < board->childCount(); ++c, ++ticked)
                clickItem(tree, board->child(c));
        }
    }
    EXPECT_EQ(ticked, 12);
    QTest::mouseClick(create->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    ASSERT_EQ(window->getGroups().size(), 1);
    // The group holds 24 entries for the 12 channels that were ticked.
    ASSERT_EQ(window->getGroups()[0].size(), 24);

    // The first action of the groups view menu opens the set-value dialog of the only group.
    window->getUi()->menuViewGroups->actions().at(0)->trigger();
    auto *value = qobject_cast<QSetGroupValueDialog *>(window->customizationsController()->lastDialog());
    ASSERT_TRUE(value);
    value->show();
    auto *spin = value->editor()->findChild<QDoubleSpinBox *>();
    ASSERT_TRUE(spin);
    spin->selectAll();
    // Typed in volts; because V0Set is kept in tenths of a volt, 1500 arrives on each channel as
    // raw 15000, which the loop below checks.
    QTest::keyClicks(spin, "1500");
    QTest::mouseClick(value->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);

    // Each of the six channels of both simulators is polled; the failure message shows the raw
    // value, or 0 when there is none.
    for (korusim::CrateSim *sim : {first.get(), second.get()})
        for (unsigned c = 0; c < 6; ++c)
            EXPECT_TRUE(waitUntil([&] { return sim->channelRaw(0, c, "V0Set") == 15000u; }))
                << "channel " << c << ": raw " << sim->channelRaw(0, c, "V0Set").value_or(0);
}

/* A crate that stops answering costs a group write one wait, not one a
 * member: after its first member's write times out, its other members are
 * not tried and the report says why; the other crate's members are written. */
TEST_F(GroupsSimShell, ASilentCrateCostsTheGroupWriteOneWaitAndItsOtherMembersAreNotTried)
{
    ASSERT_TRUE(connectCrate("127.0.0.2", "HV1"));
    ASSERT_TRUE(connectCrate("127.0.0.3", "HV2"));
    window->getUi()->menuCreateGroup->trigger();
    auto *create = qobject_cast<QCreateSetGroupsDialog *>(window->customizationsController()->lastDialog());
    ASSERT_TRUE(create);
    create->show();
    QTest::keyClicks(create->nameField(), "Both");
    create->parameterCombo()->setCurrentIndex(create->parameterCombo()->findText(QStringLiteral("V0Set")));
    QTreeWidget *tree = create->tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    // Ticks channels 0 to 2 of slot 0 on each crate, which gives the six members the report
    // counts.
    for (int s = 0; s < 2; ++s) {
        QTreeWidgetItem *board = tree->topLevelItem(s)->child(0);
        for (int c = 0; c < 3; ++c)
            clickItem(tree, board->child(c));
    }
    QTest::mouseClick(create->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    ASSERT_EQ(window->getGroups().size(), 1);

    /* HV1 stops answering; the link's wait is shortened, and so the time
     * that tells a silent system. */
    koruhv::CrateTransport_SetTimeoutsForTest(0, 1500);
    // Set on HV1 only and removed by clearFaults at the end; a count of -1 is what these tests use
    // when a fault must cover more than one request.
    korusim::CrateFault silent;
    silent.action = korusim::CrateFault::Silent;
    silent.count = -1;
    first->addFault(silent);

    window->getUi()->menuViewGroups->actions().at(0)->trigger();
    auto *value = qobject_cast<QSetGroupValueDialog *>(window->customizationsController()->lastDialog());
    ASSERT_TRUE(value);
    value->show();
    auto *spin = value->editor()->findChild<QDoubleSpinBox *>();
    ASSERT_TRUE(spin);
    spin->selectAll();
    QTest::keyClicks(spin, "1200");
    QTest::mouseClick(value->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    // Read right after the click: the write and its report are done by the time the click returns.
    // Expected: HV2's 3 members written; of HV1's 3, one timed out and two were not tried.
    const QString report = value->writeReport()->text();
    EXPECT_TRUE(report.startsWith(QStringLiteral("Written to 3 of the 6 members; the others:")))
        << qPrintable(report);
    EXPECT_EQ(report.count(QStringLiteral("no answer: the write may still take effect")), 1)
        << qPrintable(report);
    EXPECT_EQ(report.count(QStringLiteral("not tried: HV1 did not answer an earlier write")), 2)
        << qPrintable(report);
    for (unsigned c = 0; c < 3; ++c)
        EXPECT_TRUE(waitUntil([&] { return second->channelRaw(0, c, "V0Set") == 12000u; }))
            << "channel " << c;

    /* Once HV1 is shown lost, the next write waits on none of its members. */
    QSystemInterface *hv1 = window->getSysInterfaceVector().at(0);
    ASSERT_EQ(hv1->getSysName(), QStringLiteral("HV1"));
    // Marking HV1 lost by hand makes the next write skip all three of its members without waiting,
    // so the report gives three "not written" lines and no "no answer".
    hv1->getSystemNode()->setConnectionStatus(CONN_KO);
    spin->selectAll();
    QTest::keyClicks(spin, "1300");
    QTest::mouseClick(value->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    const QString again = value->writeReport()->text();
    EXPECT_EQ(again.count(QStringLiteral("not written: HV1 is shown lost")), 3) << qPrintable(again);
    EXPECT_FALSE(again.contains(QStringLiteral("no answer"))) << qPrintable(again);
    for (unsigned c = 0; c < 3; ++c)
        EXPECT_TRUE(waitUntil([&] { return second->channelRaw(0, c, "V0Set") == 13000u; }))
            << "channel " << c;
    koruhv::CrateTransport_SetTimeoutsForTest(0, 0);
    first->clearFaults();
}

namespace {

/* Reads the override cursor from the test's own thread once the crate has
 * taken the request: the window's thread is then inside the write, waiting
 * for the reply (at most the link's shortened wait). */
class CursorDuringRequest {
public:
    // The probe thread checks every millisecond whether the simulator has recorded the keyword's
    // request. It reads the override cursor once, at the first request, and ends.
    CursorDuringRequest(korusim::CrateSim *sim, const char *keyword)
        : probe([this, sim, keyword] {
              while (!stop.load()) {
                  if (!sim->requestsFor(keyword).empty()) {
                      const QCursor *c = QGuiApplication::overrideCursor();
                      shape.store(c ? static_cast<int>(c->shape()) : -1);
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    // Joins the probe, so the thread never outlives the members it uses.
    ~CursorDuringRequest() { seen(); }
    /* The shape seen during the request; -1 none, -2 no request came. */
    int seen()
    {
        // Makes a probe that never saw the request return, leaving shape at -2.
        stop.store(true);
        if (probe.joinable())
            probe.join();
        return shape.load();
    }

private:
    std::atomic<bool> stop{false};
    std::atomic<int> shape{-2};
    // Declared after stop and shape, so both are built before the thread starts and reads them.
    std::thread probe;
};

} // namespace

/* Letting go of a crate that stopped answering waits under the busy cursor
 * (its logout waits a short bound), whether it is disconnected while shown
 * live or closed once shown lost; the cursor is the operator's again after. */
using DisconnectSimShell = GroupsSimShell;
TEST_F(DisconnectSimShell, LettingGoOfASilentCrateWaitsUnderTheBusyCursor)
{
    ASSERT_TRUE(connectCrate("127.0.0.2", "HV1"));
    ASSERT_TRUE(connectCrate("127.0.0.3", "HV2"));
    // The cases run in order on index 0: after HV1 is let go in the first case, HV2 moves to index
    // 0, and that is why the second case uses the second simulator.
    const struct {
        const char *what;
        korusim::CrateSim *sim;
        bool shownLost;
    } cases[] = {
        {"disconnected while live", first.get(), false},
        {"closed once shown lost", second.get(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
        // value(0) gives null when no interface is left, and the assertion catches that.
        QSystemInterface *sys = window->getSysInterfaceVector().value(0);
        ASSERT_TRUE(sys && sys->getSystemNode());
        if (c.shownLost)
            sys->getSystemNode()->setConnectionStatus(CONN_KO);
        korusim::CrateFault silent;
        // Only the logout goes unanswered; the rest of the disconnect proceeds as normal.
        silent.keyword = "LOGOUT";
        silent.action = korusim::CrateFault::Silent;
        c.sim->addFault(silent);
        const int before = int(window->getSysInterfaceVector().size());
        // Built before the disconnect, because disconnectFromSystem blocks the test's thread while
        // the logout waits.
        CursorDuringRequest cursor(c.sim, "LOGOUT");
        window->disconnectFromSystem(0);
        EXPECT_EQ(cursor.seen(), int(Qt::WaitCursor));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        // The system is removed even though its logout got no answer.
        EXPECT_EQ(int(window->getSysInterfaceVector().size()), before - 1);
        c.sim->clearFaults();
    }
}

/* A write waits under the busy cursor, whether the crate answers late or
 * not at all (the refused write), and the cursor is the operator's again
 * after it: a group's write and a table cell's. */
TEST_F(GroupsSimShell, AWriteWaitsUnderTheBusyCursorAndTheCursorComesBackAfter)
{
    ASSERT_TRUE(connectCrate("127.0.0.2", "HV1"));
    window->getUi()->menuCreateGroup->trigger();
    auto *create = qobject_cast<QCreateSetGroupsDialog *>(window->customizationsController()->lastDialog());
    ASSERT_TRUE(create);
    create->show();
    QTest::keyClicks(create->nameField(), "Three");
    create->parameterCombo()->setCurrentIndex(create->parameterCombo()->findText(QStringLiteral("V0Set")));
    QTreeWidgetItem *board = create->tree()->topLevelItem(0)->child(0);
    for (int c = 0; c < 3; ++c)
        clickItem(create->tree(), board->child(c));
    QTest::mouseClick(create->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    ASSERT_EQ(window->getGroups().size(), 1);

    QSystemInterface *sys = window->getSysInterfaceVector().value(0);
    ASSERT_TRUE(sys && sys->getSystemSubwinWidget());
    QCustomTableWidget *table = sys->getSystemSubwinWidget()->getTableWidget();
    int vset = -1;
    // Keeps the last column whose header starts with V0Set, since the loop does not stop at the
    // first match.
    for (int c = 0; c < table->columnCount(); ++c)
        if (table->horizontalHeaderItem(c) && table->horizontalHeaderItem(c)->text().startsWith("V0Set"))
            vset = c;
    ASSERT_GE(vset, 0);

    // Shortens the reply wait to 1500 ms: a Delay of 300 ms is answered late but within it, while
    // Silent uses up the whole wait.
    koruhv::CrateTransport_SetTimeoutsForTest(0, 1500);
    enum class Action { Group, Cell, Command };
    const struct {
        const char *what;
        Action write;
        korusim::CrateFault::Action action;
    } cases[] = {
        {"group, answered late", Action::Group, korusim::CrateFault::Delay},
        {"group, no answer", Action::Group, korusim::CrateFault::Silent},
        {"table cell, answered late", Action::Cell, korusim::CrateFault::Delay},
        {"table cell, no answer", Action::Cell, korusim::CrateFault::Silent},
        {"Kill command, no answer", Action::Command, korusim::CrateFault::Silent},
    };
    // Goes up by 100 in each case, from 1100 to 1500, so every write carries a new value.
    int typed = 1000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
        // Clearing the requests keeps the probe from firing on a request left over from an earlier
        // case.
        first->clearRequests();
        const char *keyword = c.write == Action::Command ? "KILL_1" : "SETCHPARAM";
        korusim::CrateFault fault;
        fault.keyword = keyword;
        fault.action = c.action;
        fault.delay = std::chrono::milliseconds(300);
        // A group write sends one request per member (three here), so the fault is kept for all of
        // them; a cell or command sends one request.
        fault.count = c.write == Action::Group ? -1 : 1;
        first->addFault(fault);
        typed += 100;
        CursorDuringRequest cursor(first.get(), keyword);
        if (c.write == Action::Command) {
            ASSERT_TRUE(sys->getSystemInfoWidget());
            // Clicks Yes on the kill confirmation and on the failure box that follows.
            ModalAnswerer yes(clickButton(QStringLiteral("&Yes"))); // and the failure's box
            sys->getSystemInfoWidget()->killClicked();
            EXPECT_FALSE(yes.seen().isEmpty());
        } else if (c.write == Action::Group) {
            window->getUi()->menuViewGroups->actions().at(0)->trigger();
            auto *value =
                qobject_cast<QSetGroupValueDialog *>(window->customizationsController()->lastDialog());
            ASSERT_TRUE(value);
            value->show();
            auto *spin = value->editor()->findChild<QDoubleSpinBox *>();
            ASSERT_TRUE(spin);
            spin->selectAll();
            QTest::keyClicks(spin, QString::number(typed));
            QTest::mouseClick(value->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
            const QString report = value->writeReport()->text();
            EXPECT_EQ(report.contains(QStringLiteral("no answer: the write may still take effect")),
                      c.action == korusim::CrateFault::Silent)
                << qPrintable(report);
            value->close();
        } else {
            table->setCurrentCell(0, vset);
            table->editItem(table->item(0, vset));
            KORUHVWidgetItem *editor = nullptr;
            // The editor appears as a direct child of the viewport only after editItem; the test
            // waits until it exists and has not been cancelled.
            ASSERT_TRUE(waitUntil([&] {
                editor =
                    table->viewport()->findChild<KORUHVWidgetItem *>(QString(), Qt::FindDirectChildrenOnly);
                return editor != nullptr && !editor->isCancelled();
            }));
            auto *spin = qobject_cast<QAbstractSpinBox *>(editor->getValueFieldWidget());
            ASSERT_TRUE(spin);
            spin->selectAll();
            QTest::keyClicks(spin, QString::number(typed));
            // Guarded so the tooltip is read only while the field still exists after Return; the
            // assertion below stops the test if it was deleted.
            QPointer<QAbstractSpinBox> field(spin);
            QTest::keyClick(spin, Qt::Key_Return);
            /* Unanswered, the write is not said to be kept: nobody knows. */
            if (c.action == korusim::CrateFault::Silent) {
                ASSERT_TRUE(field);
                EXPECT_TRUE(field->toolTip().startsWith(QStringLiteral("No answer")))
                    << qPrintable(field->toolTip());
                EXPECT_TRUE(field->toolTip().contains(QStringLiteral("the write may still take effect")))
                    << qPrintable(field->toolTip());
                EXPECT_FALSE(field->toolTip().contains(QStringLiteral("refused")))
                    << qPrintable(field->toolTip());
            }
        }
        // The probe is joined here; WaitCursor shows the write was waiting under the busy cursor
        // when the crate took the request.
        EXPECT_EQ(cursor.seen(), static_cast<int>(Qt::WaitCursor)) << "no busy cursor while the write waited";
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the busy cursor stayed after the write";
        first->clearFaults();
        // Lets the closed dialog or editor finish its pending events before the next case checks
        // the cursor.
        QCoreApplication::processEvents();
    }
    koruhv::CrateTransport_SetTimeoutsForTest(0, 0);
}
