#include "KORUHVPeerProcess.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

using Inodes = std::unordered_set<unsigned long>;

constexpr unsigned kEstablished = 0x01;
constexpr unsigned kListening = 0x0A;
/* Bounds of one scan for the device's process: processes looked at, and
 * descriptors read over all of them. */
constexpr int kMaxProcesses = 32768;
constexpr int kMaxDescriptors = 1 << 18;

struct TcpEntry {
    uint32_t lAddr, rAddr; /* host order */
    unsigned lPort, rPort, state;
    unsigned long inode;
};

/* The kernel's IPv4 socket table; empty when it cannot be read. */
std::vector<TcpEntry> tcpTable()
{
    std::vector<TcpEntry> table;
    FILE *f = std::fopen("/proc/net/tcp", "re");
    if (!f)
        return table;
    char line[512];
    if (!std::fgets(line, sizeof line, f)) { /* the header */
        std::fclose(f);
        return table;
    }
    while (std::fgets(line, sizeof line, f)) {
        unsigned slot = 0, lAddr = 0, lPort = 0, rAddr = 0, rPort = 0, state = 0, uid = 0;
        unsigned long inode = 0;
        /* The table writes addresses as the kernel keeps them (network
         * order read as a host number). */
        if (std::sscanf(line, " %u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %u %*d %lu", &slot, &lAddr,
                        &lPort, &rAddr, &rPort, &state, &uid, &inode) != 8)
            continue;
        table.push_back({ntohl(lAddr), ntohl(rAddr), lPort, rPort, state, inode});
    }
    std::fclose(f);
    return table;
}

/* The inode of the socket whose own end is local and whose other end is
 * remote; 0 when none. */
unsigned long inodeOf(const std::vector<TcpEntry> &table, uint32_t localAddr, unsigned localPort,
                      uint32_t remoteAddr, unsigned remotePort)
{
    for (const TcpEntry &e : table)
        if (e.lAddr == localAddr && e.lPort == localPort && e.rAddr == remoteAddr && e.rPort == remotePort)
            return e.inode;
    return 0;
}

/* Socket inodes held in a process's descriptor folder, reading at most
 * *budget entries (counted down); false when the folder cannot be read. */
bool socketsOf(const char *fdDir, Inodes *out, int *budget)
{
    DIR *dir = opendir(fdDir);
    if (!dir)
        return false;
    char path[300], target[64];
    while (*budget > 0) {
        const dirent *e = readdir(dir);
        if (!e)
            break;
        if (e->d_name[0] == '.')
            continue;
        --*budget;
        std::snprintf(path, sizeof path, "%s/%s", fdDir, e->d_name);
        const ssize_t n = ::readlink(path, target, sizeof target - 1);
        if (n <= 8)
            continue;
        target[n] = '\0';
        if (std::strncmp(target, "socket:[", 8) == 0)
            out->insert(std::strtoul(target + 8, nullptr, 10));
    }
    closedir(dir);
    return true;
}

bool holdsAny(const Inodes &held, const Inodes &wanted)
{
    for (unsigned long i : wanted)
        if (held.count(i))
            return true;
    return false;
}

/* The processes last found holding the device's end of this program's
 * connections, and those ends: most streams are judged by them alone. */
std::mutex cacheMutex;
Inodes cachedEnds;
std::vector<int> cachedPids;

enum class Holders { Both, DeviceOnly, None };

/* Whether one of the pids holds a device end and the stream's socket. */
Holders judgeByPids(const std::vector<int> &pids, const Inodes &deviceEnds, unsigned long stream,
                    std::vector<int> *holding, int *budget)
{
    Holders result = Holders::None;
    for (int pid : pids) {
        char dir[64];
        std::snprintf(dir, sizeof dir, "/proc/%d/fd", pid);
        Inodes held;
        if (!socketsOf(dir, &held, budget) || !holdsAny(held, deviceEnds))
            continue;
        holding->push_back(pid);
        if (stream != 0 && held.count(stream))
            result = Holders::Both;
        else if (result == Holders::None)
            result = Holders::DeviceOnly;
    }
    return result;
}

} // namespace

/* "address:port" of a connection's peer, for the program's log. */
QString KORUHVPeerAddressText(int socket)
{
    if (socket < 0)
        return QStringLiteral("the system's own event connection");
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    char text[INET_ADDRSTRLEN] = {0};
    if (::getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &len) != 0 || peer.sin_family != AF_INET ||
        !::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text))
        return QStringLiteral("an unknown peer");
    return QStringLiteral("%1:%2").arg(QLatin1String(text)).arg(ntohs(peer.sin_port));
}

