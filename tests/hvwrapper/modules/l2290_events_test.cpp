// Subscriptions of the L2290 backend: the polling thread's event connection
// to a test event server on 127.0.0.1, read through KORUHV_GetEventData.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "l2290_support.h"
#include "local_events_hooks.h"
#include "modules/text_engine.h"

using namespace l2290test;
using namespace std::chrono_literals;
using korusim::Fault;
using korusim::L2290Module;

namespace {

// Subscribes the colon-separated names of one channel, passing 0 as the third argument; the
// per-item result bytes are thrown away and only the return code counts. Sixteen bytes cover every
// call in these tests, which name at most six items.
int subscribeChannel(int h, short port, unsigned short ch, const char *names, unsigned n)
{
    char results[16] = {};
    return KORUHV_SubscribeChannelParams(h, port, 0, ch, names, n, results);
}

// Board counterpart of subscribeChannel, with no channel argument; the recorded events for these
// items carry channel -1.
int subscribeBoard(int h, short port, const char *names, unsigned n)
{
    char results[16] = {};
    return KORUHV_SubscribeBoardParams(h, port, 0, names, n, results);
}

// Stop condition for EventServer::readUntil: it accepts the first batch with exactly n records, so
// withRecords(0) waits for an empty batch rather than matching at once.
auto withRecords(size_t n)
{
    return [n](const Batch &b) { return b.records.size() == n; };
}

} // namespace

// Channels 0 and 2 and one board item, all on board 0 and sent to the same event server, share a
// single connection; each polling cycle sends one batch holding all three.
TEST_F(L2290Test, SubscribedValuesArriveInOneBatchPerCycle)
{
    startTcp({L2290Module::make(0, 4)});
    const int h = open("127.0.0.2_0");
    EventServer server;
    ASSERT_EQ(subscribeChannel(h, server.apiPort(), 0, "VMon", 1), 0);
    ASSERT_EQ(subscribeChannel(h, server.apiPort(), 2, "VMon", 1), 0);
    ASSERT_EQ(subscribeBoard(h, server.apiPort(), "IlkStat", 1), 0);
    std::string ident;
    // The connection comes only once the polling thread has something to send, so accept waits up
    // to kWait; ident is the text the backend sends to name the system.
    const int fd = server.accept(kWait, &ident);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ident, "127.0.0.2_0"); // the address text the system was opened with

    // The board record comes first, then channels in ascending order, even though the board item
    // was subscribed last.
    const Batch b = EventServer::readUntil(fd, kWait, withRecords(3));
    ASSERT_EQ(b.rc, 0);
    ASSERT_EQ(b.records.size(), 3u);
    EXPECT_STREQ(b.records[0].name, "IlkStat");
    EXPECT_EQ(b.records[0].channel, -1);
    EXPECT_EQ(b.records[0].value.IntValue, 0);
    EXPECT_STREQ(b.records[1].name, "VMon");
    EXPECT_EQ(b.records[1].channel, 0);
    EXPECT_STREQ(b.records[2].name, "VMon");
    EXPECT_EQ(b.records[2].channel, 2);
    for (const EventRecord &r : b.records) {
        EXPECT_EQ(r.type, 0);
        EXPECT_EQ(r.board, 0);
    }

    // Values follow the module as it ramps up.
    unsigned short ch = 0;
    // RUp is set before VSet and Pw, so the ramp starts at this rate; 0 to 1000 should then take
    // several polling cycles and show VMon in between.
    float vset = 1000.0f, rup = 200.0f;
    int32_t on = 1;
    ASSERT_EQ(KORUHV_SetChParam(h, 0, "RUp", 1, &ch, &rup), 0);
    ASSERT_EQ(KORUHV_SetChParam(h, 0, "VSet", 1, &ch, &vset), 0);
    ASSERT_EQ(KORUHV_SetChParam(h, 0, "Pw", 1, &ch, &on), 0);
    // -1 means no value seen yet, since a VMon reading is not expected to be negative.
    float first = -1, last = -1;
    int rising = 0;
    // Each batch with channel 0's VMon updates first, last and rising; a batch without that record
    // is skipped.
    const Batch done = EventServer::readUntil(fd, kWait, [&](const Batch &x) {
        const EventRecord *r = find(x, "VMon", 0);
        if (!r)
            return false;
        if (first < 0)
            first = r->value.FloatValue;
        // A rise counts only from the second reading on; rising >= 2 proves the batches follow the
        // ramp and don't jump straight to the end value.
        if (r->value.FloatValue > last && last >= 0)
            ++rising;
        last = r->value.FloatValue;
        // 999 rather than 1000 leaves room for a final reading just under the set value.
        return last >= 999.0f;
    });
    ASSERT_EQ(done.rc, 0) << "VMon stayed at " << last;
    EXPECT_GE(rising, 2);
    EXPECT_LT(first, 999.0f);
    // Channel 2 was never switched on, so in the same batch its VMon must still read 0.
    const EventRecord *other = find(done, "VMon", 2);
    ASSERT_NE(other, nullptr);
    EXPECT_FLOAT_EQ(other->value.FloatValue, 0.0f);
}

