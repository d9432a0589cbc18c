// A list reply is taken only when it holds exactly the items asked. Every
// list read of every family that asks its device for a list (values,
// names, board words, subscription ids, a text unit's fields for all its
// channels) meets a reply one item short, one item too many at the front
// and one too many at the end, from a peer of the test's own: the read
// fails and nothing of the reply is taken (no value, no name, no item
// subscribed); the same reply with its own count is taken whole.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KORUHVWrapper.h"
#include "api_access.h"
#include "crate/crate_transport.h"
#include "crate_test_util.h"
#include "event_server.h"
#include "framed_server.h"
#include "modules/text_engine.h"
#include "p8080_rack.h"
#include "raw_pty.h"

using namespace std::chrono_literals;

namespace {

enum class Fault { None, Short, LongAtFront, LongAtEnd };

const char *faultName(Fault f)
{
    switch (f) {
    case Fault::None:
        return "the count asked";
    case Fault::Short:
        return "one item short";
    case Fault::LongAtFront:
        return "one item too many at the front";
    case Fault::LongAtEnd:
        return "one item too many at the end";
    }
    return "";
}

// The items of a list reply as the fault makes them.
std::string spoil(const std::vector<std::string> &items, const std::string &extra, Fault f)
{
    std::vector<std::string> out = items;
    if (f == Fault::Short && !out.empty())
        out.pop_back();
    else if (f == Fault::LongAtFront)
        out.insert(out.begin(), extra);
    else if (f == Fault::LongAtEnd)
        out.push_back(extra);
    std::string joined;
    for (const std::string &i : out)
        joined += i;
    return joined;
}

constexpr uint32_t kSession = 0x01020304;

// A crate of either generation (big-endian frames): login, the sample
// system description, and per keyword a list reply (a fixed head, then the
// items as the current fault makes them); every other request is answered
// with success and no data.
struct CratePeer {
    struct List {
        std::string head;
        std::vector<std::string> items;
        std::string extra;
    };
    std::mutex m;
    std::map<std::string, List> lists;
    Fault fault = Fault::None;
    testdev::FramedServer server;

