// The header's contract, walked over the families that speak to their own
// device (the crate, the rack, the L2290) against their simulators on
// loopback: a close is served while other threads keep calling, two
// systems at one address are refused as the header says, a subscription
// made before the tree is read is whole, a refused login says so, and the
// library writes nothing on the caller's streams.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KORUHVWrapper.h"
#include "crate/crate_sim.h"
#include "crate/crate_transport.h"
#include "crate/hx1100_sim.h"
#include "crate/p8080_backend.h"
#include "crate/p8080_sim.h"
#include "crate_sim_fixture.h"
#include "modules/l2290_backend.h"
#include "modules/l2290_sim.h"
#include "modules/l5026_backend.h"
#include "modules/l5026_sim.h"
#include "modules/text_engine.h"
#include "wait_progress.h"

using namespace std::chrono_literals;

namespace {

enum Family { kCrate, kRack, kL2290, kHx1100, kL5126 };

// One simulator of a family on an address, with the library's hooks on it
// while it lives.
struct Device {
    Family family;
    std::unique_ptr<korusim::CrateSim> crate;
    std::unique_ptr<korusim::P8080Sim> rack;
    std::unique_ptr<korusim::L2290Sim> l2290;
    std::unique_ptr<korusim::AmpSim> amp;
    std::string key;

