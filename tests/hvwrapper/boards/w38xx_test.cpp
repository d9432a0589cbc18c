// W38XX boards through the public API: opening over every register link,
// the board's own description, reads, writes, commands and the open's
// failure paths, against the stand-in's board model.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "boards_support.h"

using namespace boardstest;
using namespace std::chrono_literals;

namespace {

// Base of the default board. The open's address text "1_2_ee000000" gives it in lowercase hex
// after the link and node numbers.
constexpr uint32_t kBase = 0xEE000000u;

// Fixture over BoardsTest. openBoard attaches the default board and opens it; putEntry writes one
// entry of the board's parameter table; place keeps the stub index that attach returned, for later
// pokes and failure settings.
class W38xxTest : public BoardsTest {
protected:
    // A 12-channel board on OPTLINK link 1, node 2, and its open system.
    int openBoard(int channels = 12)
    {
        // Connection type 1 is the one the first test pairs with kLinkOptlink. Link 1 and node 2
        // match the first two fields of the address text used just below.
        place = stub.attach(1, nullptr, 1, 2, kBase, KORUCOMM_MODEL_W38XX, channels);
        // A function returning int cannot use ASSERT_*, so a failed attach is recorded with EXPECT
        // and the open is still tried; the open's result then shows the failure.
        EXPECT_GE(place, 0);
        return open(kW38XX, kLinkOptlink, "1_2_ee000000");
    }
    // Writes a 32-byte parameter table entry into the board's published table.
    void putEntry(int i, const char *name, uint8_t attr, int8_t offset, uint16_t min, uint16_t max,
                  uint16_t res, int8_t unit, int8_t exp)
    {
        // Entry layout: a 10-byte name, then attr at byte 10 and offset at 11, then min, max and
        // res as little-endian 16-bit pairs at 12..17, then unit and exp at 18 and 19. The
        // remaining bytes stay zero.
        uint8_t e[32] = {};
        // The name is cut at 10 bytes and gets no terminator. A 10-letter name therefore fills its
        // field completely, which UnusualTablesOpenSafely relies on.
        std::memcpy(e, name, std::min<size_t>(std::strlen(name), 10));
        e[10] = attr;
        e[11] = uint8_t(offset);
        e[12] = uint8_t(min), e[13] = uint8_t(min >> 8);
        e[14] = uint8_t(max), e[15] = uint8_t(max >> 8);
        e[16] = uint8_t(res), e[17] = uint8_t(res >> 8);
        e[18] = uint8_t(unit), e[19] = uint8_t(exp);
        // The 32 bytes go out as 16 little-endian words. Entry i starts at 0x4000 + 32*i, so entry
        // 15 starts at 0x41E0, and word w sits 2*w bytes further on.
        for (int w = 0; w < 16; ++w)
            stub.poke(place, 0x4000 + 32 * uint32_t(i) + 2 * uint32_t(w),
                      uint16_t(e[2 * w] | (e[2 * w + 1] << 8)));
    }
    // Stays -1 until a test attaches a board; poke, failReads and failWrites all take it.
    int place = -1;
};

} // namespace

TEST_F(W38xxTest, OpensOverEveryRegisterLinkAndReadsItsIdentity)
{
    const struct {
        int link;
        int connType;
        const char *ip;
        int linkNumber, node;
        uint32_t base;
        const char *address;
    } cases[] = {
        {kLinkUsb, 0, nullptr, 0, 1, 0x20000000u, "0_1_20000000"},
        {kLinkOptlink, 1, nullptr, 3, 0x1f, 0xEE000000u, "3_1f_ee000000"},
        {kLinkUsb3, 7, nullptr, 1, 0, 0u, "1_0"},
        {kLinkJ6280, 2, nullptr, 2, 0, 0x10000u, "2_9_10000"}, // the node is not used on J6280
        {kLinkTcp, 6, "127.0.0.9", 0, 4, 0x3000u, "127.0.0.9_4_3000"},
    };
    // Each case attaches a fresh 8-channel board, then opens it over its own link with that link's
    // address text. The TCP text begins with the IP in place of the link number, and the USB3 text
    // has no base.
    for (const auto &c : cases) {
        ASSERT_GE(stub.attach(c.connType, c.ip, c.linkNumber, c.node, c.base, KORUCOMM_MODEL_W38XX, 8), 0);
        const int h = open(kW38XX, c.link, c.address);
        ASSERT_GE(h, 0) << c.address;

        unsigned short slots = 0, *channels = nullptr;
        char *models = nullptr, *descriptions = nullptr;
        unsigned *serials = nullptr;
        unsigned char *minors = nullptr, *majors = nullptr;
        // channels[0] follows the 8 channels given to attach, while the description still reads
        // "12 Ch": the two do not come from the same place.
        ASSERT_EQ(
            KORUHV_GetCrateMap(h, &slots, &channels, &models, &descriptions, &serials, &minors, &majors), 0);
        EXPECT_EQ(slots, 1);
        EXPECT_EQ(channels[0], 8);
        EXPECT_STREQ(models, "W3821");
        EXPECT_STREQ(descriptions, "12 Ch 4kV/400uA VME");
        EXPECT_EQ(serials[0], 1234u);
        EXPECT_EQ(minors[0], 4);
        EXPECT_EQ(majors[0], 0);
        // Each array from the crate map is a separate allocation and is freed on its own.
        for (void *p : {(void *)channels, (void *)models, (void *)descriptions, (void *)serials,
                        (void *)minors, (void *)majors})
            KORUHV_Free(p);
        unsigned short n = 0;
        char *props = nullptr;
        // This family answers the property-list call with 6 rather than 0, and the test checks
        // neither n nor props.
        EXPECT_EQ(KORUHV_GetSysPropList(h, &n, &props), 6);
        close(h);
    }
    EXPECT_EQ(stub.openDevices(), 0);
}

