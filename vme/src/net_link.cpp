// Network link of the bridges (TCP port 5860, IPv6 for kind 2, IPv4 for
// kind 3): connecting, framing requests and replies (magic 0xE7CAAAAA as a
// little-endian word, then the big-endian total length), and unpacking the
// reply data into the layout the cycles expect.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vme_hooks.h"
#include "vme_internal.h"

namespace koruvme {

// Function-local static shared by every handle, built on first call; the port, the connect and
// reply time-outs and the IPv6 override text are all read from it.
NetSettings &netSettings()
{
    static NetSettings s;
    return s;
}

namespace {

constexpr uint32_t kMagic = 0xE7CAAAAAu;
constexpr size_t kMaxRequest = 8388608;
constexpr size_t kFrameMax = 61440;
constexpr size_t kLastFrameMax = 32772;
constexpr int kFullFrames = 136;
// 136 frames of 61440 bytes make 8,355,840; the last frame of 32772 brings the total to 8,388,612,
// which is kMaxRequest plus the 4 status bytes that end every reply.
constexpr size_t kReceiveSize = kFullFrames * kFrameMax + kLastFrameMax; // 8,388,612
// Unique-local prefix of the bridges' IPv6 addresses.
constexpr const char *kIpv6Prefix = "fd00:4b56";

// About 16 MiB per handle, so it lives on the heap behind g_boards[handle].transport rather than
// on the stack.
struct NetBuffer {
    uint8_t receive[kReceiveSize];
    uint8_t send[8 + kMaxRequest];
    int32_t socket;
    // The stream lost its place (a reply missing, late, cut or unasked for):
    // no later reply could be told from an earlier request's, so every
    // exchange fails until the handle is opened again.
    bool failed;
};

NetBuffer *bufferOf(int32_t handle)
{
    return static_cast<NetBuffer *>(g_boards[handle].transport);
}

int32_t allocBuffer(int32_t handle)
{
    // malloc leaves both buffers uninitialised; only socket and failed are set here. If a later
    // open step fails, the buffer stays attached with socket -1, and net_close frees it without
    // closing anything.
    auto *b = static_cast<NetBuffer *>(std::malloc(sizeof(NetBuffer)));
    if (!b)
        return kGenericError;
    b->socket = -1;
    b->failed = false;
    g_boards[handle].transport = b;
    return kOk;
}

bool setBlocking(int fd, bool blocking)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return false;
    // Only O_NONBLOCK is changed; the other file status flags are written back as read.
    fl = blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
    return fcntl(fd, F_SETFL, fl) == 0;
}

// Failures that point at the peer or the path to it map to kCommError; anything else, such as a
// bad socket or argument, maps to kGenericError.
int32_t connectOutcome(int err)
{
    switch (err) {
    case 0:
        return kOk;
    case EADDRNOTAVAIL:
    case ENETUNREACH:
    case ETIMEDOUT:
    case ECONNREFUSED:
        return kCommError;
    default:
        return kGenericError;
    }
}

int32_t netConnect(int fd, const sockaddr *addr)
{
    // The connect is made non-blocking so that the wait is bounded by connectTimeoutMs instead of
    // the system's own connect time-out.
    if (!setBlocking(fd, false))
        return kGenericError;
    // Sizes of sockaddr_in, sockaddr_in6 and sockaddr_un; any other family passes length 0 and
    // leaves the result to connect's error.
    socklen_t len = addr->sa_family == AF_INET    ? 16
                    : addr->sa_family == AF_INET6 ? 28
                    : addr->sa_family == AF_UNIX  ? 110
                                                  : 0;
    int err = 0;
    if (::connect(fd, addr, len) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
            for (;;) {
                pollfd p{fd, POLLOUT, 0};
                int r = ::poll(&p, 1, netSettings().connectTimeoutMs);
                // An interrupted poll restarts with the full time-out again.
                if (r < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (r == 0) {
                    err = ETIMEDOUT;
                } else if (r < 0) {
                    err = errno;
                } else {
                    socklen_t sl = sizeof err;
                    // Once the socket is writable, SO_ERROR holds the real outcome: 0 means
                    // connected, otherwise the error connect would have returned.
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &sl) != 0)
                        err = errno;
                }
                break;
            }
        }
    }
    int32_t r = connectOutcome(err);
    if (r != kOk)
        return r;
    // Back to blocking for send and recv; receiveAll does its own time-outs with poll.
    return setBlocking(fd, true) ? kOk : kGenericError;
}

