// What the L2290 answers for all its channels at once is taken only when it
// holds one valid field per channel: a range list at the open that is not
// is read channel by channel (never guessed), and so is a poll that is not.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "l2290_support.h"

using namespace l2290test;
using korusim::Fault;
using korusim::L2290Module;

namespace {

// Channel 0 in the high range, channel 1 in the low one: each monitor of
// the range a channel is in reads its current, the other has no value.
void expectMonitorsFollowRanges(int h)
{
    int rc = -1;
    EXPECT_NEAR(korutest::getChFloat(h, "IMonL", 1, &rc), 12.34f, 0.01f);
    EXPECT_EQ(rc, 0);
    korutest::getChFloat(h, "IMonH", 1, &rc); // the other range: no value
    EXPECT_EQ(rc, 6);
    EXPECT_NEAR(korutest::getChFloat(h, "IMonH", 0, &rc), 3.21f, 0.01f);
    EXPECT_EQ(rc, 0);
    korutest::getChFloat(h, "IMonL", 0, &rc);
    EXPECT_EQ(rc, 6);
}

// The same list reading serves the open and every poll cycle: a list of
// the wrong length, or with a field that is no range, never sets a range.
TEST_F(L2290Test, ARangeListOfTheWrongShapeIsReadChannelByChannel)
{
    enum Path { AtOpen, InPoll };
    for (const Path path : {AtOpen, InPoll})
        for (const char *reply :
             {"#BD:00,CMD:OK,VAL:HIGH\r\n", "#BD:00,CMD:OK,VAL:HIGH;LOW;LOW\r\n",
              "#BD:00,CMD:OK,VAL:HIGH;L0W\r\n", "#BD:00,CMD:OK,VAL:HIGH;\r\n", "#BD:00,CMD:OK,VAL:\r\n",
              "#BD:00,CMD:OK,VAL:HIGH,LOW\r\n", "#BD:00,CMD:OK,VAL:;\r\n"}) {
            SCOPED_TRACE(std::string(path == AtOpen ? "open " : "poll ") + reply);
            L2290Module m = L2290Module::make(0, 2);
            m.channels[1].lowRange = true;
            startTcp({m});
            sim->setMonitored(0, 0, 100.0, 3.21);
            sim->setMonitored(0, 1, 500.0, 12.34);
            if (path == AtOpen)
                sim->addFault(Fault::malformed("CH:2,PAR:IMRANGE", reply));
            const int h = open("127.0.0.2_0");
            ASSERT_GE(h, 0);
            if (path == InPoll) {
                sim->addFault(Fault::malformed("CH:2,PAR:IMRANGE", reply, -1));
                EventServer server;
                char results[2] = {};
                for (unsigned short ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(
                        KORUHV_SubscribeChannelParams(h, server.apiPort(), 0, ch, "IMonL:IMonH", 2, results),
                        0);
                std::string ident;
                const int fd = server.accept(kWait, &ident);
                ASSERT_GE(fd, 0);
                int batches = 0;
                int withLow = 0;
                const Batch b = EventServer::readUntil(fd, kWait, [&](const Batch &x) {
                    for (const EventRecord &r : x.records)
                        EXPECT_TRUE(!std::strcmp(r.name, r.channel == 0 ? "IMonH" : "IMonL"))
                            << r.name << " of channel " << r.channel << " came with code 0";
                    if (const EventRecord *r = find(x, "IMonL", 1)) {
                        EXPECT_NEAR(r->value.FloatValue, 12.34f, 0.01f);
                        ++withLow;
                    }
                    return withLow == 3 || ++batches == 8;
                });
                ASSERT_EQ(b.rc, 0);
                EXPECT_EQ(withLow, 3) << "channel 1's IMonL missing from the batches";
            }
            expectMonitorsFollowRanges(h);
            close(h);
        }
}

// A channel whose range cannot be read at all fails the open: its monitors
// would otherwise read from a guessed range.
TEST_F(L2290Test, AChannelWhoseRangeCannotBeReadFailsTheOpen)
{
    startTcp({L2290Module::make(0, 2)});
    sim->addFault(Fault::malformed("CH:2,PAR:IMRANGE", "#BD:00,CMD:OK,VAL:HIGH\r\n"));
    sim->addFault(Fault::malformed("CH:1,PAR:IMRANGE", "#BD:00,CMD:OK,VAL:MIDDLE\r\n", -1));
    int h = -1;
    EXPECT_NE(korutest::initSystem(kSystemType, kLinkTcp, "127.0.0.2_0", &h), 0);
    EXPECT_EQ(h, -1);
}

// A poll answered for all channels with a field less or more than the unit
// has: each subscribed channel is asked alone, so every one still gets its
// own value, and no record comes without a parameter.
TEST_F(L2290Test, APollOfTheWrongLengthIsReadChannelByChannel)
{
    for (const char *reply :
         {"#BD:00,CMD:OK,VAL:1.0;2.0;3.0\r\n", "#BD:00,CMD:OK,VAL:1.0;2.0;3.0;4.0;5.0\r\n"}) {
        SCOPED_TRACE(reply);
        startTcp({L2290Module::make(0, 4)});
        for (int ch = 0; ch < 4; ++ch)
            sim->setMonitored(0, ch, 100.0 * (ch + 1), 0.0);
        const int h = open("127.0.0.2_0");
        ASSERT_GE(h, 0);
        sim->addFault(Fault::malformed("CH:4,PAR:VMON", reply, -1));
        EventServer server;
        char results[4] = {};
        for (unsigned short ch = 0; ch < 3; ++ch)
            ASSERT_EQ(KORUHV_SubscribeChannelParams(h, server.apiPort(), 0, ch, "VSet:VMon", 2, results), 0);
        std::string ident;
        const int fd = server.accept(kWait, &ident);
        ASSERT_GE(fd, 0);
        bool seen[3] = {};
        for (int i = 0; i < 6 && !(seen[0] && seen[1] && seen[2]); ++i) {
            const Batch b = EventServer::read(fd);
            ASSERT_EQ(b.rc, 0);
            for (const EventRecord &r : b.records)
                EXPECT_NE(r.name[0], '\0') << "a record without a parameter came with code 0";
            for (int ch = 0; ch < 3; ++ch)
                if (const EventRecord *r = find(b, "VMon", ch)) {
                    EXPECT_NEAR(r->value.FloatValue, 100.0f * float(ch + 1), 0.05f);
                    seen[ch] = true;
                }
        }
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_TRUE(seen[ch]) << "no VMon of channel " << ch;
        close(h);
    }
}

} // namespace
