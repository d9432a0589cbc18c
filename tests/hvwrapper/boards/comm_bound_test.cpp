// Every call into the outside communication library is bounded: a device
// whose calls stop answering fails the call with the family's code past the
// bound and is lost from then on, whatever the library does later; the
// close is served, and the device opens again once it answers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "KORUHVWrapper.h"
#include "api_access.h"
#include "boards/board_hooks.h"
#include "boards/comm_entries.h"
#include "standin_devices.h"
#include "wait_progress.h"

namespace {

constexpr int kW38XX = 5, kBQ71XX = 9, kLinkUsb = 3, kLinkOptlink = 4;
constexpr int kBoard = 1, kUnit = 2;
constexpr uint32_t kBase = 0xee000000;

class CommBoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(knobs.load()) << dlerror();
        knobs.reset();
        koruhv::BoardTiming t;
        t.pollMs = 100;
        t.calibrationMs = 1;
        koruhv::Board_SetTimingForTests(t);
        koruhv::Comm_SetBoundForTests(300);
        knobs.addBoard(kBoard, 1, 2, kBase);
        knobs.addUnit(kUnit, 0, 1);
    }
    void TearDown() override
    {
        knobs.stall(kBoard, 0);
        knobs.stall(kUnit, 0);
        koruhv::Comm_SetBoundForTests(0);
        koruhv::Board_SetTimingForTests(koruhv::BoardTiming{});
        knobs.unload();
    }
    standin::Knobs knobs;
};

// A call that runs on its own thread, so a call that never returns shows as
// a failed wait instead of a hung test.
template <typename F> int bounded(F f, bool *returned)
{
    auto fut = std::async(std::launch::async, f);
    *returned = fut.wait_for(koru_test::kHangGuard) == std::future_status::ready;
    if (!*returned) {
        // The call is still inside: the stall ends so the thread can finish.
        return -999;
    }
    return fut.get();
}

TEST_F(CommBoundTest, AStalledDeviceFailsPastTheBoundAndStaysLost)
{
    const struct {
        const char *what;
        int type, link;
        const char *address;
        int id;
        const char *param;
        int writeCode; // the family's code for a write the link failed
    } families[] = {
        {"W38XX board", kW38XX, kLinkOptlink, "1_2_ee000000", kBoard, "VSet", 3},
        {"BQ71XX unit", kBQ71XX, kLinkUsb, "0_1", kUnit, "VSet", 2},
    };
    for (const auto &f : families) {
        SCOPED_TRACE(f.what);
        int h = -1;
        ASSERT_EQ(korutest::initSystem(f.type, f.link, f.address, &h), 0);
        const unsigned short ch = 0;
        float v = 0;
        ASSERT_EQ(KORUHV_GetChParam(h, 0, f.param, 1, &ch, &v), 0);

        knobs.stall(f.id, 1);
        bool returned = false;
        const int read = bounded(
            [&] {
                float r = 0;
                return KORUHV_GetChParam(h, 0, f.param, 1, &ch, &r);
            },
            &returned);
        if (!returned)
            knobs.stall(f.id, 0);
        ASSERT_TRUE(returned) << "a read of a stalled device never returned";
        EXPECT_EQ(read, 3); // the family's failed read
        const int write = bounded(
            [&] {
                float w = 12.0f;
                return KORUHV_SetChParam(h, 0, f.param, 1, &ch, &w);
            },
            &returned);
        ASSERT_TRUE(returned);
        EXPECT_EQ(write, f.writeCode);

        // The device answers again: it stays lost until it is closed.
        knobs.stall(f.id, 0);
        EXPECT_EQ(KORUHV_GetChParam(h, 0, f.param, 1, &ch, &v), 3);
        EXPECT_EQ(bounded([&] { return KORUHV_DeinitSystem(h); }, &returned), 0);
        ASSERT_TRUE(returned);
        ASSERT_EQ(korutest::initSystem(f.type, f.link, f.address, &h), 0);
        EXPECT_EQ(KORUHV_GetChParam(h, 0, f.param, 1, &ch, &v), 0);
        EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
    }
}

