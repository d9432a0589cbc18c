/*
 * Socket, framing and parsing helpers for the simulators: byte-order packing, full sends and exact
 * reads, length-prefixed requests, listening and accepting, a thread per command connection, and a
 * field reader. A request comes through acceptConn, then a thread started by ConnSet::adopt, then
 * readRequest built on readExact, then FieldReader; replies and events go out through sendAll.
 * FieldReader keeps its position p and the first error. After a failure, every later read returns
 * 0 or empty without moving p, so a parser can check ok() once at the end.
 */
#include "crate/sim_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace korusim::simserver {

// High byte first: 0x1234 gives 12 34.
void putBe16(std::string &s, uint16_t v)
{
    s.push_back(char(v >> 8));
    s.push_back(char(v & 0xFF));
}

// 0x12345678 gives 12 34 56 78.
void putBe32(std::string &s, uint32_t v)
{
    putBe16(s, uint16_t(v >> 16));
    putBe16(s, uint16_t(v & 0xFFFF));
}

void putLe16(std::string &s, uint16_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}

// 0x12345678 gives 78 56 34 12.
void putLe32(std::string &s, uint32_t v)
{
    putLe16(s, uint16_t(v & 0xFFFF));
    putLe16(s, uint16_t(v >> 16));
}

// No bounds check is made; the caller must make sure the bytes exist, as FieldReader::need does.
uint16_t getBe16(const std::string &s, size_t p)
{
    return uint16_t((uint8_t(s[p]) << 8) | uint8_t(s[p + 1]));
}

uint32_t getBe32(const std::string &s, size_t p)
{
    return (uint32_t(getBe16(s, p)) << 16) | getBe16(s, p + 2);
}

uint16_t getLe16(const std::string &s, size_t p)
{
    return uint16_t(uint8_t(s[p]) | (uint8_t(s[p + 1]) << 8));
}

uint32_t getLe32(const std::string &s, size_t p)
{
    return uint32_t(getLe16(s, p)) | (uint32_t(getLe16(s, p + 2)) << 16);
}

