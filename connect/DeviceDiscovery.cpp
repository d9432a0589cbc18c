/*
 * Runs one UDP discovery of devices on the network. run binds a receive socket on the first free
 * port from discoveryFirstPortForTest, sends "LUMO" and that port from a second socket with
 * broadcast enabled, then polls for replies while the caller's step function says to go on,
 * resending at the resend interval and stopping after the total time. Each reply is cut at its
 * first NUL by replyText, kept once in m_known through insertDeviceInList, split by replyFields
 * and reported through found when it has at least four fields. The namespace-level variables set
 * destination, ports and times, and can make sending fail.
 */
#include "DeviceDiscovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QElapsedTimer>

namespace koruconnect {

uint32_t discoveryDestinationForTest = INADDR_BROADCAST;
uint16_t discoveryDestinationPortForTest = 113;
uint32_t discoveryReceiveAddressForTest = INADDR_ANY;
uint16_t discoveryFirstPortForTest = 5500;
int discoveryResendMsForTest = 2000;
int discoveryTotalMsForTest = 10000;
int discoverySendFailsWithForTest = 0;

namespace {

/* Closes its descriptor on every way out of a run. */
struct Socket {
    int fd = -1;
    // fd stays -1 when socket() fails; run checks it and returns -2.
    Socket() : fd(::socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
};

} // namespace

QString DeviceDiscovery::replyText(const char *data, int length)
{
    const void *nul = std::memchr(data, '\0', size_t(length));
    // "AB\0CD" with length 5 gives "AB"; without a NUL all length bytes are used, each byte as one
    // Latin-1 character.
    const int n = nul ? int(static_cast<const char *>(nul) - data) : length;
    return QString::fromLatin1(data, n);
}

QStringList DeviceDiscovery::replyFields(const QString &text)
{
    // "a::b:c:d" gives four fields, the empty part being dropped.
    return text.split(':', Qt::SkipEmptyParts);
}

int DeviceDiscovery::insertDeviceInList(const QString &text)
{
    // Compared on the whole text, so replies differing in any character count as distinct devices.
    if (m_known.contains(text))
        return 1;
    m_known.append(text);
    return 0;
}

int DeviceDiscovery::run(const StepFn &step, const FoundFn &found)
{
    // Reset first, so boundPort and sendFailure describe this run even when it returns early.
    m_known.clear();
    m_port = 0;
    m_sendFailure.clear();
    Socket receiver;
    if (receiver.fd < 0)
        return -2;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(discoveryReceiveAddressForTest);
    unsigned port = discoveryFirstPortForTest;
    // A port in use fails bind and the next is tried; reaching 65535 ends the run with -2 without
    // trying that port.
    for (;; ++port) {
        if (port >= 65535)
            return -2;
        local.sin_port = htons(uint16_t(port));
        if (::bind(receiver.fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0)
            break;
    }
    m_port = uint16_t(port);
    Socket sender;
    if (sender.fd < 0)
        return -2;

    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_addr.s_addr = htonl(discoveryDestinationForTest);
    dest.sin_port = htons(discoveryDestinationPortForTest);
    // Carries the bound port, e.g. "LUMO5500", so devices can answer on it.
    const QByteArray query = "LUMO" + QByteArray::number(port); // no NUL
    int on = 1;
    ::setsockopt(sender.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    auto send = [&] {
        if (discoverySendFailsWithForTest != 0) {
            // The hook sets errno as a failed sendto would, so the strerror below reports it.
            errno = discoverySendFailsWithForTest;
            return false;
        }
        return ::sendto(sender.fd, query.constData(), size_t(query.size()), 0,
                        reinterpret_cast<sockaddr *>(&dest), sizeof dest) >= 0;
    };
    // A query that cannot leave (no route, no network) asks nobody: an empty
    // list would read as "no crate answered".
    if (!send()) {
        m_sendFailure = QString::fromLocal8Bit(std::strerror(errno));
        return -3;
    }

    QElapsedTimer sinceStart, sinceSend;
    sinceStart.start();
    sinceSend.start();
    char buffer[kReplyBufferSize];
    while (step()) {
        pollfd p{receiver.fd, POLLIN, 0};
        // Waits at most kReceiveTurnMs, so step() and the timers are checked again within that
        // time even when nothing arrives.
        if (::poll(&p, 1, kReceiveTurnMs) > 0 && (p.revents & POLLIN)) {
            std::memset(buffer, 0, sizeof buffer);
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            // The whole buffer may be used: the text is built from the length.
            const ssize_t n = ::recvfrom(receiver.fd, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr *>(&from), &fromLen);
            if (n >= 0) {
                const QString text = replyText(buffer, int(n));
                if (insertDeviceInList(text) == 0) {
                    // Fewer than four fields: dropped, the text stays known. The
                    // resend and the end are still checked, so a stream of
                    // malformed replies cannot stretch the run.
                    const QStringList fields = replyFields(text);
                    if (fields.size() >= 4) {
                        char addr[INET_ADDRSTRLEN] = {};
                        ::inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
                        found({text, fields, QString::fromLatin1(addr)});
                    }
                }
            }
        }
        if (sinceSend.elapsed() > discoveryResendMsForTest) {
            // Resends are not checked; only the first send decides -3.
            send();
            sinceSend.restart();
        }
        if (sinceStart.elapsed() > discoveryTotalMsForTest)
            break;
    }
    // Also returned when step() ends the run early.
    return 0;
}

} // namespace koruconnect
