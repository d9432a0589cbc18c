// A text unit on a pseudo-terminal that stalls seconds on one request and
// then answers everything queued, in order, in one burst: the request
// times out, the next ones time out or meet the burst, and every reply of
// the burst with its check's looks like a checked reply in step. A peer of
// the test's own for the L2290 and BQ71XXE dialects, written from the
// protocol alone. No read may return another parameter's value with code
// 0 and no set the unit refused may return 0; failures are allowed, and the
// link is in step again after the burst.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>

#include "l2290_support.h"
#include "raw_pty.h"

using namespace l2290test;
using namespace std::chrono_literals;

namespace {

enum class StallOn { RefusedSet, AcceptedSet, Read };

constexpr int kBqSystemType = 11;

class StallingUnit {
public:
    explicit StallingUnit(bool bq) : bq_(bq)
    {
        if (!koru_test::openRawPty(&master_, &slave_, &port_))
            return;
        thread_ = std::thread([this] { run(); });
    }
    ~StallingUnit()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : {master_, slave_})
            if (fd >= 0)
                ::close(fd);
    }
    std::string address() const { return port_; }
    // The next request of this kind is answered only after the delay; what
    // comes meanwhile waits on the line and is answered after it.
    void stallNext(StallOn on, std::chrono::milliseconds delay)
    {
        stallOn_ = on;
        delayMs_ = static_cast<int>(delay.count());
        armed_ = true;
    }
    bool stalled() const { return stalledOnce_; }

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

    std::string value(const std::string &par) const
    {
        static const std::map<std::string, std::string> values = {
            {"BDNCH", "2"},     {"BDFREL", "1.2"},   {"BDSNUM", "1234"}, {"BDILK", "NO"},
            {"BDILKM", "OPEN"}, {"BDCTR", "REMOTE"}, {"BDTERM", "OFF"},  {"BDALARM", "00000"},
            {"VMON", "0111.1"}, {"ISET", "0222"},    {"RUP", "033"},     {"TRIP", "0044.4"},
            {"MAXV", "0555"},   {"RDW", "066"},      {"IMON", "001.23"}, {"IMRANGE", "HIGH"},
            {"STAT", "00001"},  {"PDWN", "RAMP"},    {"POL", "+"},       {"VMAX", "8000"},
            {"IMAX", "3000"},   {"MVMAX", "8100"},   {"RUPMAX", "500"},  {"RDWMAX", "500"},
            {"TRIPMAX", "1000"}};
        if (par == "BDNAME")
            return bq_ ? "BQ7104E" : "L2290";
        if (par == "VSET")
            return vset_;
        if (const auto v = values.find(par); v != values.end())
            return v->second;
        for (const char *tail : {"MIN", "MAX", "DEC", "MAXL", "MAXH", "DECL", "DECH"}) {
            const std::string t = tail;
            if (par.size() > t.size() && par.compare(par.size() - t.size(), t.size(), t) == 0)
                return "1";
        }
        return {};
    }

    std::string answer(const std::string &line, StallOn &kind)
    {
        const std::string head = bq_ ? "#" : "#BD:" + field(line, "BD") + ",";
        const std::string par = field(line, "PAR");
        kind = StallOn::Read;
        if (field(line, "CMD") == "SET") {
            if (par != "VSET")
                return head + "CMD:OK";
            const double v = std::stod(field(line, "VAL"));
            kind = v > 8000 ? StallOn::RefusedSet : StallOn::AcceptedSet;
            if (v > 8000)
                return head + "VAL:ERR";
            char text[32];
            std::snprintf(text, sizeof text, "%06.1f", v);
            vset_ = text;
            return head + "CMD:OK";
        }
        const std::string v = value(par);
        if (v.empty())
            kind = StallOn::RefusedSet; // never stalled on
        return v.empty() ? head + "PAR:ERR" : head + "CMD:OK,VAL:" + v;
    }

    void run()
    {
        std::string buf;
        while (!stop_) {
            koru_test::readSome(master_, buf, 5);
            for (std::string line; koru_test::takeLine(buf, line);) {
                StallOn kind;
                const std::string reply = answer(line, kind) + "\r\n";
                const bool isSet = field(line, "CMD") == "SET";
                const bool counts = (stallOn_ == StallOn::Read && !isSet && field(line, "PAR") == "TRIP") ||
                                    (stallOn_ != StallOn::Read && isSet && kind == stallOn_);
                if (armed_ && counts) {
                    armed_ = false;
                    stalledOnce_ = true;
                    for (int waited = 0; waited < delayMs_ && !stop_; waited += 10)
                        std::this_thread::sleep_for(10ms);
                }
                if (::write(master_, reply.data(), reply.size()) < 0)
                    return;
            }
        }
    }

    bool bq_;
    int master_ = -1, slave_ = -1;
    std::string port_; // "pts/N"
    std::string vset_ = "0777.0";
    std::thread thread_;
    std::atomic<bool> stop_{false}, armed_{false}, stalledOnce_{false};
    std::atomic<StallOn> stallOn_{StallOn::Read};
    std::atomic<int> delayMs_{0};
};

