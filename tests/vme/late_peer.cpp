// The tests' own network bridge (see late_peer.h).
#include "late_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace vmetest {

namespace {

// The header's first four bytes are read little-endian, so AA AA CA E7 on the wire compare equal
// to this value.
constexpr uint32_t kMagic = 0xE7CAAAAAu;

// Receives n bytes; false when the connection ends or the peer is stopped.
bool receive(int fd, uint8_t *dst, size_t n, const std::atomic<bool> &running)
{
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        // Polling in 50 ms slices lets a stop end the wait even when no data arrives. A timeout
        // just polls again.
        int r = ::poll(&p, 1, 50);
        if (!running)
            return false;
        if (r <= 0)
            continue;
        ssize_t k = ::recv(fd, dst + got, n - got, 0);
        // Zero means the peer closed; below zero is an error. Either ends the read.
        if (k <= 0)
            return false;
        got += static_cast<size_t>(k);
    }
    return true;
}

void sendFrame(int fd, const std::vector<uint8_t> &payload)
{
    // The length counts the 8-byte header and is sent big-endian, unlike the magic.
    const uint32_t total = static_cast<uint32_t>(payload.size()) + 8;
    std::vector<uint8_t> f = {0xAA,
                              0xAA,
                              0xCA,
                              0xE7,
                              static_cast<uint8_t>(total >> 24),
                              static_cast<uint8_t>(total >> 16),
                              static_cast<uint8_t>(total >> 8),
                              static_cast<uint8_t>(total)};
    f.insert(f.end(), payload.begin(), payload.end());
    (void)!::send(fd, f.data(), f.size(), MSG_NOSIGNAL);
}

} // namespace

bool LatePeer::start(const std::string &address)
{
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0)
        return false;
    int one = 1;
    // Port 0 in sa asks the system for a free port, which getsockname reads back below.
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        ::bind(listen_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(listen_, 4) != 0) {
        ::close(listen_);
        listen_ = -1;
        return false;
    }
    socklen_t len = sizeof sa;
    getsockname(listen_, reinterpret_cast<sockaddr *>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // running_ must be true before the thread starts, or loop() would end at once.
    running_ = true;
    thread_ = std::thread([this] { loop(); });
    return true;
}

void LatePeer::stop()
{
    // The join takes at most about one 50 ms poll slice. The listening socket is closed only after
    // it, so the thread never polls a closed descriptor.
    running_ = false;
    if (thread_.joinable())
        thread_.join();
    if (listen_ >= 0)
        ::close(listen_);
    listen_ = -1;
}

void LatePeer::loop()
{
    while (running_) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // serve() returns only when the connection ends or the peer stops, so connections are
        // handled one after another.
        serve(fd);
        ::close(fd);
    }
}

void LatePeer::serve(int fd)
{
    for (;;) {
        uint8_t h[8];
        if (!receive(fd, h, 8, running_))
            return;
        const uint32_t magic = h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<uint32_t>(h[3]) << 24);
        const uint32_t total = (static_cast<uint32_t>(h[4]) << 24) | (h[5] << 16) | (h[6] << 8) | h[7];
        // A total under 10 leaves no room for the two-byte command word. Anything over 4096 is
        // refused.
        if (magic != kMagic || total < 10 || total > 4096)
            return;
        std::vector<uint8_t> req(total - 8);
        if (!receive(fd, req.data(), req.size(), running_))
            return;
        const uint32_t cmd = req[0] | (req[1] << 8);
        // Bit 0x8000 marks a single VME cycle, and bit 0x4000 a read.
        const bool read = cmd & 0x4000;
        std::vector<uint8_t> payload;
        if (cmd & 0x8000) {
            // A single cycle: 16-bit data travels in a 32-bit group, then the status.
            if (read && req.size() >= 6)
                payload = {req[2], req[3], 0, 0};
            payload.insert(payload.end(), {0, 0, 0, 0});
            // exchange(0) makes the delay apply to one reply only.
            const int late = lateMs.exchange(0);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(late);
            // Sleeping in 5 ms steps lets stop() end the delay early.
            while (running_ && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (read) {
            payload = {0, 0, 0, 0, 0, 0, 0, 0};
        } else if (answerNextWrite.exchange(false)) {
            payload = {0x77, 0x77, 0, 0, 0, 0, 0, 0};
        } else {
            // A plain register write gets no reply, and it is not counted in sent.
            continue;
        }
        sendFrame(fd, payload);
        // sent counts every frame, including one that nobody requested.
        ++sent;
    }
}

} // namespace vmetest
