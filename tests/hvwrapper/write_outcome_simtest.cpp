// Why a write failed, told by KORUHV_GetWriteFailure right after it, on
// every family that speaks to its device itself: the crates of both
// generations, the rack and the text-protocol units, each behind a proxy
// of the test's own on loopback. The same cases walk them all: a write the
// device takes, one it refuses (a value far above its maximum), one whose
// reply the proxy holds back past the library's bound (the device took it:
// the write must be told unanswered, never refused, and the late reply is
// never taken for a later request's), and one the library refuses before
// sending (a parameter the device does not have).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KORUHVWrapper.h"
#include "api_access.h"
#include "crate/crate_sim.h"
#include "crate/crate_transport.h"
#include "crate/hx1100_sim.h"
#include "crate/p8080_backend.h"
#include "crate/p8080_sim.h"
#include "fault_proxy.h"
#include "modules/bq71xxe_backend.h"
#include "modules/bq71xxe_sim.h"
#include "modules/l2290_backend.h"
#include "modules/l2290_sim.h"
#include "modules/l317e_backend.h"
#include "modules/l317e_sim.h"
#include "modules/l5026_backend.h"
#include "modules/l5026_sim.h"
#include "modules/text_engine.h"
#include "modules/trixhv_backend.h"
#include "modules/trixhv_sim.h"
#include "modules/w9300_backend.h"
#include "modules/w9300_sim.h"
#include "modules/zorn_backend.h"
#include "modules/zorn_sim.h"
#include "wait_progress.h"

using koru_test::FaultProxy;

