/* A text-protocol unit over TCP that dies or stops answering is reported lost
 * as a crate is (the same box, "DISCONNECTED", "Close"), against the real
 * wrapper, the event server and readers and the unit simulator on loopback.
 * The library stops its batches once the unit has answered nothing for the
 * silence time; the reader's wait for a batch then ends. Both times are
 * shortened through the hooks; the README gives the shipped ones. */
#include "local_events_hooks.h"
#include "modules/l2290_backend.h"
#include "modules/l2290_sim.h"
#include "modules/text_engine.h"

#include "KORUHVEventServer.h"
#include "MainWindow.h"
#include "QCustomBox.h"
#include "QSystemInterface.h"
#include "QSystemStatusBar.h"
#include "app_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr const char *kUnit = "127.0.0.7";

class UnitLoss : public ::testing::Test {
protected:
    void SetUp() override
    {
        koruhv::TextTiming t;
        t.rowPauseMs = 0;
        t.tcpSettleMs = 0;
        t.keepAliveMs = 250;
        t.silenceMs = 1000;
        koruhv::Text_SetTimingForTests(t);
        /* The reader's wait for a batch, far above the keep-alive time. */
        koruhv::LocalEvents_SetReadWaitForTests(3000);
        env = std::make_unique<ShellTestEnvironment>();
        port = startTestEventServer();
        sim = std::make_unique<korusim::L2290Sim>(
            std::vector<korusim::L2290Module>{korusim::L2290Module::make(0)});
        ASSERT_TRUE(sim->startTcp(kUnit, 0)) << sim->error();
        koruhv::L2290_SetTcpPortForTests(sim->port());
        window = new MainWindow;
    }
    void TearDown() override
    {
        stopEventServer();
        delete window;
        window = nullptr;
        if (sim)
            sim->stop();
        koruhv::L2290_SetTcpPortForTests(0);
        koruhv::LocalEvents_SetReadWaitForTests(0);
        koruhv::Text_SetTimingForTests(koruhv::TextTiming{});
        env.reset();
    }
    QSystemInterface *connectUnit()
    {
        ModalAnswerer answer(clickButton());
        const int rc = window->connectSystem(KORUHV_SYSTYPE_L2290, 0, QStringLiteral("127.0.0.7_0"),
                                             QStringLiteral("Unit"), QStringLiteral("admin"), QString());
        EXPECT_EQ(rc, 0);
        return rc == 0 ? window->getSysInterfaceVector().last() : nullptr;
    }

    std::unique_ptr<ShellTestEnvironment> env;
    std::unique_ptr<korusim::L2290Sim> sim;
    unsigned short port = 0;
    MainWindow *window = nullptr;
};

} // namespace

/* Killed (its TCP port gone) and stopped (connected, silent, as a pulled
 * cable looks): either way the unit is reported lost. */
TEST_F(UnitLoss, AUnitThatDiesOrFallsSilentIsReportedLostAsACrateIs)
{
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "stopped");
        if (!sim) {
            sim = std::make_unique<korusim::L2290Sim>(
                std::vector<korusim::L2290Module>{korusim::L2290Module::make(0)});
            ASSERT_TRUE(sim->startTcp(kUnit, 0)) << sim->error();
            koruhv::L2290_SetTcpPortForTests(sim->port());
        }
        ModalAnswerer answer(clickButton());
        QSystemInterface *s = connectUnit();
        ASSERT_TRUE(s);
        ASSERT_TRUE(waitUntil([&] { return s->eventReaderCount() == 1; })) << "the unit's stream never came";
        ASSERT_EQ(s->getSystemStatusBarWidget()->connStatText(), QStringLiteral("CONNECTED"));
        if (killed) {
            sim->stop();
            sim.reset();
        } else {
            sim->addFault(korusim::Fault::silence("", -1));
        }
        EXPECT_TRUE(waitUntil([&] { return !answer.seen().isEmpty(); }))
            << "the unit's loss was never reported";
        if (!answer.seen().isEmpty()) {
            EXPECT_EQ(answer.seen()[0].text,
                      QStringLiteral(
                          "Unit is no longer connected.\nPlease check your network and try to reconnect."));
        }
        EXPECT_EQ(s->getSystemStatusBarWidget()->connStatText(), QStringLiteral("DISCONNECTED"));
        ASSERT_TRUE(waitUntil([&] { return s->getSystemBoxWidget()->getDisconnectButtonText() == "Close"; }));
        /* The operator closes it, as a lost crate. */
        window->disconnectFromSystem(0);
        ASSERT_TRUE(waitUntil([&] { return window->getSysInterfaceVector().isEmpty(); }));
    }
}
