// The "$BD" dialect: address texts, request lines, reply parsing and value
// parts, on an instance of the L2290 family that never opens a link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "modules/bd_dialect.h"
#include "modules/l2290_backend.h"

using namespace koruhv;

namespace {

// Gives the dialect functions an instance of the L2290 family whose only set parameter is the
// module address; the request and reply tests read that address from here.
struct Instance {
    TextInstance in;
    explicit Instance(int address)
    {
        in.family = &kL2290Family;
        in.params.moduleAddress = address;
    }
};

// Builds a read-write row named and abbreviated "X" of the given type; digits and decimals drive
// number formatting, and the on and off words are copied with strcpy, so they must fit the row's
// arrays.
ParamRow row(unsigned type, unsigned digits, unsigned decimals, const char *on = "", const char *off = "")
{
    ParamRow r{};
    std::strcpy(r.name, "X");
    std::strcpy(r.mnemonic, "X");
    r.flags = TypeMode(type, PM_READWRITE);
    r.textDigits = static_cast<uint16_t>(digits);
    r.textDecimals = static_cast<uint16_t>(decimals);
    std::strcpy(r.onWord, on);
    std::strcpy(r.offWord, off);
    return r;
}

} // namespace

// A TCP text is the IP, '_' and the module address; a serial text is the port followed by baud,
// data bits, stop bits, parity and module address, so "pts/3_19200_7_2_1_5" gives 19200, 7, 2, 1
// and 5, and a bare port keeps 9600, 8, 0, 0 and address 0.
TEST(BdAddress, TcpAndSerialFieldsWithDefaults)
{
    LinkParams p;
    ASSERT_EQ(Bd_ParseAddress(kL2290Family, "TCP/IP", "10.0.0.5_7", &p), 0);
    EXPECT_EQ(p.kind, TEXT_LINK_TCP);
    EXPECT_EQ(p.ip, "10.0.0.5");
    EXPECT_EQ(p.moduleAddress, 7);

    LinkParams s;
    ASSERT_EQ(Bd_ParseAddress(kL2290Family, "USBVCP", "ttyUSB0", &s), 0);
    EXPECT_EQ(s.kind, TEXT_LINK_SERIAL);
    EXPECT_EQ(s.port, "ttyUSB0");
    EXPECT_EQ(s.baud, 9600);
    EXPECT_EQ(s.dataBits, 8);
    EXPECT_EQ(s.stopBits, 0);
    EXPECT_EQ(s.parity, 0);
    EXPECT_EQ(s.moduleAddress, 0);

    LinkParams f;
    ASSERT_EQ(Bd_ParseAddress(kL2290Family, "USBVCP", "pts/3_19200_7_2_1_5", &f), 0);
    EXPECT_EQ(f.port, "pts/3");
    EXPECT_EQ(f.baud, 19200);
    EXPECT_EQ(f.dataBits, 7);
    EXPECT_EQ(f.stopBits, 2);
    EXPECT_EQ(f.parity, 1);
    EXPECT_EQ(f.moduleAddress, 5);

    // A '_' at the end starts no field; one between two others gives 0.
    LinkParams t;
    ASSERT_EQ(Bd_ParseAddress(kL2290Family, "USBVCP", "ttyUSB0_", &t), 0);
    EXPECT_EQ(t.port, "ttyUSB0");
    EXPECT_EQ(t.baud, 9600);
    LinkParams e;
    ASSERT_EQ(Bd_ParseAddress(kL2290Family, "USBVCP", "ttyUSB0_19200__2", &e), 0);
    EXPECT_EQ(e.baud, 19200);
    EXPECT_EQ(e.dataBits, 0);
    EXPECT_EQ(e.stopBits, 2);
}

// Each text is refused with -1: an empty one, an address with no IP before it, the addresses 100
// and -1, and a 1 written after many leading zeros.
TEST(BdAddress, RefusesUnusableTexts)
{
    const char *bad[] = {"", "_5", "10.0.0.5_100", "10.0.0.5_-1",
                         "10.0.0.5_0000000000000000000000000000000000000000001"};
    for (const char *a : bad) {
        LinkParams p;
        EXPECT_EQ(Bd_ParseAddress(kL2290Family, "TCP/IP", a, &p), -1) << a;
    }
}

// The address is written in two digits (3 gives "03"), CH appears only for a channel of 0 or more,
// the value part is appended as given and CRLF ends the line.
TEST(BdRequest, LinesOfMonitorSetAndAllChannels)
{
    Instance i(3);
    char out[128];
    ASSERT_EQ(Bd_BuildRequest(i.in, REQ_MONITOR, -1, "BDNAME", "", out, sizeof out), 0);
    EXPECT_STREQ(out, "$BD:03,CMD:MON,PAR:BDNAME\r\n");
    ASSERT_EQ(Bd_BuildRequest(i.in, REQ_SET, 1, "VSET", ",VAL:150.0", out, sizeof out), 0);
    EXPECT_STREQ(out, "$BD:03,CMD:SET,CH:1,PAR:VSET,VAL:150.0\r\n");
    ASSERT_EQ(Bd_BuildRequest(i.in, REQ_MONITOR, 4, "VMON", "", out, sizeof out), 0);
    EXPECT_STREQ(out, "$BD:03,CMD:MON,CH:4,PAR:VMON\r\n");
    // The 28-character monitor line cannot fit in 10 bytes, so the build returns -1.
    char tiny[10];
    EXPECT_EQ(Bd_BuildRequest(i.in, REQ_MONITOR, -1, "BDNAME", "", tiny, sizeof tiny), -1);
}

