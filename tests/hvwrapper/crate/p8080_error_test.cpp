// KORUHV_GetError on a rack: empty, but for a write the library refused
// before sending it, whose reason it gives to the calling thread until that
// thread's next operation on the rack. Every operation of the family, after
// such a refusal, against a scripted rack on loopback TCP.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "KORUHVWrapper.h"
#include "p8080_rack.h"

using namespace p8080test;

namespace {

// A channel write no word carries: refused before sending, with its reason.
int refusedWrite(int h)
{
    unsigned short ch[] = {0};
    // NaN has no numeric value the write could carry, so the loop below requires KORUHV_SetChParam
    // to give P8080_ERR_RANGE for it without anything reaching the rack.
    float v = NAN;
    return KORUHV_SetChParam(h, 3, "VSet", 1, ch, &v);
}

} // namespace

TEST(P8080Error, ARefusalsTextLastsUntilTheNextOperation)
{
    // The Rack comes first because its constructor points the library's port and public-key hooks
    // at its server, and open() logs in with "secret", the Rack's default password.
    Rack rack("127.0.0.56");
    const int h = open("127.0.0.56");
    ASSERT_GE(h, 0);
    unsigned short ch[] = {0, 1};
    unsigned short bd[] = {3};
    // Each case runs one operation of the family after a fresh refusal; name labels the failure
    // through SCOPED_TRACE.
    struct Case {
        const char *name;
        std::function<int()> op;
        int rc; // what the operation gives
    };
    const Case cases[] = {
        {"GetChParam",
         [&] {
             // One little-endian word per channel in ch, since the read asks for two channels.
             rack.data["GETCHPARAM"] = le32(3) + le32(5);
             float out[2];
             return KORUHV_GetChParam(h, 3, "VSet", 2, ch, out);
         },
         0},
        {"GetChParam refused by the rack",
         [&] {
             // The status map persists across cases, so the forced -3 is erased right after the
             // call; otherwise every later GETCHPARAM would also be refused.
             rack.status["GETCHPARAM"] = -3;
             float out[2];
             const int rc = KORUHV_GetChParam(h, 3, "VSet", 1, ch, out);
             rack.status.erase("GETCHPARAM");
             return rc;
         },
         7},
        {"GetBdParam",
         [&] {
             rack.data["GETBDPARAM"] = le32(253);
             float t = 0;
             return KORUHV_GetBdParam(h, 1, bd, "Temp", &t);
         },
         0},
        {"GetSysProp",
         [&] {
             // The canned data for this system property is stored under the GETBDPARAM keyword.
             rack.data["GETBDPARAM"] = le32(253) + "x";
             int16_t t = 0;
             return KORUHV_GetSysProp(h, "Temp", &t);
         },
         0},
        {"GetSysProp EventDataSocket",
         [&] {
             int s = 0;
             return KORUHV_GetSysProp(h, "EventDataSocket", &s);
         },
         0},
        {"GetSysPropList",
         [&] {
             unsigned short n = 0;
             char *list = nullptr;
             // KORUHV_Free runs whatever rc is, on the pointer that started as nullptr.
             const int rc = KORUHV_GetSysPropList(h, &n, &list);
             KORUHV_Free(list);
             return rc;
         },
         0},
        {"GetSysPropInfo",
         [&] {
             unsigned mode = 0, type = 0;
             return KORUHV_GetSysPropInfo(h, "Temp", &mode, &type);
         },
         0},
        {"GetCrateMap",
         [&] {
             unsigned short slots = 0, *counts = nullptr;
             char *models = nullptr, *descs = nullptr;
             unsigned *serials = nullptr;
             unsigned char *mi = nullptr, *ma = nullptr;
             // Each of the six out-arrays starts null and is handed to KORUHV_Free after the call.
             const int rc = KORUHV_GetCrateMap(h, &slots, &counts, &models, &descs, &serials, &mi, &ma);
             for (void *p :
                  {(void *)counts, (void *)models, (void *)descs, (void *)serials, (void *)mi, (void *)ma})
                 KORUHV_Free(p);
             return rc;
         },
         0},
        {"GetChName",
         [&] {
             // The explicit length keeps both NUL terminators, one name per channel; the plain
             // const char* constructor would stop at the first NUL.
             rack.data["GETCHNAME"] = std::string("A\0B\0", 4);
             char names[2][KORUHV_CHANNEL_NAME_SIZE];
             return KORUHV_GetChName(h, 3, 2, ch, names);
         },
         0},
        {"GetChParamInfo",
         [&] {
             char *cells = nullptr;
             int n = 0;
             const int rc = KORUHV_GetChParamInfo(h, 3, 0, &cells, &n);
             KORUHV_Free(cells);
             return rc;
         },
         0},
        {"GetBdParamInfo",
         [&] {
             char *cells = nullptr;
             const int rc = KORUHV_GetBdParamInfo(h, 3, &cells);
             KORUHV_Free(cells);
             return rc;
         },
         0},
        {"GetChParamProp",
         [&] {
             float max = 0;
             return KORUHV_GetChParamProp(h, 3, 0, "VSet", "Maxval", &max);
         },
         0},
        {"GetBdParamProp",
         [&] {
             unsigned mode = 0;
             return KORUHV_GetBdParamProp(h, 3, "Temp", "Mode", &mode);
         },
         0},
        {"GetExecCommList",
         [&] {
             unsigned short n = 0;
             char *list = nullptr;
             const int rc = KORUHV_GetExecCommList(h, &n, &list);
             KORUHV_Free(list);
             return rc;
         },
         0},
        {"SetChParam",
         [&] {
             // A finite value, unlike the one in refusedWrite, so this write is sent and the rack
             // answers it with status 0.
             float v = 12.0f;
             return KORUHV_SetChParam(h, 3, "VSet", 1, ch, &v);
         },
         0},
        {"SetSysProp",
         [&] {
             int16_t t = 31;
             return KORUHV_SetSysProp(h, "Temp", &t);
         },
         0},
        {"SetChName", [&] { return KORUHV_SetChName(h, 3, 1, ch, "Det1"); }, 0},
        {"ExecComm", [&] { return KORUHV_ExecComm(h, "ClearAlarm"); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT stops the loop at once, because every check that follows depends on a refusal
        // having just happened.
        ASSERT_EQ(refusedWrite(h), P8080_ERR_RANGE);
        EXPECT_NE(std::string(KORUHV_GetError(h)), "") << "the refusal says why";
        std::string elsewhere = "unread";
        // The thread is joined before elsewhere is read; a fresh thread on the same handle must
        // see empty text, since the reason belongs only to the refusing thread.
        std::thread([&] { elsewhere = KORUHV_GetError(h); }).join();
        EXPECT_EQ(elsewhere, "") << "another thread made no refused write";
        EXPECT_EQ(c.op(), c.rc);
        // This holds whether the operation succeeded or the rack refused it (the GetChParam case
        // that gives 7).
        EXPECT_STREQ(KORUHV_GetError(h), "") << "a refusal told after a later operation";
    }
    // The handle is closed while the Rack, declared earlier and so destroyed later, still answers
    // and its hooks are still set.
    KORUHV_DeinitSystem(h);
}