bool KORUHVPeerIsThisProcess(int fd)
{
    sockaddr_in peer{}, self{};
    socklen_t pl = sizeof peer, sl = sizeof self;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &pl) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&self), &sl) != 0 || peer.sin_family != AF_INET)
        return false;
    /* The connecting socket: its own end is the peer, its other end us. */
    const unsigned long inode = inodeOf(tcpTable(), ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port),
                                        ntohl(self.sin_addr.s_addr), ntohs(self.sin_port));
    if (inode == 0)
        return false;
    Inodes ours;
    int budget = kMaxDescriptors;
    return socketsOf("/proc/self/fd", &ours, &budget) && ours.count(inode);
}

KORUHVStreamOrigin KORUHVLoopbackStreamOrigin(int fd, QString *why)
{
    const auto unknown = [why](const QString &reason) {
        if (why)
            *why = reason;
        return KORUHVStreamOrigin::Unknown;
    };
    sockaddr_in peer{}, self{};
    socklen_t pl = sizeof peer, sl = sizeof self;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &pl) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&self), &sl) != 0 || peer.sin_family != AF_INET)
        return unknown(QStringLiteral("its peer cannot be read"));
    const uint32_t device = ntohl(peer.sin_addr.s_addr);
    const std::vector<TcpEntry> table = tcpTable();
    if (table.empty())
        return unknown(QStringLiteral("the kernel's socket table cannot be read"));
    int budget = kMaxDescriptors;
    Inodes ours;
    if (!socketsOf("/proc/self/fd", &ours, &budget))
        return unknown(QStringLiteral("this program's descriptors cannot be read"));
    /* Ports this program listens on: a socket of ours there was accepted
     * (anyone may have opened it), not opened by the library. */
    std::unordered_set<unsigned> listening;
    for (const TcpEntry &e : table)
        if (e.state == kListening && ours.count(e.inode))
            listening.insert(e.lPort);
    /* The device's ends of the connections this program opened to it. */
    Inodes deviceEnds;
    for (const TcpEntry &e : table) {
        if (e.state != kEstablished || e.rAddr != device || !ours.count(e.inode) || listening.count(e.lPort))
            continue;
        if (const unsigned long end = inodeOf(table, e.rAddr, e.rPort, e.lAddr, e.lPort))
            deviceEnds.insert(end);
    }
    if (deviceEnds.empty())
        return unknown(QStringLiteral("this program holds no connection to that address"));
    const unsigned long stream =
        inodeOf(table, device, ntohs(peer.sin_port), ntohl(self.sin_addr.s_addr), ntohs(self.sin_port));
    /* A device in this very process (a simulator the program runs). */
    if (holdsAny(ours, deviceEnds))
        return stream != 0 && ours.count(stream) ? KORUHVStreamOrigin::Device : KORUHVStreamOrigin::Stranger;

    std::lock_guard<std::mutex> lock(cacheMutex);
    std::vector<int> holding;
    Holders h = Holders::None;
    if (holdsAny(cachedEnds, deviceEnds))
        h = judgeByPids(cachedPids, deviceEnds, stream, &holding, &budget);
    if (h == Holders::None) {
        /* Every process, within the bound. */
        std::vector<int> pids;
        if (DIR *proc = opendir("/proc")) {
            const int me = static_cast<int>(::getpid());
            while (const dirent *e = readdir(proc)) {
                char *end = nullptr;
                const long pid = std::strtol(e->d_name, &end, 10);
                if (end == e->d_name || *end != '\0' || pid == me)
                    continue;
                pids.push_back(static_cast<int>(pid));
                if (static_cast<int>(pids.size()) >= kMaxProcesses)
                    break;
            }
            closedir(proc);
        }
        holding.clear();
        h = judgeByPids(pids, deviceEnds, stream, &holding, &budget);
    }
    if (h == Holders::None) {
        cachedEnds.clear();
        cachedPids.clear();
        return unknown(budget > 0
                           ? QStringLiteral("the process at the other end of this program's connection "
                                            "to that address cannot be read")
                           : QStringLiteral("the search for the device's process reached its bound"));
    }
    cachedEnds = deviceEnds;
    cachedPids = holding;
    return h == Holders::Both ? KORUHVStreamOrigin::Device : KORUHVStreamOrigin::Stranger;
}
