/* An L2290 channel gives the current monitor of the range it is in; the
 * other one gets no record while it is out of range. Once the range
 * switches (on the unit, as another client or its front panel would), the
 * monitor it left must not stay in the live look with its last value: its
 * cell takes the unread look, and the live look again once the range is
 * back and its records come. Real wrapper, event server and readers, the
 * unit simulator on loopback, real widgets. */
#include "shell_sim_fixture.h"

#include "KORUHVLostLook.h"
#include "KORUHVNode.h"
#include "QCustomTableWidget.h"
#include "QSubWindow.h"

namespace {

constexpr int kChannel = 1;

class CurrentRange : public UnitShellTest {
protected:
    void SetUp() override
    {
        startUnit({korusim::L2290Module::make(0, 2)});
        if (sim)
            sim->setMonitored(0, kChannel, 500.0, 12.5);
    }
    KORUHVNode *channelParam(QSystemInterface *s, const char *name) const
    {
        KORUHVNode *board = s->getSystemNode()->getChildren().value(0);
        KORUHVNode *channel = board ? board->channelNumbered(kChannel) : nullptr;
        if (channel)
            for (KORUHVNode *p : channel->getParameters())
                if (p->hasNodeName(QLatin1String(name)))
                    return p;
        return nullptr;
    }
};

} // namespace

TEST_F(CurrentRange, TheMonitorOfTheRangeLeftLooksUnreadUntilTheRangeIsBack)
{
    QSystemInterface *s = connectUnit();
    ASSERT_TRUE(s && s->getSystemSubwinWidget());
    QCustomTableWidget *table = s->getSystemSubwinWidget()->getTableWidget();
    KORUHVNode *low = channelParam(s, "IMonL");
    KORUHVNode *high = channelParam(s, "IMonH");
    ASSERT_TRUE(table && low && high);
    ASSERT_GE(table->row(low), 0) << "the live look shows both monitors";
    ASSERT_GE(table->row(high), 0);

    /* A monitor is live when its record came and its cell looks it. */
    const auto live = [&](KORUHVNode *n) {
        return KORUHVShownValueLook(n) == KORUHVValueLook::Live && table->cellLooksLive(n);
    };
    const auto unread = [&](KORUHVNode *n) {
        return KORUHVShownValueLook(n) == KORUHVValueLook::Unread && !table->cellLooksLive(n);
    };
    const auto switchRange = [&](bool lowRange) {
        sim->withModule(0, [&](korusim::L2290Module &m) { m.channels[kChannel].lowRange = lowRange; });
    };

    struct Step {
        const char *what;
        bool lowRange;
        KORUHVNode *given; /* the monitor of the range the channel is in */
        KORUHVNode *left;  /* the other one */
    };
    const Step steps[] = {
        {"high range at open", false, high, low},
        {"switched to the low range", true, low, high},
        {"switched back to the high range", false, high, low},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        switchRange(step.lowRange);
        EXPECT_TRUE(waitUntil([&] { return live(step.given) && unread(step.left); }))
            << "given live " << live(step.given) << ", left unread " << unread(step.left);
        EXPECT_NEAR(step.given->getNodeValue().KORUHVGetValue().toDouble(), 12.5, 0.01);
    }
}
