// Family 0 on crafted bytes: a scripted crate on loopback TCP answers the
// requests, datagrams are built by hand and sent over loopback UDP.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "KORUHVWrapper.h"
#include "crate/crate_transport.h"
#include "crate/hx1100_backend.h"
#include "crate_test_util.h"
#include "framed_server.h"

using namespace koruhv;
using testdev::be16;
using testdev::be32;

namespace {

// `kSession` is the session number the scripted crate hands out at login. Every non-login reply
// echoes it, and the subscribe test checks that the client sends it.
constexpr uint32_t kSession = 0x01020304;

// A request without `:` is treated as a bare keyword.
std::string keywordOf(const std::string &req)
{
    size_t c = req.find(':');
    return c == std::string::npos ? req : req.substr(0, c);
}

// A login reply carries status, message and data with no session. All other replies carry the
// session before the status, and add the data only when it is present. The status travels as the
// big-endian bits of the int16.
std::string reply(const std::string &kw, int16_t status, const std::string &data = "",
                  const std::string &msg = "ok")
{
    if (kw == "LOGIN")
        return kw + ":" + be16(uint16_t(status)) + ":" + msg + ":" + data;
    return kw + ":" + be32(kSession) + ":" + be16(uint16_t(status)) + ":" + msg +
           (data.empty() ? "" : ":" + data);
}

// A first-generation crate: login, description, and the answers a test
// puts into `data` per keyword (status in `status`).
struct Crate {
    std::map<std::string, std::string> data;
    std::map<std::string, int16_t> status;
    testdev::FramedServer server;
    explicit Crate(const char *addr)
        : server(addr, false, [this](const std::string &req) -> std::optional<std::string> {
              std::string kw = keywordOf(req);
              int16_t st = status.count(kw) ? status[kw] : 0;
              if (kw == "LOGIN")
                  return reply(kw, st, be32(kSession));
              if (kw == "GETSYSINFO")
                  return reply(kw, st, cratetest::sampleSysInfo());
              return reply(kw, st, data.count(kw) ? data[kw] : "", st ? "refused here" : "ok");
          })
    {
        // Each `Crate` redirects the transport to its server for its lifetime, and the destructor
        // clears that override.
        CrateTransport_SetPortForTest(server.port());
    }
    ~Crate() { CrateTransport_SetPortForTest(0); }
};

// Returns the handle, or the negated return code, so a failure shows up as a negative number the
// tests compare with `-KORUHV_ERR_OPEN_FAILED`.
int open(const char *addr, const char *user = "u", const char *pw = "p")
{
    int h = -1;
    int rc = KORUHV_InitSystem(1, 0, const_cast<char *>(addr), user, pw, &h);
    return rc == 0 ? h : -rc;
}

} // namespace

TEST(Hx1100Login, SendsPlainPasswordAndRefusalIsAnOpenFailure)
{
    Crate crate("127.0.0.40");
    crate.status["LOGIN"] = 5;
    EXPECT_EQ(open("127.0.0.40", "user", "pw"), -KORUHV_ERR_OPEN_FAILED);
    // A refused login sends nothing after the `LOGIN` request itself.
    ASSERT_EQ(crate.server.requests().size(), 1u);
    EXPECT_EQ(crate.server.requests()[0], std::string("LOGIN:user:pw"));
}

TEST(Hx1100Login, OpenReadsDescriptionAndCloseReturnsLogoutCode)
{
    Crate crate("127.0.0.41");
    int h = open("127.0.0.41");
    ASSERT_GE(h, 0);
    // Request 0 is `LOGIN` and request 1 must be `GETSYSINFO`.
    EXPECT_EQ(keywordOf(crate.server.requests()[1]), "GETSYSINFO");
    int again = -1;
    EXPECT_EQ(KORUHV_InitSystem(0, 0, const_cast<char *>("127.0.0.41"), "u", "p", &again),
              KORUHV_ERR_ALREADY_OPEN);
    crate.status["LOGOUT"] = 9;
    // Closing returns the crate's logout status, here 9. The next call still finds the handle
    // closed, so a nonzero code does not keep the handle open.
    EXPECT_EQ(KORUHV_DeinitSystem(h), 9);
    unsigned short n = 0;
    char *names = nullptr;
    EXPECT_EQ(KORUHV_GetSysPropList(h, &n, &names), KORUHV_ERR_NOT_OPEN);
}

