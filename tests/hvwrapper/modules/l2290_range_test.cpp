// The L2290's two current monitors: a channel gives the one of the range it
// is in ("ImonRange"), in reads and in events; the other has no value, so a
// read of it fails with 6 before anything is sent, and a poll hands out no
// record of it (never 0.0 in its place).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "l2290_support.h"
#include "wait_progress.h"

using namespace l2290test;
using namespace std::chrono_literals;
using korusim::L2290Module;

namespace {

TEST_F(L2290Test, CurrentRangeDecidesWhichMonitorIsRead)
{
    startTcp({L2290Module::make(0, 2)});
    sim->setTickPeriod(0ms);
    const int h = open("127.0.0.2_0");
    sim->setMonitored(0, 1, 500.0, 12.34);

    // 6 before any request, the caller's cell untouched.
    const auto otherRange = [&](const char *name, unsigned short ch) {
        sim->clearLog();
        int rc = 0;
        EXPECT_EQ(getFloat(h, name, ch, &rc), -12345.0f) << name << ch;
        EXPECT_EQ(rc, 6) << name << ch;
        EXPECT_EQ(sim->requestCount("PAR:IMON"), 0u) << name << ch;
    };
    otherRange("IMonL", 1); // high range at open
    EXPECT_NEAR(getFloat(h, "IMonH", 1), 12.34f, 0.01f);

    EXPECT_EQ(setInt(h, "ImonRange", 1, 1), 0);
    EXPECT_TRUE(sim->channel(0, 1).lowRange);
    EXPECT_NEAR(getFloat(h, "IMonL", 1), 12.34f, 0.0001f);
    otherRange("IMonH", 1);
    otherRange("IMonL", 0); // channel 0 is still in the high range

    // A list with one channel out of the monitor's range is refused whole,
    // before any request.
    const unsigned short both[2] = {1, 0};
    float cells[2] = {-1.0f, -2.0f};
    sim->clearLog();
    EXPECT_EQ(KORUHV_GetChParam(h, 0, "IMonL", 2, both, cells), 6);
    EXPECT_EQ(cells[0], -1.0f);
    EXPECT_EQ(cells[1], -2.0f);
    EXPECT_EQ(sim->requestCount("PAR:IMON"), 0u);

    // A read of the range updates what the backend knows.
    sim->withModule(0, [](L2290Module &m) { m.channels[0].lowRange = true; });
    EXPECT_EQ(getInt(h, "ImonRange", 0), 1);
    EXPECT_NEAR(getFloat(h, "IMonL", 0), 0.0f, 0.001f);
    EXPECT_GT(sim->requestCount("CH:0,PAR:IMON"), 0u);
    otherRange("IMonH", 0);
}

// Switched by the caller, or on the unit (another client, its front
// panel): the poll follows the range it reads, so the monitor handed out is
// always the one of the range the channel is in.
// The range is read with the monitors whether "ImonRange" is subscribed
// or not.
TEST_F(L2290Test, OnlyTheMonitorOfTheChannelsRangeIsHandedOut)
{
    const struct {
        bool onUnit;
        const char *items;
        unsigned count;
    } cases[] = {
        {false, "ImonRange:IMonL:IMonH", 3},
        {true, "ImonRange:IMonL:IMonH", 3},
        {true, "IMonL:IMonH", 2},
    };
    for (const auto &c : cases) {
        const bool onUnit = c.onUnit;
        SCOPED_TRACE(std::string(onUnit ? "switched on the unit, " : "switched by the caller, ") + c.items);
        startTcp({L2290Module::make(0, 2)});
        sim->setMonitored(0, 0, 100.0, 3.21);
        const int h = open("127.0.0.2_0");
        EventServer server;
        char results[3] = {};
        ASSERT_EQ(KORUHV_SubscribeChannelParams(h, server.apiPort(), 0, 0, c.items, c.count, results), 0);
        const int fd = server.accept(kWait, nullptr);
        ASSERT_GE(fd, 0);
        const auto onlyOne = [&](const char *shown, const char *absent) {
            const Batch b =
                EventServer::readUntil(fd, kWait, [&](const Batch &x) { return find(x, shown, 0); });
            ASSERT_EQ(b.rc, 0) << shown;
            EXPECT_EQ(b.records.size(), size_t(c.count - 1)) << shown;
            EXPECT_NEAR(find(b, shown, 0)->value.FloatValue, 3.21f, 0.01f);
            EXPECT_EQ(find(b, absent, 0), nullptr) << absent;
        };
        onlyOne("IMonH", "IMonL"); // high range at open
        if (onUnit) {
            sim->withModule(0, [](L2290Module &m) { m.channels[0].lowRange = true; });
        } else {
            unsigned short ch = 0;
            int32_t low = 1;
            ASSERT_EQ(KORUHV_SetChParam(h, 0, "ImonRange", 1, &ch, &low), 0);
        }
        // The batch of the cycle the range changed in may still hold IMonH.
        ASSERT_EQ(EventServer::readUntil(fd, kWait, [](const Batch &x) { return find(x, "IMonL", 0); }).rc,
                  0);
        onlyOne("IMonL", "IMonH");
        int rc = 0;
        EXPECT_NEAR(getFloat(h, "IMonL", 0, &rc), 3.21f, 0.01f);
        EXPECT_EQ(rc, 0);
        close(h);
        sim->stop();
    }
}

// A current monitor no subscribed channel can be given for is not asked:
// in the high range, a subscription of IMonL alone sends only the range
// reads that would show a switch.
TEST_F(L2290Test, AMonitorOfTheRangeNoChannelIsInIsNotAsked)
{
    startTcp({L2290Module::make(0, 2)});
    const int h = open("127.0.0.2_0");
    EventServer server;
    char results[1] = {};
    ASSERT_EQ(KORUHV_SubscribeChannelParams(h, server.apiPort(), 0, 0, "IMonL", 1, results), 0);
    const int fd = server.accept(kWait, nullptr);
    ASSERT_GE(fd, 0);
    const size_t ranges = sim->requestCount("CH:2,PAR:IMRANGE");
    ASSERT_TRUE(koru_test::waitFor([&] { return sim->requestCount("CH:2,PAR:IMRANGE") >= ranges + 3; }))
        << "the poll does not follow the range";
    EXPECT_EQ(sim->requestCount("PAR:IMON"), 0u);
    close(h);
}

} // namespace