namespace {

// The crate and rack reply bound the test sets; the text units' own bound
// (a checked set waits up to 2 s) is not moved.
constexpr int kCrateBoundMs = 1000;

// A device on simAddress and the proxy in front of it on proxyAddress,
// with the library's hooks pointed at the proxy; all restored at the end.
// The simulator started, and its port.
template <typename Sim> uint16_t started(Sim &sim)
{
    EXPECT_TRUE(sim.start()) << sim.errorText();
    return sim.port();
}

struct Peer {
    virtual ~Peer() = default;
    virtual FaultProxy &proxy() = 0;
    // Requests of that keyword the device has received (crates and rack).
    virtual size_t received(const char *) { return 0; }
};

template <typename Sim> struct CratePeer : Peer {
    Sim sim;
    FaultProxy px;
    template <typename Model>
    CratePeer(Model model, const char *simAddress, const char *proxyAddress, korusim::CrateSimOptions o)
        : sim(std::move(model), simAddress, 0, o),
          px(FaultProxy::framedBigEndian, simAddress, started(sim), proxyAddress)
    {
        koruhv::CrateTransport_SetPortForTest(px.port());
        koruhv::CrateTransport_SetTimeoutsForTest(0, kCrateBoundMs);
    }
    size_t received(const char *keyword) override { return sim.requestsFor(keyword).size(); }
    ~CratePeer() override
    {
        koruhv::CrateTransport_SetTimeoutsForTest(0, 0);
        koruhv::CrateTransport_SetPortForTest(0);
        sim.stop();
    }
    FaultProxy &proxy() override { return px; }
};

struct RackPeer : Peer {
    korusim::P8080Sim sim;
    std::string key;
    FaultProxy px;
    RackPeer(const char *simAddress, const char *proxyAddress)
        : sim(korusim::P8080Model::smallRack(), simAddress, 0, rackOptions()),
          px(FaultProxy::framedLittleEndian, simAddress, started(sim), proxyAddress)
    {
        key = sim.publicKeyPem();
        koruhv::P8080_SetPortForTest(px.port());
        koruhv::P8080_SetPublicKeyForTest(key.c_str());
        koruhv::CrateTransport_SetTimeoutsForTest(0, kCrateBoundMs);
    }
    size_t received(const char *keyword) override { return sim.requestsFor(keyword).size(); }
    ~RackPeer() override
    {
        koruhv::CrateTransport_SetTimeoutsForTest(0, 0);
        koruhv::P8080_SetPortForTest(0);
        koruhv::P8080_SetPublicKeyForTest(nullptr);
        sim.stop();
    }
    static korusim::P8080SimOptions rackOptions()
    {
        korusim::P8080SimOptions o;
        o.ramp = false;
        return o;
    }
    FaultProxy &proxy() override { return px; }
};

struct TextPeer : Peer {
    std::unique_ptr<korusim::TextLinkSim> sim;
    std::unique_ptr<FaultProxy> px;
    void (*setPort)(unsigned short);
    TextPeer(std::unique_ptr<korusim::TextLinkSim> s, void (*port)(unsigned short), const char *simAddress,
             const char *proxyAddress)
        : sim(std::move(s)), setPort(port)
    {
        koruhv::TextTiming t;
        t.tcpSettleMs = 0;
        t.rowPauseMs = 0;
        koruhv::Text_SetTimingForTests(t);
        EXPECT_TRUE(sim->startTcp(simAddress));
        px = std::make_unique<FaultProxy>(FaultProxy::line, simAddress, sim->port(), proxyAddress);
        setPort(px->port());
    }
    ~TextPeer() override
    {
        px.reset();
        sim->stop();
        setPort(0);
        koruhv::Text_SetTimingForTests(koruhv::TextTiming{});
    }
    FaultProxy &proxy() override { return *px; }
};

korusim::CrateSimOptions quietCrate()
{
    korusim::CrateSimOptions o;
    o.ramp = false;
    return o;
}

struct Family {
    const char *name;
    int systemType;
    const char *address; // the proxy's
    std::function<std::unique_ptr<Peer>()> start;
    const char *param;
    unsigned short channel;
    float taken, refused, late;
    // How long the proxy holds the reply of the write that gets no answer:
    // past the bound, and for a crate or the rack short of the bound of the
    // request that brings the connection back in step after it.
    int holdMs;
    int sameCode = 0; // the family's one code for a refusal and a write without an answer
};

const Family kFamilies[] = {
    {"HX4400", 2, "127.0.0.32",
     [] {
         return std::make_unique<CratePeer<korusim::CrateSim>>(korusim::CrateModel::smallCrate(),
                                                               "127.0.0.31", "127.0.0.32", quietCrate());
     },
     "V0Set", 0, 100, 1e7f, 250, kCrateBoundMs * 3 / 2},
    {"HX1100", 0, "127.0.0.34",
     [] {
         korusim::CrateSimOptions o = korusim::hx1100Options();
         o.ramp = false;
         return std::make_unique<CratePeer<korusim::Hx1100Sim>>(korusim::Hx1100Model::smallCrate(),
                                                                "127.0.0.33", "127.0.0.34", o);
     },
     "V0Set", 0, 100, 1e7f, 250, kCrateBoundMs * 3 / 2},
    {"P8080", 16, "127.0.0.36", [] { return std::make_unique<RackPeer>("127.0.0.35", "127.0.0.36"); },
     "V0Set", 0, 100, 1e7f, 250, kCrateBoundMs * 3 / 2},
    {"L2290", 6, "127.0.31.8",
     [] {
         return std::make_unique<TextPeer>(std::make_unique<korusim::L2290Sim>(),
                                           koruhv::L2290_SetTcpPortForTests, "127.0.31.7", "127.0.31.8");
     },
     "VSet", 0, 100, 1e7f, 250, 4000, 2},
    {"BQ71XXE", 11, "127.0.31.10",
     [] {
         return std::make_unique<TextPeer>(std::make_unique<korusim::BQ71XXESim>(),
                                           koruhv::BQ71XXE_SetTcpPortForTests, "127.0.31.9", "127.0.31.10");
     },
     "VSet", 0, 100, 1e7f, 250, 4000},
    {"TRIXHV", 13, "127.0.31.12",
     [] {
         return std::make_unique<TextPeer>(std::make_unique<korusim::TrixhvSim>(),
                                           koruhv::TRIXHV_SetTcpPortForTests, "127.0.31.11", "127.0.31.12");
     },
     "VSET", 0, 100, 1e7f, 250, 4000},
    {"ZORN", 14, "127.0.31.14",
     [] {
         return std::make_unique<TextPeer>(std::make_unique<korusim::ZornSim>(),
                                           koruhv::ZORN_SetTcpPortForTests, "127.0.31.13", "127.0.31.14");
     },
     "VSet", 0, 100, 1e7f, 250, 4000},
    {"W9300", 7, "127.0.31.16",
     [] {
         return std::make_unique<TextPeer>(std::make_unique<korusim::W9300Sim>(),
                                           koruhv::W9300_SetTcpPortForTests, "127.0.31.15", "127.0.31.16");
     },
     "VSet", 4, 1, 1e7f, 2, 4000},
    {"L317E", 8, "127.0.31.18_0",
     [] {
         return std::make_unique<TextPeer>(std::make_unique<korusim::L317ESim>(),
                                           koruhv::L317E_SetTcpPortForTests, "127.0.31.17", "127.0.31.18");
     },
     "FineGain", 1, 100, 1e7f, 120, 4000},
    {"L5026", 12, "127.0.31.20",
     [] {
         return std::make_unique<TextPeer>(std::make_unique<korusim::AmpSim>(),
                                           koruhv::L5026_SetTcpPortForTests, "127.0.31.19", "127.0.31.20");
     },
     "FineGain", 1, 100, 1e7f, 120, 4000},
};

class WriteOutcome : public ::testing::TestWithParam<Family> {};

std::string familyName(const ::testing::TestParamInfo<Family> &info)
{
    return info.param.name;
}

} // namespace