// A reply whose CMD, CH, PAR, VAL or LOC field says ERR yields 1, 2, 3, 4 or 5; a line for another
// address, a head without two address digits, or a missing or short third field gives -1.
TEST(BdReply, ValuesErrorsAndForeignAddresses)
{
    Instance seven(7), three(3);
    struct Case {
        Instance *in;
        const char *line;
        int rc;
        const char *value;
    } cases[] = {
        {&seven, "#BD:07,CMD:OK,VAL:12.5", 0, "12.5"},
        {&seven, "#BD:07,CMD:OK,VAL:1;2;3", 0, "1;2;3"},
        {&three, "#BD:07,CMD:OK,VAL:12.5", -1, ""}, // another module's reply
        {&seven, "#BD:07,CH:ERR", 2, ""},
        {&seven, "#BD:07,CMD:ERR", 1, ""},
        {&seven, "#BD:07,PAR:ERR", 3, ""},
        {&seven, "#BD:07,VAL:ERR", 4, ""},
        {&seven, "#BD:07,LOC:ERR", 5, ""},
        {&seven, "garbage", -1, ""},
        {&seven, "#BD:07,CMD:OK,VAL:", 0, ""},  // an empty value (its line end made the field long enough)
        {&seven, "#BD:07,CMD:OK,VA", -1, ""},   // third field too short
        {&seven, "#BD:7,CMD:OK,VAL:1", -1, ""}, // malformed head
        {&seven, "#BD:07,CMD:OK", -1, ""},
    };
    for (const Case &c : cases) {
        // Seeded with "junk" so that the empty expectations prove the parse also clears the value
        // on each failing path.
        char value[64] = "junk";
        EXPECT_EQ(Bd_ParseReply(c.in->in, "X", c.line, value, sizeof value), c.rc) << c.line;
        EXPECT_STREQ(value, c.value) << c.line;
    }
    // Only a line naming another address is foreign; a line with no BD head at all, such as
    // "noise", still counts as the instance's own.
    EXPECT_TRUE(Bd_IsOwnReply(seven.in, "#BD:07,CMD:OK"));
    EXPECT_FALSE(Bd_IsOwnReply(three.in, "#BD:07,CMD:OK"));
    EXPECT_TRUE(Bd_IsOwnReply(three.in, "noise"));
    // Only an exact CMD:OK gives 0 and an ERR field gives its code; LOC:NOK also maps to 5, while
    // near misses such as OKAY or NOOK, or a value reply, are another request's line.
    EXPECT_EQ(Bd_SetResult(seven.in, "#BD:07,CMD:OK"), 0);
    EXPECT_EQ(Bd_SetResult(seven.in, "#BD:07,VAL:ERR"), 4);
    // Not the set's own reply: the link is out of step.
    for (const char *other : {"???", "#BD:07,CMD:OK,VAL:42", "#BD:07,LOC:NOOK", "#BD:07,CMD:OKAY"})
        EXPECT_EQ(Bd_SetResult(seven.in, other), koruhv::kTextSetReplyNotOwn) << other;
    EXPECT_EQ(Bd_SetResult(seven.in, "#BD:07,LOC:NOK"), 5);
}

// A number uses the row's decimals (150 with one gives 150.0), an on/off row sends its on word for
// 1 and its off word for 0, a channel status is five zero-padded digits, a text row yields an
// empty part, and NaN is refused.
TEST(BdValuePart, ByRowType)
{
    char out[64];
    float f = 150.0f;
    ASSERT_TRUE(Bd_FormatValuePart(row(PT_NUMERIC, 4, 1), &f, out, sizeof out));
    EXPECT_STREQ(out, ",VAL:150.0");
    int32_t on = 1, off = 0, status = 42;
    ASSERT_TRUE(Bd_FormatValuePart(row(PT_ONOFF, 0, 0, "KILL", "RAMP"), &on, out, sizeof out));
    EXPECT_STREQ(out, ",VAL:KILL");
    ASSERT_TRUE(Bd_FormatValuePart(row(PT_ONOFF, 0, 0, "KILL", "RAMP"), &off, out, sizeof out));
    EXPECT_STREQ(out, ",VAL:RAMP");
    ASSERT_TRUE(Bd_FormatValuePart(row(PT_CHSTATUS, 0, 0), &status, out, sizeof out));
    EXPECT_STREQ(out, ",VAL:00042");
    ASSERT_TRUE(Bd_FormatValuePart(row(PT_TEXT, 0, 0), &status, out, sizeof out));
    EXPECT_STREQ(out, "");
    float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(Bd_FormatValuePart(row(PT_NUMERIC, 4, 1), &nan, out, sizeof out));
}
