// Family 16 on crafted bytes: framing, reply checks, the rack's system
// information, password encryption with a key pair made here, the event
// batch decoder, and the API against a scripted rack on loopback TCP (its
// command connection and its event service).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KORUHVWrapper.h"
#include "crate/crate_crypto.h"
#include "crate/event_sink.h"
#include "crate/p8080_backend.h"
#include "framed_server.h"
#include "p8080_rack.h"

using namespace koruhv;
using testdev::le16;
using testdev::le32;
using namespace p8080test;

TEST(P8080Framing, LittleEndianPrimitives)
{
    uint8_t b[6] = {};
    Le_PutU16(b, 0, 0xFFF4);
    Le_PutU32(b, 2, 0x01020304);
    // 0xFFF4 read as a signed 16-bit value is 65524 - 65536 = -12, so this checks the
    // two's-complement reading and not just the byte order.
    EXPECT_EQ(Le_ReadI16(b), -12);
    EXPECT_EQ(Le_ReadU32(b + 2), 0x01020304u);
    // The 32-bit word starts at offset 2 with its lowest byte (0x04), which shows the writer puts
    // the least significant byte first.
    EXPECT_EQ(b[2], 0x04);
}

// Each hand-built reply is laid out as keyword, ':', a 4-byte session, a 2-byte status and ':',
// then data. Each must pass or fail P8080_CheckReply, which is asked for the keyword GETBDPARAM
// and session kSession.
TEST(P8080Framing, ReplyHeaderChecks)
{
    // mapSlot is passed straight through as the fifth argument. The table shows it decides whether
    // a negative rack status (-3) gives code 7 or code 23.
    struct Case {
        std::string reply;
        bool mapSlot;
        int code;
    } cases[] = {
        {reply("GETBDPARAM", 0, "DATA"), true, 0},
        {reply("GETBDPARAM", -3), true, 7},
        {reply("GETBDPARAM", -3), false, 23},
        {reply("GETBDPARAM", 4), true, 23},
        {reply("SETBDPARAM", 0), true, 23},
        {"GETBDPARAM:" + le32(kSession + 1) + le16(0) + ":m:", true, 23},
        {"GETBDPARAM:" + le32(kSession) + le16(0) + ":no separator", true, 23},
        {"GETBDPARAM:" + le32(kSession), true, 23},
    };
    for (const Case &c : cases) {
        // The cursor starts empty for every case, so a failing case cannot leave data from an
        // earlier one.
        ByteCursor data(nullptr, 0);
        int rc = P8080_CheckReply(reinterpret_cast<const uint8_t *>(c.reply.data()), c.reply.size(),
                                  "GETBDPARAM", kSession, c.mapSlot, &data);
        EXPECT_EQ(rc, c.code) << c.reply;
        // Only a reply that passes the check fills the cursor, and then with exactly the bytes
        // after the header's closing ':'.
        if (rc == 0) {
            EXPECT_EQ(data.rest(), "DATA");
        }
    }
}

TEST(P8080SysInfo, ParsesRackFormAndRefusesTruncation)
{
    std::string d = rackSysInfo();
    ByteCursor cur(reinterpret_cast<const uint8_t *>(d.data()), d.size(), ByteOrder::Little);
    CrateSystemInfo *info = nullptr;
    // The parser allocates the result and hands it to the caller. The unique_ptr below owns this
    // first result to the end of the test.
    ASSERT_EQ(P8080_ParseSystemInfo(cur, &info), 0);
    std::unique_ptr<CrateSystemInfo> own(info);
    ASSERT_EQ(info->boards.size(), 2u);
    EXPECT_EQ(info->boards[0].slot, 3);
    EXPECT_EQ(info->boards[1].slot, 150);
    EXPECT_EQ(info->boards[0].channels.size(), 2u);
    EXPECT_STREQ(info->descriptors[1].onText, "On");
    EXPECT_EQ(info->descriptors[0].factor, 10);
    EXPECT_TRUE(info->descriptors[0].isSigned());
    EXPECT_EQ(info->descriptors[0].exponent, 3);
    // Slot bytes 5 and 2 give slot 55.
    std::string s = d;
    // std::string{3, 0} is a two-character string, bytes 3 and 0, so the search is for the four
    // bytes 3, 0, 0, 6. The first two of them are overwritten below.
    size_t at = s.find(std::string{3, 0} + std::string{0, 6});
    s[at] = 5;
    s[at + 1] = 2;
    ByteCursor c2(reinterpret_cast<const uint8_t *>(s.data()), s.size(), ByteOrder::Little);
    // info is reused as the out pointer. The first result stays owned by own, and this second one
    // is deleted by hand.
    ASSERT_EQ(P8080_ParseSystemInfo(c2, &info), 0);
    EXPECT_EQ(info->boards[0].slot, 55);
    delete info;
    // Cuts of 1 byte, 10 bytes, half and all but one must each give code 9. info still holds the
    // pointer deleted just above, so the nullptr check proves the parser clears its out pointer on
    // failure.
    for (size_t cut : {size_t(1), size_t(10), d.size() / 2, d.size() - 1}) {
        ByteCursor c3(reinterpret_cast<const uint8_t *>(d.data()), cut, ByteOrder::Little);
        EXPECT_EQ(P8080_ParseSystemInfo(c3, &info), 9) << cut;
        EXPECT_EQ(info, nullptr);
    }
}

