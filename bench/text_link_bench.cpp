// Text-link costs, each printed as a ratio against a raw round trip measured
// in the same run against the same in-process L2290 simulator (one monitor
// request written and its reply line read with the link layer's calls):
//  1. the check a text link makes around every request (a zero-wait look
//     for bytes before it, the reply's time against the link's usual one
//     after it), done here around the raw round trip as the link does it;
//  2. a whole KORUHV_GetChParam of the same parameter, which includes it;
//  3. a whole KORUHV_SetChParam of it (a write pays for its reply check).
// The whole process (simulator and client) is pinned to one CPU: a wake-up
// across CPUs costs several times one on the same CPU, and unpinned figures
// measure the scheduler. Each figure is measured KORU_BENCH_RUNS times
// (default 5); the median ratio is printed with the spread (min..max).
// KORU_BENCH_CPU picks the CPU (default: the first one allowed).
// Over TCP by default; with the argument "pty" over a pseudo-terminal (a
// serial line: the raw side opens the same port while the library's link
// is idle).
#include <poll.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "KORUHVWrapper.h"
#include "bench_cpu.h"
#include "link.h"
#include "modules/l2290_backend.h"
#include "modules/l2290_sim.h"
#include "modules/text_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

using korubench::envInt;
using korubench::pinToOneCpu;

// Seconds per call of op, over n calls.
double perCall(int n, const std::function<bool()> &op)
{
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < n; ++i)
        if (!op())
            return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count() / n;
}

void spread(const char *what, std::vector<double> ratios, double baseUs)
{
    std::sort(ratios.begin(), ratios.end());
    std::printf("%-44s ratio median %.3f  (min %.3f  max %.3f, %zu runs; raw round trip %.1f us)\n", what,
                ratios[ratios.size() / 2], ratios.front(), ratios.back(), ratios.size(), baseUs);
}

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char **argv)
{
    const bool pty = argc > 1 && std::string(argv[1]) == "pty";
    const int cpu = pinToOneCpu();
    const int kRuns = std::max(1, envInt("KORU_BENCH_RUNS", 5));
    const int kCalls = std::max(1, envInt("KORU_BENCH_CALLS", 2000));
    std::printf("%s, pinned to CPU %d, %d runs of %d calls\n", pty ? "pseudo-terminal" : "TCP", cpu, kRuns,
                kCalls);

    korusim::L2290Sim sim;
    sim.setLogLimit(0);
    if (!(pty ? sim.startPty() : sim.startTcp("127.0.0.2", 0))) {
        std::fprintf(stderr, "simulator: %s\n", sim.error().c_str());
        return 1;
    }
    koruhv::TextTiming timing;
    timing.rowPauseMs = 0;
    timing.tcpSettleMs = 0;
    koruhv::Text_SetTimingForTests(timing);
    koruhv::L2290_SetTcpPortForTests(sim.port());
    std::string address = pty ? sim.ptyName() : "127.0.0.2";
    int h = -1;
    if (KORUHV_InitSystem(6, pty ? 5 : 0, address.data(), "", "", &h) != 0) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    int raw = -1;
    if ((pty ? koruhv::Serial_Open(address.c_str(), 9600, 8, 0, 0, 0, &raw)
             : koruhv::Tcp_Connect("127.0.0.2", &raw, sim.port())) != 0) {
        std::fprintf(stderr, "raw open failed\n");
        return 1;
    }
    const char *request = "$BD:00,CMD:MON,CH:0,PAR:VSET\r\n";
    auto roundTrip = [&] {
        char buf[1024] = {}; // the serial read appends to what the buffer holds
        if (pty)
            return koruhv::Serial_WriteString(raw, request) == 0 &&
                   koruhv::Serial_ReadReply(raw, buf, sizeof buf) == 0;
        return koruhv::Tcp_SendString(raw, request) == 0 && koruhv::Tcp_ReadReply(raw, buf, sizeof buf) == 0;
    };
    int64_t usual[8] = {};
    int samples = 0;
    volatile int64_t sink = 0;
    auto checkedRoundTrip = [&] {
        pollfd p{raw, POLLIN, 0};
        if (::poll(&p, 1, 0) != 0)
            return false; // nothing may wait before a request
        const int64_t sent = nowUs();
        if (!roundTrip())
            return false;
        usual[samples++ % 8] = nowUs() - sent;
        int64_t v[8];
        std::copy(usual, usual + 8, v);
        std::nth_element(v, v + 4, v + 8);
        sink = v[4];
        return true;
    };
    auto libraryRead = [&] {
        unsigned short ch = 0;
        float v = 0;
        return KORUHV_GetChParam(h, 0, "VSet", 1, &ch, &v) == 0;
    };

    auto libraryWrite = [&] {
        unsigned short ch = 0;
        float v = 150;
        return KORUHV_SetChParam(h, 0, "VSet", 1, &ch, &v) == 0;
    };

    std::vector<double> check, read, write;
    double base = 0;
    // A pseudo-terminal's round trip drifts within a run (the kernel hands
    // its bytes over in work of its own): the four take turns every 50 calls.
    const int block = pty ? std::min(50, kCalls) : kCalls;
    for (int run = 0; run < kRuns; ++run) {
        double checked = 0, lib = 0, set = 0;
        base = 0;
        for (int done = 0; done < kCalls; done += block) {
            const double parts[] = {perCall(block, roundTrip), perCall(block, checkedRoundTrip),
                                    perCall(block, libraryRead), perCall(block, libraryWrite)};
            if (*std::min_element(std::begin(parts), std::end(parts)) <= 0) {
                std::fprintf(stderr, "a round trip failed\n");
                return 1;
            }
            base += parts[0];
            checked += parts[1];
            lib += parts[2];
            set += parts[3];
        }
        const double blocks = static_cast<double>((kCalls + block - 1) / block);
        base /= blocks;
        checked /= blocks;
        lib /= blocks;
        set /= blocks;
        check.push_back(checked / base);
        read.push_back(lib / base);
        write.push_back(set / base);
    }
    spread("1. round trip with the link's check", check, base * 1e6);
    spread("2. KORUHV_GetChParam (check included)", read, base * 1e6);
    spread("3. KORUHV_SetChParam against the raw read", write, base * 1e6);
    if (pty)
        koruhv::Serial_Close(raw);
    else
        koruhv::Tcp_Close(raw);
    KORUHV_DeinitSystem(h);
    sim.stop();
    return 0;
}
