// The link lock when the shared-memory folder cannot hold it: a full tmpfs and
// a read-only one, each mounted over /dev/shm in a private mount namespace of
// a child process, so nothing outside the test sees them. Init2 prints the
// failure and opens a handle without the cross-process lock, and two threads
// of the process still take turns on that handle.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "vme_test_util.h"
#include "wait_progress.h"

using namespace vmetest;

namespace {

enum class Shm { Full, ReadOnly };

// Mounts a small tmpfs over /dev/shm in a mount namespace of this process
// alone; "" or what failed.
std::string privateShm(Shm kind)
{
    if (unshare(CLONE_NEWNS) != 0)
        return "unshare: " + std::string(std::strerror(errno));
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "private mounts: " + std::string(std::strerror(errno));
    if (mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=16k,mode=1777") != 0)
        return "tmpfs: " + std::string(std::strerror(errno));
    if (kind == Shm::ReadOnly)
        return mount("tmpfs", "/dev/shm", "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0
                   ? ""
                   : "read-only: " + std::string(std::strerror(errno));
    int fd = open("/dev/shm/filler", O_WRONLY | O_CREAT, 0600);
    if (fd < 0)
        return "filler: " + std::string(std::strerror(errno));
    char block[4096] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    const int err = errno;
    close(fd);
    return err == ENOSPC ? "" : "filling: " + std::string(std::strerror(err));
}

// The child's work: open the bridge, check the printed failure, then two
// threads read their own addresses on the one handle. "" or what went wrong.
std::string useBridge(Shm kind, const std::string &expectedText)
{
    std::string r = privateShm(kind);
    if (!r.empty())
        return "setup " + r;
    // The bridge runs in the child: its threads start only once the mount
    // namespace is the child's own.
    korusim::VmeBridgeSim sim;
    if (!sim.start("127.0.108.2", 0))
        return "no bridge";
    for (uint32_t a = 0x1000; a < 0x3000; a += 2) {
        const uint16_t v = static_cast<uint16_t>(a);
        sim.model().poke(a, &v, 2);
    }
    koruvme::netSettings().port = sim.port();
    FILE *err = std::tmpfile();
    if (!err)
        return "no file for the error stream";
    std::fflush(stderr);
    const int savedErr = dup(2);
    dup2(fileno(err), 2);
    int32_t h = -1;
    const int32_t init = KORUVME_Init2(23, "127.0.108.2", 0, &h);
    std::fflush(stderr);
    dup2(savedErr, 2);
    close(savedErr);
    std::string printed(4096, '\0');
    std::rewind(err);
    printed.resize(std::fread(printed.data(), 1, printed.size(), err));
    std::fclose(err);
    if (init != 0)
        return "Init2 gave " + std::to_string(init);
    if (printed.find(expectedText) == std::string::npos ||
        printed.find("mutex init failed with error") == std::string::npos)
        return "printed: " + printed;
    if (koruvme::g_boards[h].lock != nullptr)
        return "the handle has a cross-process lock";

    std::atomic<int> wrong{0}, failed{0};
    auto reader = [&](uint32_t base) {
        for (uint32_t i = 0; i < 300; ++i) {
            const uint32_t a = base + 2 * (i % 64);
            uint32_t v = 0;
            if (KORUVME_ReadCycle(h, a, &v, 0x09, 2) != 0)
                ++failed;
            else if (v != (a & 0xFFFF))
                ++wrong;
        }
    };
    std::thread t1(reader, 0x1000), t2(reader, 0x2000);
    t1.join();
    t2.join();
    KORUVME_End(h);
    sim.stop();
    if (wrong || failed)
        return std::to_string(wrong) + " reads wrong, " + std::to_string(failed) + " failed of 600";
    return "";
}

} // namespace

class VmeLockFallbackTest : public ::testing::TestWithParam<Shm> {};

TEST_P(VmeLockFallbackTest, InitPrintsTheFailureAndThreadsStillTakeTurns)
{
    const Shm kind = GetParam();
    const std::string expected = kind == Shm::Full ? "No space left on device" : "Read-only file system";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(out[0]);
        const std::string r = useBridge(kind, expected);
        (void)!write(out[1], r.data(), r.size());
        _exit(r.empty() ? 0 : 1);
    }
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string report;
    int status = 0;
    const bool ended = koru_test::waitFor([&] {
        char buf[512];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
            report.append(buf, static_cast<size_t>(n));
        return waitpid(child, &status, WNOHANG) == child;
    });
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<size_t>(n));
    close(out[0]);
    ASSERT_TRUE(ended) << "the child hung";
    ASSERT_FALSE(WIFSIGNALED(status)) << "the child died of signal " << WTERMSIG(status);
    if (report.rfind("setup unshare", 0) == 0 || report.rfind("setup private", 0) == 0 ||
        report.rfind("setup tmpfs", 0) == 0)
        GTEST_SKIP() << "no private mount namespace here: " << report;
    // A crash inside Init2 writes its report to the captured error stream: no report here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (report.empty() ? "the child ended with code " + std::to_string(WEXITSTATUS(status)) : report);
}

INSTANTIATE_TEST_SUITE_P(Shm, VmeLockFallbackTest, ::testing::Values(Shm::Full, Shm::ReadOnly),
                         [](const auto &info) { return info.param == Shm::Full ? "Full" : "ReadOnly"; });