// Once the device is lost, the calls that answer from what the open read
// (its map, lists, names and parameter properties) fail as its reads do:
// nothing is handed out with 0 as the device's while it does not answer.
TEST_F(CommBoundTest, ALostDeviceHandsOutNothingTheOpenRead)
{
    using Call = int (*)(int h);
    const struct {
        const char *what;
        Call call;
        bool unitHasIt; // the BQ71XX answers it from what its open read
    } calls[] = {
        {"GetCrateMap",
         [](int h) {
             unsigned short n = 0, *counts = nullptr;
             char *models = nullptr, *descriptions = nullptr;
             unsigned *serials = nullptr;
             unsigned char *minors = nullptr, *majors = nullptr;
             const int rc =
                 KORUHV_GetCrateMap(h, &n, &counts, &models, &descriptions, &serials, &minors, &majors);
             for (void *p : {(void *)counts, (void *)models, (void *)descriptions, (void *)serials,
                             (void *)minors, (void *)majors})
                 KORUHV_Free(p);
             return rc;
         },
         true},
        {"GetChName",
         [](int h) {
             const unsigned short ch = 0;
             char names[1][KORUHV_CHANNEL_NAME_SIZE] = {};
             return KORUHV_GetChName(h, 0, 1, &ch, names);
         },
         true},
        {"GetChParamInfo",
         [](int h) {
             char *names = nullptr;
             int n = 0;
             const int rc = KORUHV_GetChParamInfo(h, 0, 0, &names, &n);
             KORUHV_Free(names);
             return rc;
         },
         true},
        {"GetChParamProp",
         [](int h) {
             float max = 0;
             return KORUHV_GetChParamProp(h, 0, 0, "VSet", "Maxval", &max);
         },
         true},
        {"GetBdParamInfo",
         [](int h) {
             char *names = nullptr;
             const int rc = KORUHV_GetBdParamInfo(h, 0, &names);
             KORUHV_Free(names);
             return rc;
         },
         true},
        {"GetBdParamProp",
         [](int h) {
             float max = 0;
             return KORUHV_GetBdParamProp(h, 0, "BdIlk", "Maxval", &max);
         },
         false},
        {"GetExecCommList",
         [](int h) {
             unsigned short n = 0;
             char *names = nullptr;
             const int rc = KORUHV_GetExecCommList(h, &n, &names);
             KORUHV_Free(names);
             return rc;
         },
         false},
    };
    const struct {
        const char *what;
        int type, link;
        const char *address;
        int id;
        bool unit;
    } families[] = {
        {"W38XX board", kW38XX, kLinkOptlink, "1_2_ee000000", kBoard, false},
        {"BQ71XX unit", kBQ71XX, kLinkUsb, "0_1", kUnit, true},
    };
    for (const auto &f : families) {
        SCOPED_TRACE(f.what);
        int h = -1;
        const auto expectEvery = [&](int code, const char *when) {
            for (const auto &c : calls) {
                if (!f.unit || c.unitHasIt) {
                    EXPECT_EQ(c.call(h), code) << c.what << when;
                }
            }
        };
        ASSERT_EQ(korutest::initSystem(f.type, f.link, f.address, &h), 0);
        expectEvery(0, " before the loss");
        knobs.stall(f.id, 1);
        bool returned = false;
        const unsigned short ch = 0;
        const int read = bounded(
            [&] {
                float r = 0;
                return KORUHV_GetChParam(h, 0, "VSet", 1, &ch, &r);
            },
            &returned);
        knobs.stall(f.id, 0);
        ASSERT_TRUE(returned);
        ASSERT_EQ(read, 3); // lost
        expectEvery(3, " after the loss");
        EXPECT_EQ(bounded([&] { return KORUHV_DeinitSystem(h); }, &returned), 0);
        ASSERT_TRUE(returned);
        // Opened afresh, it answers again.
        ASSERT_EQ(korutest::initSystem(f.type, f.link, f.address, &h), 0);
        expectEvery(0, " after a new open");
        EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
    }
}

// A write that ran into the bound may have reached the device (no answer);
// once the device is lost, a write or command fails at once and nothing of it
// went out (not sent). The cause is the writing thread's, read on it.
TEST_F(CommBoundTest, AWriteOnALostDeviceIsNotSent)
{
    const struct {
        const char *what;
        int type, link;
        const char *address;
        int id;
        int writeCode;
        bool command; // has a command for ExecComm
    } families[] = {
        {"W38XX board", kW38XX, kLinkOptlink, "1_2_ee000000", kBoard, 3, true},
        {"BQ71XX unit", kBQ71XX, kLinkUsb, "0_1", kUnit, 2, false},
    };
    struct Outcome {
        int rc, cause;
    };
    for (const auto &f : families) {
        SCOPED_TRACE(f.what);
        int h = -1;
        ASSERT_EQ(korutest::initSystem(f.type, f.link, f.address, &h), 0);
        const unsigned short ch = 0;
        const auto write = [&] {
            float w = 12.0f;
            const int rc = KORUHV_SetChParam(h, 0, "VSet", 1, &ch, &w);
            return Outcome{rc, KORUHV_GetWriteFailure()};
        };
        const auto run = [](auto f) {
            auto fut = std::async(std::launch::async, f);
            const bool returned = fut.wait_for(koru_test::kHangGuard) == std::future_status::ready;
            return returned ? fut.get() : Outcome{-999, -999};
        };
        knobs.stall(f.id, 1);
        const Outcome atBound = run(write);
        const Outcome lost = run(write);
        const Outcome command = f.command ? run([&] {
            const int rc = KORUHV_ExecComm(h, "ClrAlarm");
            return Outcome{rc, KORUHV_GetWriteFailure()};
        })
                                          : Outcome{f.writeCode, KORUHV_WRITE_NOT_SENT};
        knobs.stall(f.id, 0);
        EXPECT_EQ(atBound.rc, f.writeCode);
        EXPECT_EQ(atBound.cause, KORUHV_WRITE_NO_ANSWER);
        EXPECT_EQ(lost.rc, f.writeCode);
        EXPECT_EQ(lost.cause, KORUHV_WRITE_NOT_SENT);
        EXPECT_NE(command.rc, 0);
        EXPECT_EQ(command.cause, KORUHV_WRITE_NOT_SENT);
        EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
    }
}

// An open whose first call never answers fails past the bound; the next
// open, once the device answers, works.
TEST_F(CommBoundTest, AnOpenOfAStalledDeviceFails)
{
    knobs.stall(kBoard, 1);
    bool returned = false;
    int h = -1;
    const int rc =
        bounded([&] { return korutest::initSystem(kW38XX, kLinkOptlink, "1_2_ee000000", &h); }, &returned);
    knobs.stall(kBoard, 0);
    ASSERT_TRUE(returned) << "the open never returned";
    EXPECT_NE(rc, 0);
    EXPECT_EQ(h, -1);
    ASSERT_EQ(korutest::initSystem(kW38XX, kLinkOptlink, "1_2_ee000000", &h), 0);
    EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
}

} // namespace
