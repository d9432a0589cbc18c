// Family 2 through the public API against the crate simulator over
// loopback TCP: login, description, crate map, parameters, properties and
// names. Subscriptions and events: hx4400_events_simtest.cpp; faulty
// replies and the reply stream: hx4400_faults_simtest.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KORUHVWrapper.h"
#include "crate/hx4400_backend.h"
#include "crate_sim_fixture.h"
#include "crate_test_util.h"
#include "wait_progress.h"

using namespace std::chrono_literals;
using cratetest::be16;
using cratetest::be32;
using cratetest::CrateSimTest;
using korusim::CrateFault;

// Checks the exact login request: the keyword, the user and the password joined by colons. An
// empty password still leaves the trailing colon. The open must then go on to GETSYSINFO, and the
// close must end with LOGOUT.
TEST_F(CrateSimTest, LoginRequestBytes)
{
    struct Case {
        const char *user, *password;
        std::string body;
    };
    const Case cases[] = {
        {"abcde", "xyz", "LOGINSYSTEM:abcde:xyz"},
        {"abcde", "", "LOGINSYSTEM:abcde:"},
    };
    for (const Case &c : cases) {
        // The simulator accepts only the credentials set here, so each case's pair is installed
        // before its open; otherwise the open would be refused.
        sim.setCredentials(c.user, c.password);
        // Clearing the log first makes r[0] this open's login and not the previous case's traffic.
        sim.clearRequests();
        ASSERT_EQ(open(c.user, c.password), 0) << c.body;
        std::vector<korusim::CrateRequest> r = sim.requests();
        ASSERT_GE(r.size(), 2u);
        EXPECT_EQ(r[0].body, c.body);
        EXPECT_EQ(r[1].keyword, "GETSYSINFO");
        EXPECT_EQ(KORUHV_DeinitSystem(handle), 0);
        handle = -1;
        EXPECT_EQ(keywords().back(), "LOGOUT");
    }
    // Worked length: "LOGINSYSTEM" (11) + ":" + "abcde" (5) + ":" + "xyz" (3) gives 21 bytes, so
    // nothing extra is sent, such as a terminator or padding.
    EXPECT_EQ(std::string(cases[0].body).size(), 21u);
}

// A refused login leaves the handle at -1, sends no further keyword (not even LOGOUT) and still
// closes the connection.
TEST_F(CrateSimTest, RefusedLoginSendsNothingMore)
{
    EXPECT_EQ(open("admin", "wrong"), KORUHV_ERR_LOGIN_REFUSED);
    EXPECT_EQ(handle, -1);
    // The pause gives any stray request time to reach the simulator before the keyword list is
    // compared.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(keywords(), std::vector<std::string>{"LOGINSYSTEM"});
    EXPECT_TRUE(koru_test::waitFor([&] { return sim.activeSessions() == 0; }))
        << sim.activeSessions() << " sessions still open";
}

// A login that succeeds followed by a description read that fails gives KORUHV_ERR_OPEN_FAILED,
// and the traffic stops at GETSYSINFO without a LOGOUT.
TEST_F(CrateSimTest, DescriptionFailureGivesOpenFailedWithoutLogout)
{
    struct Case {
        CrateFault::Action action;
        size_t bytes;
    };
    // Two ways to fail the description: the crate refuses GETSYSINFO, or it cuts its data 40 bytes
    // in.
    for (Case c : {Case{CrateFault::Refuse, 0}, Case{CrateFault::CutData, 40}}) {
        sim.clearRequests();
        CrateFault f;
        f.keyword = "GETSYSINFO";
        f.action = c.action;
        f.bytes = c.bytes;
        sim.addFault(f);
        EXPECT_EQ(open(), KORUHV_ERR_OPEN_FAILED);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(keywords(), (std::vector<std::string>{"LOGINSYSTEM", "GETSYSINFO"}));
    }
}

// With the simulator stopped there is no connection at all, and that is reported as an open
// failure rather than as a refused login.
TEST_F(CrateSimTest, NoCrateListening)
{
    sim.stop();
    EXPECT_EQ(open(), KORUHV_ERR_OPEN_FAILED);
}