struct StallCase {
    bool bq;
    StallOn on;
    std::chrono::milliseconds delay;
    const char *name;
};

class TextStallTest : public L2290Test, public ::testing::WithParamInterface<StallCase> {};

struct Read {
    const char *name;
    float value;
};
constexpr Read kReads[] = {{"VMon", 111.1f}, {"ISet", 222.0f}, {"RUp", 33.0f},
                           {"Trip", 44.4f},  {"MaxV", 555.0f}, {"RDwn", 66.0f}};

} // namespace

// Reads of six parameters with distinct values, and every fourth request a
// set, refused (9999) and accepted in turn; the unit stalls on one of them
// and then answers the queue at once.
TEST_P(TextStallTest, AStallAndItsBurstNeverGiveAnotherRequestsResult)
{
    const StallCase &c = GetParam();
    StallingUnit unit(c.bq);
    ASSERT_FALSE(unit.address().empty());
    int h = -1;
    ASSERT_EQ(korutest::initSystem(c.bq ? kBqSystemType : kSystemType, kLinkUsbVcp, unit.address(), &h), 0);
    handles.push_back(h);
    const unsigned short ch = 0;
    unit.stallNext(c.on, c.delay);
    int failed = 0, sets = 0, reads = 0;
    const auto until = std::chrono::steady_clock::now() + c.delay + 8s;
    for (int i = 0; i < 60 && (i < 24 || std::chrono::steady_clock::now() < until); ++i) {
        SCOPED_TRACE(i);
        if (i % 4 == 3) {
            const bool refuse = sets++ % 2 == 0;
            float v = refuse ? 9999.0f : 100.0f + static_cast<float>(i);
            const int rc = KORUHV_SetChParam(h, 0, "VSet", 1, &ch, &v);
            if (refuse)
                EXPECT_NE(rc, 0) << "a set the unit refused returned 0";
            else if (rc != 0)
                ++failed;
            continue;
        }
        const Read &r = kReads[reads++ % std::size(kReads)];
        int rc = 0;
        const float v = getFloat(h, r.name, ch, &rc);
        if (rc != 0)
            ++failed;
        else
            EXPECT_LT(std::fabs(v - r.value), 0.01f) << r.name << " read " << v << " with code 0";
    }
    EXPECT_TRUE(unit.stalled());
    EXPECT_LE(failed, 12);
    // In step again: every read its own, with code 0.
    for (const Read &r : kReads) {
        int rc = -1;
        const float v = getFloat(h, r.name, ch, &rc);
        EXPECT_EQ(rc, 0) << r.name;
        EXPECT_LT(std::fabs(v - r.value), 0.01f) << r.name << " read " << v;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Units, TextStallTest,
    ::testing::Values(StallCase{false, StallOn::RefusedSet, 2500ms, "L2290RefusedSet2500ms"},
                      StallCase{false, StallOn::RefusedSet, 3500ms, "L2290RefusedSet3500ms"},
                      StallCase{false, StallOn::RefusedSet, 5000ms, "L2290RefusedSet5000ms"},
                      StallCase{false, StallOn::AcceptedSet, 2500ms, "L2290AcceptedSet2500ms"},
                      StallCase{false, StallOn::AcceptedSet, 5000ms, "L2290AcceptedSet5000ms"},
                      StallCase{false, StallOn::Read, 2500ms, "L2290Read2500ms"},
                      StallCase{false, StallOn::Read, 5000ms, "L2290Read5000ms"},
                      StallCase{true, StallOn::RefusedSet, 2500ms, "BQ71XXERefusedSet2500ms"},
                      StallCase{true, StallOn::RefusedSet, 5000ms, "BQ71XXERefusedSet5000ms"},
                      StallCase{true, StallOn::Read, 5000ms, "BQ71XXERead5000ms"}),
    [](const ::testing::TestParamInfo<StallCase> &i) { return std::string(i.param.name); });
