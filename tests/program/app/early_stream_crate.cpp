/* A crate that streams to the program's event port before any subscription,
 * as a crate still streaming from an earlier run of the program would: the
 * crate simulator on the address, holding the login's reply until the
 * program has closed that stream (15 s at most), and from
 * the same process (so that the stream is the crate's by every sign the
 * program can read) a connection from the crate's address to the event port
 * while the login waits, with a batch on it. Then it waits for the program
 * to close that stream and for the crate's own stream after the
 * subscription.
 *
 *   early_stream_crate ADDRESS PORT_FILE
 *
 * PORT_FILE is written by the caller with the program's event port once
 * the program listens. Prints what it saw; exit code 0 when the early
 * stream was closed unread and the crate's own stream came, 1 otherwise.
 * Every wait is bounded. */
#include "crate/crate_sim.h"
#include "loopback_peer.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(60);
constexpr auto kHoldBound = std::chrono::milliseconds(15000);

/* A well-formed batch of one value item (channel 0 of slot 0, index 0). */
std::string batch()
{
    std::string b("KORUHV", 6);
    b.append(14, '\0');
    const uint32_t count = htonl(1), total = htonl(45 + 12);
    b.append(reinterpret_cast<const char *>(&count), 4);
    b.append(17, '\1');
    b.append(reinterpret_cast<const char *>(&total), 4);
    const uint32_t id = 0, raw = htonl(0x45000000);
    const uint16_t zero = 0, four = htons(4);
    b.append(reinterpret_cast<const char *>(&id), 4);
    b.append(reinterpret_cast<const char *>(&zero), 2);
    b.append(reinterpret_cast<const char *>(&four), 2);
    b.append(reinterpret_cast<const char *>(&raw), 4);
    return b;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: early_stream_crate ADDRESS PORT_FILE\n");
        return 2;
    }
    const char *address = argv[1];
    korusim::CrateSim sim(korusim::CrateModel::smallCrate(), address, 2200);
    /* The login waits for the early stream's end, not for a time a loaded
     * machine could overrun; its bound stays below the library's 20 s for
     * a reply. */
    auto settled = std::make_shared<std::atomic<bool>>(false);
    korusim::CrateFault hold;
    hold.keyword = "";
    hold.action = korusim::CrateFault::Delay;
    hold.delay = kHoldBound;
    hold.release = settled;
    sim.addFault(hold);
    if (!sim.start()) {
        std::fprintf(stderr, "crate did not start: %s\n", sim.errorText().c_str());
        return 2;
    }
    std::printf("crate listening on %s:%u\n", address, sim.port());
    std::fflush(stdout);
    const auto end = Clock::now() + kBound;
    while (sim.requests().empty() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    unsigned port = 0;
    while (port == 0 && Clock::now() < end) {
        std::ifstream f(argv[2]);
        if (!(f >> port))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (sim.requests().empty() || port == 0) {
        std::printf("no login or no event port came\n");
        return 1;
    }
    const int early = koru_test::connectFrom(address, static_cast<unsigned short>(port));
    if (early < 0) {
        std::printf("the early stream could not connect\n");
        return 1;
    }
    const std::string b = batch();
    (void)::send(early, b.data(), b.size(), MSG_NOSIGNAL);
    std::printf("early stream sent while the login waits\n");
    std::fflush(stdout);
    const auto closedWithin = [early](std::chrono::milliseconds bound) {
        pollfd p{early, POLLIN, 0};
        char c;
        return ::poll(&p, 1, int(bound.count())) == 1 && ::recv(early, &c, 1, MSG_DONTWAIT) <= 0;
    };
    bool closed = closedWithin(kHoldBound);
    /* Closed at once, not only when a later stream of the crate made the
     * program clear away readers that had ended. */
    const bool atOnce = closed && sim.subscriptions().empty() && sim.eventConnectionCount() == 0;
    *settled = true;
    if (!closed)
        closed = closedWithin(std::chrono::milliseconds(20000));
    std::printf(!closed  ? "early stream left open\n"
                : atOnce ? "early stream closed by the program before the subscription\n"
                         : "early stream closed only after the subscription\n");
    const bool own = sim.waitEventConnection(std::chrono::seconds(20));
    std::printf(own ? "the crate's own stream came\n" : "the crate's own stream never came\n");
    std::fflush(stdout);
    ::close(early);
    /* The crate stays up for the caller's checks until its stdin ends. */
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    sim.stop();
    return atOnce && own ? 0 : 1;
}
