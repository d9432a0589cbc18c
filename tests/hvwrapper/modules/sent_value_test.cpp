// A numeric channel set hands back in the caller's cell the number that went
// out on the wire, for every text family: the unit holds that number, and a
// caller that shows the handed-back value shows the unit's. Each family's
// simulator answers over loopback TCP; the request is read as the bytes the
// simulator received, and its number is parsed here, apart from the library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KORUHVWrapper.h"
#include "api_access.h"
#include "modules/bq71xxe_backend.h"
#include "modules/bq71xxe_sim.h"
#include "modules/l2290_backend.h"
#include "modules/l2290_sim.h"
#include "modules/l317e_backend.h"
#include "modules/l317e_sim.h"
#include "modules/l5026_backend.h"
#include "modules/l5026_sim.h"
#include "modules/text_engine.h"
#include "modules/text_link_sim.h"
#include "modules/trixhv_backend.h"
#include "modules/trixhv_sim.h"
#include "modules/w9300_backend.h"
#include "modules/w9300_sim.h"
#include "modules/zorn_backend.h"
#include "modules/zorn_sim.h"

namespace {

struct Family {
    const char *name;
    int systemType;
    std::function<std::unique_ptr<korusim::TextLinkSim>()> makeSim;
    void (*setPort)(unsigned short);
    const char *address;
    const char *parameter;
    unsigned short channel;
    const char *setMarker; // what only the set request of that parameter holds
};

const std::vector<Family> &families()
{
    using namespace korusim;
    static const std::vector<Family> f = {
        {"L2290 VSet", 6, [] { return std::make_unique<L2290Sim>(); }, koruhv::L2290_SetTcpPortForTests,
         "127.0.0.2", "VSet", 1, "CMD:SET,CH:1,PAR:VSET"},
        {"L2290 ISet", 6, [] { return std::make_unique<L2290Sim>(); }, koruhv::L2290_SetTcpPortForTests,
         "127.0.0.2", "ISet", 1, "CMD:SET,CH:1,PAR:ISET"},
        {"L2290 Trip", 6, [] { return std::make_unique<L2290Sim>(); }, koruhv::L2290_SetTcpPortForTests,
         "127.0.0.2", "Trip", 1, "CMD:SET,CH:1,PAR:TRIP"},
        {"BQ71XXE VSet", 11, [] { return std::make_unique<BQ71XXESim>(); },
         koruhv::BQ71XXE_SetTcpPortForTests, "127.0.0.2", "VSet", 1, "CMD:SET,CH:1,PAR:VSET"},
        {"W9300 VSet", 7, [] { return std::make_unique<W9300Sim>(); }, koruhv::W9300_SetTcpPortForTests,
         "127.0.0.2", "VSet", 4, "CMD:SET,CH:4,PAR:VSET"},
        {"L317E FineGain", 8, [] { return std::make_unique<L317ESim>(); }, koruhv::L317E_SetTcpPortForTests,
         "127.0.0.2_0", "FineGain", 1, "CMD:SET,CH:1,PAR:FGAIN"},
        {"L5026 FineGain", 12, [] { return std::make_unique<AmpSim>(); }, koruhv::L5026_SetTcpPortForTests,
         "127.0.0.2", "FineGain", 1, "CMD:SET,CH:1,PAR:"},
        {"TRIXHV VSET", 13, [] { return std::make_unique<TrixhvSim>(); }, koruhv::TRIXHV_SetTcpPortForTests,
         "127.0.0.2", "VSET", 1, "CMD:SET,CH:1,PAR:VSET"},
        {"ZORN VSet", 14, [] { return std::make_unique<ZornSim>(); }, koruhv::ZORN_SetTcpPortForTests,
         "127.0.0.2", "VSet", 0, "MWVR:"},
    };
    return f;
}

// The number a set line carries: after "VAL:", or after the mnemonic's ':'.
bool wireNumber(const std::string &line, std::string *text, float *value)
{
    size_t at = line.find("VAL:");
    at = at == std::string::npos ? line.find(':') : at + 3;
    if (at == std::string::npos)
        return false;
    *text = line.substr(at + 1);
    char *end = nullptr;
    *value = std::strtof(text->c_str(), &end);
    return !text->empty() && end && *end == '\0';
}

class SentValue : public ::testing::Test {
protected:
    void SetUp() override
    {
        koruhv::TextTiming t;
        t.rowPauseMs = 0;
        t.tcpSettleMs = 0;
        koruhv::Text_SetTimingForTests(t);
    }
    void TearDown() override { koruhv::Text_SetTimingForTests(koruhv::TextTiming{}); }
};

// Values typed as decimals: on a step of the wire, between steps, halfway
// by their decimal and past the decimals any family sends.
TEST_F(SentValue, TheHandedBackNumberIsTheOneOnTheWire)
{
    const float typed[] = {1.23f, 1.27f, 1.05f, 2.3f, 0.7f, 1.15f, 4.5f, 7.0f, 3.1234567f};
    for (const Family &f : families()) {
        SCOPED_TRACE(f.name);
        std::unique_ptr<korusim::TextLinkSim> sim = f.makeSim();
        ASSERT_TRUE(sim->startTcp("127.0.0.2", 0)) << sim->error();
        f.setPort(sim->port());
        int h = -1;
        ASSERT_EQ(korutest::initSystem(f.systemType, 0, f.address, &h), 0);
        for (float v : typed) {
            SCOPED_TRACE(v);
            sim->clearLog();
            float cell = v;
            ASSERT_EQ(KORUHV_SetChParam(h, 0, f.parameter, 1, &f.channel, &cell), 0);
            std::string sent;
            for (const std::string &l : sim->lines(f.setMarker))
                if (l.back() != '?')
                    sent = l;
            std::string text;
            float onWire = 0.0f;
            ASSERT_TRUE(wireNumber(sent, &text, &onWire)) << sent;
            EXPECT_EQ(cell, onWire) << "sent " << text;
        }
        EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
        const auto v = sim->violations();
        EXPECT_TRUE(v.empty()) << v.front();
        sim->stop();
        f.setPort(0);
    }
}

// The L2290's set format carries one decimal for VSet and Trip and two for
// ISet, whatever decimals the unit reports: the float is rounded to them.
TEST_F(SentValue, AnL2290SetRoundsToItsFormatAndHandsThatBack)
{
    struct Case {
        const char *parameter;
        float typed;
        const char *wire;
        float handedBack;
    };
    const Case cases[] = {
        {"VSet", 1.23f, "001.2", 1.2f},    {"VSet", 1.27f, "001.3", 1.3f},
        {"VSet", 2.3f, "002.3", 2.3f},     {"Trip", 1.05f, "001.0", 1.0f},
        {"Trip", 0.7f, "000.7", 0.7f},     {"ISet", 1.15f, "001.15", 1.15f},
        {"ISet", 1.234f, "001.23", 1.23f}, {"VSet", 150.0f, "150.0", 150.0f},
    };
    korusim::L2290Sim sim;
    ASSERT_TRUE(sim.startTcp("127.0.0.2", 0)) << sim.error();
    koruhv::L2290_SetTcpPortForTests(sim.port());
    int h = -1;
    ASSERT_EQ(korutest::initSystem(6, 0, "127.0.0.2", &h), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.parameter) + " " + std::to_string(c.typed));
        sim.clearLog();
        const unsigned short ch = 0;
        float cell = c.typed;
        ASSERT_EQ(KORUHV_SetChParam(h, 0, c.parameter, 1, &ch, &cell), 0);
        const auto lines = sim.lines("CMD:SET");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(lines[0].find("VAL:") + 4), c.wire);
        EXPECT_EQ(cell, c.handedBack);
    }
    // A refused set leaves the caller's value as it was.
    sim.addFault(korusim::Fault::errorReply("CMD:SET", korusim::DeviceError::Val));
    const unsigned short ch = 0;
    float cell = 1.23f;
    EXPECT_NE(KORUHV_SetChParam(h, 0, "VSet", 1, &ch, &cell), 0);
    EXPECT_EQ(cell, 1.23f);
    EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
    sim.stop();
    koruhv::L2290_SetTcpPortForTests(0);
}

} // namespace