TEST_P(WriteOutcome, EachFailedWriteSaysWhetherItMayStillTakeEffect)
{
    const Family &f = GetParam();
    std::unique_ptr<Peer> peer = f.start();
    int h = -1;
    std::string address = f.address;
    ASSERT_EQ(KORUHV_InitSystem(f.systemType, 0, address.data(), "admin", "admin", &h), 0);
    auto write = [&](const char *param, float v) { return korutest::setChFloat(h, param, f.channel, v); };
    auto read = [&](int *rc) { return korutest::getChFloat(h, f.param, f.channel, rc); };

    // Taken.
    ASSERT_EQ(write(f.param, f.taken), 0);
    EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NO_CAUSE);

    // Refused by the device.
    const int refused = write(f.param, f.refused);
    EXPECT_NE(refused, 0);
    EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_REFUSED);
    if (f.sameCode) {
        EXPECT_EQ(refused, f.sameCode);
    }

    // The device takes it, its reply comes after the bound: unanswered.
    const int out = peer->proxy().repliesOut();
    peer->proxy().delayNext(f.holdMs);
    const int late = write(f.param, f.late);
    EXPECT_NE(late, 0);
    EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NO_ANSWER);
    if (f.sameCode) {
        EXPECT_EQ(late, f.sameCode);
    }
    // It did take effect; the held reply, once out, answers no later request.
    ASSERT_TRUE(koru_test::waitFor([&] { return peer->proxy().repliesOut() > out; }));
    ASSERT_TRUE(koru_test::waitFor([&] {
        int rc = -1;
        const float v = read(&rc);
        return rc == 0 && v == f.late;
    })) << "the unanswered write never reached the device";
    for (int i = 0; i < 3; ++i) {
        const float v = i % 2 ? f.taken : f.late + 1;
        EXPECT_EQ(write(f.param, v), 0) << i;
        EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NO_CAUSE) << i;
        int rc = -1;
        EXPECT_EQ(read(&rc), v) << i;
        EXPECT_EQ(rc, 0) << i;
    }

    // Refused by the library: nothing sent.
    EXPECT_NE(write("NoSuchPar", 1), 0);
    EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NOT_SENT);
    // And a handle that is not open.
    EXPECT_NE(korutest::setChFloat(99, f.param, f.channel, 1), 0);
    EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NOT_SENT);

    EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, WriteOutcome, ::testing::ValuesIn(kFamilies), familyName);

namespace {

// The crates and the rack: the first three families.
std::vector<Family> crateFamilies()
{
    return {std::begin(kFamilies), std::begin(kFamilies) + 3};
}

class UnsendableValue : public ::testing::TestWithParam<Family> {};

} // namespace