// The same three items are subscribed, here with the board item first, and one good batch is read
// before the fault is added.
TEST_F(L2290Test, ARowThatFailsLeavesNoEmptyRecordInTheBatch)
{
    startTcp({L2290Module::make(0, 4)});
    const int h = open("127.0.0.2_0");
    EventServer server;
    ASSERT_EQ(subscribeBoard(h, server.apiPort(), "IlkStat", 1), 0);
    ASSERT_EQ(subscribeChannel(h, server.apiPort(), 0, "VMon", 1), 0);
    ASSERT_EQ(subscribeChannel(h, server.apiPort(), 2, "VMon", 1), 0);
    const int fd = server.accept(kWait, nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(EventServer::readUntil(fd, kWait, withRecords(3)).rc, 0);

    // The board row fails from now on: its record is missing, and no record
    // without a value stands in for it.
    sim->addFault(Fault::errorReply("PAR:BDILK", korusim::DeviceError::Par, -1));
    // Batches already sent may still hold IlkStat, so the read skips ahead to the first one
    // without it.
    const Batch b = EventServer::readUntil(fd, kWait, [](const Batch &x) { return !find(x, "IlkStat", -1); });
    ASSERT_EQ(b.rc, 0);
    // Exactly two records: a failed row leaves a gap rather than a zeroed record.
    ASSERT_EQ(b.records.size(), 2u);
    EXPECT_STREQ(b.records[0].name, "VMon");
    EXPECT_EQ(b.records[0].channel, 0);
    EXPECT_STREQ(b.records[1].name, "VMon");
    EXPECT_EQ(b.records[1].channel, 2);
}

// The same event path over a serial link on a pseudo-terminal; the ident is then the terminal's
// name.
TEST_F(L2290Test, SwitchAndStatusEventsOverAPseudoTerminal)
{
    startPty({L2290Module::make(0, 2)});
    const int h = open(sim->ptyName(), kLinkUsbVcp);
    EventServer server;
    // Three parameters of channel 1 in one call; the count must match the number of
    // colon-separated names.
    ASSERT_EQ(subscribeChannel(h, server.apiPort(), 1, "Pw:ChStatus:Polarity", 3), 0);
    std::string ident;
    const int fd = server.accept(kWait, &ident);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ident, sim->ptyName());

    unsigned short ch = 1;
    int32_t on = 1;
    ASSERT_EQ(KORUHV_SetChParam(h, 0, "Pw", 1, &ch, &on), 0);
    // Batches from before the switch-on show Pw 0, so the read waits for one where Pw has become
    // 1.
    const Batch b = EventServer::readUntil(fd, kWait, [](const Batch &x) {
        const EventRecord *pw = find(x, "Pw", 1);
        return pw && pw->value.IntValue == 1;
    });
    ASSERT_EQ(b.rc, 0);
    ASSERT_EQ(b.records.size(), 3u);
    const EventRecord *status = find(b, "ChStatus", 1);
    ASSERT_NE(status, nullptr);
    // Only bit 0 of ChStatus is checked, and it must be set once the channel is on.
    EXPECT_TRUE(status->value.IntValue & 1);
    const EventRecord *pol = find(b, "Polarity", 1);
    ASSERT_NE(pol, nullptr);
    EXPECT_EQ(pol->value.IntValue, 0); // "+"
}