    Device(Family f, const char *addr) : family(f)
    {
        switch (f) {
        case kHx1100:
            crate = std::make_unique<korusim::Hx1100Sim>(korusim::Hx1100Model::smallCrate(), addr);
            EXPECT_TRUE(crate->start()) << crate->errorText();
            koruhv::CrateTransport_SetTimeoutsForTest(0, 0);
            koruhv::CrateTransport_SetPortForTest(crate->port());
            break;
        case kCrate: {
            korusim::CrateSimOptions o;
            o.ramp = false;
            crate = std::make_unique<korusim::CrateSim>(korusim::CrateModel::smallCrate(), addr, 0, o);
            EXPECT_TRUE(crate->start()) << crate->errorText();
            koruhv::CrateTransport_SetTimeoutsForTest(0, 0);
            koruhv::CrateTransport_SetPortForTest(crate->port());
            break;
        }
        case kRack:
            rack = std::make_unique<korusim::P8080Sim>(korusim::P8080Model::smallRack(), addr);
            EXPECT_TRUE(rack->start()) << rack->errorText();
            key = rack->publicKeyPem();
            koruhv::P8080_SetPortForTest(rack->port());
            koruhv::P8080_SetPublicKeyForTest(key.c_str());
            break;
        case kL2290: {
            koruhv::TextTiming t;
            t.rowPauseMs = 0;
            t.tcpSettleMs = 0;
            koruhv::Text_SetTimingForTests(t);
            l2290 = std::make_unique<korusim::L2290Sim>(
                std::vector<korusim::L2290Module>{korusim::L2290Module::make(0, 2)});
            EXPECT_TRUE(l2290->startTcp(addr, 0)) << l2290->error();
            koruhv::L2290_SetTcpPortForTests(l2290->port());
            break;
        }
        case kL5126:
            amp = std::make_unique<korusim::AmpSim>(
                std::vector<korusim::AmpModule>{korusim::AmpModule::make(korusim::AmpFamily::L5126)});
            EXPECT_TRUE(amp->startTcp(addr, 0)) << amp->error();
            koruhv::L5126_SetTcpPortForTests(amp->port());
            break;
        }
    }
    ~Device()
    {
        if (crate) {
            crate->stop();
            koruhv::CrateTransport_SetPortForTest(0);
        }
        if (rack) {
            rack->stop();
            koruhv::P8080_SetPortForTest(0);
            koruhv::P8080_SetPublicKeyForTest(nullptr);
        }
        if (l2290) {
            l2290->stop();
            koruhv::L2290_SetTcpPortForTests(0);
            koruhv::Text_SetTimingForTests(koruhv::TextTiming{});
        }
        if (amp) {
            amp->stop();
            koruhv::L5126_SetTcpPortForTests(0);
        }
    }
    // Opens the system at addr (the L2290 adds its module's number).
    int open(const char *addr, int *handle, const char *password = "admin") const
    {
        const int type = family == kCrate ? 2 : family == kRack ? 16 : family == kHx1100 ? 0 : 6;
        std::string text = addr;
        if (family == kL2290)
            text += "_0";
        return KORUHV_InitSystem(type, 0, text.data(), "admin", password, handle);
    }
};

const char *nameOf(Family f)
{
    switch (f) {
    case kCrate:
        return "crate";
    case kRack:
        return "rack";
    case kHx1100:
        return "first-generation crate";
    case kL5126:
        return "L5126";
    default:
        return "L2290";
    }
}

// A closed handle answers 4098 to every call that takes one.
void expectClosed(int h)
{
    const unsigned short ch = 0, slot = 0;
    float v = 0;
    unsigned short n = 0;
    char *names = nullptr;
    unsigned mode = 0, type = 0;
    int count = 0;
    char results[2] = {};
    EXPECT_EQ(KORUHV_GetChParam(h, 0, "VSet", 1, &ch, &v), KORUHV_ERR_NOT_OPEN);
    EXPECT_EQ(KORUHV_SetChParam(h, 0, "VSet", 1, &ch, &v), KORUHV_ERR_NOT_OPEN);
    EXPECT_EQ(KORUHV_GetBdParam(h, 1, &slot, "BdStatus", &v), KORUHV_ERR_NOT_OPEN);
    EXPECT_EQ(KORUHV_GetSysPropList(h, &n, &names), KORUHV_ERR_NOT_OPEN);
    EXPECT_EQ(KORUHV_GetSysPropInfo(h, "Name", &mode, &type), KORUHV_ERR_NOT_OPEN);
    EXPECT_EQ(KORUHV_GetChParamInfo(h, 0, 0, &names, &count), KORUHV_ERR_NOT_OPEN);
    EXPECT_EQ(KORUHV_ExecComm(h, "Kill"), KORUHV_ERR_NOT_OPEN);
    EXPECT_EQ(KORUHV_SubscribeChannelParams(h, 4400, 0, 0, "VMon", 1, results), KORUHV_ERR_NOT_OPEN);
    EXPECT_EQ(KORUHV_DeinitSystem(h), KORUHV_ERR_NOT_OPEN);
    EXPECT_STREQ(KORUHV_GetError(h), " Connection failed ");
}

// A close is served within the hang guard while four threads keep calling
// the handle (error texts only, or reads), and every call after it answers
// 4098.
TEST(ContractTest, ACloseIsServedWhileOtherThreadsKeepCalling)
{
    for (Family f : {kCrate, kRack, kL2290}) {
        for (bool readsToo : {false, true}) {
            SCOPED_TRACE(std::string(nameOf(f)) + (readsToo ? ", reads" : ", error texts"));
            Device dev(f, "127.0.0.2");
            int h = -1;
            ASSERT_EQ(dev.open("127.0.0.2", &h), 0);
            std::atomic<bool> stop{false};
            std::atomic<long> calls{0};
            std::vector<std::thread> callers;
            for (int t = 0; t < 4; ++t)
                callers.emplace_back([&, t] {
                    const unsigned short ch = 0;
                    while (!stop.load()) {
                        if (readsToo && t % 2) {
                            float v = 0;
                            KORUHV_GetChParam(h, 0, "VMon", 1, &ch, &v);
                        } else {
                            KORUHV_GetError(h);
                        }
                        ++calls;
                    }
                });
            ASSERT_TRUE(koru_test::waitFor([&] { return calls.load() > 100; }));
            auto closer = std::async(std::launch::async, [&] { return KORUHV_DeinitSystem(h); });
            const bool served = closer.wait_for(koru_test::kHangGuard) == std::future_status::ready;
            stop = true;
            for (auto &t : callers)
                t.join();
            ASSERT_TRUE(served) << "the close was not served while the others kept calling";
            closer.get();
            expectClosed(h);
        }
    }
}

// A crate's and the rack's open and close are bounded as the header says
// when the system stops answering (the reply bound lowered for the test):
// an open whose description is never answered fails with
// KORUHV_INIT_NO_ANSWER, and a close is served while callers are inside
// waiting on a system that answers nothing; every call of theirs returns.
TEST(ContractTest, AStoppedSystemsOpenAndCloseAreBounded)
{
    for (Family f : {kCrate, kRack}) {
        SCOPED_TRACE(nameOf(f));
        Device dev(f, "127.0.0.2");
        koruhv::CrateTransport_SetTimeoutsForTest(0, 300);
        const auto silence = [&](const char *keyword, int count) {
            if (f == kCrate) {
                korusim::CrateFault q;
                q.keyword = keyword;
                q.action = korusim::CrateFault::Silent;
                q.count = count;
                dev.crate->addFault(q);
            } else {
                korusim::P8080Fault q;
                q.keyword = keyword;
                q.action = korusim::P8080Fault::Silent;
                q.count = count;
                dev.rack->addFault(q);
            }
        };
        const auto requests = [&] {
            return f == kCrate ? dev.crate->requests().size() : dev.rack->requests().size();
        };
        int h = -1;
        silence(f == kCrate ? "GETSYSINFO" : "GETCRATEMAP", 1);
        auto opening = std::async(std::launch::async, [&] {
            const int rc = dev.open("127.0.0.2", &h);
            return std::make_pair(rc, KORUHV_GetInitFailure()); // the opening thread's cause
        });
        ASSERT_EQ(opening.wait_for(koru_test::kHangGuard), std::future_status::ready) << "the open hangs";
        const auto [rc, cause] = opening.get();
        EXPECT_NE(rc, 0);
        EXPECT_EQ(cause, KORUHV_INIT_NO_ANSWER);
        EXPECT_EQ(h, -1);

        ASSERT_EQ(dev.open("127.0.0.2", &h), 0);
        const size_t before = requests();
        silence("", -1);
        std::atomic<bool> stop{false};
        std::vector<std::future<void>> callers;
        for (int t = 0; t < 4; ++t)
            callers.push_back(std::async(std::launch::async, [&] {
                const unsigned short ch = 0;
                while (!stop.load()) {
                    float v = 0;
                    KORUHV_GetChParam(h, 0, "VMon", 1, &ch, &v);
                }
            }));
        ASSERT_TRUE(koru_test::waitFor([&] { return requests() > before; })) << "no call went in";
        auto closer = std::async(std::launch::async, [&] { return KORUHV_DeinitSystem(h); });
        const bool served = closer.wait_for(koru_test::kHangGuard) == std::future_status::ready;
        stop = true;
        for (auto &c : callers)
            ASSERT_EQ(c.wait_for(koru_test::kHangGuard), std::future_status::ready) << "a call hangs";
        ASSERT_TRUE(served) << "the close of a stopped system was not served";
        closer.get(); // a failed logout's code: closed whatever it says
        expectClosed(h);
    }
    koruhv::CrateTransport_SetTimeoutsForTest(0, 0);
}

// Two systems whose event streams come from one resolved address cannot be
// told apart: the second is refused with 24 and KORUHV_INIT_SAME_STREAM,
// whatever text names the address; the first keeps working.
TEST(ContractTest, TwoSystemsAtOneAddressAreRefused)
{
    const struct {
        Family first;
        const char *firstText;
        Family second;
        const char *secondText;
    } cases[] = {
        {kCrate, "127.0.0.2", kRack, "127.0.0.2"},    {kRack, "127.0.0.2", kCrate, "127.0.0.2"},
        {kCrate, "127.0.0.17", kCrate, "2130706449"}, {kRack, "127.0.0.17", kRack, "2130706449"},
        {kCrate, "127.0.0.17", kRack, "2130706449"},  {kHx1100, "127.0.0.17", kHx1100, "2130706449"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.first)) + " " + c.firstText + ", then " + nameOf(c.second) + " " +
                     c.secondText);
        Device first(c.first, c.firstText);
        std::unique_ptr<Device> second;
        if (c.second != c.first)
            second = std::make_unique<Device>(c.second, c.firstText);
        int h = -1, h2 = -1;
        ASSERT_EQ(first.open(c.firstText, &h), 0);
        EXPECT_EQ((second ? *second : first).open(c.secondText, &h2), KORUHV_ERR_ALREADY_OPEN);
        EXPECT_EQ(KORUHV_GetInitFailure(), KORUHV_INIT_SAME_STREAM);
        EXPECT_EQ(h2, -1);
        unsigned short n = 0;
        char *names = nullptr;
        EXPECT_EQ(KORUHV_GetSysPropList(h, &n, &names), 0);
        KORUHV_Free(names);
        EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
    }
}

