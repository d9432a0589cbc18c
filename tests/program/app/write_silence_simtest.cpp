/* Writes to real devices that stop answering during an action: the crate
 * and rack simulators behind the test's own proxy, which holds the device's
 * replies from the first write on (as a stopped device does). The window
 * must say what came of each write: the one that went out may still take
 * effect, the others were never sent, and the simulator (the device, read
 * apart from the window) tells what was sent. */
/* First: the simulator's headers use words that Qt defines as macros. */
#include "crate/crate_sim.h"
#include "crate/crate_transport.h"
#include "crate/p8080_backend.h"
#include "crate/p8080_sim.h"

#include "KORUHVEventServer.h"
#include "KORUHVNode.h"
#include "KORUHVWidgetItem.h"
#include "MainWindow.h"
#include "QCustomTableWidget.h"
#include "QSubWindow.h"
#include "QSystemInformations.h"
#include "QSystemInterface.h"
#include "QTripHandlingDialog.h"
#include "app_test_support.h"
#include "fault_proxy.h"
#include "modal_answer.h"
#include "qt_gtest_print.h"

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <memory>

namespace {

constexpr const char *kCrateAddress = "127.78.1.1";
constexpr const char *kRackAddress = "127.78.1.2";
/* The link's bound on a reply here; the proxy holds replies well past it. */
constexpr int kBoundMs = 1000;
constexpr int kHeldMs = 4000;

using koru_test::ModalAnswerer;

class WriteSilence : public ::testing::Test {
protected:
    void SetUp() override
    {
        env = std::make_unique<ShellTestEnvironment>();
        startTestEventServer();
        koruhv::CrateTransport_SetTimeoutsForTest(0, kBoundMs);
        window = new MainWindow;
    }
    void TearDown() override
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w) && w->isVisible())
                w->close();
        stopEventServer();
        delete window;
        window = nullptr;
        proxy.reset();
        if (crate) {
            koruhv::CrateTransport_SetPortForTest(0);
            crate->stop();
        }
        if (rack) {
            koruhv::P8080_SetPortForTest(0);
            koruhv::P8080_SetPublicKeyForTest(nullptr);
            rack->stop();
        }
        koruhv::CrateTransport_SetTimeoutsForTest(0, 0);
        env.reset();
    }
    /* The small crate, its first board's channels with a trip line. */
    QSystemInterface *connectCrate(bool throughProxy = true)
    {
        korusim::CrateModel model = korusim::CrateModel::smallCrate();
        model.slots[0]->channelParams.push_back(korusim::wordParam("TripInt", 4, true));
        korusim::CrateSimOptions opts;
        opts.ramp = false;
        crate = std::make_unique<korusim::CrateSim>(std::move(model), kCrateAddress, 0, opts);
        EXPECT_TRUE(crate->start()) << crate->errorText();
        if (!throughProxy) {
            koruhv::CrateTransport_SetPortForTest(crate->port());
            return connect(2, kCrateAddress);
        }
        proxy = std::make_unique<koru_test::FaultProxy>(koru_test::FaultProxy::framedBigEndian, kCrateAddress,
                                                        crate->port(), kCrateAddress);
        koruhv::CrateTransport_SetPortForTest(proxy->port());
        return connect(2, kCrateAddress);
    }
    QSystemInterface *connectRack()
    {
        korusim::P8080SimOptions opts;
        opts.ramp = false;
        rack = std::make_unique<korusim::P8080Sim>(korusim::P8080Model::smallRack(), kRackAddress, 0, opts);
        EXPECT_TRUE(rack->start()) << rack->errorText();
        key = rack->publicKeyPem();
        proxy = std::make_unique<koru_test::FaultProxy>(koru_test::FaultProxy::framedLittleEndian,
                                                        kRackAddress, rack->port(), kRackAddress);
        koruhv::P8080_SetPortForTest(proxy->port());
        koruhv::P8080_SetPublicKeyForTest(key.c_str());
        return connect(16, kRackAddress);
    }
    QSystemInterface *connect(int type, const char *address)
    {
        ModalAnswerer answer(koru_test::clickButton());
        const int rc = window->connectSystem(type, 0, QLatin1String(address), QStringLiteral("Sim"),
                                             QStringLiteral("admin"), QStringLiteral("admin"));
        EXPECT_EQ(rc, 0);
        return rc == 0 ? window->getSysInterfaceVector().last() : nullptr;
    }

    std::unique_ptr<ShellTestEnvironment> env;
    std::unique_ptr<korusim::CrateSim> crate;
    std::unique_ptr<korusim::P8080Sim> rack;
    std::unique_ptr<koru_test::FaultProxy> proxy;
    std::string key;
    MainWindow *window = nullptr;
};

} // namespace

