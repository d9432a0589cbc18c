/* Fixtures of the shell's simulator tests: a main window over the real
 * wrapper and a simulator on loopback, in a temporary working folder, with
 * the event server on a free loopback port. CrateShellTest runs a crate
 * simulator (a small crate whose model ticks every 50 ms); UnitShellTest
 * the L2290 unit simulator at 127.0.0.7, the text link's pauses shortened
 * through the hooks (a test may shorten its keep-alive and silence times
 * too). */
#ifndef SHELL_SIM_FIXTURE_H
#define SHELL_SIM_FIXTURE_H

/* First: the simulators' headers use words that Qt defines as macros. */
#include "crate/crate_sim.h"
#include "crate/crate_transport.h"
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
#include <optional>
#include <vector>

/* What both share: the folder, the event server, the window, connecting. */
class SimShellTest : public ::testing::Test {
protected:
    void startShell()
    {
        env = std::make_unique<ShellTestEnvironment>();
        port = startTestEventServer();
    }
    void TearDown() override
    {
        stopEventServer();
        delete window;
        window = nullptr;
        stopSimulator();
        env.reset();
    }
    /* Stops the simulator once the window is gone and puts the hooks back. */
    virtual void stopSimulator() = 0;
    /* Connects the system at init as name: its interface, or null. Boxes
     * during the call get clickButton() unless the test answers them itself
     * (answerBoxes false). */
    QSystemInterface *connectAs(int sysType, const QString &init, const QString &name,
                                const QString &password, bool answerBoxes = true)
    {
        std::optional<ModalAnswerer> answer;
        if (answerBoxes)
            answer.emplace(clickButton());
        const int rc = window->connectSystem(sysType, 0, init, name, QStringLiteral("admin"), password);
        EXPECT_EQ(rc, 0) << "connecting " << init.toStdString();
        return rc == 0 ? window->getSysInterfaceVector().last() : nullptr;
    }

    std::unique_ptr<ShellTestEnvironment> env;
    unsigned short port = 0;
    MainWindow *window = nullptr;
};

class CrateShellTest : public SimShellTest {
protected:
    /* The event server, the simulator on the address and the window. */
    /* holdEventLinks: while true, the crate opens no event connection.
     * quiet: the crate sends no value on a subscription and does not ramp,
     * only changes and a keep-alive every 200 ms. */
    void startCrate(const char *address, std::shared_ptr<const std::atomic<bool>> holdEventLinks = nullptr,
                    bool quiet = false)
    {
        startShell();
        korusim::CrateSimOptions opt;
        opt.tickPeriod = std::chrono::milliseconds(50);
        opt.holdEventLinks = std::move(holdEventLinks);
        if (quiet) {
            opt.currentOnSubscribe = false;
            opt.ramp = false;
            opt.keepAlivePeriod = std::chrono::milliseconds(200);
        }
        sim = std::make_unique<korusim::CrateSim>(korusim::CrateModel::smallCrate(), address, 0, opt);
        ASSERT_TRUE(sim->start()) << sim->errorText();
        koruhv::CrateTransport_SetPortForTest(sim->port());
        threadsBefore = processThreadCount();
        window = new MainWindow;
    }
    void stopSimulator() override
    {
        if (sim)
            sim->stop();
        koruhv::CrateTransport_SetPortForTest(0);
    }
    /* Connects the crate on the address as "SimCrate". */
    QSystemInterface *connectCrate(const char *address, bool answerBoxes = true)
    {
        return connectAs(2, QLatin1String(address), QStringLiteral("SimCrate"), QStringLiteral("admin"),
                         answerBoxes);
    }

    std::unique_ptr<korusim::CrateSim> sim;
    int threadsBefore = 0; // of this process, before the window
};

class UnitShellTest : public SimShellTest {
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
        startShell();
        sim = std::make_unique<korusim::L2290Sim>(std::move(modules));
        ASSERT_TRUE(sim->startTcp(kUnit, 0)) << sim->error();
        koruhv::L2290_SetTcpPortForTests(sim->port());
        window = new MainWindow;
    }
    void stopSimulator() override
    {
        if (sim)
            sim->stop();
        koruhv::L2290_SetTcpPortForTests(0);
        koruhv::LocalEvents_SetReadWaitForTests(0);
        koruhv::Text_SetTimingForTests(koruhv::TextTiming{});
    }
    /* Connects the unit as "Unit". */
    QSystemInterface *connectUnit()
    {
        return connectAs(KORUHV_SYSTYPE_L2290, QStringLiteral("127.0.0.7_0"), QStringLiteral("Unit"),
                         QString());
    }

    std::unique_ptr<korusim::L2290Sim> sim;
};

#endif