    explicit CratePeer(const char *addr)
        : server(addr, false, [this](const std::string &req) -> std::optional<std::string> {
              const std::string kw = p8080test::keywordOf(req);
              const std::string ok = cratetest::be16(0) + ":ok";
              if (kw == "LOGIN" || kw == "LOGINSYSTEM")
                  return kw + ":" + ok + ":" + cratetest::be32(kSession);
              const std::string head = kw + ":" + cratetest::be32(kSession) + ":" + ok;
              if (kw == "GETSYSINFO")
                  return head + ":" + cratetest::sampleSysInfo();
              std::lock_guard<std::mutex> g(m);
              const auto l = lists.find(kw);
              if (l == lists.end())
                  return head;
              return head + ":" + l->second.head + spoil(l->second.items, l->second.extra, fault);
          })
    {
        koruhv::CrateTransport_SetPortForTest(server.port());
    }
    ~CratePeer() { koruhv::CrateTransport_SetPortForTest(0); }
};

// The rack (little-endian frames): p8080test::Rack with its list replies
// made the same way.
struct RackPeer {
    p8080test::Rack rack;
    testdev::FramedServer events; // where the rack's event connection goes
    explicit RackPeer(const char *addr)
        : rack(addr), events(addr, true, [](const std::string &) { return std::nullopt; })
    {
        rack.eventPort = events.port();
    }
};

// One list read of a family: sets the peer's reply for a fault, runs the
// read and checks what it gave.
struct ListRead {
    const char *what;
    // Makes the peer's reply of the read (with the fault) and reads: the
    // code; *taken says whether anything of the reply reached the caller,
    // *whole whether the reply reached it whole and in order.
    std::function<int(Fault, bool *taken, bool *whole)> run;
};

void walk(const std::vector<ListRead> &reads)
{
    for (const ListRead &r : reads)
        for (Fault f : {Fault::None, Fault::Short, Fault::LongAtFront, Fault::LongAtEnd}) {
            SCOPED_TRACE(std::string(r.what) + ", " + faultName(f));
            bool taken = false, whole = false;
            const int rc = r.run(f, &taken, &whole);
            if (f == Fault::None) {
                EXPECT_EQ(rc, 0);
                EXPECT_TRUE(whole);
            } else {
                EXPECT_NE(rc, 0) << "a reply of another size was taken";
                EXPECT_FALSE(taken) << "a part of a reply of another size was taken";
            }
        }
}

constexpr uint32_t kUnread = 0xDEADBEEF;

// The 32-bit words a read gave against the words the peer sent.
void compareWords(const std::vector<uint32_t> &got, const std::vector<uint32_t> &sent, bool *taken,
                  bool *whole)
{
    *whole = got == sent;
    *taken = false;
    for (uint32_t w : got)
        *taken = *taken || w != kUnread;
}

void compareNames(const std::vector<std::string> &got, const std::vector<std::string> &sent, bool *taken,
                  bool *whole)
{
    *whole = got == sent;
    *taken = false;
    for (const std::string &n : got)
        *taken = *taken || !n.empty();
}

// Subscription results: taken when any item is reported subscribed.
void compareResults(const char *results, unsigned n, bool *taken, bool *whole)
{
    *taken = false;
    *whole = true;
    for (unsigned i = 0; i < n; ++i) {
        *taken = *taken || uint8_t(results[i]) != 255;
        *whole = *whole && results[i] == 0;
    }
}

// The list reads of a crate of either generation (system type 1 or 2) on
// the sample description: board in slot 3, channels 0 to 2.
std::vector<ListRead> crateReads(CratePeer &peer, int type, int h)
{
    using cratetest::be16;
    using cratetest::be32;
    auto setList = [&peer](const char *kw, Fault f, CratePeer::List l) {
        std::lock_guard<std::mutex> g(peer.m);
        peer.fault = f;
        peer.lists[kw] = std::move(l);
    };
    return {
        {"channel values",
         [=](Fault f, bool *taken, bool *whole) {
             setList("GETCHPARAM", f, {"", {be32(10), be32(11), be32(12)}, be32(99)});
             unsigned short ch[] = {0, 1, 2};
             std::vector<uint32_t> out(3, kUnread);
             const int rc = KORUHV_GetChParam(h, 3, "Pw", 3, ch, out.data());
             compareWords(out, {10, 11, 12}, taken, whole);
             return rc;
         }},
        {"board words",
         [=](Fault f, bool *taken, bool *whole) {
             setList("GETBDPARAM", f, {"", {be32(0)}, be32(0x400)});
             unsigned short slot[] = {3};
             std::vector<uint32_t> out(1, kUnread);
             const int rc = KORUHV_GetBdParam(h, 1, slot, "BdStatus", out.data());
             compareWords(out, {0}, taken, whole);
             return rc;
         }},
        {"channel names",
         [=](Fault f, bool *taken, bool *whole) {
             setList("GETCHNAME", f,
                     {"",
                      {std::string("A0\0", 3), std::string("B1\0", 3), std::string("C2\0", 3)},
                      std::string("X\0", 2)});
             unsigned short ch[] = {0, 1, 2};
             char names[3][KORUHV_CHANNEL_NAME_SIZE] = {};
             const int rc = KORUHV_GetChName(h, 3, 3, ch, names);
             compareNames({names[0], names[1], names[2]}, {"A0", "B1", "C2"}, taken, whole);
             return rc;
         }},
        {"subscription ids",
         [=](Fault f, bool *taken, bool *whole) {
             const char *kw = type == 1 ? "SUBSCRIBE" : "NEWSUBSCRIBE";
             // The ids name the channel's slots 0 and 1 (board 3, channel 0).
             const uint32_t first = 3u << 24, second = 3u << 24 | 1;
             setList(kw, f, {be16(2) + ":", {be32(first), be32(second)}, be32(3u << 24 | 2)});
             char *names = nullptr;
             int count = 0;
             if (KORUHV_GetChParamInfo(h, 3, 0, &names, &count) == 0)
                 KORUHV_Free(names);
             char results[2] = {9, 9};
             const int rc = KORUHV_SubscribeChannelParams(h, 4400, 3, 0, "V0Set:Pw", 2, results);
             compareResults(results, 2, taken, whole);
             if (rc == 0) {
                 char res[2];
                 KORUHV_UnSubscribeChannelParams(h, 4400, 3, 0, "V0Set:Pw", 2, res);
             }
             return rc;
         }},
    };
}

// The list reads of the rack on its description: board 3 with channels 0
// and 1, board 150 the system's.
std::vector<ListRead> rackReads(RackPeer &peer, int h)
{
    using p8080test::le16;
    using p8080test::le32;
    auto set = [&peer](const char *kw, const std::string &head, const std::vector<std::string> &items,
                       const std::string &extra,
                       Fault f) { peer.rack.data[kw] = head + spoil(items, extra, f); };
    return {
        {"channel values",
         [=](Fault f, bool *taken, bool *whole) {
             set("GETCHPARAM", "", {le32(10), le32(11)}, le32(99), f);
             unsigned short ch[] = {0, 1};
             std::vector<uint32_t> out(2, kUnread);
             const int rc = KORUHV_GetChParam(h, 3, "Pw", 2, ch, out.data());
             compareWords(out, {10, 11}, taken, whole);
             return rc;
         }},
        {"board words",
         [=](Fault f, bool *taken, bool *whole) {
             set("GETBDPARAM", "", {le32(5), le32(6)}, le32(99), f);
             unsigned short slot[] = {3, 150};
             std::vector<uint32_t> out(2, kUnread);
             const int rc = KORUHV_GetBdParam(h, 2, slot, "Temp", out.data());
             compareWords(out, {5, 6}, taken, whole);
             return rc;
         }},
        {"channel names",
         [=](Fault f, bool *taken, bool *whole) {
             set("GETCHNAME", "", {std::string("A0\0", 3), std::string("B1\0", 3)}, std::string("X\0", 2), f);
             unsigned short ch[] = {0, 1};
             char names[2][KORUHV_CHANNEL_NAME_SIZE] = {};
             const int rc = KORUHV_GetChName(h, 3, 2, ch, names);
             compareNames({names[0], names[1]}, {"A0", "B1"}, taken, whole);
             return rc;
         }},
        {"subscription ids",
         [=](Fault f, bool *taken, bool *whole) {
             // ENABLEMSG: the rack's event port and ':' come before the ids.
             set("ENABLEMSG", "", {le32(3u << 24), le32(3u << 24 | 1)}, le32(3u << 24 | 2), f);
             char *names = nullptr;
             int count = 0;
             if (KORUHV_GetChParamInfo(h, 3, 0, &names, &count) == 0)
                 KORUHV_Free(names);
             char results[2] = {9, 9};
             const int rc = KORUHV_SubscribeChannelParams(h, 4400, 3, 0, "VSet:Pw", 2, results);
             compareResults(results, 2, taken, whole);
             if (rc == 0) {
                 char res[2];
                 KORUHV_UnSubscribeChannelParams(h, 4400, 3, 0, "VSet:Pw", 2, res);
             }
             return rc;
         }},
    };
}

} // namespace

