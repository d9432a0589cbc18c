// Family 0 through the public API against the first-generation crate
// simulator over loopback TCP, with its events as UDP datagrams.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "KORUHVWrapper.h"
#include "crate/crate_transport.h"
#include "crate/hx1100_backend.h"
#include "crate/hx1100_sim.h"
#include "crate_test_util.h"

using korusim::Hx1100Model;
using korusim::Hx1100Sim;

namespace {

// Each fixture starts a simulator of the small crate model on its own loopback address, points the
// transport at the simulator's port, and logs in as admin. Teardown runs in the reverse order:
// close the handle, clear the port override, then require that the simulator logged no protocol
// errors.
struct Fixture {
    Hx1100Sim sim;
    int h = -1;
    explicit Fixture(const char *addr) : sim(Hx1100Model::smallCrate(), addr)
    {
        EXPECT_TRUE(sim.start()) << sim.errorText();
        koruhv::CrateTransport_SetPortForTest(sim.port());
        EXPECT_EQ(KORUHV_InitSystem(0, 0, const_cast<char *>(addr), "admin", "admin", &h), 0);
    }
    ~Fixture()
    {
        // `h` keeps -1 when the login failed, so a handle that was never opened is not closed.
        if (h >= 0)
            KORUHV_DeinitSystem(h);
        koruhv::CrateTransport_SetPortForTest(0);
        // GoogleTest builds the streamed message only when the expectation fails, so `front()` is
        // only read when the error list holds at least one entry.
        EXPECT_TRUE(sim.protocolErrors().empty()) << sim.protocolErrors().front();
    }
};

} // namespace

TEST(Hx1100Sim, LoginMapParametersAndProperties)
{
    Fixture f("127.0.0.60");
    ASSERT_GE(f.h, 0);
    unsigned short slots = 0, *counts = nullptr;
    char *models = nullptr, *descs = nullptr;
    unsigned *serials = nullptr;
    unsigned char *mi = nullptr, *ma = nullptr;
    // The wrapper allocates every out-array of the map, and each one is handed back through
    // `KORUHV_Free` below.
    ASSERT_EQ(KORUHV_GetCrateMap(f.h, &slots, &counts, &models, &descs, &serials, &mi, &ma), 0);
    // The small crate model has four slots: slot 0 holds four channels, slot 1 is empty and slot 2
    // holds three.
    EXPECT_EQ(slots, 4);
    EXPECT_EQ(counts[0], 4);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(counts[2], 3);
    for (void *p : {(void *)counts, (void *)models, (void *)descs, (void *)serials, (void *)mi, (void *)ma})
        KORUHV_Free(p);

    unsigned short ch[] = {1};
    float v = 123.4f;
    ASSERT_EQ(KORUHV_SetChParam(f.h, 0, "V0Set", 1, ch, &v), 0) << KORUHV_GetError(f.h);
    // The tolerance allows for the crate keeping the value in tenths, so 123.4 travels as 1234.
    EXPECT_NEAR(*f.sim.channelValue(0, 1, "V0Set"), 123.4, 0.05);
    float back = 0;
    ASSERT_EQ(KORUHV_GetChParam(f.h, 0, "V0Set", 1, ch, &back), 0);
    EXPECT_NEAR(back, 123.4f, 0.05f);

    unsigned short n = 0;
    char *names = nullptr;
    ASSERT_EQ(KORUHV_GetSysPropList(f.h, &n, &names), 0);
    const char *p = names;
    // `names` packs `n` NUL-terminated strings back to back, and `p` steps over each terminator to
    // reach the next name.
    for (unsigned i = 0; i < n; ++i, p += std::strlen(p) + 1) {
        unsigned mode = 0, type = 0;
        ASSERT_EQ(KORUHV_GetSysPropInfo(f.h, p, &mode, &type), 0) << p;
        // Every listed property must be both describable and readable.
        char value[KORUHV_SYSPROP_TEXT_SIZE] = {};
        EXPECT_EQ(KORUHV_GetSysProp(f.h, p, value), 0) << p << ": " << KORUHV_GetError(f.h);
    }
    KORUHV_Free(names);
    char text[KORUHV_SYSPROP_TEXT_SIZE];
    ASSERT_EQ(KORUHV_GetSysProp(f.h, "HvPwSM", text), 0);
    EXPECT_STREQ(text, "1:2:3:4:5");
    ASSERT_EQ(KORUHV_GetSysProp(f.h, "FanStat", text), 0);
    EXPECT_STREQ(text, "1:2400:1:2450:1:2370"); /* every fan turns */
    ASSERT_EQ(KORUHV_GetSysProp(f.h, "ModelName", text), 0);
    EXPECT_STREQ(text, "HX1100");
    ASSERT_EQ(KORUHV_GetSysProp(f.h, "SymbolicName", text), 0);
    EXPECT_STREQ(text, "crate-one");
    int16_t clk = 0;
    // `ClkFreq` is read into a 16-bit signed integer, and the simulator holds -20 there.
    ASSERT_EQ(KORUHV_GetSysProp(f.h, "ClkFreq", &clk), 0);
    EXPECT_EQ(clk, -20);
    ASSERT_EQ(KORUHV_SetSysProp(f.h, "RS232Par", const_cast<char *>("19200_8_1_0")), 0);
    EXPECT_EQ(*f.sim.sysProp("RS232Par"), "19200_8_1_0");
    EXPECT_EQ(KORUHV_ExecComm(f.h, "Kill"), 0) << KORUHV_GetError(f.h);
    // The simulator refuses `Format` with code 11, while `Kill` succeeds.
    EXPECT_EQ(KORUHV_ExecComm(f.h, "Format"), 11);
}