TEST(P8080Crypto, EncryptsForThePublicKeyWithinItsLimit)
{
    const std::string &pem = keys().publicPem;
    uint8_t *out = nullptr;
    size_t len = 0;
    // A null password of length 0 is accepted. It encrypts to 256 bytes and decrypts to an empty
    // string.
    ASSERT_TRUE(Crate_EncryptPassword(pem.c_str(), nullptr, 0, &out, &len));
    EXPECT_EQ(len, 256u);
    EXPECT_EQ(keys().decrypt(std::string(reinterpret_cast<char *>(out), len)), "");
    std::free(out);
    // 245 is 256 minus 11. The test probes that boundary: 245 bytes are accepted here, and one
    // more byte is refused below.
    std::string pw(245, 'x');
    ASSERT_TRUE(Crate_EncryptPassword(pem.c_str(), reinterpret_cast<const uint8_t *>(pw.data()), pw.size(),
                                      &out, &len));
    std::string first(reinterpret_cast<char *>(out), len);
    std::free(out);
    EXPECT_EQ(keys().decrypt(first), pw);
    ASSERT_TRUE(Crate_EncryptPassword(pem.c_str(), reinterpret_cast<const uint8_t *>(pw.data()), pw.size(),
                                      &out, &len));
    EXPECT_NE(std::string(reinterpret_cast<char *>(out), len), first); // random padding
    std::free(out);
    pw.push_back('x');
    EXPECT_FALSE(Crate_EncryptPassword(pem.c_str(), reinterpret_cast<const uint8_t *>(pw.data()), pw.size(),
                                       &out, &len));
    // A refused encryption leaves the output pointer null, so the caller has nothing to free.
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(Crate_EncryptPassword("not a key", reinterpret_cast<const uint8_t *>("a"), 1, &out, &len));
    // The built-in key is checked by its length and then by encrypting one byte with it, which
    // must succeed.
    EXPECT_EQ(std::strlen(P8080_PublicKey()), 451u);
    EXPECT_TRUE(
        Crate_EncryptPassword(P8080_PublicKey(), reinterpret_cast<const uint8_t *>("a"), 1, &out, &len));
    std::free(out);
}

// Event batches decoded on a context prepared by hand.
class P8080Batches : public ::testing::Test {
protected:
    // Context index used by every test of this fixture. TearDown gives it back, so later tests
    // find every context free.
    static constexpr int kH = 31;
    // The order is: mark the context in use, attach the parsed rack description, then reset, size
    // and prepare the subscription and channel stores. Later tests rely on board 3 channel 1 being
    // storable and board 3 channel 0 not.
    void SetUp() override
    {
        CrateContext &ctx = P8080_Contexts()[kH];
        ctx.inUse = 1;
        std::string d = rackSysInfo();
        ByteCursor cur(reinterpret_cast<const uint8_t *>(d.data()), d.size(), ByteOrder::Little);
        CrateSystemInfo *info = nullptr;
        ASSERT_EQ(P8080_ParseSystemInfo(cur, &info), 0);
        Crate_SetSystemInfo(ctx, info);
        P8080_ResetSubscriptionStore(kH);
        BackendRef b{kH, nullptr, 5};
        ASSERT_EQ(P8080_SizeSubscriptionStore(b, 3, 2), 0);
        ASSERT_TRUE(P8080_PrepareChannelStore(kH, 3, 2, 1, 3));
    }
    // Resetting the store before releasing the context leaves no subscriptions behind on a context
    // that another test may take.
    void TearDown() override
    {
        P8080_ResetSubscriptionStore(kH);
        Crate_ReleaseContext(P8080_Contexts(), kH);
    }
    // Packs an item id with board in the top byte, channel in bits 8 to 23 and slot in the low
    // byte. For example id(150, 0, 2) = 0x96000002, and channel 0xFFFF fills its 16 bits.
    static uint32_t id(unsigned board, unsigned ch, unsigned slot) { return board << 24 | ch << 8 | slot; }
    int decode(const std::string &p, EventRecord **ev, int *n, bool *ka)
    {
        return P8080_DecodeEventBatch(kH, reinterpret_cast<const uint8_t *>(p.data()), p.size(), ev, n, ka);
    }
    // A batch is a 4-byte little-endian item count, ':', then the items back to back. Each item is
    // an id word followed by a 4-byte value, or by text ending in '#'.
    static std::string batch(uint32_t n, const std::string &items) { return le32(n) + ":" + items; }
};

TEST_F(P8080Batches, EmptyBatchAndPassedOverItems)
{
    EventRecord *ev = nullptr;
    int n = -1;
    bool ka = true;
    // The keep-alive flag starts true and must be cleared, so the decoder writes it on every call,
    // even for an empty batch.
    ASSERT_EQ(decode(batch(0, ""), &ev, &n, &ka), 0);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(ka);
    // Even a zero-record result goes through KORUHV_FreeEventData, matching every other decode.
    KORUHV_FreeEventData(&ev);
    // An unsubscribed board item: passed over, a keep-alive record instead.
    ASSERT_EQ(decode(batch(1, le32(id(3, 0xFFFF, 4)) + le32(9)), &ev, &n, &ka), 0);
    ASSERT_EQ(n, 1);
    // Type 2 is the type the decoder gives its keep-alive record. The test checks it together with
    // the name.
    EXPECT_EQ(ev[0].type, 2);
    EXPECT_STREQ(ev[0].name, "KeepAlive");
    KORUHV_FreeEventData(&ev);
}

