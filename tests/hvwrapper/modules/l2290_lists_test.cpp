// What the L2290 answers for all its channels at once is taken only when it
// holds one valid field per channel: a range list at the open that is not
// is read channel by channel (never guessed), and a poll that is not hands
// out no record in place of the values it lacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "l2290_support.h"

using namespace l2290test;
using korusim::Fault;
using korusim::L2290Module;

namespace {

TEST_F(L2290Test, ARangeListOfTheWrongShapeIsReadChannelByChannel)
{
    L2290Module m = L2290Module::make(0, 2);
    m.channels[1].lowRange = true;
    startTcp({m});
    sim->setMonitored(0, 0, 100.0, 3.21);
    sim->setMonitored(0, 1, 500.0, 12.34);
    for (const char *reply : {"#BD:00,CMD:OK,VAL:HIGH\r\n", "#BD:00,CMD:OK,VAL:HIGH;LOW;LOW\r\n",
                              "#BD:00,CMD:OK,VAL:HIGH;L0W\r\n", "#BD:00,CMD:OK,VAL:\r\n",
                              "#BD:00,CMD:OK,VAL:HIGH,LOW\r\n", "#BD:00,CMD:OK,VAL:;\r\n"}) {
        SCOPED_TRACE(reply);
        sim->addFault(Fault::malformed("CH:2,PAR:IMRANGE", reply));
        const int h = open("127.0.0.2_0");
        ASSERT_GE(h, 0);
        int rc = -1;
        EXPECT_NEAR(getFloat(h, "IMonL", 1, &rc), 12.34f, 0.01f);
        EXPECT_EQ(rc, 0);
        EXPECT_FLOAT_EQ(getFloat(h, "IMonH", 1, &rc), 0.0f); // the other range
        EXPECT_NEAR(getFloat(h, "IMonH", 0, &rc), 3.21f, 0.01f);
        EXPECT_EQ(rc, 0);
        EXPECT_FLOAT_EQ(getFloat(h, "IMonL", 0, &rc), 0.0f);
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

TEST_F(L2290Test, APollOfTheWrongLengthHandsOutNoEmptyRecord)
{
    startTcp({L2290Module::make(0, 4)});
    const int h = open("127.0.0.2_0");
    // Every all-channel monitor read answers one field short.
    sim->addFault(Fault::malformed("CH:4,PAR:VMON", "#BD:00,CMD:OK,VAL:1.0;2.0;3.0\r\n", -1));
    EventServer server;
    char results[4] = {};
    for (unsigned short ch = 0; ch < 3; ++ch)
        ASSERT_EQ(KORUHV_SubscribeChannelParams(h, server.apiPort(), 0, ch, "VSet:VMon", 2, results), 0);
    std::string ident;
    const int fd = server.accept(kWait, &ident);
    ASSERT_GE(fd, 0);
    int withValues = 0;
    for (int i = 0; i < 6; ++i) {
        const Batch b = EventServer::read(fd);
        ASSERT_EQ(b.rc, 0);
        for (const EventRecord &r : b.records) {
            EXPECT_NE(r.name[0], '\0') << "a record without a parameter came with code 0";
            EXPECT_STRNE(std::string(r.name, strnlen(r.name, sizeof r.name)).c_str(), "VMon");
        }
        withValues += find(b, "VSet", 0) != nullptr;
    }
    EXPECT_GT(withValues, 0);
}

} // namespace