// A value the library cannot send as given is refused with code 10, before
// anything goes out: the device keeps what it held, and the write is told
// "not sent". Before, a negative set value went out as 0 and the call
// reported success.
TEST_P(UnsendableValue, IsRefusedNeverReplaced)
{
    const Family &f = GetParam();
    std::unique_ptr<Peer> peer = f.start();
    int h = -1;
    std::string address = f.address;
    ASSERT_EQ(KORUHV_InitSystem(f.systemType, 0, address.data(), "admin", "admin", &h), 0);
    const bool rack = f.systemType == 16;
    const unsigned short ch = 0;
    ASSERT_EQ(korutest::setChFloat(h, "V0Set", ch, 120), 0);
    ASSERT_EQ(korutest::setChFloat(h, "I0Set", ch, 30), 0);
    const struct {
        const char *param;
        float value;
        const char *why; // in the error text (the rack's too)
    } cases[] = {
        {"V0Set", -5.0f, "negative"}, {"I0Set", -1.0f, "negative"}, {"V0Set", -0.04f, "negative"},
        {"V0Set", 1e12f, "beyond"},   {"V0Set", NAN, "finite"},     {"I0Set", INFINITY, "finite"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.param) + " " + std::to_string(c.value));
        const size_t sent = peer->received("SETCHPARAM");
        EXPECT_EQ(korutest::setChFloat(h, c.param, ch, c.value), 10);
        EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NOT_SENT);
        EXPECT_NE(std::string(KORUHV_GetError(h)).find(c.why), std::string::npos) << KORUHV_GetError(h);
        EXPECT_EQ(peer->received("SETCHPARAM"), sent) << "the value went out";
    }
    int rc = -1;
    EXPECT_EQ(korutest::getChFloat(h, "V0Set", ch, &rc), 120);
    EXPECT_EQ(korutest::getChFloat(h, "I0Set", ch, &rc), 30);
    if (!rack) {
        // A number given as text goes out only as that number.
        for (const char *text : {"70000", "-1", "12a", ""}) {
            SCOPED_TRACE(text);
            const size_t sent = peer->received("SETHVCLKCFG");
            EXPECT_EQ(KORUHV_SetSysProp(h, "HVClkConf", const_cast<char *>(text)), 10);
            EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NOT_SENT);
            EXPECT_EQ(peer->received("SETHVCLKCFG"), sent);
        }
    }
    EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
}

INSTANTIATE_TEST_SUITE_P(CratesAndRack, UnsendableValue, ::testing::ValuesIn(crateFamilies()), familyName);

// The rack does not reply to a command (GLOBAL ON/OFF, KILL): a rack that
// stopped answering must not take one as done. With the rack silent past
// the bound the command is told unanswered (it may still take effect), it
// does reach the rack, and the next command is answered in step.
TEST(RackCommand, WithoutAnAnswerItMayStillTakeEffect)
{
    const Family &f = kFamilies[2];
    ASSERT_STREQ(f.name, "P8080");
    std::unique_ptr<Peer> peer = f.start();
    int h = -1;
    std::string address = f.address;
    ASSERT_EQ(KORUHV_InitSystem(f.systemType, 0, address.data(), "admin", "admin", &h), 0);
    ASSERT_EQ(KORUHV_ExecComm(h, "GlobalOn"), 0);
    EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NO_CAUSE);

    const size_t before = peer->received("GLOBALOFF");
    peer->proxy().delayNext(f.holdMs);
    EXPECT_NE(KORUHV_ExecComm(h, "GlobalOff"), 0);
    EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NO_ANSWER);
    EXPECT_TRUE(koru_test::waitFor([&] { return peer->received("GLOBALOFF") > before; }))
        << "the command never reached the rack";

    const size_t on = peer->received("GLOBALON");
    EXPECT_EQ(KORUHV_ExecComm(h, "GlobalOn"), 0);
    EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NO_CAUSE);
    EXPECT_TRUE(koru_test::waitFor([&] { return peer->received("GLOBALON") > on; }));
    EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
}