// Waits for readability and receives; 0 on success, else a code.
int32_t receiveAll(int fd, uint8_t *dst, size_t n)
{
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        // The time-out applies to each wait, not to the whole read, so a reply that trickles in
        // can take longer than replyTimeoutMs overall.
        int r = ::poll(&p, 1, netSettings().replyTimeoutMs);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return kCommError;
        }
        if (r == 0)
            return kTimeout;
        ssize_t k = ::recv(fd, dst + got, n - got, 0);
        if (k < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // The peer closed the connection, or the receive failed.
        if (k <= 0)
            return kCommError;
        got += static_cast<size_t>(k);
    }
    return kOk;
}

uint32_t firstCommand(const void *request, int32_t length)
{
    if (length < 2)
        return 0;
    const auto *p = static_cast<const uint8_t *>(request);
    // The first two request bytes read as a little-endian word; a request shorter than that gives
    // 0, which has bit 15 clear and so is unpacked as groups of 4 keeping 2.
    return p[0] | (p[1] << 8);
}

} // namespace

uint32_t net_resolve_ipv4(const char *host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(host, "5860", &hints, &res) != 0 || !res)
        return kNone;
    // s_addr is kept in network byte order; net_open_ipv4 writes linkNumber straight back into
    // s_addr, so the link number carries the address in that form.
    uint32_t a = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return a;
}

bool net_ipv6_text(uint32_t linkNumber, char *out, size_t size)
{
    char text[46]; // at most 45 characters
    // For example, linkNumber 0x00120034 gives "fd00:4b56:12:34::1". The result is false when out
    // is too small for the whole text.
    std::snprintf(text, sizeof text, "%s:%x:%x::1", kIpv6Prefix, linkNumber >> 16, linkNumber & 0xFFFF);
    return std::snprintf(out, size, "%s", text) < static_cast<int>(size);
}

int32_t net_open_ipv6(int32_t handle)
{
    char text[64];
    if (netSettings().ipv6Override)
        std::snprintf(text, sizeof text, "%s", netSettings().ipv6Override);
    else
        net_ipv6_text(g_boards[handle].linkNumber, text, sizeof text);
    if (allocBuffer(handle) != kOk)
        return kGenericError;
    NetBuffer *b = bufferOf(handle);
    b->socket = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (b->socket < 0)
        return kGenericError;
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    // The port that getaddrinfo puts in the result is replaced below by the configured one.
    hints.ai_flags = AI_V4MAPPED;
    addrinfo *res = nullptr;
    if (getaddrinfo(text, "5860", &hints, &res) != 0 || !res)
        return kGenericError;
    sockaddr_in6 sa{};
    std::memcpy(&sa, res->ai_addr, sizeof sa);
    freeaddrinfo(res);
    sa.sin6_port = htons(netSettings().port);
    return netConnect(b->socket, reinterpret_cast<sockaddr *>(&sa));
}

int32_t net_open_ipv4(int32_t handle)
{
    if (allocBuffer(handle) != kOk)
        return kGenericError;
    NetBuffer *b = bufferOf(handle);
    b->socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (b->socket < 0)
        return kGenericError;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(netSettings().port);
    sa.sin_addr.s_addr = g_boards[handle].linkNumber;
    return netConnect(b->socket, reinterpret_cast<sockaddr *>(&sa));
}