// The trip editor's Apply sets a line on three channels of a crate that
// stops answering at the first: one write goes out (the device takes it),
// the others are never sent; the loss closes the editor, and its box names
// the first as one that may still take effect and the two others as never
// sent, and why.
TEST_F(WriteSilence, TheTripEditorsWritesAreSaidWhenTheLossClosesIt)
{
    QSystemInterface *sys = connectCrate();
    ASSERT_TRUE(sys);
    auto *dialog = new QTripHandlingDialog(0, sys->getSystemNode(), nullptr);
    QObject::connect(window, &MainWindow::systemConnectionLost, dialog, &QWidget::close);
    dialog->show();
    QTableWidget *table = dialog->boardTables().value(0);
    ASSERT_TRUE(table);
    for (int ch : {0, 1, 2}) {
        for (QPushButton *b : dialog->findChildren<QPushButton *>(QStringLiteral("colorButt")))
            if (b->property("line").toInt() == 1)
                b->click();
        table->itemClicked(table->item(ch, 0)); /* as a click on the row does */
    }
    const size_t before = crate->requestsFor("SETCHPARAM").size();
    proxy->delayNext(kHeldMs);
    dialog->getButtonBox()->button(QDialogButtonBox::Apply)->click();
    EXPECT_EQ(crate->requestsFor("SETCHPARAM").size(), before + 1) << "nothing more after the silence";

    ModalAnswerer answer(koru_test::clickButton());
    window->emitSystemDisconnected(sys, 0, sys->getSerial());
    ASSERT_TRUE(waitUntil([&] { return !answer.seen().isEmpty(); }));
    const QString box = answer.seen().front().text;
    EXPECT_TRUE(box.contains(QLatin1String("is no longer connected"))) << box.toStdString();
    EXPECT_TRUE(box.contains(QLatin1String("may still take effect"))) << box.toStdString();
    EXPECT_EQ(box.count(QStringLiteral("TripInt of Board00 / Chan")), 3) << box.toStdString();
    EXPECT_EQ(box.count(QStringLiteral("not tried: Sim did not answer an earlier write")), 2)
        << box.toStdString();
    EXPECT_FALSE(box.contains(QLatin1String("refused"))) << box.toStdString();
    EXPECT_TRUE(waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QTripHandlingDialog *>(w) && w->isVisible())
                return false;
        return true;
    })) << "the loss closes the editor";
}

// GLOBAL ON to a rack that stops answering: the command waits the link's
// bound and is said as one that may still take effect (the rack has it).
TEST_F(WriteSilence, TheRacksGlobalOnToASilentRackMayStillTakeEffect)
{
    QSystemInterface *sys = connectRack();
    ASSERT_TRUE(sys);
    QSystemInformations *panel = sys->getSystemInfoWidget();
    ASSERT_TRUE(panel);
    const size_t before = rack->requestsFor("GLOBALON").size();
    QStringList said;
    {
        ModalAnswerer yes(koru_test::clickButton(QStringLiteral("&Yes")));
        proxy->delayNext(kHeldMs);
        panel->globalOnClicked();
        for (const auto &s : yes.seen())
            said << s.text;
    }
    const QString text = said.join(QLatin1Char('\n'));
    EXPECT_TRUE(text.contains(QLatin1String("may still take effect"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("refused"))) << text.toStdString();
    EXPECT_TRUE(waitUntil([&] { return rack->requestsFor("GLOBALON").size() > before; }))
        << "the command reached the rack";
}

// A value typed into the crate table's cell editor, not confirmed, when the
// rack stops: the rack's loss box takes the keys, and the editor keeps the
// text as typed (the crate's V0Set shows one decimal: a text put back from
// the typed number would read "4321.0", as a written value does), and
// nothing is written.
TEST_F(WriteSilence, TypedTextInACellEditorStaysAsTypedUnderAnotherSystemsLossBox)
{
    QSystemInterface *crateSys = connectCrate(false);
    QSystemInterface *rackSys = connectRack();
    ASSERT_TRUE(crateSys && rackSys);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QCustomTableWidget *table = crateSys->getSystemSubwinWidget()->getTableWidget();
    int col = -1;
    for (int c = 0; c < table->columnCount(); ++c)
        if (table->horizontalHeaderItem(c) &&
            table->horizontalHeaderItem(c)->text().startsWith(QLatin1String("V0Set")))
            col = c;
    ASSERT_GE(col, 0);
    table->clearSelection();
    table->setCurrentCell(1, col);
    table->item(1, col)->setSelected(true);
    table->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(table, Qt::Key_4); /* the first key opens the cell's editor */
    KORUHVWidgetItem *editor = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        editor = table->viewport()->findChild<KORUHVWidgetItem *>(QString(), Qt::FindDirectChildrenOnly);
        return editor != nullptr && !editor->isCancelled();
    }));
    QPointer<QAbstractSpinBox> spin = qobject_cast<QAbstractSpinBox *>(editor->getValueFieldWidget());
    ASSERT_TRUE(spin);
    ASSERT_TRUE(waitUntil([&] { return spin->hasFocus(); }));
    QTest::keyClicks(spin, spin->text() == QLatin1String("4") ? "321" : "4321");
    ASSERT_EQ(spin->text(), QStringLiteral("4321"));
    const size_t writes = crate->requestsFor("SETCHPARAM").size();

    QString underBox = QStringLiteral("no box");
    {
        ModalAnswerer answer([&](QWidget *box) {
            waitUntil([&] { return QApplication::activeWindow() == box && spin && !spin->hasFocus(); });
            underBox = spin ? spin->text() : QStringLiteral("the editor went");
            koru_test::clickButton()(box);
        });
        rack->stop();
        ASSERT_TRUE(waitUntil([&] { return !answer.seen().isEmpty(); })) << "the rack's loss is said";
    }
    EXPECT_EQ(underBox, QStringLiteral("4321")) << "the typed text drawn as a written value";
    QApplication::processEvents();
    ASSERT_TRUE(spin) << "the editor stays open with what was typed";
    EXPECT_EQ(spin->text(), QStringLiteral("4321")) << "after the box closed";
    EXPECT_EQ(crate->requestsFor("SETCHPARAM").size(), writes) << "nothing written";
}