TEST(ReplyListSize, EveryListReadOfTheCratesAndTheRackTakesOnlyTheCountAsked)
{
    for (int type : {1, 2}) {
        SCOPED_TRACE(type == 1 ? "HX1100" : "HX4400");
        CratePeer peer("127.0.0.173");
        int h = -1;
        ASSERT_EQ(KORUHV_InitSystem(type, 0, const_cast<char *>("127.0.0.173"), "u", "p", &h), 0);
        walk(crateReads(peer, type, h));
        KORUHV_DeinitSystem(h);
    }
    {
        SCOPED_TRACE("P8080");
        RackPeer peer("127.0.0.174");
        const int h = p8080test::open("127.0.0.174");
        ASSERT_GE(h, 0);
        walk(rackReads(peer, h));
        KORUHV_DeinitSystem(h);
    }
}

namespace {

// A text unit of the test's own on a pseudo-terminal, in the dialect of
// the L2290 (with a module address) or of the BQ71XXE, with two channels.
// Asked for all its channels (the channel number 2) it answers one field
// per channel joined by ';', as the current fault makes the list.
class TextUnit {
public:
    explicit TextUnit(bool withAddress) : withAddress_(withAddress)
    {
        if (koru_test::openRawPty(&master_, &slave_, &port_))
            thread_ = std::thread([this] { run(); });
    }
    ~TextUnit()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : {master_, slave_})
            if (fd >= 0)
                ::close(fd);
    }
    std::string port() const { return port_; }
    void setFault(Fault f) { fault_ = f; }
    void setRanges(std::vector<std::string> r, std::string extra)
    {
        std::lock_guard<std::mutex> g(lock_);
        ranges_ = std::move(r);
        rangeExtra_ = std::move(extra);
    }
    // The unit's board alarm word: marks the polls of a phase of the test.
    void setPhase(int p) { phase_ = p; }