TEST(Hx1100Sim, SubscribedChangesArriveAsDatagrams)
{
    Fixture f("127.0.0.61");
    ASSERT_GE(f.h, 0);
    // The receiver binds a UDP socket, and its port is what the subscriptions give the crate as
    // the destination for events.
    cratetest::DatagramReceiver receiver;
    ASSERT_TRUE(receiver.bound);
    const int rx = receiver.fd;
    const short port = receiver.port();

    // The result bytes are prefilled with 9 so the test can tell the wrapper wrote them. The two
    // colon-separated names give one accepted entry (0) and one refused entry (nonzero) for the
    // unknown `Nothing`.
    char res[2] = {9, 9};
    ASSERT_EQ(KORUHV_SubscribeChannelParams(f.h, port, 0, 2, "V0Set:Nothing", 2, res), 0);
    EXPECT_EQ(uint8_t(res[0]), 0);
    EXPECT_NE(uint8_t(res[1]), 0);
    ASSERT_EQ(KORUHV_SubscribeSystemParams(f.h, port, "HvPwSM", 1, res), 0);
    EXPECT_EQ(res[0], 0);
    // The change comes after both subscriptions, so the simulator reports it as a datagram.
    f.sim.setChannelValue(0, 2, "V0Set", 55.5);
    // The longer event wait is set back to 0 after the loop so other tests keep the default.
    koruhv::HX1100_SetEventTimeoutForTest(3000);
    bool seenValue = false, seenProp = false;
    // Each read may return other items or only one of the two, so the loop reads up to 40 times
    // and stops once both have been seen.
    for (int i = 0; i < 40 && !(seenValue && seenProp); ++i) {
        OldEventRecord *ev = nullptr;
        int n = 0;
        int rc = KORUHVGetEventData(rx, &ev, &n);
        ASSERT_EQ(rc, 0);
        for (int k = 0; k < n; ++k) {
            std::string name = ev[k].itemName;
            if (name.find("CHAN002.V0Set") != std::string::npos) {
                float fv;
                // The value field holds the float's raw four bytes, and `memcpy` reads them
                // without breaking aliasing rules.
                std::memcpy(&fv, ev[k].value, 4);
                if (std::abs(fv - 55.5f) < 0.05f)
                    seenValue = true;
            }
            if (name.find(".HvPwSM") != std::string::npos && std::string(ev[k].textValue) == "1:2:3:4:5")
                seenProp = true;
        }
        KORUHVFreeEventData(&ev);
    }
    koruhv::HX1100_SetEventTimeoutForTest(0);
    EXPECT_TRUE(seenValue);
    EXPECT_TRUE(seenProp);
    ASSERT_EQ(KORUHV_UnSubscribeChannelParams(f.h, port, 0, 2, "V0Set", 1, res), 0);
    ASSERT_EQ(KORUHV_UnSubscribeSystemParams(f.h, port, "HvPwSM", 1, res), 0);
    // After both unsubscribes the simulator holds no subscription at all.
    EXPECT_TRUE(f.sim.subscriptions().empty());
}

TEST(Hx1100Sim, WrongPasswordIsAnOpenFailure)
{
    // The `Fixture` is not used here because its constructor expects the login to succeed.
    Hx1100Sim sim(Hx1100Model::smallCrate(), "127.0.0.62");
    ASSERT_TRUE(sim.start());
    koruhv::CrateTransport_SetPortForTest(sim.port());
    int h = -1;
    EXPECT_EQ(KORUHV_InitSystem(1, 0, const_cast<char *>("127.0.0.62"), "admin", "nope", &h),
              KORUHV_ERR_OPEN_FAILED);
    // A failed open leaves the caller's handle untouched.
    EXPECT_EQ(h, -1);
    koruhv::CrateTransport_SetPortForTest(0);
}