TEST_F(CrateSimTest, CrateMap)
{
    ASSERT_EQ(open(), 0);
    unsigned short n = 0, *counts = nullptr;
    char *models = nullptr, *descs = nullptr;
    unsigned *serials = nullptr;
    unsigned char *mi = nullptr, *ma = nullptr;
    ASSERT_EQ(KORUHV_GetCrateMap(handle, &n, &counts, &models, &descs, &serials, &mi, &ma), 0);
    // Four slots in the map. The channel counts {4, 0, 3, 0} show boards in slots 0 and 2 only.
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::vector<unsigned>(counts, counts + 4), (std::vector<unsigned>{4, 0, 3, 0}));
    // The first 16 bytes hold HB3004 and HB3003, each padded with zero bytes to an 8-byte cell.
    EXPECT_EQ(std::string(models, 16), std::string("HB3004\0\0HB3003\0\0", 16));
    EXPECT_EQ(std::string(descs), " 4 Ch Pos. 3KV 300uA ");
    // 0x10000 + 11 = 65547 does not fit in 16 bits, so this value can only come from the 32-bit
    // tail.
    EXPECT_EQ(serials[0], 0x10000u + 11); // the 32-bit tail replaces the record's 16-bit number
    EXPECT_EQ(serials[1], 0u);
    // Slot 0 reports firmware 2 and 5 in these two lists, and the empty slot 1 reports 0.
    EXPECT_EQ(ma[0], 2);
    EXPECT_EQ(mi[0], 5);
    EXPECT_EQ(mi[1], 0);
    // Every list the map call handed out is released with KORUHV_Free.
    for (void *p : {(void *)counts, (void *)models, (void *)descs, (void *)serials, (void *)mi, (void *)ma})
        KORUHV_Free(p);
    char *model = nullptr, *desc = nullptr;
    unsigned short chans = 0, serial = 0;
    unsigned char fmi = 0, fma = 0;
    // A presence query for one slot reports the board in slot 2. Its serial, 12, fits the 16-bit
    // field.
    ASSERT_EQ(KORUHV_TestBdPresence(handle, 2, &chans, &model, &desc, &serial, &fmi, &fma), 0);
    EXPECT_STREQ(model, "HB3003");
    EXPECT_EQ(chans, 3);
    EXPECT_EQ(serial, 12);
    KORUHV_Free(model);
    KORUHV_Free(desc);
}

TEST_F(CrateSimTest, ChannelParameterRoundTrips)
{
    ASSERT_EQ(open(), 0);
    const unsigned short all[] = {0, 1, 2, 3};
    // Numeric: one request for channels sharing a descriptor; the value
    // actually sent (0.1 V steps) is handed back.
    float v = 123.46f;
    sim.clearRequests();
    ASSERT_EQ(KORUHV_SetChParam(handle, 0, "V0Set", 4, all, &v), 0);
    // The value is rounded to the 0.1 V step before sending, 123.46 → 123.5, and the sent value is
    // written back into v.
    EXPECT_FLOAT_EQ(v, 123.5f);
    // All four channels of slot 0 share one descriptor, so a single SETCHPARAM covers them.
    EXPECT_EQ(sim.requestsFor("SETCHPARAM").size(), 1u);
    float got[4] = {};
    ASSERT_EQ(KORUHV_GetChParam(handle, 0, "V0Set", 4, all, got), 0);
    for (float g : got)
        EXPECT_FLOAT_EQ(g, 123.5f);
    // Slot 2: channel 1 has its own V0Set descriptor: two requests, 0 then 1.
    sim.clearRequests();
    const unsigned short two[] = {1, 0};
    v = 10.123f;
    // The same 10.123 goes out as 10.12 for channel 1 and 10.1 for channel 0, because each
    // descriptor sets its own resolution.
    ASSERT_EQ(KORUHV_SetChParam(handle, 2, "V0Set", 2, two, &v), 0);
    ASSERT_EQ(sim.requestsFor("SETCHPARAM").size(), 2u);
    EXPECT_NEAR(*sim.channelValue(2, 1, "V0Set"), 10.12, 1e-6);
    EXPECT_NEAR(*sim.channelValue(2, 0, "V0Set"), 10.1, 1e-6);
    // On/off and a channel status word.
    uint32_t on = 1, pw[4] = {}, status[4] = {9, 9, 9, 9};
    // Pw is passed and read back as raw 32-bit words, not floats.
    ASSERT_EQ(KORUHV_SetChParam(handle, 0, "Pw", 4, all, &on), 0);
    ASSERT_EQ(KORUHV_GetChParam(handle, 0, "Pw", 4, all, pw), 0);
    EXPECT_EQ(pw[3], 1u);
    // A raw status set in the simulator comes back unchanged through the read.
    sim.setChannelRaw(0, 2, "Status", 0x41);
    ASSERT_EQ(KORUHV_GetChParam(handle, 0, "Status", 4, all, status), 0);
    EXPECT_EQ(status[2], 0x41u);
    // A status word has no raw form for writing: refused, nothing sent.
    sim.clearRequests();
    // Code 18 is returned before anything is sent, as the empty request log confirms.
    EXPECT_EQ(KORUHV_SetChParam(handle, 0, "Status", 1, all, &on), 18);
    EXPECT_TRUE(sim.requestsFor("SETCHPARAM").empty());
    // Lookups against the description.
    const unsigned short bad[] = {4};
    // Channel 4 is past the four channels of slot 0: code 10 with its error text.
    EXPECT_EQ(KORUHV_SetChParam(handle, 0, "V0Set", 1, bad, &v), 10);
    EXPECT_STREQ(KORUHV_GetError(handle), "Value out of range");
    EXPECT_EQ(KORUHV_GetChParam(handle, 0, "Nope", 1, all, got), 22);
    EXPECT_STREQ(KORUHV_GetError(handle), "Param Not Found");
    // Slot 1 holds no board: code 7.
    EXPECT_EQ(KORUHV_SetChParam(handle, 1, "V0Set", 1, all, &v), 7);
    EXPECT_STREQ(KORUHV_GetError(handle), "Slot NOT Present");
}

