/* The fake wrapper answers in the wrapper's own list formats and records
 * what it was asked. */
#include "FakeWrapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

class Fake : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts from an empty fake so no system, queued open, recorded call or stream from an
        // earlier test leaks in; handles then start over, which the open test relies on when it
        // expects the next open to get handle + 1.
        fakehv::reset();
        fakehv::System sys;
        sys.props.push_back({"Name", {fakehv::SYSPROP_TEXT, 0, fakehv::Raw::text("crate-1")}});
        sys.props.push_back({"Fan", {fakehv::SYSPROP_U16, 2, fakehv::Raw::u16(3)}});
        // The crate map below reports two slots: slot 0 is empty and slot 1 holds this board,
        // listed with a count of 2.
        fakehv::Board &b = sys.addBoard(1, 2, "A1535", 4711);
        b.description = "24 Ch";
        b.fwMajor = 1;
        b.fwMinor = 5;
        fakehv::Param v0;
        v0.type = 0;
        v0.value = fakehv::Raw::f32(12.5f);
        v0.props["Minval"] = fakehv::Raw::f32(0.0f);
        v0.props["Enum"] = fakehv::Raw::enumTexts({"A", "B"});
        b.channels[1].params.push_back({"V0Set", v0});
        b.channels[1].name = "CH01";
        // A board parameter with type 3, mode 0 and no value, present only so the board list has a
        // name in it.
        fakehv::Param status;
        status.type = 3;
        status.mode = 0;
        b.params.push_back({"BdStatus", status});
        // Every KORUHV_* call in these tests takes this handle; after TearDown resets the fake it
        // means nothing.
        handle = fakehv::addSystem(sys);
    }
    void TearDown() override { fakehv::reset(); }
    int handle = -1;
};

// Text lists come back packed, each string ending in its own NUL, so the empty slot 0 takes one
// byte and "A1535" starts at models + 1.
TEST_F(Fake, CrateMapListsEverySlot)
{
    unsigned short n = 0;
    unsigned short *counts = nullptr;
    char *models = nullptr, *descriptions = nullptr;
    unsigned *serials = nullptr;
    unsigned char *minors = nullptr, *majors = nullptr;
    ASSERT_EQ(KORUHV_GetCrateMap(handle, &n, &counts, &models, &descriptions, &serials, &minors, &majors), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 2);
    EXPECT_STREQ(models, "");
    EXPECT_STREQ(models + 1, "A1535");
    EXPECT_STREQ(descriptions + 1, "24 Ch");
    EXPECT_EQ(serials[1], 4711u);
    EXPECT_EQ(majors[1], 1);
    EXPECT_EQ(minors[1], 5);
    for (void *p : {(void *)counts, (void *)models, (void *)descriptions, (void *)serials, (void *)minors,
                    (void *)majors})
        KORUHV_Free(p);
}