TEST_F(W38xxTest, PublishedTableGivesParametersAndProperties)
{
    const int h = openBoard();
    ASSERT_GE(h, 0);
    char *names = nullptr;
    int count = 0;
    // The channel names come in 10-byte slots, and the slot after the last name is an empty
    // string. On this board that gives 12 names, with slot 12 empty.
    ASSERT_EQ(KORUHV_GetChParamInfo(h, 0, 3, &names, &count), 0);
    ASSERT_EQ(count, 12);
    EXPECT_STREQ(names, "VSet");
    EXPECT_STREQ(names + 10 * 10, "Status");
    EXPECT_STREQ(names + 10 * 11, "ImonRange");
    EXPECT_STREQ(names + 10 * 12, "");
    KORUHV_Free(names);
    names = nullptr;
    // Board parameter names use the same 10-byte slots: seven names, Kill at index 6, and an empty
    // slot 7.
    ASSERT_EQ(KORUHV_GetBdParamInfo(h, 0, &names), 0);
    EXPECT_STREQ(names, "BdStatus");
    EXPECT_STREQ(names + 10 * 6, "Kill");
    EXPECT_STREQ(names + 10 * 7, "");
    KORUHV_Free(names);
    // Channels run from 0 to 11, so channel 12 is refused with 10. The contract test links that
    // code to the "Value out of range" text.
    EXPECT_EQ(KORUHV_GetChParamInfo(h, 0, 12, &names, &count), 10);

    struct Prop {
        const char *param, *prop;
        // kind decides how many bytes of out are decoded and as what type.
        char kind; // i int32, s int16, f float, t text
        double number;
        const char *text;
    };
    const Prop props[] = {
        {"VSet", "Type", 'i', 0, nullptr},       {"VSet", "Mode", 'i', 2, nullptr},
        {"VMon", "Mode", 'i', 0, nullptr},       {"VSet", "Maxval", 'f', 4000, nullptr},
        {"ISet", "Maxval", 'f', 400, nullptr},   {"RUp", "Minval", 'f', 1, nullptr},
        {"ISet", "Exp", 's', -6, nullptr},       {"ISet", "Unit", 's', 1, nullptr},
        {"VSet", "Decimal", 's', 1, nullptr},    {"ISet", "Decimal", 's', 2, nullptr},
        {"Status", "Type", 'i', 2, nullptr},     {"Pw", "Onstate", 't', 0, "On"},
        {"Pw", "Offstate", 't', 0, "Off"},       {"PDwn", "Type", 'i', 1, nullptr},
        {"PDwn", "Onstate", 't', 0, "Ramp"},     {"PDwn", "Offstate", 't', 0, "Kill"},
        {"Polarity", "Onstate", 't', 0, "+"},    {"ImonRange", "Onstate", 't', 0, "Low"},
        {"ImonRange", "Offstate", 't', 0, "Hi"}, {"ImonRange", "Type", 'i', 1, nullptr},
    };
    for (const Prop &p : props) {
        // The property comes into a zeroed byte buffer and is copied out with memcpy, so nothing
        // reads a float or int through a char array directly.
        char out[64] = {};
        ASSERT_EQ(chProp(h, 5, p.param, p.prop, out), 0) << p.param << "." << p.prop;
        if (p.kind == 'i') {
            int32_t v;
            std::memcpy(&v, out, 4);
            EXPECT_EQ(v, int32_t(p.number)) << p.param << "." << p.prop;
        } else if (p.kind == 's') {
            int16_t v;
            std::memcpy(&v, out, 2);
            EXPECT_EQ(v, int16_t(p.number)) << p.param << "." << p.prop;
        } else if (p.kind == 'f') {
            float v;
            std::memcpy(&v, out, 4);
            EXPECT_FLOAT_EQ(v, float(p.number)) << p.param << "." << p.prop;
        } else {
            EXPECT_STREQ(out, p.text) << p.param << "." << p.prop;
        }
    }
    char out[64];
    // An unknown property gives 21. A board parameter asked for through a channel gives 10, the
    // same code as an out-of-range channel.
    EXPECT_EQ(chProp(h, 5, "VSet", "Colour", out), 21);
    EXPECT_EQ(chProp(h, 5, "BdStatus", "Type", out), 10); // a board parameter, not in the channel's row
    EXPECT_EQ(chProp(h, 12, "VSet", "Type", out), 10);
    // Board parameters keep their own properties: Temp has Decimal but not Onstate (21), and a
    // channel parameter asked for as a board parameter gives 10.
    EXPECT_EQ(KORUHV_GetBdParamProp(h, 0, "Temp", "Decimal", out), 0);
    EXPECT_EQ(KORUHV_GetBdParamProp(h, 0, "Temp", "Onstate", out), 21);
    EXPECT_EQ(KORUHV_GetBdParamProp(h, 0, "VSet", "Type", out), 10);

    char names12[2][KORUHV_CHANNEL_NAME_SIZE];
    const unsigned short chs[2] = {0, 11};
    // Names come back in the order of chs, one fixed-size row each, as the board gives them.
    ASSERT_EQ(KORUHV_GetChName(h, 0, 2, chs, names12), 0);
    EXPECT_STREQ(names12[0], "CH00");
    EXPECT_STREQ(names12[1], "CH011");
    // Names cannot be set here; 2 is the same code the tests get for writes to read-only values.
    EXPECT_EQ(KORUHV_SetChName(h, 0, 1, chs, "x"), 2);
}