TEST_F(L2290Test, EmptyBatchesKeepASilentConnectionAlive)
{
    startTcp({L2290Module::make(0, 1)});
    const int h = open("127.0.0.2_0");
    EventServer server;
    ASSERT_EQ(subscribeChannel(h, server.apiPort(), 0, "VMon", 1), 0);
    const int fd = server.accept(kWait, nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(EventServer::readUntil(fd, kWait, withRecords(1)).rc, 0);

    sim->addFault(Fault::silence("", -1)); // the unit stops answering
    // With no answers there are no records, but a batch, even an empty one, still comes within
    // kWait.
    const Batch empty = EventServer::readUntil(fd, kWait, withRecords(0));
    EXPECT_EQ(empty.rc, 0);
    // Clearing the fault brings records back on the same descriptor, so the connection stayed open
    // through the silence.
    sim->clearFaults();
    EXPECT_EQ(EventServer::readUntil(fd, kWait, withRecords(1)).rc, 0);
}

// A unit that has answered nothing for the silence time gets no more
// batches sent in its name, so that the subscriber's wait for a batch ends
// and it sees the unit gone; batches come again once the unit answers.
TEST_F(L2290Test, AUnitSilentForTheSilenceTimeGetsNoMoreBatches)
{
    // Short keep-alive and silence times keep the run brief; with a batch every 250 ms and silence
    // after 1000 ms, only about 1000 / 250 = 4 empties should come.
    koruhv::TextTiming t = koruhv::Text_Timing();
    t.keepAliveMs = 250;
    t.silenceMs = 1000;
    koruhv::Text_SetTimingForTests(t);
    startTcp({L2290Module::make(0, 1)});
    const int h = open("127.0.0.2_0");
    EventServer server;
    ASSERT_EQ(subscribeChannel(h, server.apiPort(), 0, "VMon", 1), 0);
    const int fd = server.accept(kWait, nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(EventServer::readUntil(fd, kWait, withRecords(1)).rc, 0);

    sim->addFault(Fault::silence("", -1));
    // The reader's wait for a batch, far above the keep-alive time.
    koruhv::LocalEvents_SetReadWaitForTests(3000);
    int empties = 0;
    Batch b;
    // Reads until a read fails (no batch within the 3000 ms wait) or 40 empties arrive; every
    // batch read in the loop must be empty.
    for (b = EventServer::read(fd); b.rc == 0 && empties < 40; b = EventServer::read(fd)) {
        EXPECT_TRUE(b.records.empty()) << "a record of a silent unit";
        ++empties;
    }
    // Set back to 0 before the later readUntil, which relies on the normal wait.
    koruhv::LocalEvents_SetReadWaitForTests(0);
    EXPECT_NE(b.rc, 0) << "empty batches go on for a silent unit";
    EXPECT_LT(empties, 40);
    sim->clearFaults();
    // After the unit answers again a record arrives on the same descriptor: the backend stopped
    // sending batches but did not close the connection.
    EXPECT_EQ(EventServer::readUntil(fd, kWait, withRecords(1)).rc, 0);
}

// The keep-alive runs by the clock: a request that waits on a silent unit
// (1 s per request) does not hold it back. A short keep-alive time makes the
// difference plain; the bound leaves room for a slow, shared machine.
TEST_F(L2290Test, KeepAliveLeavesOnTimeWhileARequestWaitsOnASilentUnit)
{
    // Only the keep-alive time changes; the silence time stays at its default.
    koruhv::TextTiming t = koruhv::Text_Timing();
    t.keepAliveMs = 250;
    koruhv::Text_SetTimingForTests(t);
    startTcp({L2290Module::make(0, 1)});
    const int h = open("127.0.0.2_0");
    EventServer server;
    ASSERT_EQ(subscribeChannel(h, server.apiPort(), 0, "VMon", 1), 0);
    const int fd = server.accept(kWait, nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(EventServer::readUntil(fd, kWait, withRecords(1)).rc, 0);

    sim->addFault(Fault::silence("", -1));
    // Waiting for a first empty batch makes the timing start once the silence has taken effect,
    // not inside a cycle that still had answers.
    ASSERT_EQ(EventServer::readUntil(fd, kWait, withRecords(0)).rc, 0);
    // The time of 8 empty batches: about 2 s on time, 8 s or more when each
    // waits for a request; a sum, not the longest gap, leaves room for the
    // stalls of a loaded machine.
    const auto first = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) {
        const Batch b = EventServer::readUntil(fd, kWait, withRecords(0));
        ASSERT_EQ(b.rc, 0);
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first);
    // 5000 ms lies between about 2 s with clock-driven keep-alives and 8 s or more when each waits
    // for a request.
    EXPECT_LT(took.count(), 5000) << "keep-alive held back by the waiting request";
    sim->clearFaults();
    EXPECT_EQ(EventServer::readUntil(fd, kWait, withRecords(1)).rc, 0);
}

TEST_F(L2290Test, LastUnsubscriptionClosesAndTheNextSubscriptionReconnects)
{
    startTcp({L2290Module::make(0, 4)});
    const int h = open("127.0.0.2_0");
    EventServer server;
    ASSERT_EQ(subscribeChannel(h, server.apiPort(), 0, "VMon", 1), 0);
    ASSERT_EQ(subscribeChannel(h, server.apiPort(), 2, "VMon", 1), 0);
    const int fd = server.accept(kWait, nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(EventServer::readUntil(fd, kWait, withRecords(2)).rc, 0);

    char results[4] = {};
    ASSERT_EQ(KORUHV_UnSubscribeChannelParams(h, server.apiPort(), 0, 0, "VMon", 1, results), 0);
    // Batches queued before the unsubscribe may still hold channel 0, so the read waits for one
    // holding only channel 2.
    const Batch left = EventServer::readUntil(
        fd, kWait, [](const Batch &x) { return x.records.size() == 1 && x.records[0].channel == 2; });
    ASSERT_EQ(left.rc, 0);
    ASSERT_EQ(KORUHV_UnSubscribeChannelParams(h, server.apiPort(), 0, 2, "VMon", 1, results), 0);
    // Removing the last item of the handle closes the event connection.
    EXPECT_TRUE(EventServer::closedWithin(fd, kWait));

    // A new item on another channel opens a fresh connection with the same ident as before.
    ASSERT_EQ(subscribeChannel(h, server.apiPort(), 3, "VSet", 1), 0);
    std::string ident;
    const int again = server.accept(kWait, &ident);
    ASSERT_GE(again, 0);
    EXPECT_EQ(ident, "127.0.0.2_0");
    const Batch b = EventServer::readUntil(again, kWait, withRecords(1));
    ASSERT_EQ(b.rc, 0);
    EXPECT_STREQ(b.records[0].name, "VSet");
    EXPECT_EQ(b.records[0].channel, 3);
}

TEST_F(L2290Test, ALostEventConnectionIsOpenedAgainAtTheNextPollCycle)
{
    startTcp({L2290Module::make(0, 2)});
    const int h = open("127.0.0.2_0");
    EventServer server;
    ASSERT_EQ(subscribeChannel(h, server.apiPort(), 0, "VMon", 1), 0);
    const int fd = server.accept(kWait, nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(EventServer::readUntil(fd, kWait, withRecords(1)).rc, 0);
    // Finds the backend's own socket for this connection, so the test can see when the backend
    // closes it.
    const EventServer::LibraryEnd library = EventServer::libraryEnd(fd);
    ASSERT_GE(library.fd, 0);
    ::shutdown(fd, SHUT_RDWR); // the program's side goes away
    // The backend's sends fail and it closes its end.
    ASSERT_TRUE(koru_test::waitFor([&] { return !EventServer::isOpen(library); }))
        << "the backend still holds its event connection";

    // No new subscription: the polling thread connects again by itself, so a
    // refused or failed connection never leaves the subscriber waiting.
    std::string ident;
    // The reconnect comes from the polling cycle alone, with the same ident.
    const int again = server.accept(kWait, &ident);
    ASSERT_GE(again, 0);
    EXPECT_EQ(ident, "127.0.0.2_0");
    EXPECT_EQ(EventServer::readUntil(again, kWait, withRecords(1)).rc, 0);
}

TEST_F(L2290Test, ARefusedSubscriptionLeavesNothingPolled)
{
    startTcp({L2290Module::make(0, 2)});
    const int h = open("127.0.0.2_0");
    short deadPort;
    {
        // The server is destroyed at the end of the block, so deadPort refers to a port with no
        // listener.
        EventServer gone;
        deadPort = gone.apiPort();
    }
    // Nothing of the call is made: no item reads as taken.
    char results[2] = {7, 7};
    // The call returns 28, and both result bytes are overwritten with 255 even though they held 7
    // before.
    EXPECT_EQ(KORUHV_SubscribeChannelParams(h, deadPort, 0, 0, "VMon:VSet", 2, results), 28);
    EXPECT_EQ(results[0], char(255));
    EXPECT_EQ(results[1], char(255));

    EventServer server;
    ASSERT_EQ(subscribeChannel(h, server.apiPort(), 1, "VSet", 1), 0);
    const int fd = server.accept(kWait, nullptr);
    ASSERT_GE(fd, 0);
    // Three batches of exactly one VSet record show that neither item of the refused call was
    // added to the poll set.
    for (int i = 0; i < 3; ++i) {
        const Batch b = EventServer::read(fd);
        ASSERT_EQ(b.rc, 0);
        ASSERT_EQ(b.records.size(), 1u);
        EXPECT_STREQ(b.records[0].name, "VSet");
    }
}

TEST_F(L2290Test, ResultBytesAndItemCounts)
{
    startTcp({L2290Module::make(0, 2)});
    const int h = open("127.0.0.2_0");
    EventServer server;
    // Seven colon-separated items under one system prefix, each picked for a different result
    // byte.
    const std::string s = "KORU_L2290_HVW_000";
    const std::string items = s + ".Board00.CHAN000.VMon:" + s + ".Board00.CHAN009.VMon:" + s +
                              ".Board000.ClrAlarm:" + s + ".Board00.CHAN000.VMon:" + s +
                              ".Board000.VMon:" + s + ".Board00.CHAN001.Nope:" + s + ".HVFanStat";
    char results[7];
    std::memset(results, 'x', sizeof results);
    // With a count of 6 for the seven items, the call returns 26 and leaves every result byte
    // untouched; the count of 7 then succeeds.
    EXPECT_EQ(KORUHV_Subscribe(h, server.apiPort(), 6, items.c_str(), results), 26);
    EXPECT_EQ(results[0], 'x');
    ASSERT_EQ(KORUHV_Subscribe(h, server.apiPort(), 7, items.c_str(), results), 0);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(static_cast<unsigned char>(results[1]), 255); // channel beyond the count
    EXPECT_EQ(static_cast<unsigned char>(results[2]), 255); // a command
    EXPECT_EQ(results[3], 0);                               // again: counted once
    EXPECT_EQ(static_cast<unsigned char>(results[4]), 255); // a channel parameter as a board item
    EXPECT_EQ(static_cast<unsigned char>(results[5]), 255); // no such parameter
    EXPECT_EQ(results[6], 'x');                             // system items are not the backend's
    const int fd = server.accept(kWait, nullptr);
    ASSERT_GE(fd, 0);
    // Only CHAN000.VMon was taken, and its duplicate adds nothing, so each batch holds one record.
    for (int i = 0; i < 2; ++i) {
        const Batch b = EventServer::read(fd);
        ASSERT_EQ(b.rc, 0);
        EXPECT_EQ(b.records.size(), 1u);
    }
    char un[2];
    const std::string two = s + ".Board00.CHAN000.VMon:" + s + ".Board000.ClrAlarm";
    // ClrAlarm was never subscribed and reads 255; removing VMon leaves no items, so the
    // connection closes.
    ASSERT_EQ(KORUHV_UnSubscribe(h, server.apiPort(), 2, two.c_str(), un), 0);
    EXPECT_EQ(un[0], 0);
    EXPECT_EQ(static_cast<unsigned char>(un[1]), 255);
    EXPECT_TRUE(EventServer::closedWithin(fd, kWait));
}

TEST_F(L2290Test, ClosingWithAnActiveSubscriptionIsBoundedAndStopsTheThread)
{
    startTcp({L2290Module::make(0, 4)});
    const int h = open("127.0.0.2_0");
    // Opening the system starts exactly one polling thread.
    EXPECT_EQ(pollThreadCount(), 1);
    EventServer server;
    ASSERT_EQ(subscribeChannel(h, server.apiPort(), 0, "VMon:IMonH:ChStatus:Pw", 4), 0);
    const int fd = server.accept(kWait, nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(EventServer::readUntil(fd, kWait, withRecords(4)).rc, 0);

    // Runs on its own thread so that a hang shows up as a timeout after kWait instead of blocking
    // the test.
    auto closing = std::async(std::launch::async, [&] { return KORUHV_DeinitSystem(h); });
    ASSERT_EQ(closing.wait_for(kWait), std::future_status::ready) << "close hangs";
    EXPECT_EQ(closing.get(), 0);
    // h was closed here, so it is dropped from the fixture's handles.
    handles.clear();
    EXPECT_EQ(pollThreadCount(), 0);
    EXPECT_TRUE(EventServer::closedWithin(fd, kWait));
}

TEST_F(L2290Test, ClosingWhileTheUnitIsSilentIsBounded)
{
    startTcp({L2290Module::make(0, 4)});
    const int h = open("127.0.0.2_0");
    EventServer server;
    // Six channel items against a silent unit make each polling cycle slow, at about 1 s per
    // request.
    ASSERT_EQ(subscribeChannel(h, server.apiPort(), 0, "VMon:VSet:ISet:RUp:RDwn:Trip", 6), 0);
    const int fd = server.accept(kWait, nullptr);
    ASSERT_GE(fd, 0);
    sim->addFault(Fault::silence("", -1));
    // After 1500 ms the thread is inside a cycle, in the middle of its requests, when the close
    // begins.
    std::this_thread::sleep_for(1500ms); // the thread is somewhere in its slow cycle

    auto closing = std::async(std::launch::async, [&] { return KORUHV_DeinitSystem(h); });
    ASSERT_EQ(closing.wait_for(kWait), std::future_status::ready) << "close hangs";
    handles.clear();
    EXPECT_EQ(pollThreadCount(), 0);
}

TEST_F(L2290Test, ServerPortsAboveTheSignedRangeWork)
{
    // Event servers on ephemeral ports often sit above 32767, which the
    // API's short carries as a negative number.
    startTcp({L2290Module::make(0, 1)});
    const int h = open("127.0.0.2_0");
    EventServer server;
    // port() is the real port, and apiPort() is the same value as the API's short; below 32768 the
    // two agree and there is nothing to test.
    if (server.port() < 32768)
        GTEST_SKIP() << "the ephemeral port " << server.port() << " is in the signed range";
    ASSERT_LT(server.apiPort(), 0);
    ASSERT_EQ(subscribeChannel(h, server.apiPort(), 0, "VMon", 1), 0);
    // The connection arrives, so the negative short was read back as the right unsigned port.
    EXPECT_GE(server.accept(kWait, nullptr), 0);
}
