// An L2290 unit that answers out of order: a read times out, the unit
// answers the next request first and sends the late line after that reply
// (at once, a little later, or between the request's reply and the
// check's). A peer of the test's own on a pseudo-terminal, and behind a TCP
// listener that forwards the late line on the connection open then (as a
// line converter does), written from the protocol alone, so it shares none
// of the library's assumptions about when a line may come.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "l2290_support.h"
#include "modules/l2290_backend.h"
#include "raw_pty.h"

using namespace l2290test;
using namespace std::chrono_literals;

namespace {

// When the reply of the read that timed out comes.
enum class LateAt {
    AfterNextReply, // right behind the next request's reply, before its check's
    WhileIdle,      // 40 ms after the next reply
    InNextRead,     // 250 ms after the next reply: inside a later exchange or before it
};

class OutOfOrderUnit {
public:
    // On a pseudo-terminal, or (tcp) behind a listener on 127.0.0.2 that,
    // as a line converter does, sends whatever the unit says on the
    // connection that is open now.
    OutOfOrderUnit(LateAt at, bool tcp) : at_(at)
    {
        if (tcp) {
            listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(0x7f000002);
            socklen_t len = sizeof a;
            if (::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
                ::listen(listen_, 4) != 0 ||
                ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
                return;
            port_ = ntohs(a.sin_port);
            thread_ = std::thread([this] { run(); });
            return;
        }
        if (!koru_test::openRawPty(&master_, &slave_, &ptyPort_))
            return;
        thread_ = std::thread([this] { run(); });
    }
    ~OutOfOrderUnit()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : {master_, slave_, listen_})
            if (fd >= 0)
                ::close(fd);
    }
    // The address text of module 3.
    std::string address() const
    {
        if (listen_ >= 0)
            return port_ ? "127.0.0.2_3" : "";
        return ptyPort_.empty() ? "" : ptyPort_ + "_9600_8_0_0_3";
    }
    unsigned short tcpPort() const { return port_; }
    // The next monitor of VMON is answered only after the following request.
    void holdNextVMon() { hold_ = true; }

private:
    std::string value(const std::string &par, int ch)
    {
        static const std::map<std::string, std::string> board = {
            {"BDNAME", "L2290"},  {"BDNCH", "2"},      {"BDFREL", "1.2"},   {"BDSNUM", "1234"},
            {"BDILK", "NO"},      {"BDILKM", "OPEN"},  {"BDCTR", "REMOTE"}, {"BDTERM", "OFF"},
            {"BDALARM", "00000"}, {"VMIN", "0"},       {"VMAX", "8000"},    {"VDEC", "1"},
            {"IMIN", "0"},        {"IMAX", "3000"},    {"IMDEC", "2"},      {"MVMIN", "0"},
            {"MVMAX", "8100"},    {"MVDEC", "0"},      {"RUPMIN", "1"},     {"RUPMAX", "500"},
            {"RUPDEC", "0"},      {"RDWMIN", "1"},     {"RDWMAX", "500"},   {"RDWDEC", "0"},
            {"TRIPMIN", "0"},     {"TRIPMAX", "1000"}, {"TRIPDEC", "1"},    {"VSDEC", "1"},
            {"VMDEC", "1"},       {"IMAXH", "3000"},   {"IMAXL", "300"},    {"ISDEC", "2"},
            {"IMDECH", "2"},      {"IMDECL", "3"}};
        static const std::map<std::string, std::vector<std::string>> channel = {
            {"VSET", {"0100.0", "0201.0"}},   {"VMON", {"0100.5", "0200.5"}},
            {"ISET", {"0030.00", "0031.00"}}, {"IMON", {"0007.25", "0008.25"}},
            {"IMRANGE", {"HIGH", "HIGH"}},    {"STAT", {"00001", "00001"}},
            {"MAXV", {"8000", "8000"}},       {"RUP", {"050", "050"}},
            {"RDW", {"050", "050"}},          {"TRIP", {"0010", "0010"}},
            {"PDWN", {"RAMP", "RAMP"}},       {"POL", {"+", "+"}}};
        if (const auto c = channel.find(par); ch >= 0 && c != channel.end()) {
            if (ch == 2)
                return c->second[0] + ";" + c->second[1];
            return ch < 2 ? c->second[static_cast<size_t>(ch)] : std::string{};
        }
        const auto b = board.find(par); // the limits are asked per channel
        return b == board.end() ? std::string{} : b->second;
    }

    std::string field(const std::string &line, const std::string &key)
    {
        const size_t at = line.find(key + ":");
        if (at == std::string::npos)
            return {};
        const size_t from = at + key.size() + 1;
        return line.substr(from, line.find(',', from) - from);
    }

    std::string answer(const std::string &line)
    {
        const std::string head = "#BD:03,";
        const std::string par = field(line, "PAR"), chText = field(line, "CH");
        const int ch = chText.empty() ? -1 : std::stoi(chText);
        if (field(line, "CMD") == "SET") {
            const std::string v = field(line, "VAL");
            return head + (par == "VSET" && !v.empty() && std::stod(v) >= 5000 ? "VAL:ERR" : "CMD:OK");
        }
        const std::string v = value(par, ch);
        return v.empty() ? head + "PAR:ERR" : head + "CMD:OK,VAL:" + v;
    }