TEST_F(P8080Batches, RackMessagesAndNameItems)
{
    EventRecord *ev = nullptr;
    int n = 0;
    bool ka = false;
    // Board 151 carries rack messages: slot 0 is a keep-alive with value 5 and slot 2 a
    // transparent-mode message with value 1. The third item, slot 0xFF on board 3, is a name item
    // whose text runs up to '#'.
    std::string items =
        le32(id(151, 0, 0)) + le32(5) + le32(id(151, 0, 2)) + le32(1) + le32(id(3, 1, 0xFF)) + "ABC#";
    ASSERT_EQ(decode(batch(3, items), &ev, &n, &ka), 0);
    ASSERT_EQ(n, 3);
    // The flag is set because a keep-alive item was in the batch.
    EXPECT_TRUE(ka);
    EXPECT_STREQ(ev[0].name, "KeepAlive");
    EXPECT_EQ(ev[0].value.IntValue, 5);
    EXPECT_STREQ(ev[1].name, "Tr-Mode");
    EXPECT_EQ(ev[1].type, 3);
    EXPECT_STREQ(ev[2].name, "Name");
    EXPECT_STREQ(ev[2].value.StringValue, "ABC");
    // The name item's channel comes from bits 8 to 23 of its id: 1 here.
    EXPECT_EQ(ev[2].channel, 1);
    KORUHV_FreeEventData(&ev);
}

// Rack messages are states: a batch of a million keep-alives and
// transparent-mode messages makes one record of each, with the last word,
// and allocates no more.
TEST_F(P8080Batches, RepeatedRackMessagesMakeOneRecordEach)
{
    constexpr uint32_t kItems = 1000000;
    std::string items;
    items.reserve(kItems * 8);
    for (uint32_t i = 0; i < kItems; ++i)
        items += le32(id(151, 0, i % 2 ? 2 : 0)) + le32(i);
    EventRecord *ev = nullptr;
    int n = 0;
    bool ka = false;
    // The sink's peak counter is reset so the bound below measures only this decode, which may
    // hold at most two records at any time.
    EventRecordSink_ResetPeakForTest();
    ASSERT_EQ(decode(batch(kItems, items), &ev, &n, &ka), 0);
    EXPECT_LE(EventRecordSink_PeakBytesForTest(), 2 * sizeof(EventRecord));
    ASSERT_EQ(n, 2);
    EXPECT_TRUE(ka);
    EXPECT_STREQ(ev[0].name, "KeepAlive");
    EXPECT_EQ(ev[0].value.IntValue, int(kItems - 2));
    EXPECT_STREQ(ev[1].name, "Tr-Mode");
    EXPECT_EQ(ev[1].value.IntValue, int(kItems - 1));
    KORUHV_FreeEventData(&ev);
}