private:
    static std::string field(const std::string &line, const std::string &key)
    {
        for (size_t from = 0; from <= line.size();) {
            const size_t end = std::min(line.find(',', from), line.size());
            const std::string part = line.substr(from, end - from);
            const size_t colon = part.find(':');
            if (colon != std::string::npos) {
                std::string k = part.substr(0, colon);
                if (!k.empty() && k[0] == '$')
                    k.erase(0, 1);
                if (k == key)
                    return part.substr(colon + 1);
            }
            from = end + 1;
        }
        return {};
    }

    std::string list(std::vector<std::string> items, const std::string &extra)
    {
        const Fault f = fault_;
        if (f == Fault::Short)
            items.pop_back();
        else if (f == Fault::LongAtFront)
            items.insert(items.begin(), extra);
        else if (f == Fault::LongAtEnd)
            items.push_back(extra);
        std::string s;
        for (size_t i = 0; i < items.size(); ++i)
            s += (i ? ";" : "") + items[i];
        return s;
    }

    std::string value(const std::string &par, const std::string &ch)
    {
        static const std::map<std::string, std::string> values = {
            {"BDNCH", "2"},      {"BDFREL", "1.2"},   {"BDSNUM", "1234"}, {"BDILK", "NO"},
            {"BDILKM", "OPEN"},  {"BDCTR", "REMOTE"}, {"BDTERM", "OFF"},  {"BDALARM", "00000"},
            {"VSET", "0100.0"},  {"ISET", "0222"},    {"RUP", "033"},     {"TRIP", "0044.4"},
            {"MAXV", "0555"},    {"RDW", "066"},      {"IMON", "001.23"}, {"IMRANGE", "HIGH"},
            {"STAT", "00001"},   {"PDWN", "RAMP"},    {"POL", "+"},       {"VMIN", "0"},
            {"VMAX", "8000"},    {"VDEC", "1"},       {"IMIN", "0"},      {"IMAX", "3000"},
            {"ISDEC", "2"},      {"IMDEC", "2"},      {"MVMIN", "0"},     {"MVMAX", "8100"},
            {"MVDEC", "0"},      {"RUPMIN", "1"},     {"RUPMAX", "500"},  {"RUPDEC", "0"},
            {"RDWMIN", "1"},     {"RDWMAX", "500"},   {"RDWDEC", "0"},    {"TRIPMIN", "0"},
            {"TRIPMAX", "1000"}, {"TRIPDEC", "1"},    {"VSDEC", "1"},     {"VMDEC", "1"},
            {"IMAXH", "3000"},   {"IMAXL", "300"},    {"IMDECH", "2"},    {"IMDECL", "3"}};
        if (par == "BDNAME")
            return withAddress_ ? "L2290" : "BQ7104E";
        if (par == "BDALARM")
            return std::to_string(phase_.load());
        if (ch == "2" && par == "VMON")
            return list({"0100.0", "0200.0"}, "0999.9");
        if (ch == "2" && par == "IMRANGE") {
            std::lock_guard<std::mutex> g(lock_);
            return list(ranges_, rangeExtra_);
        }
        if (par == "VMON")
            return ch == "0" ? "0100.0" : "0200.0";
        if (par == "IMRANGE") {
            std::lock_guard<std::mutex> g(lock_);
            return ch == "0" ? ranges_[0] : ranges_[1];
        }
        const auto v = values.find(par);
        return v == values.end() ? std::string{} : v->second;
    }

    std::string answer(const std::string &line)
    {
        const std::string head = withAddress_ ? "#BD:" + field(line, "BD") + "," : "#";
        const std::string par = field(line, "PAR"), cmd = field(line, "CMD"), ch = field(line, "CH");
        if (cmd == "SET")
            return head + "CMD:OK";
        const std::string v = cmd == "MON" ? value(par, ch) : std::string{};
        return v.empty() ? head + "CMD:ERR" : head + "CMD:OK,VAL:" + v;
    }

    void run()
    {
        std::string buf;
        while (!stop_) {
            koru_test::readSome(master_, buf, 5);
            for (std::string line; koru_test::takeLine(buf, line);) {
                const std::string out = answer(line) + "\r\n";
                if (::write(master_, out.data(), out.size()) < 0)
                    return;
            }
        }
    }

    bool withAddress_;
    int master_ = -1, slave_ = -1;
    std::string port_;
    std::mutex lock_;
    std::vector<std::string> ranges_{"HIGH", "HIGH"};
    std::string rangeExtra_ = "HIGH";
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<Fault> fault_{Fault::None};
    std::atomic<int> phase_{0};
};

// Short polling and no pauses at open, restored at the end.
struct QuickPolls {
    koruhv::TextTiming saved = koruhv::Text_Timing();
    QuickPolls()
    {
        koruhv::TextTiming t = saved;
        t.pollMs = 30;
        t.rowPauseMs = 0;
        koruhv::Text_SetTimingForTests(t);
    }
    ~QuickPolls() { koruhv::Text_SetTimingForTests(saved); }
};