// One text unit named by two texts (the address as one number, the module
// number left out or written with a leading zero) is one unit: the second
// open is refused with 24 and KORUHV_INIT_SAME_DEVICE, on every family the
// header names.
TEST(ContractTest, OneTextUnitUnderTwoTextsIsRefused)
{
    const struct {
        Family family;
        int type;
        const char *first, *second;
    } cases[] = {
        {kL2290, 6, "127.79.5.30_0", "2135885086_0"},    {kL2290, 6, "127.79.5.30", "127.79.5.30_0"},
        {kL2290, 6, "127.79.5.30_0", "127.79.5.30_00"},  {kL5126, 15, "127.79.5.30_0", "2135885086_0"},
        {kL5126, 15, "127.79.5.30_0", "127.79.5.30_00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.family)) + ": " + c.first + " then " + c.second);
        Device dev(c.family, "127.79.5.30");
        std::string first = c.first, second = c.second;
        int h = -1, h2 = -1;
        ASSERT_EQ(KORUHV_InitSystem(c.type, 0, first.data(), "", "", &h), 0);
        EXPECT_EQ(KORUHV_InitSystem(c.type, 0, second.data(), "", "", &h2), KORUHV_ERR_ALREADY_OPEN);
        EXPECT_EQ(KORUHV_GetInitFailure(), KORUHV_INIT_SAME_DEVICE);
        EXPECT_EQ(h2, -1);
        if (h2 >= 0)
            KORUHV_DeinitSystem(h2);
        EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
    }
}

// A channel subscription made right after the open, before the caller read
// any parameter list, is whole: every item the device took is kept and its
// value changes arrive.
TEST(ContractTest, ASubscriptionBeforeTheTreeIsReadIsWhole)
{
    {
        SCOPED_TRACE("crate");
        Device dev(kCrate, "127.0.0.2");
        int h = -1;
        ASSERT_EQ(dev.open("127.0.0.2", &h), 0);
        cratetest::EventServer es;
        char results[3] = {7, 7, 7};
        ASSERT_EQ(KORUHV_SubscribeChannelParams(h, short(es.port), 0, 1, "VMon:V0Set", 2, results), 0);
        EXPECT_EQ(results[0], 0);
        EXPECT_EQ(results[1], 0);
        EXPECT_EQ(results[2], 7);
        const int sock = es.accept();
        ASSERT_GE(sock, 0);
        dev.crate->setChannelValue(0, 1, "VMon", 42.5);
        EventRecord r{};
        EXPECT_TRUE(cratetest::waitRecord(sock, "VMon", &r, 42.5f));
        EXPECT_EQ(r.system, h); // a crate's records carry its handle
        EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
    }
    {
        SCOPED_TRACE("rack");
        Device dev(kRack, "127.0.0.2");
        int h = -1;
        ASSERT_EQ(dev.open("127.0.0.2", &h), 0);
        char results[3] = {7, 7, 7};
        ASSERT_EQ(KORUHV_SubscribeChannelParams(h, 4400, 0, 1, "V0Set:Pw", 2, results), 0);
        EXPECT_EQ(results[0], 0);
        EXPECT_EQ(results[1], 0);
        EXPECT_EQ(results[2], 7);
        ASSERT_TRUE(dev.rack->waitEventConnection(koru_test::kHangGuard));
        int sock = -1;
        ASSERT_EQ(KORUHV_GetSysProp(h, "EventDataSocket", &sock), 0);
        dev.rack->setChannelValue(0, 1, "V0Set", 77.0);
        bool seen = false;
        for (int i = 0; i < 60 && !seen; ++i) {
            KORUHV_SYSTEMSTATUS_t st{};
            EventRecord *ev = nullptr;
            int n = 0;
            const int rc = KORUHV_GetEventData(sock, &st, &ev, &n);
            if (rc != 0 && rc != KORUHV_ERR_NO_EVENT_READER)
                break;
            for (int k = 0; k < n; ++k) {
                EXPECT_EQ(ev[k].system, h); // so do the rack's
                seen = seen || (std::strcmp(ev[k].name, "V0Set") == 0 && ev[k].channel == 1 &&
                                std::fabs(ev[k].value.FloatValue - 77.0f) < 0.05f);
            }
            KORUHV_FreeEventData(&ev);
        }
        EXPECT_TRUE(seen) << "no value of the subscription came";
        // Every item is forgotten by the unsubscription: each result byte 0.
        char un[2] = {7, 7};
        EXPECT_EQ(KORUHV_UnSubscribeChannelParams(h, 4400, 0, 1, "V0Set:Pw", 2, un), 0);
        EXPECT_EQ(un[0], 0);
        EXPECT_EQ(un[1], 0);
        EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
    }
}

// A login the device answered and refused gives the family's login code
// with KORUHV_INIT_REFUSED; a password too long to be carried says nothing
// on the caller's streams and leaves no OpenSSL error behind.
TEST(ContractTest, ARefusedLoginSaysSoAndNothingIsPrinted)
{
    for (Family f : {kCrate, kRack, kHx1100}) {
        SCOPED_TRACE(nameOf(f));
        Device dev(f, "127.0.0.2");
        int h = -1;
        // The first generation's login code is the open's.
        EXPECT_EQ(dev.open("127.0.0.2", &h, "wrong"),
                  f == kHx1100 ? KORUHV_ERR_OPEN_FAILED : KORUHV_ERR_LOGIN_REFUSED);
        EXPECT_EQ(KORUHV_GetInitFailure(), KORUHV_INIT_REFUSED);
        EXPECT_EQ(h, -1);
    }
    Device dev(kRack, "127.0.0.2");
    ERR_clear_error();
    char path[] = "/tmp/koru-stderr-XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(file, 2);
    const std::string longPassword(10000, 'p');
    int h = -1;
    const int rc = dev.open("127.0.0.2", &h, longPassword.c_str());
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    const off_t written = ::lseek(file, 0, SEEK_END);
    ::close(file);
    ::unlink(path);
    // Too long for the rack's key: refused before anything is sent.
    EXPECT_EQ(rc, KORUHV_ERR_BAD_ARGUMENT);
    EXPECT_EQ(KORUHV_GetInitFailure(), KORUHV_INIT_NO_CAUSE);
    EXPECT_EQ(written, 0) << "the library wrote on the caller's stderr";
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// A peer that takes the connection and never answers the login as one: it
// stays silent, closes at once, or sends bytes that are no answer.
class LoginPeer {
public:
    enum Mode { Silent, Closes, Garbage };
    LoginPeer(const char *addr, Mode mode) : mode_(mode)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, addr, &a.sin_addr);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoginPeer()
    {
        stop_ = true;
        thread_.join();
        for (int s : held_)
            ::close(s);
        ::close(listener_);
    }
    unsigned short port() const { return port_; }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int s = ::accept(listener_, nullptr, nullptr);
            if (s < 0)
                continue;
            if (mode_ == Closes) {
                ::close(s);
                continue;
            }
            if (mode_ == Garbage) {
                const std::string junk(64, 'Z');
                (void)::send(s, junk.data(), junk.size(), MSG_NOSIGNAL);
            }
            held_.push_back(s);
        }
    }
    Mode mode_;
    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

