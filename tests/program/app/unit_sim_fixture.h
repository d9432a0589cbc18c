/* Fixture of the shell's L2290 tests: a main window over the real wrapper,
 * the event server and readers, and the unit simulator on loopback at
 * 127.0.0.7, in a temporary working folder. The text link's pauses are
 * shortened through the hooks; a test may shorten its keep-alive and
 * silence times too. */
#ifndef UNIT_SIM_FIXTURE_H
#define UNIT_SIM_FIXTURE_H

#include "local_events_hooks.h"
#include "modules/l2290_backend.h"
#include "modules/l2290_sim.h"
#include "modules/text_engine.h"

#include "KORUHVEventServer.h"
#include "MainWindow.h"
#include "QSystemInterface.h"
#include "app_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class UnitShellTest : public ::testing::Test {
protected:
    static constexpr const char *kUnit = "127.0.0.7";

    /* timing: the text link's times (pauses are zeroed here); readWaitMs:
     * the reader's wait for a batch, 0 for the shipped one. */
    void startUnit(std::vector<korusim::L2290Module> modules, koruhv::TextTiming timing = {},
                   int readWaitMs = 0)
    {
        timing.rowPauseMs = 0;
        timing.tcpSettleMs = 0;
        koruhv::Text_SetTimingForTests(timing);
        koruhv::LocalEvents_SetReadWaitForTests(readWaitMs);
        env = std::make_unique<ShellTestEnvironment>();
        port = startTestEventServer();
        sim = std::make_unique<korusim::L2290Sim>(std::move(modules));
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
    /* Connects the unit as "Unit": its interface, or null. Boxes during the
     * call get clickButton(). */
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

#endif