TEST_F(CrateSimTest, BoardParameters)
{
    ASSERT_EQ(open(), 0);
    const unsigned short slots[] = {0, 2};
    float temp[2] = {};
    // Temperatures are read for slots 0 and 2 in one call, and slot 0 reports 32.5.
    ASSERT_EQ(KORUHV_GetBdParam(handle, 2, slots, "Temp", temp), 0);
    EXPECT_FLOAT_EQ(temp[0], 32.5f);
    sim.setBoardRaw(2, "BdStatus", 0x12);
    uint32_t bd[2] = {};
    ASSERT_EQ(KORUHV_GetBdParam(handle, 2, slots, "BdStatus", bd), 0);
    EXPECT_EQ(bd[1], 0x12u);
    const unsigned short missing[] = {0, 1};
    // One empty slot in the list (slot 1) fails the whole call with code 7.
    EXPECT_EQ(KORUHV_GetBdParam(handle, 2, missing, "Temp", temp), 7);
    sim.clearRequests();
    uint32_t w = 5;
    // BdStatus, like the channel Status, is refused for writing with code 18 and no SETBDPARAM.
    EXPECT_EQ(KORUHV_SetBdParam(handle, 1, slots, "BdStatus", &w), 18);
    EXPECT_TRUE(sim.requestsFor("SETBDPARAM").empty());
}