// Loops over partial sends and retries EINTR. MSG_NOSIGNAL makes a closed peer an error rather
// than SIGPIPE. A return of 0 or an error gives false; n of 0 gives true at once.
bool sendAll(int fd, const char *data, size_t n)
{
    while (n) {
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

// Up to 64 reads of 512 bytes per call. End of stream means closed, and would-block means still
// open. If all 64 reads get data, the call gives false and leaves the rest for the next call.
bool peerClosed(int fd)
{
    // A peer that keeps sending is drained in bounded steps, a look each
    // time the event loop runs.
    for (int i = 0; i < 64; ++i) {
        char buf[512];
        const ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (got > 0)
            continue;
        if (got == 0)
            return true;
        if (errno == EINTR)
            continue;
        // Any error other than would-block, such as a reset, counts as closed.
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
    return false;
}

// Only dotted IPv4 is parsed: 127.x.x.x gives true, while "::1" or a host name fails parsing and
// gives false.
bool isLoopback(const std::string &ip)
{
    in_addr a{};
    if (inet_pton(AF_INET, ip.c_str(), &a) != 1)
        return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

// Printable ASCII stays; "A\n" becomes "A\x0A", and the 8-byte buffer holds the 4 characters and
// NUL.
std::string printable(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F)
            out.push_back(char(c));
        else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

bool readExact(int fd, char *buf, size_t n, const std::atomic<bool> &stopping)
{
    while (n) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms timeout means the stop flag is looked at least every 100 ms, even while data
        // keeps arriving.
        int r = ::poll(&p, 1, 100);
        if (stopping)
            return false;
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            continue;
        ssize_t got = ::recv(fd, buf, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // recv giving 0 is end of stream and gives false.
        if (got <= 0)
            return false;
        buf += got;
        n -= size_t(got);
    }
    return true;
}

void pauseFor(std::chrono::milliseconds d, const std::atomic<bool> &stopping,
              const std::atomic<bool> *release)
{
    // Checks every 5 ms, so a stop or release ends the wait within about 5 ms; a d of 0 returns at
    // once.
    const auto until = std::chrono::steady_clock::now() + d;
    while (!stopping && !(release && *release) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool readRequest(int fd, bool littleEndian, size_t maxRequest, const std::atomic<bool> &stopping,
                 RequestFrame &out, std::string &error)
{
    char lenBytes[4];
    // A stream ending before the length leaves error untouched, so nextRequest records nothing.
    if (!readExact(fd, lenBytes, 4, stopping))
        return false;
    // The raw length bytes are kept so bytes() gives back the request exactly as it came.
    out.length.assign(lenBytes, 4);
    const uint32_t len = littleEndian ? getLe32(out.length, 0) : getBe32(out.length, 0);
    // Refused before any allocation: with maxRequest 65536, a length of 70000 is an error.
    if (len == 0 || len > maxRequest) {
        error = "request length " + std::to_string(len) + " refused, connection closed";
        return false;
    }
    out.body.assign(len, '\0');
    if (!readExact(fd, out.body.data(), len, stopping)) {
        error = "connection ended inside a request of " + std::to_string(len) + " bytes";
        return false;
    }
    return true;
}

// A port of 0 lets the kernel choose, and getsockname writes the chosen port back. SO_REUSEADDR
// lets a restart bind again while old connections linger; the backlog is 16.
int listenOn(const std::string &address, uint16_t &port, std::string &errorText)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        errorText = std::strerror(errno);
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        errorText = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    socklen_t al = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &al);
    port = ntohs(a.sin_port);
    return fd;
}

// TCP_NODELAY makes small frames go out at once.
std::unique_ptr<Conn> acceptConn(int listenFd)
{
    sockaddr_in peer{};
    socklen_t pl = sizeof peer;
    int fd = ::accept4(listenFd, reinterpret_cast<sockaddr *>(&peer), &pl, SOCK_CLOEXEC);
    if (fd < 0)
        return nullptr;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->peer = ip;
    return c;
}

// Under m, joins and closes the connections that set done before adding c. Their threads have
// reached their end, so the join does not wait on serving.
void ConnSet::adopt(std::unique_ptr<Conn> c, const std::function<void(Conn &)> &serve)
{
    Conn *raw = c.get();
    std::lock_guard lk(m);
    for (auto it = conns.begin(); it != conns.end();) {
        if ((*it)->done) {
            (*it)->th.join();
            ::close((*it)->fd);
            it = conns.erase(it);
        } else {
            ++it;
        }
    }
    conns.push_back(std::move(c));
    // The thread starts after conns owns c, and a list node never moves, so raw stays valid until
    // the entry is erased once done.
    raw->th = std::thread([serve, raw] { serve(*raw); });
}

void ConnSet::joinAll()
{
    // m is held through every join, so adopt waits until all threads end.
    std::lock_guard lk(m);
    for (auto &c : conns) {
        c->th.join();
        ::close(c->fd);
    }
    conns.clear();
}

void closeSocket(int &fd)
{
    // Calling it twice is harmless, since fd is -1 after the first call.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool FieldReader::fail(const std::string &what)
{
    // Only the first error is kept, e.g. "where: what at byte 7"; it returns false so a caller can
    // return fail(...).
    if (error.empty())
        error = where + ": " + what + " at byte " + std::to_string(p);
    return false;
}

bool FieldReader::need(size_t n, const char *what)
{
    // Once an error is set, later reads fail here without moving p.
    if (!ok())
        return false;
    if (p + n > b.size())
        return fail(std::string("request ends inside ") + what);
    return true;
}

uint16_t FieldReader::u16(const char *what)
{
    // 0 on shortage or an earlier error, so the value means nothing unless ok().
    if (!need(2, what))
        return 0;
    uint16_t v = littleEndian ? getLe16(b, p) : getBe16(b, p);
    p += 2;
    return v;
}

uint32_t FieldReader::u32(const char *what)
{
    if (!need(4, what))
        return 0;
    uint32_t v = littleEndian ? getLe32(b, p) : getBe32(b, p);
    p += 4;
    return v;
}

bool FieldReader::colon(const char *after)
{
    if (!ok())
        return false;
    if (p < b.size() && b[p] == ':') {
        ++p;
        return true;
    }
    return fail(std::string("':' expected after ") + after);
}

// Reads up to the next ':' and consumes it; "::" gives an empty name. A NUL inside still returns
// the name and moves past it, with the error set.
std::string FieldReader::name(const char *what)
{
    if (!ok())
        return {};
    size_t e = b.find(':', p);
    if (e == std::string::npos) {
        fail(std::string("no ':' after ") + what);
        return {};
    }
    std::string n = b.substr(p, e - p);
    if (n.find('\0') != std::string::npos)
        fail(std::string("NUL inside ") + what);
    p = e + 1;
    return n;
}

std::vector<uint16_t> FieldReader::list(uint16_t n, const char *what)
{
    std::vector<uint16_t> v;
    // Stops at the first error, so the vector can be shorter than n.
    for (unsigned i = 0; i < n && ok(); ++i)
        v.push_back(u16(what));
    return v;
}

bool FieldReader::end()
{
    if (!ok())
        return false;
    if (p == b.size())
        return true;
    // Only exactly one trailing ':' is allowed, never two.
    if (trailingColonOk && p + 1 == b.size() && b[p] == ':') {
        ++p;
        return true;
    }
    // For example, 3 bytes left gives "3 unexpected bytes at the end".
    return fail(std::to_string(b.size() - p) + " unexpected bytes at the end");
}

int paramIndex(const std::vector<CrateParam> &list, const std::string &name)
{
    // The first match wins; -1 when there is none.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == name)
            return int(i);
    return -1;
}

bool sameDescriptor(const CrateParam &a, const CrateParam &b, bool compareReserved)
{
    if (a.name != b.name || a.type != b.type || a.writable != b.writable || a.isSigned != b.isSigned)
        return false;
    // Type 1 compares only its on and off texts; the other types compare the numeric fields, and
    // reserved only on request.
    if (a.type == 1)
        return a.onText == b.onText && a.offText == b.offText;
    return a.minRaw == b.minRaw && a.maxRaw == b.maxRaw && a.decimals == b.decimals && a.factor == b.factor &&
           a.unit == b.unit && a.exp == b.exp && (!compareReserved || a.reserved == b.reserved);
}

// Type 1 takes 0 or 1, and types other than 0 and 1 take any value. Signed type 0 reads raw as
// int32, so 0xFFFFFFFF is -1. Unsigned type 0 widens to int64, so 3000000000 is compared without
// wrapping.
bool inRange(const CrateParam &p, uint32_t raw)
{
    if (p.type == 1)
        return raw <= 1;
    if (p.type != 0)
        return true;
    if (p.isSigned)
        return int32_t(raw) >= p.minRaw && int32_t(raw) <= p.maxRaw;
    return int64_t(raw) >= int64_t(p.minRaw) && int64_t(raw) <= int64_t(p.maxRaw);
}

} // namespace korusim::simserver