TEST(Hx1100SysProps, TableAnswersAndDecodedReplies)
{
    Crate crate("127.0.0.42");
    int h = open("127.0.0.42");
    ASSERT_GE(h, 0);
    size_t before = crate.server.requests().size();
    uint16_t flag = 7;
    // `ResFlag` comes from the wrapper's table, so it is answered with 0 without any request to
    // the crate.
    EXPECT_EQ(KORUHV_GetSysProp(h, "ResFlag", &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(crate.server.requests().size(), before); // no traffic
    char text[KORUHV_SYSPROP_TEXT_SIZE];
    EXPECT_EQ(KORUHV_GetSysProp(h, "EnMsg", text), 17);
    // The error text is set locally for a property that cannot be read.
    EXPECT_STREQ(KORUHV_GetError(h), "No Get Property");
    EXPECT_EQ(KORUHV_ExecComm(h, "RS232CmdOff"), 11);
    unsigned mode = 9, type = 9;
    // The mode and type values come from the wrapper's property table: `ClkFreq` gives 0 and 4,
    // `RS232Par` gives 2 and 0.
    EXPECT_EQ(KORUHV_GetSysPropInfo(h, "ClkFreq", &mode, &type), 0);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(KORUHV_GetSysPropInfo(h, "RS232Par", &mode, &type), 0);
    EXPECT_EQ(mode, 2u);
    EXPECT_EQ(type, 0u);

    crate.data["GETHVPSM"] = std::string("\x01\x02\x03\x04\x05", 5);
    EXPECT_EQ(KORUHV_GetSysProp(h, "HvPwSM", text), 0);
    EXPECT_STREQ(text, "1:2:3:4:5");
    // Two bytes where five are expected make the read fail with 3 instead of showing a partial
    // list.
    crate.data["GETHVPSM"] = std::string("\x01\x02", 2); // shorter than its five bytes
    EXPECT_EQ(KORUHV_GetSysProp(h, "HvPwSM", text), 3);
    // Each fan entry is a status byte followed by a be16 speed. The 0xff status prints as -1, and
    // the lone trailing `x` is too short for an entry, so it adds nothing.
    crate.data["GETFANSTAT"] = std::string("\x01", 1) + be16(1200) + std::string("\xff", 1) + be16(7) + "x";
    EXPECT_EQ(KORUHV_GetSysProp(h, "FanStat", text), 0);
    EXPECT_STREQ(text, "1:1200:-1:7");
    // The be16 prefix and `:` are stripped. The empty first field of the first line prints as
    // `none`, and the second line passes through unchanged.
    crate.data["GETACTLOG"] = be16(2) + ":" + ":a:b:c\n" + "u:d:e:f\n";
    EXPECT_EQ(KORUHV_GetSysProp(h, "Sessions", text), 0);
    EXPECT_STREQ(text, "none:a:b:c\nu:d:e:f\n");
    crate.data["GETSYSNAME"] = "nocomma"; // no ',': the name is the empty text
    // Filling the buffer with `x` proves the empty result is written out with its terminator, not
    // just left in place.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(KORUHV_GetSysProp(h, "SymbolicName", text), 0);
    EXPECT_STREQ(text, "");
    crate.data["GETKNETCRNUM"] = be16(0x1234);
    uint16_t v = 0;
    EXPECT_EQ(KORUHV_GetSysProp(h, "KnetCrNum", &v), 0);
    EXPECT_EQ(v, 0x1234);

    uint16_t cfg = 0x0102;
    EXPECT_EQ(KORUHV_SetSysProp(h, "GenSignCfg", &cfg), 0);
    const std::string cfgReq = crate.server.lastRequest("SETGENCFG");
    ASSERT_GE(cfgReq.size(), 3u);
    // 0x0102 is sent as its high byte 1, a colon, then its low byte 2, which are the last three
    // bytes of the request.
    EXPECT_EQ(cfgReq.substr(cfgReq.size() - 3), std::string("\x01:\x02", 3));
    // `ModelName` cannot be set, which gives 18.
    EXPECT_EQ(KORUHV_SetSysProp(h, "ModelName", text), 18);
    EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
}

TEST(Hx1100Params, RefusedReadKeepsPreviousMessageAndWritesKeepCallerValue)
{
    Crate crate("127.0.0.43");
    int h = open("127.0.0.43");
    ASSERT_GE(h, 0);
    char text[KORUHV_SYSPROP_TEXT_SIZE];
    // This sets the error text that the refused read below must leave in place.
    EXPECT_EQ(KORUHV_GetSysProp(h, "EnMsg", text), 17);
    crate.status["GETCHPARAM"] = 33;
    unsigned short ch[] = {0};
    float out[1] = {};
    // A refused read returns the crate's status, 33, and leaves the previous error text unchanged.
    EXPECT_EQ(KORUHV_GetChParam(h, 3, "V0Set", 1, ch, out), 33);
    EXPECT_STREQ(KORUHV_GetError(h), "No Get Property");

    float value = -1.26f;
    EXPECT_EQ(KORUHV_SetChParam(h, 3, "V0Set", 1, ch, &value), 0);
    EXPECT_FLOAT_EQ(value, -1.26f); // no write-back in this generation
    std::string req = crate.server.lastRequest("SETCHPARAM");
    // -1.26 is sent in tenths and rounded, so -12.6 becomes -13. Its four bytes and a colon start
    // ten bytes before the end of the request.
    EXPECT_EQ(req.substr(req.size() - 10, 5), be32(uint32_t(-13)) + ":");

    char *names = nullptr;
    int count = 0;
    EXPECT_EQ(KORUHV_GetChParamInfo(h, 3, 1, &names, &count), 0);
    // The names come back as one allocation, whose first string is `V0Set`.
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(names, "V0Set");
    KORUHV_Free(names);
    EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
}

TEST(Hx1100Subscribe, ResultBytesListAndUnsubscribeIds)
{
    Crate crate("127.0.0.44");
    int h = open("127.0.0.44");
    ASSERT_GE(h, 0);
    // The reply lists a count of 2 and then one id per name: 7, and -1 for a refusal. Those become
    // result bytes 0 and 255.
    crate.data["SUBSCRIBE"] = be16(2) + ":" + be32(7) + be32(uint32_t(-1));
    char results[2] = {9, 9};
    EXPECT_EQ(KORUHV_SubscribeChannelParams(h, 4400, 3, 0, "V0Set:Pw", 2, results), 0);
    EXPECT_EQ(uint8_t(results[0]), 0);
    EXPECT_EQ(uint8_t(results[1]), 255);
    std::string sub = crate.server.lastRequest("SUBSCRIBE");
    // `SUBSCRIBE:` is 10 bytes, the session 4 and the colon 1, which makes 15. The next 6 bytes
    // are the be16 port, a colon, the be16 name count and a colon.
    EXPECT_EQ(sub.substr(0, 15), "SUBSCRIBE:" + be32(kSession) + ":");
    EXPECT_EQ(sub.substr(15, 6), be16(4400) + ":" + be16(2) + ":");

    char res[2] = {9, 9};
    EXPECT_EQ(KORUHV_UnSubscribeChannelParams(h, 4400, 3, 0, "V0Set:Pw", 2, res), 0);
    std::string un = crate.server.lastRequest("UNSUBSCRIBE");
    // The id stored for `V0Set` (7) is sent back. `Pw` got no id, so it is sent as -2, and the
    // list ends in a NUL.
    EXPECT_EQ(un.substr(un.size() - 10), be32(7) + ":" + be32(uint32_t(-2)) + std::string(1, '\0'));
    EXPECT_EQ(res[0], 0);
    EXPECT_EQ(res[1], 0);
    EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
}

// Datagram decoding on a context prepared by hand.
class Hx1100Datagrams : public ::testing::Test {
protected:
    // Handle slot 30 is filled in directly, without a login, and `TearDown` releases it again.
    static constexpr int kH = 30;
    void SetUp() override
    {
        CrateContext &ctx = HX1100_Contexts()[kH];
        ctx.inUse = 1;
        std::string d = cratetest::sampleSysInfo();
        ByteCursor cur(reinterpret_cast<const uint8_t *>(d.data()), d.size());
        CrateSystemInfo *info = nullptr;
        ASSERT_EQ(Crate_ParseSystemInfo(cur, &info), 0);
        Crate_SetSystemInfo(ctx, info);
        HX1100_SubList_Clear(kH);
        // Ids 7 to 10 map to a channel parameter, an unknown channel parameter, a system property
        // and the keep-alive name.
        ASSERT_TRUE(HX1100_SubList_Add(kH, 7, "S.Board03.CHAN000.V0Set"));
        ASSERT_TRUE(HX1100_SubList_Add(kH, 8, "S.Board03.CHAN000.Nope"));
        ASSERT_TRUE(HX1100_SubList_Add(kH, 9, "S.HvPwSM"));
        ASSERT_TRUE(HX1100_SubList_Add(kH, 10, "S.KeepAlive"));
    }
    void TearDown() override
    {
        HX1100_SubList_Clear(kH);
        Crate_ReleaseContext(HX1100_Contexts(), kH);
    }
    static std::string item(bool text, uint32_t id, const std::string &value, uint8_t marker = 1)
    {
        // The item layout is a type byte (1 for text, 0 for numeric), a marker byte that must be
        // 1, eight zero bytes, the be32 id, then the value with its own be32 length.
        return std::string{char(text ? 1 : 0), char(marker)} + std::string(8, '\0') + be32(id) + value;
    }
    static std::string multi(const std::vector<std::string> &items, int delta = 0)
    {
        std::string body;
        for (const auto &i : items)
            body += i;
        // The header is `KORU`, two form bytes, a be16 total length and a be16 item count, which
        // makes 10 bytes. One item of 18 bytes gives a total of 28, and `delta` lets a test skew
        // that total.
        return std::string("KORU\x01\x01", 6) + be16(uint16_t(10 + body.size() + delta)) +
               be16(uint16_t(items.size())) + body;
    }
    int decode(const std::string &d, OldEventRecord **ev, int *n)
    {
        return HX1100_DecodeDatagram(kH, reinterpret_cast<const uint8_t *>(d.data()), d.size(), ev, n);
    }
};

TEST_F(Hx1100Datagrams, ListFindsFirstAddedAndRemovesByName)
{
    HX1100SubNode n;
    ASSERT_TRUE(HX1100_SubList_FindById(kH, 7, &n));
    EXPECT_STREQ(n.descriptor.name, "V0Set");
    ASSERT_TRUE(HX1100_SubList_FindById(kH, 8, &n));
    // Id 8 was added even though `Nope` is not in the channel's parameter list, and it is stored
    // with an empty descriptor name.
    EXPECT_EQ(n.descriptor.name[0], '\0'); // not in the channel's list
    HX1100_SubList_RemoveByName(kH, "S.Board03.CHAN000.V0Set");
    EXPECT_FALSE(HX1100_SubList_FindById(kH, 7, nullptr));
    // Removing one name of the four added in `SetUp` leaves 3.
    EXPECT_EQ(HX1100_SubList_Size(kH), 3u);
}

TEST_F(Hx1100Datagrams, TextItemThenNumericItemBothDecoded)
{
    // Events come back in item order. The raw -13 for `V0Set` becomes -1.3, and the five `HvPwSM`
    // bytes become colon-separated text.
    std::string d = multi({item(true, 8, be32(3) + "abc"), item(false, 7, be32(4) + be32(uint32_t(-13))),
                           item(false, 9, be32(5) + std::string("\x01\x02\x03\x04\x05", 5)),
                           item(false, 10, be32(4) + be32(42))});
    OldEventRecord *ev = nullptr;
    int n = 0;
    ASSERT_EQ(decode(d, &ev, &n), 0);
    ASSERT_EQ(n, 4);
    EXPECT_STREQ(ev[0].textValue, "abc");
    EXPECT_STREQ(ev[1].itemName, "S.Board03.CHAN000.V0Set");
    float f;
    std::memcpy(&f, ev[1].value, 4);
    EXPECT_FLOAT_EQ(f, -1.3f);
    EXPECT_STREQ(ev[2].textValue, "1:2:3:4:5");
    // The keep-alive item is reported as type 2, with its raw word 42 kept as is.
    EXPECT_EQ(ev[3].type, 2);
    uint32_t w;
    std::memcpy(&w, ev[3].value, 4);
    EXPECT_EQ(w, 42u);
    KORUHVFreeEventData(&ev);
}

// A board's status word arrives as the crate sent it, as a channel's does.
TEST_F(Hx1100Datagrams, BoardAndChannelStatusWordsAreStored)
{
    ASSERT_TRUE(HX1100_SubList_Add(kH, 11, "S.Board003.BdStatus"));
    ASSERT_TRUE(HX1100_SubList_Add(kH, 12, "S.Board03.CHAN000.Status"));
    std::string d = multi({item(false, 11, be32(4) + be32(0x0205)), item(false, 12, be32(4) + be32(0x0043))});
    OldEventRecord *ev = nullptr;
    int n = 0;
    ASSERT_EQ(decode(d, &ev, &n), 0);
    ASSERT_EQ(n, 2);
    uint32_t w = 0;
    std::memcpy(&w, ev[0].value, 4);
    EXPECT_EQ(w, 0x0205u);
    std::memcpy(&w, ev[1].value, 4);
    EXPECT_EQ(w, 0x0043u);
    KORUHVFreeEventData(&ev);
}

TEST_F(Hx1100Datagrams, FaultsRefuseTheWholeDatagramWith23)
{
    OldEventRecord *ev = nullptr;
    int n = 0;
    const std::string good = item(false, 7, be32(4) + be32(1));
    const std::string pastEnd = item(true, 8, be32(500) + "abc"); // its text runs past the datagram
    std::string countAbove = multi({good});
    // Byte 9 is the low byte of the be16 count, so the header claims 5 items while holding only
    // one.
    countAbove[9] = 5; // a count above the items the datagram holds
    // The single-item form has no length or count: the item follows the six header bytes directly.
    const std::string single = std::string("KORU\x01\x00", 6);
    const struct {
        const char *what;
        std::string datagram;
    } refused[] = {
        {"wrong total length", multi({good}, 1)},
        {"item byte not 1", multi({item(false, 7, be32(4) + be32(1), 2)})},
        {"unknown id", multi({item(false, 99, be32(4) + be32(1))})},
        {"no KORU mark", "KORX" + std::string(30, '\0')},
        {"an item runs past the end", multi({good, pastEnd})},
        {"fewer items than the count", countAbove},
        {"single item past the end", single + pastEnd},
        {"single item header cut", single + good.substr(0, 9)},
    };
    for (const auto &c : refused) {
        // `ev` and `n` are prefilled with junk so the test can see that every refusal resets them
        // to null and 0.
        ev = reinterpret_cast<OldEventRecord *>(1);
        n = 7;
        EXPECT_EQ(decode(c.datagram, &ev, &n), 23) << c.what;
        EXPECT_EQ(ev, nullptr) << c.what;
        EXPECT_EQ(n, 0) << c.what;
    }
    // A symbolic name without ',' arrives as the empty text.
    ASSERT_TRUE(HX1100_SubList_Add(kH, 11, "S.SymbolicName"));
    ASSERT_EQ(decode(multi({item(true, 11, be32(7) + "nocomma")}), &ev, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(ev[0].textValue, "");
    KORUHVFreeEventData(&ev);
    // The single-item form.
    ASSERT_EQ(decode(single + good, &ev, &n), 0);
    EXPECT_EQ(n, 1);
    KORUHVFreeEventData(&ev);
}

TEST_F(Hx1100Datagrams, UnsubscribeListEncodesUnknownAsMinusTwo)
{
    uint8_t *out = nullptr;
    size_t len = 0;
    EXPECT_EQ(Crate_EncodeUnsubscribeList(kH, 2, "S.HvPwSM:S.Other", &out, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), len),
              be32(9) + ":" + be32(uint32_t(-2)) + std::string(1, '\0'));
    std::free(out);
    // A count of 3 with only two names in the list fails with -1.
    EXPECT_EQ(Crate_EncodeUnsubscribeList(kH, 3, "S.HvPwSM:S.Other", &out, &len), -1);
}

TEST(Hx1100Events, OldExportReadsDatagramsFromTheCrateAddressOnly)
{
    Crate crate("127.0.0.45");
    int h = open("127.0.0.45");
    ASSERT_GE(h, 0);
    // Each subscribe reply lists one id, 21. `KeepAlive` is not sent, so id 21 belongs to the
    // board's `Temp`.
    crate.data["SUBSCRIBE"] = be16(1) + ":" + be32(21);
    char res[1];
    ASSERT_EQ(KORUHV_SubscribeSystemParams(h, 4400, "KeepAlive", 1, res), 0); // pseudo name: not sent
    ASSERT_EQ(KORUHV_SubscribeBoardParams(h, 4400, 3, "Temp", 1, res), 0);

    cratetest::DatagramReceiver receiver;
    ASSERT_TRUE(receiver.bound);
    const int rx = receiver.fd;
    sockaddr_in a = receiver.address;
    // Each send binds a fresh socket to `from`, so the receiver sees the datagram coming from that
    // address.
    auto sendFrom = [&](const char *from, const std::string &d) {
        int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        inet_pton(AF_INET, from, &s.sin_addr);
        ::bind(tx, reinterpret_cast<sockaddr *>(&s), sizeof s);
        ::sendto(tx, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::close(tx);
    };
    // A numeric item with marker 1, id 21, a four-byte length and the value 77.
    std::string it = std::string("\x00\x01", 2) + std::string(8, '\0') + be32(21) + be32(4) + be32(77);
    std::string body = it + it;
    std::string d = std::string("KORU\x01\x01", 6) + be16(uint16_t(10 + body.size())) + be16(2) + body;
    HX1100_SetEventTimeoutForTest(2000);
    OldEventRecord *ev = nullptr;
    int n = 0;
    sendFrom("127.0.0.45", d);
    ASSERT_EQ(KORUHVGetEventData(rx, &ev, &n), 0);
    ASSERT_EQ(n, 2);
    // Event names carry the `KORU_HX1100_HVW_` prefix before the board and parameter, and the raw
    // 77 arrives as 77.0.
    EXPECT_EQ(std::string(ev[1].itemName).rfind("KORU_HX1100_HVW_", 0), 0u);
    EXPECT_NE(std::string(ev[1].itemName).find(".Board003.Temp"), std::string::npos);
    float f;
    std::memcpy(&f, ev[1].value, 4);
    EXPECT_FLOAT_EQ(f, 77.0f);
    KORUHVFreeEventData(&ev);
    sendFrom("127.0.0.46", d);
    // The same datagram from an address other than the crate's is refused with 23.
    EXPECT_EQ(KORUHVGetEventData(rx, &ev, &n), 23);
    sendFrom("127.0.0.45", "KORU\x01\x01");
    // Six bytes are too short for the header, which gives 1. The next read finds nothing within
    // the wait, which gives 23.
    EXPECT_EQ(KORUHVGetEventData(rx, &ev, &n), 1);  // too short
    EXPECT_EQ(KORUHVGetEventData(rx, &ev, &n), 23); // nothing within the wait
    HX1100_SetEventTimeoutForTest(0);
    EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
}