TEST_F(W38xxTest, SetValuesRampTheOutput)
{
    const int h = openBoard();
    ASSERT_GE(h, 0);
    // The stub's time is scaled by 20 before anything ramps, so the wait for VMon stays short.
    stub.timeScale(20.0);
    float v = 100.04f; // the board takes tenths: the value comes back as written
    unsigned short ch = 3;
    // The stored value is written back into v. 100.04 becomes 1000.4 tenths, kept as 1000, and
    // comes back as 100.0.
    ASSERT_EQ(KORUHV_SetChParam(h, 0, "VSet", 1, &ch, &v), 0);
    EXPECT_FLOAT_EQ(v, 100.0f);
    EXPECT_FLOAT_EQ(getFloat(h, "VSet", 3), 100.0f);
    // The ramp rate is set before Pw switches the channel on.
    ASSERT_EQ(setFloat(h, "RUp", 3, 100.0f), 0);
    ASSERT_EQ(setInt(h, "Pw", 3, 1), 0);
    EXPECT_EQ(getInt(h, "Pw", 3), 1);
    const auto end = std::chrono::steady_clock::now() + kWait; // only a hang ends the ramp early
    float vmon = 0;
    while (std::chrono::steady_clock::now() < end && (vmon = getFloat(h, "VMon", 3)) < 99.95f)
        std::this_thread::sleep_for(20ms);
    EXPECT_FLOAT_EQ(vmon, 100.0f);
    EXPECT_NEAR(getFloat(h, "IMon", 3), 10.0f, 0.05f); // 100 V on 10 MOhm
    // Bit 0 of Status is set while the channel is on.
    EXPECT_EQ(getInt(h, "Status", 3) & 1, 1);
    // Channel 2 was never switched on and still reads 0.
    EXPECT_FLOAT_EQ(getFloat(h, "VMon", 2), 0.0f);

    // The one value goes to every listed channel.
    const unsigned short two[2] = {0, 1};
    float rdwn = 42.0f;
    // One float is given for two channels; both receive it, as the read-back shows.
    ASSERT_EQ(KORUHV_SetChParam(h, 0, "RDwn", 2, two, &rdwn), 0);
    float back[2] = {};
    ASSERT_EQ(KORUHV_GetChParam(h, 0, "RDwn", 2, two, back), 0);
    EXPECT_FLOAT_EQ(back[0], 42.0f);
    EXPECT_FLOAT_EQ(back[1], 42.0f);

    // Commands: the list, then Kill switches every channel off.
    unsigned short n = 0;
    char *list = nullptr;
    // n counts the commands. "Kill" starts at offset 9, just past "ClrAlarm" and its NUL.
    ASSERT_EQ(KORUHV_GetExecCommList(h, &n, &list), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(list, "ClrAlarm");
    EXPECT_STREQ(list + 9, "Kill");
    KORUHV_Free(list);
    ASSERT_EQ(KORUHV_ExecComm(h, "Kill"), 0);
    EXPECT_EQ(getInt(h, "Pw", 3), 0);
    // A parameter name and an unknown text both give 22 as commands.
    EXPECT_EQ(KORUHV_ExecComm(h, "VSet"), 22);
    EXPECT_EQ(KORUHV_ExecComm(h, "Nothing"), 22);
}

TEST_F(W38xxTest, BoardValuesAndSystemProperty)
{
    const int h = openBoard();
    ASSERT_GE(h, 0);
    const unsigned short slot0 = 0;
    float f = 0;
    ASSERT_EQ(KORUHV_GetBdParam(h, 1, &slot0, "Temp", &f), 0);
    // Temp is in tenths: 25.3 here, and the -50 poked next reads as -5.0.
    EXPECT_FLOAT_EQ(f, 25.3f);
    // A signed 16-bit value below zero reads as negative, not as 6552.6.
    stub.poke(place, 0x24, uint16_t(int16_t(-50)));
    ASSERT_EQ(KORUHV_GetBdParam(h, 1, &slot0, "Temp", &f), 0);
    EXPECT_FLOAT_EQ(f, -5.0f);
    // A 32-bit value takes both registers.
    ASSERT_EQ(KORUHV_GetBdParam(h, 1, &slot0, "Uptime", &f), 0);
    // A value this large does not fit in one 16-bit register, which shows that Uptime is read from
    // two.
    EXPECT_GE(f, 70000.0f);
    int32_t st = -1;
    ASSERT_EQ(KORUHV_GetBdParam(h, 1, &slot0, "BdStatus", &st), 0);
    EXPECT_EQ(st, 0);
    // A channel parameter asked for through GetBdParam gives 22. The Kill command asked for as a
    // value gives 3, the same code as a failing read.
    EXPECT_EQ(KORUHV_GetBdParam(h, 1, &slot0, "VSet", &f), 22);
    EXPECT_EQ(KORUHV_GetBdParam(h, 1, &slot0, "Kill", &f), 3);
    const unsigned short slot1 = 1;
    // The system holds only slot 0, so slot 1 is out of range (10).
    EXPECT_EQ(KORUHV_GetBdParam(h, 1, &slot1, "Temp", &f), 10);
    EXPECT_EQ(KORUHV_SetBdParam(h, 1, &slot0, "Temp", &f), 2); // read-only: never reported as done

    // SwRelease reads as a system property, as the float 1.04.
    ASSERT_EQ(KORUHV_GetSysProp(h, "SwRelease", &f), 0);
    EXPECT_FLOAT_EQ(f, 1.04f);
    EXPECT_EQ(KORUHV_GetSysProp(h, "Temp", &f), 22);
    EXPECT_EQ(KORUHV_SetSysProp(h, "SwRelease", &f), 2); // read-only
    EXPECT_EQ(KORUHV_SetSysProp(h, "VSet", &f), 22);     // not a board parameter
    unsigned mode = 0, type = 0;
    EXPECT_EQ(KORUHV_GetSysPropInfo(h, "SwRelease", &mode, &type), 22);
}

TEST_F(W38xxTest, RefusedAndFailingAccesses)
{
    const int h = openBoard();
    ASSERT_GE(h, 0);
    int rc = 0;
    const struct {
        const char *name;
        unsigned short ch;
        int code;
    } reads[] = {
        {"Nothing", 0, 22},
        {"BdStatus", 0, 22},
        {"Kill", 0, 3},
        {"VSet", 12, 10},
    };
    // Only the return code of each read is checked, not its value.
    for (const auto &r : reads) {
        getFloat(h, r.name, r.ch, &rc);
        EXPECT_EQ(rc, r.code) << r.name;
    }
    unsigned short ch = 0;
    float v = 1;
    // Slot 1 is refused for channel reads as well, with 10.
    EXPECT_EQ(KORUHV_GetChParam(h, 1, "VSet", 1, &ch, &v), 10);
    EXPECT_EQ(setFloat(h, "VMon", 0, 1.0f), 2); // read-only
    EXPECT_EQ(setFloat(h, "VSet", 12, 1.0f), 10);
    EXPECT_EQ(setFloat(h, "VSet", 0, -1.0f), 2);   // below what the register holds
    EXPECT_EQ(setFloat(h, "VSet", 0, 7000.0f), 2); // 70000 tenths do not fit 16 bits
    EXPECT_EQ(setFloat(h, "VSet", 0, NAN), 2);
    EXPECT_EQ(setInt(h, "Status", 0, 5), 2);       // a status word is not written
    EXPECT_FLOAT_EQ(getFloat(h, "VSet", 0), 0.0f); // nothing reached the board

    // Only the next read fails; the read after it returns the unchanged 0.
    stub.failReads(place, 0xFFFFFFFFu, 1);
    getFloat(h, "VSet", 0, &rc);
    EXPECT_EQ(rc, 3);
    EXPECT_FLOAT_EQ(getFloat(h, "VSet", 0), 0.0f);
    // One failed write gives 3.
    stub.failWrites(place, 0xFFFFFFFFu, 1);
    EXPECT_EQ(setFloat(h, "VSet", 0, 10.0f), 3);
    // A failed write hands back nothing: the caller keeps its value.
    stub.failWrites(place, 0xFFFFFFFFu, 1);
    v = 10.04f;
    // On a failed write v keeps exactly 10.04. It is not rounded to 10.0 the way a successful
    // write would round it.
    EXPECT_EQ(KORUHV_SetChParam(h, 0, "VSet", 1, &ch, &v), 3);
    EXPECT_EQ(v, 10.04f);
    stub.failWrites(place, 0xFFFFFFFFu, 1);
    // A command is sent as a write, so a failing write makes it return 3.
    EXPECT_EQ(KORUHV_ExecComm(h, "ClrAlarm"), 3);

    // Channel lists stop at the first bad channel; what came before stays.
    const unsigned short chans[3] = {1, 40, 2};
    float vals[3] = {-1, -1, -1};
    // Channel 1 is read (0), channel 40 stops the list with 10, and channel 2 is never read, so
    // vals[2] keeps its -1.
    EXPECT_EQ(KORUHV_GetChParam(h, 0, "VSet", 3, chans, vals), 10);
    EXPECT_FLOAT_EQ(vals[0], 0.0f);
    EXPECT_FLOAT_EQ(vals[2], -1.0f);
}

// A type-3 board value: GetBdParam gives it as an integer, GetSysProp
// succeeds without writing a value.
TEST_F(W38xxTest, TypeThreeValueOnlyFromGetBdParam)
{
    // The entry is written after the attach but before the open, so the opened system sees it.
    place = stub.attach(1, nullptr, 1, 2, kBase, KORUCOMM_MODEL_W38XX, 12);
    putEntry(15, "SwRelease", 0x03, 0x26, 0, 10000, 100, 0, 0);
    const int h = open(kW38XX, kLinkOptlink, "1_2_ee000000");
    ASSERT_GE(h, 0);
    const unsigned short slot0 = 0;
    int32_t v = -1;
    ASSERT_EQ(KORUHV_GetBdParam(h, 1, &slot0, "SwRelease", &v), 0);
    // The raw register value comes back as an integer, 104, not divided by the resolution of 100.
    EXPECT_EQ(v, 104);
    v = -1;
    ASSERT_EQ(KORUHV_GetSysProp(h, "SwRelease", &v), 0);
    // The call returns 0, yet v keeps its -1 because nothing is written to it.
    EXPECT_EQ(v, -1);
}

TEST_F(W38xxTest, UnusualTablesOpenSafely)
{
    // Empty table: opens with no parameters.
    place = stub.attach(1, nullptr, 1, 2, kBase, KORUCOMM_MODEL_W38XX, 4);
    // A zero first word gives entry 0 an empty name, and the table ends there: no parameters at
    // all.
    stub.poke(place, 0x4000, 0);
    int h = open(kW38XX, kLinkOptlink, "1_2_ee000000");
    ASSERT_GE(h, 0);
    int rc = 0;
    getFloat(h, "VSet", 0, &rc);
    // With no parameters, reads, writes and even the Kill command all give 22.
    EXPECT_EQ(rc, 22);
    EXPECT_EQ(setFloat(h, "VSet", 0, 1.0f), 22);
    EXPECT_EQ(KORUHV_ExecComm(h, "Kill"), 22);
    char *names = nullptr;
    int count = -1;
    // The name list of an empty table is a single empty string and count is 0.
    ASSERT_EQ(KORUHV_GetChParamInfo(h, 0, 0, &names, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(names, "");
    KORUHV_Free(names);
    close(h);

    // 32 entries, resolutions 0, 1, 5, 10, 100, 1000, an exponent of +3, a
    // ten-character name, a channel count above 32 and the long serial form.
    place = stub.attach(1, nullptr, 1, 2, kBase, KORUCOMM_MODEL_W38XX, 12);
    // The resolutions cycle through entries by i % 6, so P00 to P05 each get one of them in order.
    const uint16_t res[] = {0, 1, 5, 10, 100, 1000};
    // Offsets repeat every 16 entries, unit is 2, and only entry 1 gets exponent +3. Entry 6 is
    // overwritten below by Trim, so there is no P06.
    for (int i = 0; i < 32; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "P%02d", i);
        putEntry(i, i == 31 ? "TenLetters" : name, 0x20, int8_t(2 * (i % 16)), 25, 100, res[i % 6], 2,
                 i == 1 ? 3 : -3);
    }
    for (int v = 0; v <= 32; ++v) {
        stub.poke(place, 0x4400 + 4 * uint32_t(v), 0xFFFF);
        stub.poke(place, 0x4400 + 4 * uint32_t(v) + 2, 0xFFFF);
    }
    // A signed parameter's limits: -100 to 100, its minimum stored as 0xFF9C.
    putEntry(6, "Trim", 0xA0, 12, uint16_t(int16_t(-100)), 100, 1, 0, 0);
    stub.poke(place, 33024, 40);
    stub.poke(place, 0xA084, 0x00FF);
    stub.poke(place, 0xA080, 0x00FF);
    const uint16_t serialBytes[4] = {0x78, 0x56, 0x34, 0x12};
    for (uint32_t k = 0; k < 4; ++k)
        stub.poke(place, 0xA070 + 4 * k, serialBytes[k]);
    h = open(kW38XX, kLinkOptlink, "1_2_ee000000");
    ASSERT_GE(h, 0);
    // All 32 entries are kept. The last one, TenLetters, fills its whole slot with no NUL.
    ASSERT_EQ(KORUHV_GetChParamInfo(h, 0, 31, &names, &count), 0);
    EXPECT_EQ(count, 32);
    // A name of the slot's full length fills it without a NUL.
    EXPECT_EQ(std::string(names + 10 * 31, 10), "TenLetters");
    EXPECT_STREQ(names + 10 * 32, "");
    KORUHV_Free(names);
    // channels[0] reports 32 and channel 32 is refused, so channels run from 0 to 31.
    EXPECT_EQ(KORUHV_GetChParamInfo(h, 0, 32, &names, &count), 10); // the board is served with 32 channels
    // Decimals follow the resolution: 0 and 1 give 0, 5 and 10 give 1, 100 gives 2, 1000 gives 3.
    const int16_t decimals[] = {0, 0, 1, 1, 2, 3};
    for (int i = 0; i < 6; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "P%02d", i);
        int16_t d = -1;
        ASSERT_EQ(chProp(h, 0, name, "Decimal", &d), 0);
        EXPECT_EQ(d, decimals[i]) << "resolution " << res[i];
    }
    int16_t e = 0;
    // The +3 written for P01 reads back as -3, the same as P07's -3.
    ASSERT_EQ(chProp(h, 0, "P01", "Exp", &e), 0);
    EXPECT_EQ(e, -3);
    ASSERT_EQ(chProp(h, 0, "P07", "Exp", &e), 0);
    EXPECT_EQ(e, -3);
    float mn = 0;
    // 25 divided by 10 in whole numbers gives 2, not 2.5.
    ASSERT_EQ(chProp(h, 0, "P03", "Minval", &mn), 0); // 25 / 10 in whole numbers
    EXPECT_FLOAT_EQ(mn, 2.0f);
    ASSERT_EQ(chProp(h, 0, "P00", "Minval", &mn), 0); // resolution 0 is read 1:1
    EXPECT_FLOAT_EQ(mn, 25.0f);
    ASSERT_EQ(chProp(h, 0, "P00", "Maxval", &mn), 0);
    EXPECT_FLOAT_EQ(mn, 100.0f);
    ASSERT_EQ(chProp(h, 0, "Trim", "Minval", &mn), 0); // as the value it limits: signed
    EXPECT_FLOAT_EQ(mn, -100.0f);
    ASSERT_EQ(chProp(h, 0, "Trim", "Maxval", &mn), 0);
    EXPECT_FLOAT_EQ(mn, 100.0f);
    getFloat(h, "P00", 0, &rc);
    EXPECT_EQ(rc, 0);
    unsigned short slots = 0, *channels = nullptr;
    char *models = nullptr, *descriptions = nullptr;
    unsigned *serials = nullptr;
    unsigned char *minors = nullptr, *majors = nullptr;
    ASSERT_EQ(KORUHV_GetCrateMap(h, &slots, &channels, &models, &descriptions, &serials, &minors, &majors),
              0);
    EXPECT_EQ(channels[0], 32);
    EXPECT_EQ(serials[0], 0x12345678u);
    for (void *p : {(void *)channels, (void *)models, (void *)descriptions, (void *)serials, (void *)minors,
                    (void *)majors})
        KORUHV_Free(p);
}

TEST_F(W38xxTest, FailedOpensLeaveNothingOpen)
{
    int rc = 0;
    // Nothing at the place answers.
    stub.attach(0, nullptr, 0, 1, 0, KORUCOMM_MODEL_ABSENT, 0);
    EXPECT_EQ(open(kW38XX, kLinkUsb, "0_1_0", &rc), -1);
    EXPECT_EQ(rc, 4100);
    // A read of the description fails: the device opened is closed again.
    place = stub.attach(1, nullptr, 1, 2, kBase, KORUCOMM_MODEL_W38XX, 12);
    // One read fails during the open. It returns 4100 and leaves no device open, and the next open
    // of the same board succeeds.
    stub.failReads(place, 0x8116, 1);
    EXPECT_EQ(open(kW38XX, kLinkOptlink, "1_2_ee000000", &rc), -1);
    EXPECT_EQ(rc, 4100);
    EXPECT_EQ(stub.openDevices(), 0);
    EXPECT_GE(openBoard(), 0); // the same board opens once it answers

    // 32 boards at once, the 33rd is refused without opening anything.
    for (int i = 1; i < 32; ++i) {
        // With openBoard's board this opens 32 boards, the i-th at base 0x10000*i, all on link 1,
        // node 2.
        char addr[32];
        std::snprintf(addr, sizeof addr, "1_2_%x", 0x10000 * i);
        stub.attach(1, nullptr, 1, 2, 0x10000u * uint32_t(i), KORUCOMM_MODEL_W38XX, 1);
        ASSERT_GE(open(kW38XX, kLinkOptlink, addr), 0) << i;
    }
    EXPECT_EQ(stub.openDevices(), 32);
    // The 33rd open is refused with 4100 before it reaches the library: the open count stays 32.
    EXPECT_EQ(open(kW38XX, kLinkOptlink, "1_2_7f0000", &rc), -1);
    EXPECT_EQ(rc, 4100);
    EXPECT_EQ(stub.openDevices(), 32);
}

TEST(W38xxLibraryTest, CloseUnloadsTheLibrary)
{
    // A plain register memory reads as a board without parameters.
    int h = -1;
    // No fixture here: the system is opened directly, with no base in the address text.
    ASSERT_EQ(KORUHV_InitSystem(kW38XX, kLinkUsb, (void *)"0_1", "", "", &h), 0);
    // RTLD_NOLOAD only finds the library if it is already loaded, and adds a reference when it
    // does.
    void *lib = dlopen("libKORUComm.so", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    // This drops the reference taken just above, so the only one left is the system's own. Without
    // it the library could never unload.
    dlclose(lib);
    ASSERT_EQ(KORUHV_DeinitSystem(h), 0);
    // After the last system closes, NOLOAD no longer finds the library, so it has been unloaded.
    EXPECT_EQ(dlopen("libKORUComm.so", RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

// A second system is refused (24, with the cause) when its event stream
// would name the same address text as an open one's, so the two could not
// be told apart, or when it is the same device under another text (a J6280
// board has no node); boards that differ in what the library is asked for
// and in their address text open side by side.
TEST_F(W38xxTest, ASecondOpenOfOneStreamOrOneDeviceIsRefused)
{
    const struct {
        const char *what;
        int firstType, firstLink;
        const char *first;
        int secondType, secondLink;
        const char *second;
        int code, cause;
    } cases[] = {
        {"same address text on USB and OPTLINK", kW38XX, kLinkUsb, "0_0_10000", kW38XX, kLinkOptlink,
         "0_0_10000", 24, KORUHV_INIT_SAME_STREAM},
        {"a board and a unit of one address text", kW38XX, kLinkUsb, "0_0_10000", kBQ71XX, kLinkUsb3,
         "0_0_10000", 24, KORUHV_INIT_SAME_STREAM},
        {"J6280 rows that differ by node", kW38XX, kLinkJ6280, "1_0_10000", kW38XX, kLinkJ6280, "1_1_10000",
         24, KORUHV_INIT_SAME_DEVICE},
        {"J6280 units that differ by node", kBQ71XX, kLinkJ6280, "1_0", kBQ71XX, kLinkJ6280, "1_3", 24,
         KORUHV_INIT_SAME_DEVICE},
        {"one place written two ways", kW38XX, kLinkUsb, "0_0_10000", kW38XX, kLinkUsb, "00_0_0x10000", 24,
         KORUHV_INIT_SAME_DEVICE},
        {"one IP address written two ways", kW38XX, kLinkTcp, "127.79.5.70_0_0", kW38XX, kLinkTcp,
         "2135885126_0_0", 24, KORUHV_INIT_SAME_DEVICE},
        {"one address twice", kW38XX, kLinkUsb, "0_0_10000", kW38XX, kLinkUsb, "0_0_10000", 24,
         KORUHV_INIT_NO_CAUSE},
        {"two bases on one J6280 link", kW38XX, kLinkJ6280, "1_0_10000", kW38XX, kLinkJ6280, "1_0_20000", 0,
         KORUHV_INIT_NO_CAUSE},
        {"two links, two bases", kW38XX, kLinkUsb, "0_0_10000", kW38XX, kLinkOptlink, "0_0_20000", 0,
         KORUHV_INIT_NO_CAUSE},
    };
    // The same link-to-type mapping as the first test. A TCP text gives the IP up to the first
    // '_', then node and base in hex. Other texts give a decimal link, then node and base in hex.
    // J6280 boards are attached with node 0.
    const auto attach = [&](int type, int link, const char *address) {
        const int connType = link == kLinkUsb       ? 0
                             : link == kLinkOptlink ? 1
                             : link == kLinkJ6280   ? 2
                             : link == kLinkTcp     ? 6
                                                    : 7;
        unsigned l = 0, n = 0, b = 0;
        const std::string text = address;
        const std::string ip = connType == 6 ? text.substr(0, text.find('_')) : std::string();
        if (connType == 6)
            std::sscanf(address + ip.size(), "_%x_%x", &n, &b);
        else
            std::sscanf(address, "%u_%x_%x", &l, &n, &b);
        return stub.attach(connType, connType == 6 ? ip.c_str() : nullptr, int(l), connType == 2 ? 0 : int(n),
                           b, type == kW38XX ? KORUCOMM_MODEL_W38XX : KORUCOMM_MODEL_BQ71XX, 4);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with an empty stub, so nothing attached or opened in an earlier case
        // can take part.
        stub.reset();
        // Both places are attached before either open, so a refusal cannot come from a device that
        // is missing.
        ASSERT_GE(attach(c.firstType, c.firstLink, c.first), 0);
        ASSERT_GE(attach(c.secondType, c.secondLink, c.second), 0);
        const int first = open(c.firstType, c.firstLink, c.first);
        ASSERT_GE(first, 0);
        int rc = -1;
        const int second = open(c.secondType, c.secondLink, c.second, &rc);
        EXPECT_EQ(rc, c.code);
        // The cause belongs to the last open, the second one.
        EXPECT_EQ(KORUHV_GetInitFailure(), c.cause);
        if (c.code != 0) {
            EXPECT_EQ(second, -1);
        }
        // A refused open never reaches the library, so one device stays open instead of two.
        EXPECT_EQ(stub.openDevices(), c.code == 0 ? 2 : 1) << "a refused open reached the library";
        // Once the first is closed the second opens.
        close(first);
        if (second >= 0)
            close(second);
        else
            EXPECT_GE(open(c.secondType, c.secondLink, c.second), 0);
        // A copy of handles is walked, so the loop stays valid even if close changes the fixture's
        // list.
        for (int h : std::vector<int>(handles))
            close(h);
    }
}