TEST(Hx1100Sim, FaultyDatagramsGive23)
{
    Fixture f("127.0.0.63");
    ASSERT_GE(f.h, 0);
    cratetest::DatagramReceiver receiver;
    ASSERT_TRUE(receiver.bound);
    const int rx = receiver.fd;
    const short port = receiver.port();
    char res[1];
    ASSERT_EQ(KORUHV_SubscribeChannelParams(f.h, port, 0, 0, "V0Set", 1, res), 0);
    koruhv::HX1100_SetEventTimeoutForTest(3000);
    using E = korusim::EventFault;
    for (E::Action action : {E::WrongTotalLength, E::BadItemMarker}) {
        // Let the first value of the subscription pass, then spoil the next.
        E fault;
        fault.action = action;
        f.sim.addEventFault(fault);
        // Adding `action` makes each round write a different value, so every round produces a
        // fresh event for the armed fault to spoil.
        f.sim.setChannelValue(0, 0, "V0Set", 10.0 + int(action));
        int rc = 0;
        // The loop reads until a nonzero code arrives, up to 10 times. The good first datagram
        // gives 0, and the spoiled one must then give 23.
        for (int i = 0; i < 10 && rc == 0; ++i) {
            OldEventRecord *ev = nullptr;
            int n = 0;
            rc = KORUHVGetEventData(rx, &ev, &n);
            KORUHVFreeEventData(&ev);
        }
        EXPECT_EQ(rc, 23) << int(action);
        // The fault is cleared before the next action is armed, so only one fault is active per
        // round.
        f.sim.clearFaults();
    }
    koruhv::HX1100_SetEventTimeoutForTest(0);
}

// A first-generation crate behind a proxy that copies a write's reply:
// every write gives its own result (refused or accepted).
TEST(Hx1100Sim, AWritesResultIsAlwaysItsOwn)
{
    Hx1100Sim sim(Hx1100Model::smallCrate(), "127.0.0.65");
    ASSERT_TRUE(sim.start()) << sim.errorText();
    // The proxy listens on its own address and forwards framed big-endian traffic to the
    // simulator. The transport is pointed at the proxy, not at the simulator.
    koru_test::FaultProxy proxy(koru_test::FaultProxy::framedBigEndian, "127.0.0.65", sim.port(),
                                "127.0.0.66");
    koruhv::CrateTransport_SetPortForTest(proxy.port());
    // Both timeout overrides are reset to 0 at the end of the test.
    koruhv::CrateTransport_SetTimeoutsForTest(0, 1000);
    cratetest::expectWritesAreTheirOwn(
        proxy,
        [] {
            int h = -1;
            // The open callback yields the handle, or -1 when the login fails. The close callback
            // releases the handle again.
            return KORUHV_InitSystem(0, 0, const_cast<char *>("127.0.0.66"), "admin", "admin", &h) == 0 ? h
                                                                                                        : -1;
        },
        [](int h) { KORUHV_DeinitSystem(h); });
    koruhv::CrateTransport_SetTimeoutsForTest(0, 0);
    koruhv::CrateTransport_SetPortForTest(0);
}

// A crate whose address is written with a part in octal ("0106" is 70): the
// open logs in to the address it resolves to, and the datagrams from there
// are the system's.
TEST(Hx1100Sim, DatagramsArriveForAnAddressWrittenInOctal)
{
    Hx1100Sim sim(Hx1100Model::smallCrate(), "127.0.3.70");
    ASSERT_TRUE(sim.start()) << sim.errorText();
    koruhv::CrateTransport_SetPortForTest(sim.port());
    int h = -1;
    ASSERT_EQ(KORUHV_InitSystem(0, 0, const_cast<char *>("127.0.3.0106"), "admin", "admin", &h), 0);
    cratetest::DatagramReceiver receiver;
    ASSERT_TRUE(receiver.bound);
    char res[1] = {9};
    ASSERT_EQ(KORUHV_SubscribeChannelParams(h, receiver.port(), 0, 2, "V0Set", 1, res), 0);
    sim.setChannelValue(0, 2, "V0Set", 44.5);
    koruhv::HX1100_SetEventTimeoutForTest(3000);
    bool seen = false;
    int rc = 0;
    // The loop also stops on the first nonzero code, which the check after it reports.
    for (int i = 0; i < 40 && !seen && rc == 0; ++i) {
        OldEventRecord *ev = nullptr;
        int n = 0;
        rc = KORUHVGetEventData(receiver.fd, &ev, &n);
        for (int k = 0; k < n; ++k) {
            float fv;
            std::memcpy(&fv, ev[k].value, 4);
            seen = seen || (std::string(ev[k].itemName).find("CHAN002.V0Set") != std::string::npos &&
                            std::abs(fv - 44.5f) < 0.05f);
        }
        KORUHVFreeEventData(&ev);
    }
    koruhv::HX1100_SetEventTimeoutForTest(0);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(seen);
    // The handle is closed before the port override is cleared.
    KORUHV_DeinitSystem(h);
    koruhv::CrateTransport_SetPortForTest(0);
}