TEST_F(P8080Batches, StoredItemsScaledAndStoreSlotsReused)
{
    const uint32_t vset = id(3, 1, 0), temp = id(150, 0, 2), label = id(150, 0, 3);
    // A stored subscription answers 1, and a refused one answers 0 as the next lines show.
    ASSERT_EQ(P8080_StoreSubscription(kH, 5, vset, "S.Board03.CHAN001.VSet"), 1);
    ASSERT_EQ(P8080_StoreSubscription(kH, 5, temp, "S.Temp"), 1);
    ASSERT_EQ(P8080_StoreSubscription(kH, 5, label, "S.Label"), 1);
    EXPECT_EQ(P8080_StoreSubscription(kH, 5, id(3, 0, 0), "S.Board03.CHAN000.VSet"), 0); // no slot array
    EXPECT_EQ(P8080_StoreSubscription(kH, 5, id(150, 0, 30), "S.Far"), 0);
    EventRecord *ev = nullptr;
    int n = 0;
    bool ka = false;
    // The raw word -13 for VSet must come out as -1.3. The raw word 253 for Temp must come out as
    // 25, a tenth with the remainder dropped. The label's text ends at '#'.
    std::string items = le32(vset) + le32(uint32_t(-13)) + le32(temp) + le32(253) + le32(label) + "rack#";
    ASSERT_EQ(decode(batch(3, items), &ev, &n, &ka), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(ev[0].system, 5);
    EXPECT_FLOAT_EQ(ev[0].value.FloatValue, -1.3f);
    EXPECT_EQ(ev[1].value.IntValue, 25);
    // The system item sits on board 150, yet its record reports board -1.
    EXPECT_EQ(ev[1].board, -1);
    EXPECT_STREQ(ev[2].value.StringValue, "rack");
    KORUHV_FreeEventData(&ev);
    uint32_t removed = 0;
    // Removing by name answers 0 and gives back the removed id. A second removal of the same name
    // answers -1.
    EXPECT_EQ(P8080_RemoveSubscription(kH, "S.Board03.CHAN001.VSet", &removed), 0);
    EXPECT_EQ(removed, vset);
    EXPECT_EQ(P8080_RemoveSubscription(kH, "S.Board03.CHAN001.VSet", &removed), -1);
    ASSERT_EQ(decode(batch(1, le32(vset) + le32(1)), &ev, &n, &ka), 0);
    EXPECT_STREQ(ev[0].name, "KeepAlive"); // removed: passed over
    KORUHV_FreeEventData(&ev);
    ASSERT_EQ(P8080_StoreSubscription(kH, 5, vset, "S.Board03.CHAN001.VSet"), 1); // the freed slot again
    ASSERT_EQ(decode(batch(1, le32(vset) + le32(20)), &ev, &n, &ka), 0);
    EXPECT_STREQ(ev[0].name, "VSet");
    KORUHV_FreeEventData(&ev);
}

TEST_F(P8080Batches, ShortAndUnknownItemsStopTheWalk)
{
    ASSERT_EQ(P8080_StoreSubscription(kH, 5, id(150, 0, 3), "S.Label"), 1);
    EventRecord *ev = nullptr;
    int n = 0;
    bool ka = false;
    // A count far above the items, a text without '#', a board beyond 151.
    ASSERT_EQ(decode(batch(1000000, le32(id(151, 0, 1)) + le32(4)), &ev, &n, &ka), 0);
    EXPECT_EQ(n, 1);
    EXPECT_STREQ(ev[0].name, "LiveInsertion");
    KORUHV_FreeEventData(&ev);
    // The label item has no '#', so the walk stops there and only the first item's record is kept.
    ASSERT_EQ(decode(batch(2, le32(id(151, 0, 1)) + le32(4) + le32(id(150, 0, 3)) + "no end"), &ev, &n, &ka),
              0);
    EXPECT_EQ(n, 1);
    KORUHV_FreeEventData(&ev);
    // Board 200 stops the walk at the first item, so even the valid item behind it is lost and
    // only the keep-alive placeholder comes back.
    ASSERT_EQ(decode(batch(2, le32(id(200, 0, 1)) + le32(4) + le32(id(151, 0, 1)) + le32(4)), &ev, &n, &ka),
              0);
    EXPECT_STREQ(ev[0].name, "KeepAlive");
    KORUHV_FreeEventData(&ev);
    // A stored system item whose parameter the description lacks: 20; a
    // keep-alive before it still wants its answer.
    ASSERT_EQ(P8080_StoreSubscription(kH, 5, id(150, 0, 4), "S.Gone"), 1);
    EXPECT_EQ(decode(batch(2, le32(id(151, 0, 0)) + le32(1) + le32(id(150, 0, 4)) + le32(1)), &ev, &n, &ka),
              20);
    EXPECT_EQ(ev, nullptr);
    EXPECT_TRUE(ka);
    // Two bytes cannot hold the 4-byte count, so the decode fails with code 3.
    EXPECT_EQ(decode("ab", &ev, &n, &ka), 3);
}

TEST(P8080Login, LinkAndRefusals)
{
    int h = -1;
    // A link other than TCP/IP is refused before any context is taken. h keeps its old value.
    EXPECT_EQ(P8080_InitSystem("USB", "127.0.0.1", "u", "p", &h), KORUHV_ERR_BAD_LINK);
    EXPECT_EQ(h, -1);
    for (int i = 0; i < kCrateContexts; ++i)
        EXPECT_EQ(P8080_Contexts()[i].inUse, 0);
    Rack rack("127.0.0.51");
    EXPECT_EQ(open("127.0.0.51", "wrong"), -KORUHV_ERR_LOGIN_REFUSED);
    EXPECT_EQ(rack.seenPassword, "wrong"); // it travelled encrypted and arrived whole
    // The scripted rack's login status drives the outcome: -13 gives OPEN_FAILED and 77 gives -23,
    // each negated by open().
    rack.loginStatus = -13;
    EXPECT_EQ(open("127.0.0.51"), -KORUHV_ERR_OPEN_FAILED);
    rack.loginStatus = 77;
    EXPECT_EQ(open("127.0.0.51"), -23);
    for (int i = 0; i < kCrateContexts; ++i)
        EXPECT_EQ(P8080_Contexts()[i].inUse, 0);
    EXPECT_EQ(open("127.0.0.52"), -KORUHV_ERR_OPEN_FAILED); // nothing listens there
    // The first request recorded is the refused login. It is the keyword and user name followed by
    // exactly 256 bytes, the size of the encrypted password shown in the crypto test.
    const std::string login = rack.server.requests()[0];
    EXPECT_EQ(login.substr(0, 12), "LOGIN:admin:");
    EXPECT_EQ(login.size(), 12u + 256u);
}

TEST(P8080Api, OperationsAgainstScriptedRack)
{
    Rack rack("127.0.0.53");
    int h = open("127.0.0.53");
    ASSERT_GE(h, 0);
    auto reqs = rack.server.requests();
    // Opening sends exactly three requests: the login, a 16-byte GETCRATEMAP, and a GETSYSINFO
    // carrying the session and a 2-byte zero.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(keywordOf(reqs[1]), "GETCRATEMAP");
    EXPECT_EQ(reqs[1].size(), 16u);
    EXPECT_EQ(reqs[2], "GETSYSINFO:" + le32(kSession) + ":" + le16(0));
    EXPECT_STREQ(KORUHV_GetError(h), "");

    int sock = 0;
    EXPECT_EQ(KORUHV_GetSysProp(h, "EventDataSocket", &sock), 0);
    // With no subscription there is no event connection, so the socket property reads -1.
    EXPECT_EQ(sock, -1);

    unsigned short slots = 0, *counts = nullptr;
    char *models = nullptr, *descs = nullptr;
    unsigned *serials = nullptr;
    unsigned char *mi = nullptr, *ma = nullptr;
    ASSERT_EQ(KORUHV_GetCrateMap(h, &slots, &counts, &models, &descs, &serials, &mi, &ma), 0);
    EXPECT_EQ(slots, 2);
    EXPECT_STREQ(models, "M1");
    // Model names sit back to back with their terminators. "M1" plus its terminator takes 3 bytes,
    // so the second slot's empty model starts at offset 3.
    EXPECT_STREQ(models + 3, "");
    EXPECT_EQ(serials[0], 77u);
    EXPECT_EQ(serials[1], 0u);
    EXPECT_EQ(ma[0], 2);
    EXPECT_EQ(mi[0], 5);
    EXPECT_EQ(counts[0], 2);
    // Every array the crate map returns is released on its own with KORUHV_Free.
    for (void *p : {(void *)counts, (void *)models, (void *)descs, (void *)serials, (void *)mi, (void *)ma})
        KORUHV_Free(p);

    unsigned mode = 0, type = 0;
    EXPECT_EQ(KORUHV_GetSysPropInfo(h, "GlobalOn", &mode, &type), 0);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(type, 6u);
    EXPECT_EQ(KORUHV_GetSysPropInfo(h, "Temp", &mode, &type), 0);
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(mode, 0u);

    size_t before = rack.server.requests().size();
    unsigned short ch[] = {0, 1};
    char names[2][KORUHV_CHANNEL_NAME_SIZE];
    // Asking for channel names on board 150 fails with code 7 before anything is sent, as the
    // unchanged request count shows.
    EXPECT_EQ(KORUHV_GetChName(h, 150, 1, ch, names), 7);
    EXPECT_EQ(rack.server.requests().size(), before);

    float v = 12.34f;
    // 12.34 is written as the raw word 123 and handed back as 12.3. The request holds 4 bytes for
    // the value, 2 bytes for each of the two channel numbers, and 28 further bytes.
    ASSERT_EQ(KORUHV_SetChParam(h, 3, "VSet", 2, ch, &v), 0);
    EXPECT_FLOAT_EQ(v, 12.3f);
    std::string set = rack.server.lastRequest("SETCHPARAM");
    EXPECT_EQ(set.size(), 4u + 2 * 2 + 28);
    EXPECT_EQ(set.substr(24, 5), le32(123) + ":");
    float step = 12.0f;
    // VStep divides by 5 with the remainder dropped: 12 becomes raw 2 and is handed back as 10.
    // Reading raw 3 below gives 15.
    ASSERT_EQ(KORUHV_SetChParam(h, 3, "VStep", 1, ch, &step), 0);
    EXPECT_FLOAT_EQ(step, 10.0f);
    EXPECT_EQ(rack.server.lastRequest("SETCHPARAM").substr(25, 4), le32(2));
    EXPECT_EQ(KORUHV_SetChParam(h, 3, "Nope", 1, ch, &v), 20);
    // A board word has no raw form to write: refused, nothing sent.
    before = rack.server.requests().size();
    unsigned short bd[] = {3};
    unsigned word = 5;
    // The write is refused with code 18, and the request count shows nothing went out.
    EXPECT_EQ(KORUHV_SetBdParam(h, 1, bd, "BdStatWord", &word), 18);
    EXPECT_EQ(rack.server.requests().size(), before);

    rack.data["GETCHPARAM"] = le32(3);
    float out[2] = {};
    unsigned short one[] = {1};
    ASSERT_EQ(KORUHV_GetChParam(h, 3, "VStep", 1, one, out), 0);
    EXPECT_FLOAT_EQ(out[0], 15.0f);
    rack.data["GETCHPARAM"] = le32(3) + le32(uint32_t(-5));
    ASSERT_EQ(KORUHV_GetChParam(h, 3, "VSet", 2, ch, out), 0);
    // The second word, -5, must be read as signed and scaled to -0.5.
    EXPECT_FLOAT_EQ(out[1], -0.5f);
    rack.data["GETCHPARAM"] = le32(3); // one value for two channels
    EXPECT_EQ(KORUHV_GetChParam(h, 3, "VSet", 2, ch, out), 23);
    rack.status["GETCHPARAM"] = -3;
    // A negative rack status gives code 7 on a parameter read, as in the reply-check table.
    EXPECT_EQ(KORUHV_GetChParam(h, 3, "VSet", 1, ch, out), 7);

    // The 'x' after the 4-byte word is left over and must not disturb the read. The raw word 253
    // reads as 25.
    rack.data["GETBDPARAM"] = le32(253) + "x";
    int16_t temp = 0;
    ASSERT_EQ(KORUHV_GetSysProp(h, "Temp", &temp), 0);
    EXPECT_EQ(temp, 25);
    // A signed property's negative word is a negative value, not a huge one.
    rack.data["GETBDPARAM"] = le32(uint32_t(-253)) + "x";
    ASSERT_EQ(KORUHV_GetSysProp(h, "Temp", &temp), 0);
    EXPECT_EQ(temp, -25);
    // The text is read up to the '!', which is not copied into the label.
    rack.data["GETBDPARAM"] = std::string("Rack A") + "!";
    char label[KORUHV_SYSPROP_TEXT_SIZE];
    ASSERT_EQ(KORUHV_GetSysProp(h, "Label", label), 0);
    EXPECT_STREQ(label, "Rack A");
    int16_t t = 31;
    // Writing 31 sends the raw word 310, ten times the value, followed by ':'.
    ASSERT_EQ(KORUHV_SetSysProp(h, "Temp", &t), 0);
    EXPECT_EQ(rack.server.lastRequest("SETBDPARAM").substr(21, 5), le32(310) + ":");

    before = rack.server.requests().size();
    EXPECT_EQ(KORUHV_SetSysProp(h, "Kill", &t), 0);
    // The command, and behind it a request the rack answers, which tells
    // that the rack was there to take it.
    ASSERT_TRUE(rack.server.waitRequests(before + 2)) << "no KILL request, or nothing behind it";
    const auto sent = rack.server.requests();
    // The KILL request is the keyword, the 4-byte session and ':', 10 bytes, plus 2 more for 12 in
    // all.
    EXPECT_EQ(sent[before].substr(0, 10), "KILL:" + le32(kSession) + ":");
    EXPECT_EQ(sent[before].size(), 12u);
    EXPECT_EQ(keywordOf(sent[before + 1]), "GETCRATEMAP");

    char *list = nullptr;
    unsigned short nprops = 0;
    // Seven system properties are listed, and the first name in the returned block is Temp.
    ASSERT_EQ(KORUHV_GetSysPropList(h, &nprops, &list), 0);
    EXPECT_EQ(nprops, 7);
    EXPECT_STREQ(list, "Temp");
    KORUHV_Free(list);
    char *cells = nullptr;
    int nparams = 0;
    ASSERT_EQ(KORUHV_GetChParamInfo(h, 3, 1, &cells, &nparams), 0);
    EXPECT_EQ(nparams, 3);
    // Names come in 10-byte cells: the third name, VStep, starts at offset 20, and the cell after
    // the three names begins with a terminator.
    EXPECT_STREQ(cells + 20, "VStep");
    EXPECT_EQ(cells[30], '\0');
    KORUHV_Free(cells);
    // Board 3 channel 2 gives code 10, and board 150's board parameters give code 7.
    EXPECT_EQ(KORUHV_GetChParamInfo(h, 3, 2, &cells, &nparams), 10);
    EXPECT_EQ(KORUHV_GetBdParamInfo(h, 150, &cells), 7);
    // A ten-character name fills its cell whole, and the listed name is taken.
    ASSERT_EQ(KORUHV_GetBdParamInfo(h, 3, &cells), 0);
    EXPECT_EQ(std::string(cells + 10, 10), "BdStatWord");
    // strnlen with a bound of 10 takes the cell's full name even though it has no terminator.
    const std::string listed(cells + 10, strnlen(cells + 10, 10));
    KORUHV_Free(cells);
    unsigned listedMode = 9;
    EXPECT_EQ(KORUHV_GetBdParamProp(h, 3, listed.c_str(), "Mode", &listedMode), 0);

    rack.status["LOGOUT"] = 1;
    // A logout status of 1 makes deinit answer 4101, but the context is freed anyway.
    EXPECT_EQ(KORUHV_DeinitSystem(h), 4101);
    EXPECT_EQ(P8080_Contexts()[0].inUse, 0);
}

TEST(P8080Events, SubscriptionOpensEventConnectionAndKeepAliveIsAnswered)
{
    Rack rack("127.0.0.54");
    // The event server's handler answers nothing. It only takes the connection and pushes the
    // batches the test gives it.
    testdev::FramedServer events("127.0.0.54", true, [](const std::string &) { return std::nullopt; });
    // The scripted rack reports this port, so subscribing makes the library connect to the event
    // server.
    rack.eventPort = events.port();
    int h = open("127.0.0.54");
    ASSERT_GE(h, 0);
    char *cells = nullptr;
    int n = 0;
    ASSERT_EQ(KORUHV_GetChParamInfo(h, 3, 0, &cells, &n), 0);
    KORUHV_Free(cells);
    // Packed like the fixture's id(): board 3, channel 0, slots 0 and 1.
    const uint32_t vset = 3u << 24 | 0u << 8 | 0, pw = 3u << 24 | 0u << 8 | 1;
    // The ENABLEMSG reply holds one word per requested item. -1 for Nope marks it refused, and it
    // shows up as 255 in res.
    rack.data["ENABLEMSG"] = le32(vset) + le32(uint32_t(-1)) + le32(pw);
    char res[3] = {9, 9, 9};
    ASSERT_EQ(KORUHV_SubscribeChannelParams(h, 4400, 3, 0, "VSet:Nope:Pw", 3, res), 0);
    EXPECT_EQ(uint8_t(res[0]), 0);
    EXPECT_EQ(uint8_t(res[1]), 255);
    EXPECT_EQ(uint8_t(res[2]), 0);
    std::string en = rack.server.lastRequest("ENABLEMSG");
    EXPECT_EQ(en.substr(0, 10), "ENABLEMSG:");
    // After the 10-byte keyword and 4-byte session come ':', an item count of 3 and ':'.
    EXPECT_EQ(en.substr(14, 4), ":" + le16(3) + ":");
    // The item list keeps the crate protocol's big-endian encoding.
    EXPECT_EQ(en.substr(18, 9), std::string("\0\0:\0\x03:\0\0:", 9));
    ASSERT_TRUE(events.waitConnections(1)) << "no event connection";
    int sock = -1;
    ASSERT_EQ(KORUHV_GetSysProp(h, "EventDataSocket", &sock), 0);
    ASSERT_GE(sock, 0);

    size_t before = rack.server.requests().size();
    // The batch holds two items: VSet with raw 40, read as 4.0, and a board 151 slot 0 keep-alive
    // with value 0.
    ASSERT_TRUE(events.push(le32(2) + ":" + le32(vset) + le32(40) + le32(151u << 24) + le32(0)));
    KORUHV_SYSTEMSTATUS_t st{};
    EventRecord *ev = nullptr;
    int count = 0;
    ASSERT_EQ(KORUHV_GetEventData(sock, &st, &ev, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(ev[0].name, "VSet");
    EXPECT_FLOAT_EQ(ev[0].value.FloatValue, 4.0f);
    EXPECT_EQ(ev[0].board, 3);
    EXPECT_EQ(ev[0].channel, 0);
    // The record's system field is the handle from open(), not a context index of the caller's
    // choosing.
    EXPECT_EQ(ev[0].system, h);
    EXPECT_STREQ(ev[1].name, "KeepAlive");
    KORUHV_FreeEventData(&ev);
    // A keep-alive in a batch makes the library send KEEPALIVE on the command connection.
    ASSERT_TRUE(rack.server.waitRequests(before + 1)) << "the keep-alive was not answered";
    EXPECT_EQ(keywordOf(rack.server.requests().back()), "KEEPALIVE");

    // With a 200 ms idle bound and nothing pushed, the read returns NO_EVENT_READER. The bound is
    // set back to 0 afterwards so it cannot affect later tests.
    P8080_SetEventIdleForTest(200);
    EXPECT_EQ(KORUHV_GetEventData(sock, &st, &ev, &count), KORUHV_ERR_NO_EVENT_READER); // quiet: read again
    P8080_SetEventIdleForTest(0);

    before = rack.server.requests().size();
    char un[1];
    ASSERT_EQ(KORUHV_UnSubscribeChannelParams(h, 4400, 3, 0, "VSet", 1, un), 0);
    // Removing VSet leaves Pw subscribed, so no request is sent.
    EXPECT_EQ(rack.server.requests().size(), before); // one item left: nothing sent
    ASSERT_EQ(KORUHV_UnSubscribeChannelParams(h, 4400, 3, 0, "Pw", 1, un), 0);
    // Removing the last item sends DISABLEMSG with only the session, and the event socket property
    // goes back to -1.
    EXPECT_EQ(rack.server.lastRequest("DISABLEMSG"), "DISABLEMSG:" + le32(kSession));
    ASSERT_EQ(KORUHV_GetSysProp(h, "EventDataSocket", &sock), 0);
    EXPECT_EQ(sock, -1);
    EXPECT_EQ(KORUHV_DeinitSystem(h), 0);
}

TEST(P8080Login, AllContextsInUseGives25)
{
    Rack rack("127.0.0.55");
    std::vector<int> handles;
    // Each login with the same rack takes a fresh context until all kCrateContexts are used. The
    // next login fails with TABLE_FULL.
    for (int i = 0; i < kCrateContexts; ++i) {
        int h = -1;
        ASSERT_EQ(P8080_InitSystem("TCP/IP", "127.0.0.55", "admin", "secret", &h), 0);
        handles.push_back(h);
    }
    int h = -1;
    EXPECT_EQ(P8080_InitSystem("TCP/IP", "127.0.0.55", "admin", "secret", &h), KORUHV_ERR_TABLE_FULL);
    for (int x : handles)
        EXPECT_EQ(P8080_DeinitSystem(BackendRef{x, nullptr, 0}), 0);
    EXPECT_EQ(P8080_DeinitSystem(BackendRef{handles[0], nullptr, 0}), -1); // no second logout
}

/* A rack that stopped answering is closed after the logout's short bound,
 * not the whole reply bound; its context is free after it. */
TEST(P8080Login, ClosingARackThatStoppedAnsweringWaitsOnlyTheLogoutsBound)
{
    Rack rack("127.0.0.57");
    int h = open("127.0.0.57");
    ASSERT_GE(h, 0);
    // The 12-second limit below only separates the two bounds if the full reply bound is at least
    // 20 seconds.
    ASSERT_GE(CrateTransport_ReplyMs(), 20000);
    // The rack records LOGOUT but never answers it, so deinit must give up on its own shorter
    // bound.
    rack.silent.insert("LOGOUT");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_NE(KORUHV_DeinitSystem(h), 0);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 12000) << "the close waited the whole reply bound";
    for (int i = 0; i < kCrateContexts; ++i)
        EXPECT_EQ(P8080_Contexts()[i].inUse, 0);
}

TEST(P8080Login, LogoutOnALostConnectionStillFreesTheContext)
{
    Rack rack("127.0.0.56");
    int h = open("127.0.0.56");
    ASSERT_GE(h, 0);
    // Dropping every connection before deinit forces the logout to fail. The test only requires
    // code 2 or 3.
    rack.server.closeAll();
    int rc = KORUHV_DeinitSystem(h);
    EXPECT_TRUE(rc == 2 || rc == 3) << rc;
    for (int i = 0; i < kCrateContexts; ++i)
        EXPECT_EQ(P8080_Contexts()[i].inUse, 0);
    // The freed context's socket field is reset to -1.
    EXPECT_EQ(P8080_Contexts()[0].socket, -1);
}

// A real (type 1) system property travels as its scaled unsigned word, both
// ways, as every numeric system word: raw = value x factor (decimals) or
// value / factor, truncated; value = raw / factor or raw x factor. A real's
// descriptor has the on/off layout, so no factor: the word is the value. A
// real whose fraction the word cannot carry, or any value whose sign or
// size it cannot, is refused with a code and a text, and nothing is sent:
// never cut to another value. (An integer goes to the step below, handed
// back.)
TEST(P8080Api, ARealSystemPropertyTravelsAsItsScaledWord)
{
    Rack rack("127.0.0.55");
    // The description holds two descriptors: Gain uses the on/off layout, and Count is numeric
    // with a factor of 5, as the 10 / 5 case shows. Then comes one board whose slot bytes are 0
    // and 6.
    std::string d = le16(2) + ":" + descOnOff("Gain") + descNumeric("Count", 5, true, true, 0, 100000, 0, 5) +
                    ":" + le16(1) + ":";
    d += std::string{0, 6} + ":" + le16(0) + ":" + le16(2) + le16(0) + le16(1) + ":"; // board 150
    rack.data["GETSYSINFO"] = d;
    const int h = open("127.0.0.55");
    ASSERT_GE(h, 0);
    struct Case {
        const char *name;
        float real;    // Gain's value
        int32_t whole; // Count's value
        // A raw value of -1 means the value must be refused. Otherwise it is the 32-bit word the
        // SETBDPARAM request must carry.
        int64_t raw;   // -1: refused
        const char *why = nullptr;
        int32_t back = 0; // Count's value handed back and read back (0: the value written)
    };
    const Case cases[] = {
        {"Gain", 7.0f, 0, 7},
        {"Gain", 123.0f, 0, 123},
        {"Gain", 0.7f, 0, -1, "fraction"},
        {"Gain", 2.3f, 0, -1, "fraction"},
        {"Gain", -1.0f, 0, -1, "negative"},
        {"Gain", 5e9f, 0, -1, "beyond"},
        {"Gain", NAN, 0, -1, "finite"},
        {"Count", 0, 10, 2}, // 10 / 5
        {"Count", 0, -25, uint32_t(-5)},
        {"Count", 0, 12, 2, nullptr, 10}, // an integer goes to the step below, handed back
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.real) + " " + std::to_string(c.whole));
        const bool real = std::strcmp(c.name, "Gain") == 0;
        const size_t before = rack.server.requests().size();
        float r = c.real;
        int32_t w = c.whole;
        // Gain is passed as a float and Count as an int32_t, chosen by name.
        const int rc = KORUHV_SetSysProp(h, c.name, real ? static_cast<void *>(&r) : static_cast<void *>(&w));
        // A refused value must give P8080_ERR_RANGE, report KORUHV_WRITE_NOT_SENT, give an error
        // text naming the reason, and add no request.
        if (c.raw < 0) {
            EXPECT_EQ(rc, P8080_ERR_RANGE);
            EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NOT_SENT);
            EXPECT_NE(std::string(KORUHV_GetError(h)).find(c.why), std::string::npos) << KORUHV_GetError(h);
            EXPECT_EQ(rack.server.requests().size(), before) << "a refused value went out";
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_STREQ(KORUHV_GetError(h), "");
        // back is the value expected to be handed back and then read back: 12 is sent as raw 2 and
        // comes back as 10.
        const int32_t whole = c.back ? c.back : c.whole;
        if (real)
            EXPECT_EQ(r, c.real);
        else
            EXPECT_EQ(w, whole);
        const std::string req = rack.server.lastRequest("SETBDPARAM");
        // The request must carry ':', the property name, ':' and the raw word.
        EXPECT_NE(req.find(std::string(":") + c.name + ":" + le32(uint32_t(c.raw))), std::string::npos);
        // Read back from the word the rack holds.
        rack.data["GETBDPARAM"] = le32(uint32_t(c.raw));
        float rb = -1;
        int32_t wb = -1;
        ASSERT_EQ(KORUHV_GetSysProp(h, c.name, real ? static_cast<void *>(&rb) : static_cast<void *>(&wb)),
                  0);
        if (real)
            EXPECT_EQ(rb, c.real);
        else
            EXPECT_EQ(wb, whole);
    }
    // A word the rack holds reads as its value, never as a float's bits.
    rack.data["GETBDPARAM"] = le32(123);
    float back = -1;
    ASSERT_EQ(KORUHV_GetSysProp(h, "Gain", &back), 0);
    // The raw word 123 read as Gain gives 123.0f. A float with those bits would be a tiny denormal
    // instead.
    EXPECT_EQ(back, 123.0f);
    KORUHV_DeinitSystem(h);
}