TEST_F(CrateSimTest, ParameterInformationAndProperties)
{
    ASSERT_EQ(open(), 0);
    char *names = nullptr;
    int count = 0;
    // Slot 0 channel 3 has 12 parameter names in 10-byte cells, so "Pw" sits at 8 × 10 = 80 and
    // the empty cell ending the list at 12 × 10 = 120.
    ASSERT_EQ(KORUHV_GetChParamInfo(handle, 0, 3, &names, &count), 0);
    ASSERT_EQ(count, 12);
    EXPECT_STREQ(names, "V0Set");
    EXPECT_STREQ(names + 8 * 10, "Pw");
    EXPECT_EQ(names[12 * 10], '\0');
    KORUHV_Free(names);
    names = nullptr;
    EXPECT_EQ(KORUHV_GetChParamInfo(handle, 0, 4, &names, &count), 10);
    ASSERT_EQ(KORUHV_GetBdParamInfo(handle, 0, &names), 0);
    std::vector<std::string> cells;
    // The board list has no count, so it is walked cell by cell until an empty cell.
    for (const char *c = names; *c; c += 10)
        cells.emplace_back(c, strnlen(c, 10));
    EXPECT_EQ(cells.at(2), "Temp");
    KORUHV_Free(names);
    names = nullptr;
    EXPECT_EQ(KORUHV_GetBdParamInfo(handle, 1, &names), 7);
    EXPECT_STREQ(KORUHV_GetError(handle), "Slot NOT Present");

    struct Case {
        const char *param, *prop;
        int rc;
        double number; // for numeric answers
        const char *text;
    };
    const Case cases[] = {
        {"V0Set", "Type", 0, 0, nullptr},    {"V0Set", "Mode", 0, 2, nullptr},
        {"VMon", "Mode", 0, 0, nullptr},     {"V0Set", "Maxval", 0, 3000, nullptr},
        {"I0Set", "Exp", 0, -6, nullptr},    {"V0Set", "Unit", 0, 2, nullptr},
        {"Pw", "Onstate", 0, 0, "On"},       {"POn", "Offstate", 0, 0, "Disable"},
        {"V0Set", "Decimal", 0, 1, nullptr}, {"V0Set", "Colour", 21, 0, nullptr},
        {"Nope", "Type", 22, 0, nullptr},
    };
    for (const Case &c : cases) {
        // One union receives every property type. Maxval is read as a float; Exp, Unit and Decimal
        // as 16-bit integers; Onstate and Offstate as text; everything else as a 32-bit integer.
        union {
            uint32_t u;
            int32_t i;
            int16_t s;
            float f;
            char t[16];
        } r{};
        EXPECT_EQ(KORUHV_GetChParamProp(handle, 0, 1, c.param, c.prop, &r), c.rc) << c.param << c.prop;
        // Failing cases (Colour gives 21, an unknown parameter gives 22) have no result to check.
        if (c.rc || !c.prop)
            continue;
        std::string p = c.prop;
        if (c.text) {
            EXPECT_STREQ(r.t, c.text);
        } else if (p == "Maxval") {
            EXPECT_FLOAT_EQ(r.f, float(c.number));
        } else if (p == "Exp" || p == "Unit" || p == "Decimal") {
            EXPECT_EQ(r.s, int16_t(c.number)) << p;
        } else {
            EXPECT_EQ(r.i, int32_t(c.number)) << p;
        }
    }
    float f = 0;
    EXPECT_EQ(KORUHV_GetChParamProp(handle, 0, 4, "V0Set", "Type", &f), 10);
    // Board properties use the same lookup: Minval of Temp in slot 0 is -40.
    EXPECT_EQ(KORUHV_GetBdParamProp(handle, 0, "Temp", "Minval", &f), 0);
    EXPECT_FLOAT_EQ(f, -40.0f);
}

TEST_F(CrateSimTest, ChannelNames)
{
    ASSERT_EQ(open(), 0);
    const unsigned short chans[] = {0, 3};
    // The name set on channel 3 is longer than the crate keeps, so it is stored cut.
    ASSERT_EQ(KORUHV_SetChName(handle, 0, 1, chans + 1, "a-name-longer-than-eleven"), 0);
    char names[2][KORUHV_CHANNEL_NAME_SIZE];
    // Filling with 'x' makes a missing terminator show up in the string checks below.
    std::memset(names, 'x', sizeof names);
    ASSERT_EQ(KORUHV_GetChName(handle, 0, 2, chans, names), 0);
    EXPECT_STREQ(names[0], "CH00");
    EXPECT_STREQ(names[1], "a-name-long"); // cut to 11 characters
    std::string tooLong(256, 'n');
    sim.clearRequests();
    // A 256-character name is refused with code 10 instead of being cut.
    EXPECT_EQ(KORUHV_SetChName(handle, 0, 1, chans, tooLong.c_str()), 10);
    // The request's own separator in a name: refused, nothing sent.
    for (const char *name : {"a:b", ":", "x:"})
        EXPECT_EQ(KORUHV_SetChName(handle, 0, 1, chans, name), KORUHV_ERR_BAD_ARGUMENT) << name;
    // None of the refused names produced a SETCHNAME after the log was cleared, and channel 0
    // keeps its default name.
    EXPECT_TRUE(sim.requestsFor("SETCHNAME").empty());
    ASSERT_EQ(KORUHV_GetChName(handle, 0, 2, chans, names), 0);
    EXPECT_STREQ(names[0], "CH00");
}