// A login never answered (silence, a connection closed at once, bytes that
// are no answer) gives the family's login code, as a refusal does, with
// KORUHV_INIT_NO_ANSWER.
TEST(ContractTest, ALoginNeverAnsweredGivesTheLoginCodeAndSaysSo)
{
    koruhv::CrateTransport_SetTimeoutsForTest(0, 600);
    for (Family f : {kCrate, kRack}) {
        for (LoginPeer::Mode m : {LoginPeer::Silent, LoginPeer::Closes, LoginPeer::Garbage}) {
            SCOPED_TRACE(std::string(nameOf(f)) + " peer mode " + std::to_string(int(m)));
            LoginPeer peer("127.79.5.20", m);
            if (f == kCrate)
                koruhv::CrateTransport_SetPortForTest(peer.port());
            else
                koruhv::P8080_SetPortForTest(peer.port());
            int h = -1;
            char addr[] = "127.79.5.20";
            EXPECT_EQ(KORUHV_InitSystem(f == kCrate ? 2 : 16, 0, addr, "admin", "admin", &h),
                      KORUHV_ERR_LOGIN_REFUSED);
            EXPECT_EQ(KORUHV_GetInitFailure(), KORUHV_INIT_NO_ANSWER);
            EXPECT_EQ(h, -1);
            koruhv::CrateTransport_SetPortForTest(0);
            koruhv::P8080_SetPortForTest(0);
        }
    }
    koruhv::CrateTransport_SetTimeoutsForTest(0, 0);
}

