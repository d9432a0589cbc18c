// Port names that lead to a terminal which is no serial line ("ptmx", "tty",
// the program's own terminal) and to other devices are refused at once by
// the link layer and by every text family's open, from a plain caller of the
// C API; a serial line still opens. Each call runs in a child process, so
// that a call that would wait for good fails here instead of stalling the
// suite.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "KORUHVWrapper.h"
#include "link.h"

using namespace std::chrono_literals;

namespace {

constexpr int kLinkUsbVcp = 5;
// A refusal takes no time; a wait for the device would never end.
constexpr auto kBound = 20s;

// Runs body in a child process that has a pseudo-terminal of its own as its
// controlling terminal (so that "tty" is never the terminal the tests run
// in); body gets that terminal's port name. The child's exit code, or -1
// when it did not end within kBound (it is then killed).
int inChild(const std::function<int(const std::string &ownTerminal)> &body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int master = -1, slave = -1;
        char name[64];
        if (::setsid() < 0 || ::openpty(&master, &slave, name, nullptr, nullptr) != 0 ||
            ::ioctl(slave, TIOCSCTTY, 0) != 0)
            ::_exit(100);
        ::_exit(body(std::string(name).substr(5)));
    }
    if (pid < 0)
        return -2;
    const auto until = std::chrono::steady_clock::now() + kBound;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

int openResult(const std::string &port)
{
    int fd = -1;
    const int rc = koruhv::Serial_Open(port.c_str(), 9600, 8, 0, 0, 0, &fd);
    if (rc == 0)
        koruhv::Serial_Close(fd);
    return rc;
}

struct Fifo {
    std::string dir;
    Fifo()
    {
        char tmpl[] = "/tmp/serial-line-XXXXXX";
        if (::mkdtemp(tmpl))
            dir = tmpl;
        ::mkfifo((dir + "/fifo").c_str(), 0600);
    }
    ~Fifo()
    {
        ::unlink((dir + "/fifo").c_str());
        ::rmdir(dir.c_str());
    }
    std::string port() const { return ".." + dir + "/fifo"; } // "/dev/" + "../tmp/..."
};

} // namespace

TEST(SerialLineTest, TheLinkOpensSerialLinesOnlyAndNeverWaits)
{
    const Fifo fifo;
    const std::string refused[] = {"ptmx", "pts/ptmx", "tty", "null", "zero", fifo.port()};
    for (const std::string &port : refused)
        EXPECT_EQ(inChild([&](const std::string &) { return openResult(port); }), koruhv::LINK_SERIAL_OPEN)
            << port;
    // The process's own terminal is where its operator types.
    EXPECT_EQ(inChild([](const std::string &own) { return openResult(own); }), koruhv::LINK_SERIAL_OPEN)
        << "the controlling terminal";

    // A pseudo-terminal slave of no session is a serial line.
    int master = -1, slave = -1;
    char name[64];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    const std::string port = std::string(name).substr(5);
    EXPECT_EQ(inChild([&](const std::string &) { return openResult(port); }), 0) << port;
    ::close(slave);
    ::close(master);
}

// Every family that opens serial ports returns at once with an error on a
// port that is no serial line, and gives no handle.
TEST(SerialLineTest, EveryTextFamilyRefusesANonSerialPortAtOnce)
{
    const int families[] = {KORUHV_SYSTYPE_L2290,  KORUHV_SYSTYPE_W9300,   KORUHV_SYSTYPE_L317E,
                            KORUHV_SYSTYPE_ZJV,    KORUHV_SYSTYPE_BQ71XXE, KORUHV_SYSTYPE_L5026,
                            KORUHV_SYSTYPE_TRIXHV, KORUHV_SYSTYPE_ZORN,    KORUHV_SYSTYPE_L5126};
    const char *ports[] = {"ptmx", "pts/ptmx", "tty", "null"};
    for (const int type : families)
        for (const char *port : ports) {
            const int got = inChild([&](const std::string &) {
                std::string address = std::string(port) + "_9600_8_0_0_7";
                int h = 7;
                const int rc = KORUHV_InitSystem(type, kLinkUsbVcp, address.data(), "", "", &h);
                return rc != 0 && h == -1 ? 0 : 1;
            });
            EXPECT_EQ(got, 0) << "type " << type << " port " << port << (got == -1 ? ": no return" : "");
        }
}
