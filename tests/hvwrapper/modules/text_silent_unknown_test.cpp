// Units that do not answer a parameter they do not know: no error line,
// nothing at all. The requests the library makes for its own checking must
// be ones such a unit answers, or every checked request would wait for a
// reply that never comes: the open would fail and an answered set would be
// reported unanswered. A peer of the test's own on a pseudo-terminal, for
// each family whose replies carry a check behind them, written from the
// protocol alone: it answers the parameters a unit of the family has and
// ignores every other one.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "KORUHVWrapper.h"
#include "l2290_support.h"
#include "raw_pty.h"

using namespace l2290test;
using namespace std::chrono_literals;

namespace {

enum class Dialect { L2290, BQ71XXE, TRIXHV };

class IgnoringUnit {
public:
    explicit IgnoringUnit(Dialect d) : dialect_(d)
    {
        if (!koru_test::openRawPty(&master_, &slave_, &port_))
            return;
        thread_ = std::thread([this] { run(); });
    }
    ~IgnoringUnit()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : {master_, slave_})
            if (fd >= 0)
                ::close(fd);
    }
    std::string port() const { return port_; }
    // Requests the unit did not answer.
    int ignored() const { return ignored_; }
    std::string vset() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return vset_;
    }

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

    // The unit's value of a parameter it has; empty for any other.
    std::string value(const std::string &par, const std::string &cmd, const std::string &ch) const
    {
        if (dialect_ == Dialect::TRIXHV) {
            // One channel with one parameter, described by the unit.
            static const std::map<std::string, std::string> board = {
                {"BDNAME", "TRIX1"}, {"BDNCH", "1"}, {"BDFREL", "1.0"}, {"BDSNUM", "7"}, {"PARLIST", ";"}};
            if (cmd == "INFO")
                return par == "VSET" && ch == "0" ? "0;2;0;3000;1;0;0;volt;;" : "";
            if (par == "PARCHLIST")
                return ch == "0" ? "VSET" : "";
            if (par == "VSET")
                return ch == "0" ? vset_ : "";
            const auto b = board.find(par);
            return ch.empty() && b != board.end() ? b->second : "";
        }
        static const std::map<std::string, std::string> values = {
            {"BDNCH", "2"},      {"BDFREL", "1.2"},   {"BDSNUM", "1234"}, {"BDILK", "NO"},
            {"BDILKM", "OPEN"},  {"BDCTR", "REMOTE"}, {"BDTERM", "OFF"},  {"BDALARM", "00000"},
            {"VMON", "0111.1"},  {"ISET", "0222"},    {"RUP", "033"},     {"TRIP", "0044.4"},
            {"MAXV", "0555"},    {"RDW", "066"},      {"IMON", "001.23"}, {"IMRANGE", "HIGH"},
            {"STAT", "00001"},   {"PDWN", "RAMP"},    {"POL", "+"},       {"VMIN", "0"},
            {"VMAX", "8000"},    {"VDEC", "1"},       {"IMIN", "0"},      {"IMAX", "3000"},
            {"ISDEC", "2"},      {"IMDEC", "2"},      {"MVMIN", "0"},     {"MVMAX", "8100"},
            {"MVDEC", "0"},      {"RUPMIN", "1"},     {"RUPMAX", "500"},  {"RUPDEC", "0"},
            {"RDWMIN", "1"},     {"RDWMAX", "500"},   {"RDWDEC", "0"},    {"TRIPMIN", "0"},
            {"TRIPMAX", "1000"}, {"TRIPDEC", "1"},    {"VSDEC", "1"},     {"VMDEC", "1"},
            {"IMAXH", "3000"},   {"IMAXL", "300"},    {"IMDECH", "2"},    {"IMDECL", "3"}};
        if (cmd != "MON")
            return {};
        if (par == "BDNAME")
            return dialect_ == Dialect::BQ71XXE ? "BQ7104E" : "L2290";
        if (par == "VSET")
            return vset_;
        const auto v = values.find(par);
        return v == values.end() ? std::string{} : v->second;
    }

    // The reply, or nothing for a parameter the unit does not have.
    std::string answer(const std::string &line)
    {
        const std::string head = dialect_ == Dialect::L2290 ? "#BD:" + field(line, "BD") + "," : "#";
        const std::string par = field(line, "PAR"), cmd = field(line, "CMD"), ch = field(line, "CH");
        std::lock_guard<std::mutex> g(lock_);
        if (cmd == "SET") {
            if (par == "VSET") {
                char text[32];
                std::snprintf(text, sizeof text, "%06.1f", std::stod(field(line, "VAL")));
                vset_ = text;
                return head + "CMD:OK";
            }
            return value(par, "MON", ch).empty() ? std::string{} : head + "CMD:OK";
        }
        const std::string v = value(par, cmd, ch);
        return v.empty() ? std::string{} : head + "CMD:OK,VAL:" + v;
    }

    void run()
    {
        std::string buf;
        while (!stop_) {
            koru_test::readSome(master_, buf, 5);
            for (std::string line; koru_test::takeLine(buf, line);) {
                const std::string reply = answer(line);
                if (reply.empty()) {
                    ++ignored_;
                    continue;
                }
                const std::string out = reply + "\r\n";
                if (::write(master_, out.data(), out.size()) < 0)
                    return;
            }
        }
    }

    Dialect dialect_;
    int master_ = -1, slave_ = -1;
    std::string port_; // "pts/N"
    mutable std::mutex lock_;
    std::string vset_ = "0100.0";
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> ignored_{0};
};

struct Family {
    Dialect dialect;
    int systemType;
    const char *vset; // the set voltage's name in the API
    const char *name;
};

class SilentOnUnknown : public L2290Test, public ::testing::WithParamInterface<Family> {};

} // namespace

// The open succeeds; a set the unit answered is reported written, with no
// write failure told, and the unit holds it; reads beyond the checked
// stride are answered too.
TEST_P(SilentOnUnknown, OpensAndAnsweredSetsAreWritten)
{
    const Family &f = GetParam();
    IgnoringUnit unit(f.dialect);
    ASSERT_FALSE(unit.port().empty());
    int h = -1;
    ASSERT_EQ(korutest::initSystem(f.systemType, kLinkUsbVcp, unit.port(), &h), 0);
    handles.push_back(h);
    const unsigned short ch = 0;
    for (float v : {250.0f, 260.5f, 270.0f}) {
        SCOPED_TRACE(v);
        float sent = v;
        EXPECT_EQ(KORUHV_SetChParam(h, 0, f.vset, 1, &ch, &sent), 0);
        EXPECT_EQ(KORUHV_GetWriteFailure(), 0);
        EXPECT_LT(std::fabs(std::stof(unit.vset()) - v), 0.01f) << unit.vset();
    }
    for (int i = 0; i < 10; ++i) {
        int rc = -1;
        const float v = getFloat(h, f.vset, ch, &rc);
        EXPECT_EQ(rc, 0) << i;
        EXPECT_LT(std::fabs(v - 270.0f), 0.01f) << i;
    }
    EXPECT_EQ(unit.ignored(), 0) << "the library asked for a parameter the unit does not have";
}

INSTANTIATE_TEST_SUITE_P(Families, SilentOnUnknown,
                         ::testing::Values(Family{Dialect::L2290, kSystemType, "VSet", "L2290"},
                                           Family{Dialect::BQ71XXE, 11, "VSet", "BQ71XXE"},
                                           // Named as the unit names it.
                                           Family{Dialect::TRIXHV, 13, "VSET", "TRIXHV"}),
                         [](const ::testing::TestParamInfo<Family> &i) { return std::string(i.param.name); });
