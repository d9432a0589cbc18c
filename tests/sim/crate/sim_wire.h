// Raw-socket helpers of the simulator self-tests: a framed TCP client
// (big- or little-endian length) and a UDP receiver, every wait bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "wait_progress.h"

namespace simwire {

// Encodes v most significant byte first: be16(0x1234) gives the bytes 0x12, 0x34. The le16 and
// le32 helpers below give the same bytes in reverse order.
inline std::string be16(uint16_t v)
{
    return std::string{char(v >> 8), char(v & 0xFF)};
}
inline std::string be32(uint32_t v)
{
    return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}
inline std::string le16(uint16_t v)
{
    return std::string{char(v & 0xFF), char(v >> 8)};
}
inline std::string le32(uint32_t v)
{
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}
// Reads the two bytes at p and p+1. Each char is cast to uint8_t first, so a byte such as 0xFF
// cannot sign-extend into the high bits. s.at throws std::out_of_range when p+1 is past the end.
inline uint16_t rdBe16(const std::string &s, size_t p)
{
    return uint16_t((uint8_t(s.at(p)) << 8) | uint8_t(s.at(p + 1)));
}
inline uint32_t rdBe32(const std::string &s, size_t p)
{
    // Built from two 16-bit reads with the high half at p: the bytes 00 00 01 02 give 0x0102,
    // which is 258.
    return (uint32_t(rdBe16(s, p)) << 16) | rdBe16(s, p + 2);
}
inline uint16_t rdLe16(const std::string &s, size_t p)
{
    return uint16_t(uint8_t(s.at(p)) | (uint8_t(s.at(p + 1)) << 8));
}
inline uint32_t rdLe32(const std::string &s, size_t p)
{
    // Little-endian mirror of rdBe32: the low half comes from p and the high half from p+2.
    return rdLe16(s, p) | (uint32_t(rdLe16(s, p + 2)) << 16);
}

// Fills out with exactly n bytes, or returns false when the deadline passes, poll fails, or the
// peer closes or errors; bytes already read stay in out. The ms budget covers the whole read, not
// each recv, and n of 0 returns true without polling.
inline bool readAll(int fd, std::string &out, size_t n, int ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    out.clear();
    while (out.size() < n) {
        // The remaining time is recomputed on every pass, so ms is a total budget: with ms 500 and
        // 300 already spent, poll waits at most 200.
        int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count());
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0)
            return false;
        char buf[4096];
        // Asks only for the bytes still missing, so bytes of the next frame stay queued in the
        // socket for the following call.
        ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0)
            return false;
        out.append(buf, size_t(got));
    }
    return true;
}

// Whether the other end ends the stream (closes or resets it) within ms;
// what arrives before the end is dropped.
inline bool endsWithin(int fd, int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count());
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // A poll that times out or fails goes round again, and the deadline check above then
        // returns false once the time is used up. An EINTR from recv is retried the same way.
        if (::poll(&p, 1, left) <= 0)
            continue;
        char buf[4096];
        const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            return true;
        if (got < 0 && errno != EINTR)
            return false;
    }
}

// Framed TCP client: every message is preceded by a 4-byte length in the byte order chosen at
// construction. fd stays -1 until open and is closed by the destructor.
struct Client {
    bool little = false;
    int fd = -1;
    explicit Client(bool littleEndian = false) : little(littleEndian) {}
    ~Client()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Connects over IPv4 and returns true only when connect succeeds. fd is kept even when connect
    // fails, so the destructor still closes it.
    bool open(const std::string &ip, uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        return ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    bool send(const std::string &body)
    {
        // Example: body "ab" becomes 00 00 00 02 'a' 'b' in big-endian and 02 00 00 00 'a' 'b' in
        // little-endian.
        std::string f = (little ? le32(uint32_t(body.size())) : be32(uint32_t(body.size()))) + body;
        // MSG_NOSIGNAL turns writing to a closed peer into an error return instead of SIGPIPE. A
        // partial send also counts as failure.
        return ::send(fd, f.data(), f.size(), MSG_NOSIGNAL) == ssize_t(f.size());
    }
    // Reads the 4-byte header and then the body, each with its own full ms budget, so the longest
    // wait is about twice ms.
    std::optional<std::string> reply(int ms = koru_test::kHangGuardMs)
    {
        std::string len, body;
        if (!readAll(fd, len, 4, ms))
            return std::nullopt;
        if (!readAll(fd, body, little ? rdLe32(len, 0) : rdBe32(len, 0), ms))
            return std::nullopt;
        return body;
    }
    // Send and reply in one step. Failures come back as marker strings, so a test can compare the
    // result directly in an expectation.
    std::string ask(const std::string &body)
    {
        if (!send(body))
            return "<not sent>";
        auto r = reply();
        return r ? *r : std::string("<no reply>");
    }
};

struct UdpReceiver {
    int fd = -1;
    uint16_t port = 0;
    UdpReceiver()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t l = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
    }
    ~UdpReceiver() { ::close(fd); }
    // One datagram and its sender's address, or nothing within ms.
    std::optional<std::string> next(int ms, std::string *from = nullptr)
    {
        // Waits up to ms for a datagram: 0 returns at once when nothing is queued, and a negative
        // ms waits without limit.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return std::nullopt;
        // A datagram longer than 8192 bytes is cut to the buffer size and the rest is discarded.
        char buf[8192];
        sockaddr_in a{};
        socklen_t l = sizeof a;
        ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&a), &l);
        if (n < 0)
            return std::nullopt;
        // from is filled only when non-null, as dotted IPv4 text.
        if (from) {
            char ip[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
            *from = ip;
        }
        return std::string(buf, size_t(n));
    }
};

} // namespace simwire
