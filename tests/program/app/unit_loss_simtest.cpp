/* A text-protocol unit over TCP that dies or stops answering is reported lost
 * as a crate is (the same box, "DISCONNECTED", "Close"), against the real
 * wrapper, the event server and readers and the unit simulator on loopback.
 * The library stops its batches once the unit has answered nothing for the
 * silence time; the reader's wait for a batch then ends. Both times are
 * shortened through the hooks; the README gives the shipped ones. */
#include "shell_sim_fixture.h"

#include "QCustomBox.h"
#include "QSystemStatusBar.h"

namespace {

class UnitLoss : public UnitShellTest {
protected:
    void SetUp() override
    {
        koruhv::TextTiming t;
        t.keepAliveMs = 250;
        t.silenceMs = 1000;
        /* The reader's wait for a batch, far above the keep-alive time. */
        startUnit({korusim::L2290Module::make(0)}, t, 3000);
    }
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