struct TextFamilyCase {
    const char *name;
    int type;
    bool withAddress;
    const char *alarm; // the board's alarm word
};
const TextFamilyCase kTextFamilies[] = {{"L2290", 6, true, "Alarm"}, {"BQ71XXE", 11, false, "BdAlarm"}};

} // namespace

// The all-channel poll: a list of another length than the unit's channels
// is not taken (a field more or less would put values on neighbours): each
// subscribed channel is asked alone, so every channel still gets its own
// value, as with the list of its own length.
TEST(ReplyListSize, AnAllChannelPollOfAnotherLengthIsReadChannelByChannel)
{
    QuickPolls quick;
    for (const TextFamilyCase &fam : kTextFamilies) {
        SCOPED_TRACE(fam.name);
        TextUnit unit(fam.withAddress);
        ASSERT_FALSE(unit.port().empty());
        int h = -1;
        ASSERT_EQ(korutest::initSystem(fam.type, 5, unit.port(), &h), 0);
        korutest::EventServer server;
        char results[2] = {};
        ASSERT_EQ(KORUHV_SubscribeBoardParams(h, server.apiPort(), 0, fam.alarm, 1, results), 0);
        for (unsigned short ch : {0, 1})
            ASSERT_EQ(KORUHV_SubscribeChannelParams(h, server.apiPort(), 0, ch, "VMon", 1, results), 0);
        const int fd = server.accept(korutest::kWait, nullptr);
        ASSERT_GE(fd, 0);
        auto vmon = [](const korutest::Batch &b, int ch) {
            const EventRecord *r = korutest::find(b, "VMon", ch);
            float v = -1;
            if (r)
                std::memcpy(&v, &r->value, sizeof v);
            return v;
        };
        // The board's word is read before the channels in every poll: a batch
        // that carries a phase's mark met that phase's list.
        auto phaseOf = [&](const korutest::Batch &b) {
            const EventRecord *r = korutest::find(b, fam.alarm, -1);
            int32_t v = -1;
            if (r)
                std::memcpy(&v, &r->value, sizeof v);
            return v;
        };
        // A poll begun before the channels were subscribed carries the board's
        // word alone: the phases start once a poll carries every item.
        ASSERT_EQ(korutest::EventServer::readUntil(fd, korutest::kWait,
                                                   [&](const korutest::Batch &got) {
                                                       return korutest::find(got, "VMon", 0) &&
                                                              korutest::find(got, "VMon", 1);
                                                   })
                      .rc,
                  0);
        int phase = 0;
        for (Fault f : {Fault::None, Fault::Short, Fault::LongAtFront, Fault::LongAtEnd, Fault::None}) {
            SCOPED_TRACE(faultName(f));
            unit.setFault(f);
            unit.setPhase(++phase);
            for (int i = 0; i < 3; ++i) {
                const korutest::Batch b = korutest::EventServer::readUntil(
                    fd, korutest::kWait, [&](const korutest::Batch &got) { return phaseOf(got) == phase; });
                ASSERT_EQ(b.rc, 0) << "no poll of the phase came";
                // Whatever the list: each channel its own value, asked alone
                // when the list is not one field per channel.
                EXPECT_EQ(vmon(b, 0), 100.0f);
                EXPECT_EQ(vmon(b, 1), 200.0f);
            }
        }
        server.drop(fd);
        KORUHV_DeinitSystem(h);
    }
}

// The current ranges an L2290 reads at open for all its channels: a list of
// another length gives none (every channel keeps the high range of a fresh
// open, so its low-range monitor reads 0 without asking); the list with its
// own length gives channel 1 the low range it holds.
// A range list of another length is not taken: each channel's range is
// read on its own instead, never guessed.
TEST(ReplyListSize, TheRangeListReadAtOpenOfAnotherLengthIsReadChannelByChannel)
{
    QuickPolls quick;
    for (Fault f : {Fault::None, Fault::Short, Fault::LongAtFront, Fault::LongAtEnd}) {
        SCOPED_TRACE(faultName(f));
        TextUnit unit(true);
        ASSERT_FALSE(unit.port().empty());
        unit.setRanges({"LOW", "LOW"}, "HIGH");
        unit.setFault(f);
        int h = -1;
        ASSERT_EQ(korutest::initSystem(6, 5, unit.port(), &h), 0);
        unit.setFault(Fault::None);
        const unsigned short ch = 1;
        float v = -1;
        ASSERT_EQ(KORUHV_GetChParam(h, 0, "IMonL", 1, &ch, &v), 0);
        EXPECT_GT(v, 0.0f) << "channel 1's low range was not read";
        KORUHV_DeinitSystem(h);
    }
}