namespace {

// Bytes that came while no reply was awaited belong to no request.
bool nothingPending(int fd)
{
    pollfd p{fd, POLLIN, 0};
    int r;
    // A zero time-out makes this a check only; a peer that closed also counts as pending, and a
    // poll error returns false.
    do
        r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    return r == 0;
}

// One exchange on a link in step; any failure leaves it out of step.
int32_t exchange(NetBuffer *b, const void *request, int32_t length, void *reply, int32_t capacity,
                 uint32_t *status)
{
    // Leftover bytes would be read as this request's reply, so the exchange is refused and the
    // handle is marked failed by net_transact.
    if (!nothingPending(b->socket))
        return kCommError;
    // The length counts the 8-byte header: a 12-byte request sends total 20, as bytes 00 00 00 14.
    const uint32_t total = static_cast<uint32_t>(length) + 8;
    b->send[0] = kMagic & 0xFF;
    b->send[1] = (kMagic >> 8) & 0xFF;
    b->send[2] = (kMagic >> 16) & 0xFF;
    b->send[3] = kMagic >> 24;
    b->send[4] = total >> 24;
    b->send[5] = (total >> 16) & 0xFF;
    b->send[6] = (total >> 8) & 0xFF;
    b->send[7] = total & 0xFF;
    if (length > 0)
        std::memcpy(b->send + 8, request, length);
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. A short send is
    // not retried.
    ssize_t sent = ::send(b->socket, b->send, total, MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(total))
        return kCommError;
    // With no reply capacity nothing is read back and *status is left untouched.
    if (capacity == 0)
        return 0;

    // Frames are joined into receive; a frame shorter than its maximum ends the reply. After 136
    // full frames the limit drops to 32772, and the 137th frame ends the reply whatever its size.
    size_t joined = 0;
    int fullFrames = 0;
    size_t frameMax = kFrameMax;
    for (;;) {
        uint8_t h[8];
        int32_t r = receiveAll(b->socket, h, 8);
        if (r != kOk)
            return r;
        const uint32_t magic = h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<uint32_t>(h[3]) << 24);
        if (magic != kMagic)
            return kCommError;
        const uint32_t len = (static_cast<uint32_t>(h[4]) << 24) | (h[5] << 16) | (h[6] << 8) | h[7];
        // A header shorter than itself, or a frame above its maximum, is malformed.
        if (len < 8 || len - 8 > frameMax || joined + (len - 8) > kReceiveSize)
            return kCommError;
        const size_t payload = len - 8;
        r = receiveAll(b->socket, b->receive + joined, payload);
        if (r != kOk)
            return r;
        joined += payload;
        if (payload < frameMax)
            break;
        if (++fullFrames >= kFullFrames + 1)
            break;
        frameMax = fullFrames == kFullFrames ? kLastFrameMax : kFrameMax;
    }
    if (joined < 4)
        return kGenericError;
    // The last 4 bytes are the status word, little-endian.
    const uint8_t *st = b->receive + joined - 4;
    *status = st[0] | (st[1] << 8) | (st[2] << 16) | (static_cast<uint32_t>(st[3]) << 24);
    const size_t data = joined - 4;
    if (data == 0)
        return 0;

    const uint32_t cmd = firstCommand(request, length);
    const uint32_t widthField = (cmd >> 4) & 3;
    size_t group = 0, keep = 0; // 0: copied unchanged
    // Width field 0 or 1, or bit 15 clear, keeps 2 bytes of every 4. Width 2 with low nibble 1
    // keeps 6 of 8 when bit 14 is set, else 2 of 4. Everything else is copied whole.
    if (!(cmd & 0x8000) || widthField <= 1) {
        group = 4;
        keep = 2;
    } else if (widthField == 2 && (cmd & 0xF) == 1) {
        group = (cmd & 0x4000) ? 8 : 4;
        keep = (cmd & 0x4000) ? 6 : 2;
    }
    auto *out = static_cast<uint8_t *>(reply);
    size_t delivered = 0;
    if (group == 0) {
        if (data > static_cast<size_t>(capacity) || !out)
            return kCommError;
        std::memcpy(out, b->receive, data);
        delivered = data;
    } else {
        // For example, 10 data bytes with group 4 and keep 2 read from positions 0, 4 and 8 and
        // deliver 6 bytes.
        for (size_t pos = 0; pos < data; pos += group) {
            size_t n = data - pos < keep ? data - pos : keep;
            const size_t room = static_cast<size_t>(capacity) - delivered;
            // Only the final unit may be cut (an odd byte count padded by the bridge).
            if (!out || room == 0 || (n > room && pos + group < data))
                return kCommError;
            if (n > room)
                n = room;
            std::memcpy(out + delivered, b->receive + pos, n);
            delivered += n;
        }
    }
    // The count of bytes written to reply; net_transact marks the handle failed on any negative
    // result instead.
    return static_cast<int32_t>(delivered);
}

} // namespace

int32_t net_transact(int32_t handle, const void *request, int32_t length, void *reply, int32_t capacity,
                     uint32_t *status)
{
    NetBuffer *b = bufferOf(handle);
    // The limit keeps header plus request within the send buffer.
    if (!b || length < 0 || static_cast<size_t>(length) > kMaxRequest)
        return kInvalidParam;
    if (b->failed)
        return kCommError;
    const int32_t r = exchange(b, request, length, reply, capacity, status);
    // Once set, failed stays set until the buffer is freed by net_close and the handle opened
    // again.
    if (r < 0)
        b->failed = true;
    return r;
}

int32_t net_close(int32_t handle)
{
    NetBuffer *b = bufferOf(handle);
    if (b) {
        if (b->socket >= 0) {
            ::shutdown(b->socket, SHUT_RDWR);
            ::close(b->socket);
        }
        std::free(b);
        // Clearing transport makes a second close find no buffer and return kOk.
        g_boards[handle].transport = nullptr;
    }
    return kOk;
}

} // namespace koruvme