TEST_F(Fake, NameListsAndProperties)
{
    unsigned short count = 0;
    char *names = nullptr;
    ASSERT_EQ(KORUHV_GetSysPropList(handle, &count, &names), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(names, "Name");
    // "Name" plus its NUL is five bytes, so the second name starts at names + 5.
    EXPECT_STREQ(names + 5, "Fan");
    KORUHV_Free(names);

    int n = 0;
    char *cells = nullptr;
    ASSERT_EQ(KORUHV_GetChParamInfo(handle, 1, 1, &cells, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_STREQ(cells, "V0Set");
    // Parameter names sit in fixed 10-byte cells, and the list ends with one empty cell after the
    // last name.
    EXPECT_STREQ(cells + 10, ""); /* closing empty cell */
    KORUHV_Free(cells);
    ASSERT_EQ(KORUHV_GetBdParamInfo(handle, 1, &cells), 0);
    EXPECT_STREQ(cells, "BdStatus");
    KORUHV_Free(cells);

    unsigned type = 99, mode = 99;
    ASSERT_EQ(KORUHV_GetChParamProp(handle, 1, 1, "V0Set", "Type", &type), 0);
    ASSERT_EQ(KORUHV_GetChParamProp(handle, 1, 1, "V0Set", "Mode", &mode), 0);
    EXPECT_EQ(type, 0u);
    // V0Set leaves mode unset and still reads back 2, while type comes from the script.
    EXPECT_EQ(mode, 2u);
    char entries[30] = {};
    ASSERT_EQ(KORUHV_GetChParamProp(handle, 1, 1, "V0Set", "Enum", entries), 0);
    EXPECT_STREQ(entries, "A");
    // Enum texts sit in 15-byte cells, so "B" starts at entries + 15.
    EXPECT_STREQ(entries + 15, "B");
    // A property missing from the parameter's props map gives UNKNOWN_ITEM and not 0.
    EXPECT_EQ(KORUHV_GetChParamProp(handle, 1, 1, "V0Set", "Unit", entries), fakehv::UNKNOWN_ITEM);
    EXPECT_EQ(KORUHV_GetBdParamProp(handle, 0, "BdStatus", "Type", &type),
              fakehv::UNKNOWN_ITEM); /* empty slot */
}

TEST_F(Fake, WritesAreRecordedAndReadBack)
{
    float f = 3.5f;
    const unsigned short ch[1] = {1};
    ASSERT_EQ(KORUHV_SetChParam(handle, 1, "V0Set", 1, ch, &f), 0);
    float back = 0;
    ASSERT_EQ(KORUHV_GetChParam(handle, 1, "V0Set", 1, ch, &back), 0);
    EXPECT_EQ(back, 3.5f);
    // Each call is recorded with its value and its channel list, which is how tests check what the
    // library sent.
    const auto calls = fakehv::callsOf("KORUHV_SetChParam");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value.asF32(), 3.5f);
    EXPECT_EQ(calls[0].list, (std::vector<unsigned short>{1}));

    // A non-zero setCode makes every write to this parameter return that code and leave the stored
    // value as it was.
    fakehv::system(handle).crate[1].channels[1].find("V0Set")->setCode = 5;
    f = 9.0f;
    EXPECT_EQ(KORUHV_SetChParam(handle, 1, "V0Set", 1, ch, &f), 5);
    ASSERT_EQ(KORUHV_GetChParam(handle, 1, "V0Set", 1, ch, &back), 0);
    EXPECT_EQ(back, 3.5f); /* a refused write changes nothing */

    // One fixed-size name row per channel in the list.
    char name[1][KORUHV_CHANNEL_NAME_SIZE];
    ASSERT_EQ(KORUHV_GetChName(handle, 1, 1, ch, name), 0);
    EXPECT_STREQ(name[0], "CH01");
}

TEST_F(Fake, ForcedCodesClosedHandlesAndOpening)
{
    // The codes map forces the return code of the named function on this system only, whatever it
    // would answer otherwise.
    fakehv::system(handle).codes["KORUHV_GetSysProp"] = 12;
    char text[64];
    EXPECT_EQ(KORUHV_GetSysProp(handle, "Name", text), 12);
    EXPECT_EQ(KORUHV_DeinitSystem(handle), 0);
    // After DeinitSystem the handle answers NOT_OPEN, just like a handle that was never given out
    // (55).
    EXPECT_EQ(KORUHV_GetSysProp(handle, "Name", text), KORUHV_ERR_NOT_OPEN);
    EXPECT_EQ(KORUHV_GetSysProp(55, "Name", text), KORUHV_ERR_NOT_OPEN);

    // The first open takes the queued entry and fails with its code; with the queue empty again,
    // the second open succeeds.
    fakehv::queueInit(fakehv::System{}, KORUHV_ERR_LOGIN_REFUSED);
    int h = -1;
    char address[] = "127.0.0.2";
    EXPECT_EQ(KORUHV_InitSystem(2, 0, address, "admin", "pw", &h), KORUHV_ERR_LOGIN_REFUSED);
    EXPECT_EQ(KORUHV_InitSystem(2, 0, address, "admin", "pw", &h), 0);
    EXPECT_EQ(h, handle + 1);
    const fakehv::Call open = fakehv::callsOf("KORUHV_InitSystem").back();
    EXPECT_EQ(open.address, "127.0.0.2");
    EXPECT_EQ(open.user, "admin");
    EXPECT_EQ(open.systemType, 2);
}

TEST_F(Fake, EventsOneBatchPerCall)
{
    // Events are queued per socket number, here 9, and each GetEventData call takes one whole
    // batch.
    fakehv::queueEvents(9, {fakehv::valueEvent(handle, 1, 1, "VMon", fakehv::Raw::f32(1.5f))});
    EventRecord *events = nullptr;
    int count = -1;
    KORUHV_SYSTEMSTATUS_t status;
    ASSERT_EQ(KORUHV_GetEventData(9, &status, &events, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(events[0].name, "VMon");
    EXPECT_EQ(events[0].value.FloatValue, 1.5f);
    EXPECT_EQ(events[0].channel, 1);
    KORUHV_FreeEventData(&events);
    // FreeEventData also sets the caller's pointer back to null.
    EXPECT_EQ(events, nullptr);
    // With nothing queued and streams not read, the call fails and count is set to 0.
    EXPECT_EQ(KORUHV_GetEventData(9, &status, &events, &count), KORUHV_ERR_NO_EVENT_READER);
    EXPECT_EQ(count, 0);
}

/* Device streams: what the peer sends is dropped, batches queued by the
 * stream's key come first, an answering device's keep-alives, a frozen
 * one's silence bound, a failure, and the peer's close. */
TEST_F(Fake, DeviceStreamsAnswerAsTheLibraryReadsThem)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const std::string key = fakehv::streamKey(sv[0]);
    EXPECT_EQ(key, "fd:" + std::to_string(sv[0]));
    EventRecord *events = nullptr;
    int count = -1;
    KORUHV_SYSTEMSTATUS_t status;
    // Frees the batch only on success, since a failed read hands back no events.
    const auto read = [&] {
        const int rc = KORUHV_GetEventData(sv[0], &status, &events, &count);
        if (rc == 0)
            KORUHV_FreeEventData(&events);
        return rc;
    };
    /* Off: nothing read from the socket. */
    ASSERT_EQ(::send(sv[1], "xyz", 3, 0), 3);
    // Streams are off, so the socket is not read and the three bytes stay where they are.
    EXPECT_EQ(read(), KORUHV_ERR_NO_EVENT_READER);
    fakehv::setStreamsRead(true);
    fakehv::answerStream(key, 0, 1);
    fakehv::queueStreamEvents(key, {fakehv::valueEvent(0, 1, 1, "VMon", fakehv::Raw::f32(2.5f))});
    // A batch queued under the stream's key comes out before any keep-alive and is counted until
    // read.
    EXPECT_EQ(fakehv::streamEventsWaiting(key), 1u);
    ASSERT_EQ(KORUHV_GetEventData(sv[0], &status, &events, &count), 0);
    EXPECT_EQ(count, 1);
    KORUHV_FreeEventData(&events);
    EXPECT_EQ(fakehv::streamEventsWaiting(key), 0u);
    char c;
    // The stream read has drained and dropped the three peer bytes, so a non-blocking recv finds
    // nothing.
    EXPECT_EQ(::recv(sv[0], &c, 1, MSG_DONTWAIT), -1) << "the peer's bytes were not taken";
    /* Answering without keep-alives: nothing, and no silence bound. */
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Set up with 0, 1 and not frozen, a 5 ms wait produces no batch at all.
    EXPECT_EQ(read(), KORUHV_ERR_NO_EVENT_READER);
    fakehv::answerStream(key, 1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // With 1, 0 the 5 ms wait is long enough for a keep-alive, which comes back as an empty batch:
    // rc 0, count 0.
    EXPECT_EQ(read(), 0) << "no keep-alive";
    EXPECT_EQ(count, 0);
    fakehv::freezeStream(key);
    // Frozen with a silence bound of 0, the stream never times out.
    EXPECT_EQ(read(), KORUHV_ERR_NO_EVENT_READER); /* frozen, bound 0: never */
    fakehv::answerStream(key, 0, 1);
    fakehv::freezeStream(key);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Frozen with a bound of 1 ms, 5 ms of silence exceed it and the read reports a timeout.
    EXPECT_EQ(read(), KORUHV_ERR_EVENT_TIMEOUT);
    fakehv::failStream(key, KORUHV_ERR_EVENT_HEADER);
    // failStream makes the next read fail with the given code.
    EXPECT_EQ(read(), KORUHV_ERR_EVENT_HEADER);
    ::close(sv[1]);
    // Once the peer has closed its end, the read reports a socket error.
    EXPECT_EQ(read(), KORUHV_ERR_EVENT_SOCKET);
    ::close(sv[0]);
    fakehv::reset();
    // reset also drops the streams, so a key that still had state reports nothing waiting.
    EXPECT_EQ(fakehv::streamEventsWaiting(key), 0u);
}

} // namespace
