// Amplifiers of three families (L5026, L5126, L317E) on one serial line,
// each read by a thread of its own, while the line repeats replies: a peer
// of the test's own on a pseudo-terminal answers every module by its
// address and sends a copy of every 7th monitor reply 50 ms after it,
// before it reads the next request (as a line converter that repeats a
// line does). A read may fail while the line is out of step. Only a copy
// that left no trace yet can give reads another request's value with code
// 0, fewer than 8 of them (the check rides on every 8th request); once any
// family met a stray line, every family on the line proves its replies.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KORUHVWrapper.h"
#include "api_access.h"
#include "raw_pty.h"

using namespace std::chrono_literals;

namespace {

class RepeatingAmpLine {
public:
    RepeatingAmpLine()
    {
        if (!koru_test::openRawPty(&master_, &slave_, &port_))
            return;
        thread_ = std::thread([this] { run(); });
    }
    ~RepeatingAmpLine()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(master_);
        ::close(slave_);
    }
    std::string port() const { return port_; }
    // From now on every 7th monitor reply is sent twice.
    void startCopies() { copies_ = true; }

private:
    static std::string field(const std::string &line, const std::string &key)
    {
        const size_t at = line.find(key + ":");
        if (at == std::string::npos)
            return {};
        const size_t from = at + key.size() + 1;
        return line.substr(from, line.find(',', from) - from);
    }

    // Module 1 an L5026, 2 an L5126, 3 an L317E; a channel value is
    // ten times the address plus the channel.
    static std::string answer(const std::string &line)
    {
        const std::string a = field(line, "BD");
        const int address = a.empty() ? -1 : std::stoi(a);
        if (address < 1 || address > 3)
            return {};
        const std::string head = "#BD:0" + std::to_string(address) + ",";
        const std::string par = field(line, "PAR"), ch = field(line, "CH");
        if (field(line, "CMD") == "SET")
            return head + "CMD:OK";
        static const char *models[] = {"L5026-01", "L5126-01", "L317E-01"};
        std::string v;
        if (par == "BDNAME")
            v = models[address - 1];
        else if (par == "BDFREL")
            v = "1.0";
        else if (par == "NAME")
            v = "N";
        else if (par == "POL")
            v = "Pos";
        else if (par == "CONF")
            v = "Dir";
        else if (par == "MUXEN")
            v = "Dis";
        else if (ch.empty())
            v = std::to_string(address * 10);
        else if (std::stoi(ch) >= 16) {
            for (int c = 0; c < 16; ++c)
                v += (c ? ";" : "") + std::to_string(address * 10 + c);
        } else {
            v = std::to_string(address * 10 + std::stoi(ch));
        }
        return head + "CMD:OK,VAL:" + v;
    }

    void write(const std::string &text)
    {
        if (::write(master_, text.data(), text.size()) < 0)
            return;
    }

    void run()
    {
        std::string buf;
        int monitors = 0;
        while (!stop_) {
            struct pollfd p {
                master_, POLLIN, 0
            };
            if (::poll(&p, 1, 10) != 1)
                continue;
            char chunk[512];
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0)
                continue;
            buf.append(chunk, static_cast<size_t>(n));
            for (size_t end; (end = buf.find('\n')) != std::string::npos;) {
                std::string line = buf.substr(0, end);
                buf.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                const std::string reply = answer(line);
                if (reply.empty())
                    continue;
                std::this_thread::sleep_for(5ms); // the unit's latency
                write(reply + "\r\n");
                if (copies_ && field(line, "CMD") == "MON" && ++monitors % 7 == 0) {
                    std::this_thread::sleep_for(50ms);
                    write(reply + "\r\n");
                }
            }
        }
    }

    int master_ = -1, slave_ = -1;
    std::string port_; // "pts/N"
    std::thread thread_;
    std::atomic<bool> stop_{false}, copies_{false};
};

} // namespace

TEST(AmplifierLine, RepeatedRepliesOnALineOfThreeFamiliesGiveNoOtherRequestsValue)
{
    RepeatingAmpLine line;
    ASSERT_FALSE(line.port().empty());
    struct Family {
        int type;
        int address;
        const char *param;
        int handle = -1;
    };
    std::array<Family, 3> families = {{{12, 1, "PoleZAdj"}, {15, 2, "SlowFGain"}, {8, 3, "PoleZAdj"}}};
    for (Family &f : families) {
        const int rc = korutest::initSystem(
            f.type, 5, line.port() + "_9600_8_0_0_" + std::to_string(f.address), &f.handle);
        ASSERT_EQ(rc, 0) << f.type;
    }
    line.startCopies();
    std::array<std::atomic<int>, 3> wrong{}, failed{};
    std::vector<std::thread> readers;
    for (size_t k = 0; k < families.size(); ++k)
        readers.emplace_back([&, k] {
            const Family &f = families[k];
            for (int i = 0; i < 100; ++i) {
                unsigned short ch = static_cast<unsigned short>(i % 4);
                float v = -1;
                const int rc = KORUHV_GetChParam(f.handle, 0, f.param, 1, &ch, &v);
                if (rc != 0)
                    ++failed[k];
                else if (static_cast<int>(v) != f.address * 10 + ch)
                    ++wrong[k];
            }
        });
    for (std::thread &t : readers)
        t.join();
    EXPECT_LE(wrong[0] + wrong[1] + wrong[2], 7)
        << "wrong reads per family: " << wrong[0] << ", " << wrong[1] << ", " << wrong[2];
    for (size_t k = 0; k < families.size(); ++k)
        EXPECT_LT(failed[k].load(), 50) << "family of type " << families[k].type;
    for (const Family &f : families)
        EXPECT_EQ(KORUHV_DeinitSystem(f.handle), 0);
}