TEST_F(CrateSimTest, SystemPropertyReads)
{
    ASSERT_EQ(open(), 0);
    struct Case {
        const char *name;
        int rc;
        const char *text; // text answers
        long number;      // numeric answers
        int width;        // 2 or 4 bytes; 0 for text
    };
    const Case cases[] = {
        {"ModelName", 0, "HX4400", 0, 0},
        {"SymbolicName", 0, "crate-sim", 0, 0},
        {"SwRelease", 0, "3.1.2", 0, 0},
        {"HvPwSM", 0, "5:7:J7740:J7750:0", 0, 0},
        {"HVFanStat", 0, "1:2400:1:2450:1:2370", 0, 0}, /* every fan turns */
        {"HVClkConf", 0, "0:1", 0, 0},
        {"ClkFreq", 0, nullptr, 40, 2},
        {"FrontPanIn", 0, nullptr, 3, 2},
        {"DummyReg", 0, nullptr, 0, 4},
        {"Kill", 17, nullptr, 0, 0},
        {"Nothing", 14, nullptr, 0, 0},
        {"NoSuchThing", 14, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        char buf[koruhv::kSysPropTextSize] = {};
        // Text answers are compared as strings. Numeric ones are copied out of the buffer as
        // 2-byte or 4-byte integers, depending on width. Kill gives 17, and unknown names give 14.
        EXPECT_EQ(KORUHV_GetSysProp(handle, c.name, buf), c.rc) << c.name;
        if (c.rc)
            continue;
        if (c.text) {
            EXPECT_STREQ(buf, c.text) << c.name;
        } else if (c.width == 2) {
            int16_t v;
            std::memcpy(&v, buf, 2);
            EXPECT_EQ(v, c.number) << c.name;
        } else {
            uint32_t v;
            std::memcpy(&v, buf, 4);
            EXPECT_EQ(long(v), c.number) << c.name;
        }
    }
    // "ResFlag" is answered without traffic.
    sim.clearRequests();
    uint16_t rf = 9;
    // The ResFlag value is answered locally as 0, so the request log stays empty.
    EXPECT_EQ(KORUHV_GetSysProp(handle, "ResFlag", &rf), 0);
    EXPECT_EQ(rf, 0);
    EXPECT_TRUE(sim.requests().empty());
    char sessions[koruhv::kSysPropTextSize] = {};
    EXPECT_EQ(KORUHV_GetSysProp(handle, "Sessions", sessions), 0);
    EXPECT_NE(std::strchr(sessions, ';'), nullptr);
    // Information and lists.
    unsigned mode = 9, type = 9;
    // Information returns a mode and a type code. ClkFreq gives 0 and 4, and LowFanEnable gives 2
    // and 3; Kill is refused with 16.
    EXPECT_EQ(KORUHV_GetSysPropInfo(handle, "ClkFreq", &mode, &type), 0);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(KORUHV_GetSysPropInfo(handle, "LowFanEnable", &mode, &type), 0);
    EXPECT_EQ(mode, 2u);
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(KORUHV_GetSysPropInfo(handle, "Kill", &mode, &type), 16);
    unsigned short n = 0;
    char *names = nullptr;
    ASSERT_EQ(KORUHV_GetSysPropList(handle, &n, &names), 0);
    EXPECT_EQ(n, 29);
    EXPECT_STREQ(names, "Sessions");
    KORUHV_Free(names);
    ASSERT_EQ(KORUHV_GetExecCommList(handle, &n, &names), 0);
    EXPECT_EQ(n, 5);
    // The command list is packed as zero-terminated names, so names + 5 skips a first name of four
    // letters plus its terminator and lands on "ClearAlarm".
    EXPECT_STREQ(names + 5, "ClearAlarm");
    KORUHV_Free(names);
}

TEST_F(CrateSimTest, SystemPropertyWritesAndCommands)
{
    ASSERT_EQ(open(), 0);
    struct Case {
        const char *name;
        std::string value; // bytes the caller passes
        int rc;
        std::string tail; // expected value bytes at the end of the request
    };
    const std::string s = std::string(1, '\0');
    // The caller passes host-order bytes, and the request carries what the crate expects. For
    // example, OutputLevel's 3 goes out as big-endian 1, and DummyReg's word goes out big-endian
    // followed by a zero word.
    const Case cases[] = {
        {"OutputLevel", std::string("\x03\x00", 2), 0, be16(1)},
        {"GenSignCfg", std::string("\x02\x01", 2), 0, std::string("\x01:\x02", 3)},
        {"HVFanSpeed", std::string("\x02\x00", 2), 0, be16(2)},
        {"HVClkConf", "1" + s, 0, be16(1)},
        {"SymbolicName", "rack-7" + s, 0, "rack-7"},
        {"DummyReg", std::string("\x04\x03\x02\x01", 4), 0, be32(0x01020304) + be32(0)},
        {"ModelName", "x" + s, 18, ""},
        {"Kill", "x" + s, 18, ""},
    };
    for (const Case &c : cases) {
        sim.clearRequests();
        std::string v = c.value;
        EXPECT_EQ(KORUHV_SetSysProp(handle, c.name, v.data()), c.rc) << c.name;
        if (c.rc)
            continue;
        // Each write goes out with the reply check behind it.
        std::vector<korusim::CrateRequest> r = sim.requests();
        // Every accepted write produces exactly two requests: the write itself and a GETSWREL
        // check behind it.
        ASSERT_EQ(r.size(), 2u) << c.name;
        EXPECT_EQ(r[1].keyword, "GETSWREL") << c.name;
        ASSERT_GE(r[0].body.size(), c.tail.size());
        EXPECT_EQ(r[0].body.substr(r[0].body.size() - c.tail.size()), c.tail) << c.name;
        EXPECT_EQ(r[0].status, 0) << c.name;
    }
    char name[koruhv::kSysPropTextSize];
    ASSERT_EQ(KORUHV_GetSysProp(handle, "SymbolicName", name), 0);
    EXPECT_STREQ(name, "rack-7");
    // Commands.
    sim.clearRequests();
    // Kill goes out as two keywords back to back, with one GETSWREL after the pair.
    EXPECT_EQ(KORUHV_ExecComm(handle, "Kill"), 0);
    // The pair goes out back to back; the check only behind its second half.
    EXPECT_EQ(keywords(), (std::vector<std::string>{"KILL_1", "KILL_2", "GETSWREL"}));
    // Format, IPAddr and Jump are refused with 11, 19 and 15, and Format's error text comes back
    // as written.
    EXPECT_EQ(KORUHV_ExecComm(handle, "Format"), 11);
    EXPECT_STREQ(KORUHV_GetError(handle), "Execute command not yet avalaible");
    EXPECT_EQ(KORUHV_ExecComm(handle, "IPAddr"), 19);
    EXPECT_EQ(KORUHV_ExecComm(handle, "Jump"), 15);
}

TEST_F(CrateSimTest, LongTextIsCutToTheBuffer)
{
    ASSERT_EQ(open(), 0);
    // A 5000-character release text must be cut to fit the caller's buffer of kSysPropTextSize
    // bytes.
    sim.setSysProp("SwRelease", std::string(5000, 'r'));
    std::vector<char> buf(koruhv::kSysPropTextSize + 64, 'x');
    ASSERT_EQ(KORUHV_GetSysProp(handle, "SwRelease", buf.data()), 0);
    // The result keeps kSysPropTextSize - 1 characters and its terminator, and the 64 bytes filled
    // with 'x' beyond the buffer show that nothing spilled.
    EXPECT_EQ(std::strlen(buf.data()), koruhv::kSysPropTextSize - 1);
    EXPECT_EQ(buf[koruhv::kSysPropTextSize], 'x'); // nothing written past the buffer
    korusim::CrateBoard board = korusim::hvBoard(std::string(300, 'M'), 2, 77);
    // A board with a 300-character model is inserted into the empty slot 1. Its model comes back
    // cut to KORUHV_BOARD_TEXT_SIZE - 1 characters, and the serial, 77, stays intact.
    sim.insertBoard(1, board);
    char *model = nullptr, *desc = nullptr;
    unsigned short chans = 0, serial = 0;
    unsigned char fmi = 0, fma = 0;
    ASSERT_EQ(KORUHV_TestBdPresence(handle, 1, &chans, &model, &desc, &serial, &fmi, &fma), 0);
    EXPECT_EQ(std::strlen(model), size_t(KORUHV_BOARD_TEXT_SIZE - 1));
    EXPECT_EQ(serial, 77);
    KORUHV_Free(model);
    KORUHV_Free(desc);
}