    void send(const std::string &reply)
    {
        const std::string out = reply + "\r\n";
        if (::write(master_, out.data(), out.size()) < 0)
            return;
    }

    void run()
    {
        std::string buf, late;
        int64_t lateDueMs = -1;
        auto nowMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
        bool lateAfterNext = false;
        while (!stop_) {
            struct pollfd p[2] = {{master_, POLLIN, 0}, {listen_, POLLIN, 0}};
            if (::poll(p, 2, 5) > 0) {
                if (p[1].revents & POLLIN) {
                    // A new connection replaces the old one; the unit's
                    // state (a line it still owes) stays.
                    const int c = ::accept(listen_, nullptr, nullptr);
                    if (c >= 0) {
                        if (master_ >= 0)
                            ::close(master_);
                        master_ = c;
                        buf.clear();
                    }
                }
                char chunk[512];
                const ssize_t n = p[0].revents ? ::read(master_, chunk, sizeof chunk) : 0;
                if (n > 0)
                    buf.append(chunk, static_cast<size_t>(n));
            }
            if (lateDueMs >= 0 && nowMs() >= lateDueMs) {
                send(late);
                lateDueMs = -1;
            }
            for (std::string line; koru_test::takeLine(buf, line);) {
                const std::string reply = answer(line);
                if (hold_ && field(line, "CMD") == "MON" && field(line, "PAR") == "VMON") {
                    hold_ = false;
                    late = reply;
                    lateAfterNext = true;
                    continue;
                }
                send(reply);
                if (lateAfterNext) {
                    lateAfterNext = false;
                    if (at_ == LateAt::AfterNextReply)
                        send(late);
                    else
                        lateDueMs = nowMs() + (at_ == LateAt::WhileIdle ? 40 : 250);
                }
            }
        }
    }

    LateAt at_;
    int master_ = -1, slave_ = -1, listen_ = -1;
    unsigned short port_ = 0;
    std::string ptyPort_; // "pts/N"
    std::thread thread_;
    std::atomic<bool> stop_{false}, hold_{false};
};

struct LateCase {
    LateAt at;
    std::chrono::microseconds gap;
    bool tcp;
    const char *name;
};

class L2290LateLineTest : public L2290Test, public ::testing::WithParamInterface<LateCase> {};

} // namespace

// VMon of channel 0 times out and its late line (100.5) comes after the
// next reply. No later read returns it (or anything but its own value)
// with code 0, and every set gives its own result: the refused one never
// 0, the accepted one 0 once the line is clean again.
TEST_P(L2290LateLineTest, ALateLineAfterTheNextReplyIsNeverTakenAsARequestsOwn)
{
    OutOfOrderUnit unit(GetParam().at, GetParam().tcp);
    ASSERT_FALSE(unit.address().empty());
    if (GetParam().tcp)
        koruhv::L2290_SetTcpPortForTests(unit.tcpPort());
    const int h = open(unit.address(), GetParam().tcp ? kLinkTcp : kLinkUsbVcp);
    ASSERT_GE(h, 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        unit.holdNextVMon();
        int rc = 0;
        getFloat(h, "VMon", 0, &rc);
        EXPECT_NE(rc, 0); // timed out
        int failed = 0;
        for (int i = 0; i < 12; ++i) {
            std::this_thread::sleep_for(GetParam().gap);
            if (i % 4 == 2) {
                const unsigned short ch = 1;
                float v = 6000.0f;
                EXPECT_NE(KORUHV_SetChParam(h, 0, "VSet", 1, &ch, &v), 0) << "refused set, step " << i;
                continue;
            }
            const unsigned short ch = static_cast<unsigned short>(i % 2);
            const float want = ch ? 201.0f : 100.0f;
            const float v = getFloat(h, "VSet", ch, &rc);
            if (rc != 0)
                ++failed;
            else if (v != want)
                ADD_FAILURE() << "step " << i << ": VSet of channel " << ch << " read " << v
                              << " with code 0";
        }
        EXPECT_LE(failed, 4);
        // Clean again: an accepted set gives 0.
        std::this_thread::sleep_for(GetParam().gap);
        const unsigned short ch = 1;
        float v = 201.0f;
        EXPECT_EQ(KORUHV_SetChParam(h, 0, "VSet", 1, &ch, &v), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, L2290LateLineTest,
    ::testing::Values(LateCase{LateAt::AfterNextReply, 0us, false, "AfterNextReply"},
                      LateCase{LateAt::AfterNextReply, 5000us, false, "AfterNextReplyGap5ms"},
                      LateCase{LateAt::WhileIdle, 160us, false, "WhileIdleGap160us"},
                      LateCase{LateAt::InNextRead, 0us, false, "InNextRead"},
                      LateCase{LateAt::InNextRead, 5000us, false, "InNextReadGap5ms"},
                      LateCase{LateAt::AfterNextReply, 0us, true, "TcpAfterNextReply"},
                      LateCase{LateAt::InNextRead, 160us, true, "TcpInNextReadGap160us"}),
    [](const ::testing::TestParamInfo<LateCase> &i) { return std::string(i.param.name); });