// What the header says a family fills where the device has nothing to
// give: the rack's board test reads no board, its event socket is a
// property of the library's own, and the L2290 has no board test at all.
TEST(ContractTest, WhatAFamilyDoesNotFillIsAsTheHeaderSays)
{
    const struct {
        Family family;
        const char *what;
        std::function<void(int h)> check;
    } cases[] = {
        {kRack, "TestBdPresence of a slot the rack holds",
         [](int h) {
             unsigned short slots = 0, *channels = nullptr;
             char *models = nullptr, *descriptions = nullptr;
             unsigned *serials = nullptr;
             unsigned char *minors = nullptr, *majors = nullptr;
             ASSERT_EQ(
                 KORUHV_GetCrateMap(h, &slots, &channels, &models, &descriptions, &serials, &minors, &majors),
                 0);
             const unsigned short expected = slots ? channels[0] : 0;
             for (void *p : {(void *)channels, (void *)models, (void *)descriptions, (void *)serials,
                             (void *)minors, (void *)majors})
                 KORUHV_Free(p);
             unsigned short n = 0xAAAA, serial = 0xBBBB;
             char *m = nullptr, *d = nullptr;
             unsigned char lo = 0xCC, hi = 0xDD;
             ASSERT_EQ(KORUHV_TestBdPresence(h, 0, &n, &m, &d, &serial, &lo, &hi), 0);
             EXPECT_EQ(n, expected);
             EXPECT_STREQ(m, "");
             EXPECT_STREQ(d, "");
             EXPECT_EQ(serial, 0xBBBB); // as the caller set them
             EXPECT_EQ(lo, 0xCC);
             EXPECT_EQ(hi, 0xDD);
             KORUHV_Free(m);
             KORUHV_Free(d);
         }},
        {kRack, "TestBdPresence beyond the rack's composition",
         [](int h) {
             unsigned short n = 0, serial = 0;
             char *m = nullptr, *d = nullptr;
             unsigned char lo = 0, hi = 0;
             EXPECT_EQ(KORUHV_TestBdPresence(h, 999, &n, &m, &d, &serial, &lo, &hi), KORUHV_ERR_BAD_ARGUMENT);
             EXPECT_EQ(m, nullptr);
         }},
        {kRack, "EventDataSocket",
         [](int h) {
             int sock = 12345;
             EXPECT_EQ(KORUHV_GetSysProp(h, "EventDataSocket", &sock), 0);
             EXPECT_EQ(sock, -1); // no subscription yet
             unsigned mode = 0, type = 0;
             EXPECT_EQ(KORUHV_GetSysPropInfo(h, "EventDataSocket", &mode, &type), 22);
             unsigned short count = 0;
             char *names = nullptr;
             ASSERT_EQ(KORUHV_GetSysPropList(h, &count, &names), 0);
             for (const char *p = names; count--; p += std::strlen(p) + 1)
                 EXPECT_STRNE(p, "EventDataSocket");
             KORUHV_Free(names);
         }},
        {kL2290, "TestBdPresence of its board and of slot 999",
         [](int h) {
             for (unsigned short slot : {0, 999}) {
                 unsigned short n = 0, serial = 0;
                 char *m = nullptr, *d = nullptr;
                 unsigned char lo = 0, hi = 0;
                 EXPECT_EQ(KORUHV_TestBdPresence(h, slot, &n, &m, &d, &serial, &lo, &hi), 6);
                 EXPECT_EQ(m, nullptr);
             }
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.family)) + ": " + c.what);
        Device dev(c.family, "127.0.0.2");
        int h = -1;
        ASSERT_EQ(dev.open("127.0.0.2", &h), 0);
        c.check(h);
        EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
    }
}

// A command the rack does not have is refused before anything is sent,
// with the crates' code for it.
TEST(ContractTest, AnUnknownRackCommandGivesAListedCode)
{
    Device dev(kRack, "127.0.0.2");
    int h = -1;
    ASSERT_EQ(dev.open("127.0.0.2", &h), 0);
    EXPECT_EQ(KORUHV_ExecComm(h, "NoSuchCommand"), 15);
    EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NOT_SENT);
    EXPECT_STREQ(KORUHV_GetError(h), "Execute command not found");
    EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
}

} // namespace

namespace {

// A crate's refusal of a slot, channel or parameter its description does
// not hold gives the header's code for it with its text, on every call that
// names one, on both generations; lookups of the library's own give the
// same before anything is sent.
TEST(ContractTest, AnItemTheCrateDoesNotHoldGivesTheListedCode)
{
    const unsigned short ch0 = 0, ch4 = 4, chMax = 65535, slot0 = 0, slot1 = 1, slot15 = 15, slotMax = 65535;
    std::vector<unsigned short> many(65535);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<unsigned short>(i);
    const std::string longName(10000, 'V');
    struct Case {
        const char *what;
        std::function<int(int h)> call;
        int rc;
        const char *text;
        bool readKeepsNoText; // the first generation's channel read keeps no text of its own
    };
    const Case cases[] = {
        {"GetChParam, unknown name",
         [&](int h) {
             float v[1];
             return KORUHV_GetChParam(h, 0, "NoSuch", 1, &ch0, v);
         },
         22, "Param Not Found", true},
        {"GetChParam, channel 65535",
         [&](int h) {
             float v[1];
             return KORUHV_GetChParam(h, 0, "VMon", 1, &chMax, v);
         },
         10, "Value out of range", true},
        {"GetChParam, 65535 channels",
         [&](int h) {
             std::vector<float> v(many.size());
             return KORUHV_GetChParam(h, 0, "VMon", 65535, many.data(), v.data());
         },
         10, "Value out of range", true},
        {"GetChParam, slot 15",
         [&](int h) {
             float v[1];
             return KORUHV_GetChParam(h, 15, "VMon", 1, &ch0, v);
         },
         7, "Slot NOT Present", true},
        {"GetChParam, slot 65535",
         [&](int h) {
             float v[1];
             return KORUHV_GetChParam(h, 65535, "VMon", 1, &ch0, v);
         },
         7, "Slot NOT Present", true},
        {"SetChParam, unknown name",
         [&](int h) {
             float v = 1;
             return KORUHV_SetChParam(h, 0, "NoSuch", 1, &ch0, &v);
         },
         22, "Param Not Found", false},
        {"SetChParam, empty slot",
         [&](int h) {
             float v = 1;
             return KORUHV_SetChParam(h, 1, "V0Set", 1, &ch0, &v);
         },
         7, "Slot NOT Present", false},
        {"GetBdParam, slot 15",
         [&](int h) {
             float v[1];
             return KORUHV_GetBdParam(h, 1, &slot15, "Temp", v);
         },
         7, "Slot NOT Present", false},
        {"GetBdParam, an empty slot among boards",
         [&](int h) {
             const unsigned short slots[] = {0, 1};
             float v[2];
             return KORUHV_GetBdParam(h, 2, slots, "Temp", v);
         },
         7, "Slot NOT Present", false},
        {"GetBdParam, 10,000-character name",
         [&](int h) {
             float v[1];
             return KORUHV_GetBdParam(h, 1, &slot0, longName.c_str(), v);
         },
         22, "Param Not Found", false},
        {"SetBdParam, empty slot",
         [&](int h) {
             float v = 1;
             return KORUHV_SetBdParam(h, 1, &slot1, "Temp", &v);
         },
         7, "Slot NOT Present", false},
        {"SetBdParam, unknown name",
         [&](int h) {
             float v = 1;
             return KORUHV_SetBdParam(h, 1, &slot0, "NoSuch", &v);
         },
         22, "Param Not Found", false},
        {"GetChName, channel 4 of a 4-channel board",
         [&](int h) {
             char names[1][KORUHV_CHANNEL_NAME_SIZE];
             return KORUHV_GetChName(h, 0, 1, &ch4, names);
         },
         10, "Value out of range", false},
        {"GetChName, slot 15",
         [&](int h) {
             char names[1][KORUHV_CHANNEL_NAME_SIZE];
             return KORUHV_GetChName(h, 15, 1, &ch0, names);
         },
         7, "Slot NOT Present", false},
        {"TestBdPresence, slot 65535",
         [&](int h) {
             unsigned short n = 0, serial = 0;
             char *m = nullptr, *d = nullptr;
             unsigned char lo = 0, hi = 0;
             return KORUHV_TestBdPresence(h, slotMax, &n, &m, &d, &serial, &lo, &hi);
         },
         7, "Slot NOT Present", false},
    };
    for (Family f : {kCrate, kHx1100}) {
        Device dev(f, "127.0.0.2");
        int h = -1;
        ASSERT_EQ(dev.open("127.0.0.2", &h), 0);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(nameOf(f)) + ": " + c.what);
            KORUHV_GetError(h);
            EXPECT_EQ(c.call(h), c.rc);
            if (f == kCrate || !c.readKeepsNoText) {
                EXPECT_STREQ(KORUHV_GetError(h), c.text);
            }
        }
        EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
    }
}

} // namespace
