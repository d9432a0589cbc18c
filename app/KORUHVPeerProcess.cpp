#include "KORUHVPeerProcess.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

/* The inode of the socket whose own end is local and whose other end is
 * remote, both IPv4 address and port in host order; 0 when none. */
unsigned long socketInode(uint32_t localAddr, unsigned localPort, uint32_t remoteAddr, unsigned remotePort)
{
    FILE *f = std::fopen("/proc/net/tcp", "r");
    if (!f)
        return 0;
    char line[512];
    unsigned long found = 0;
    if (!std::fgets(line, sizeof line, f)) { /* the header */
        std::fclose(f);
        return 0;
    }
    while (std::fgets(line, sizeof line, f)) {
        unsigned slot = 0, lAddr = 0, lPort = 0, rAddr = 0, rPort = 0, state = 0, uid = 0;
        unsigned long inode = 0;
        /* The table writes addresses as the kernel keeps them (network
         * order read as a host number). */
        if (std::sscanf(line, " %u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %u %*d %lu", &slot, &lAddr,
                        &lPort, &rAddr, &rPort, &state, &uid, &inode) != 8)
            continue;
        if (ntohl(lAddr) == localAddr && lPort == localPort && ntohl(rAddr) == remoteAddr &&
            rPort == remotePort) {
            found = inode;
            break;
        }
    }
    std::fclose(f);
    return found;
}

bool thisProcessHoldsSocket(unsigned long inode)
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return false;
    const std::string want = "socket:[" + std::to_string(inode) + "]";
    bool held = false;
    char path[300], target[64];
    while (const dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::snprintf(path, sizeof path, "/proc/self/fd/%s", e->d_name);
        const ssize_t n = ::readlink(path, target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (want == target) {
            held = true;
            break;
        }
    }
    closedir(dir);
    return held;
}

} // namespace

bool KORUHVPeerIsThisProcess(int fd)
{
    sockaddr_in peer{}, self{};
    socklen_t pl = sizeof peer, sl = sizeof self;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &pl) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&self), &sl) != 0 || peer.sin_family != AF_INET)
        return false;
    /* The connecting socket: its own end is the peer, its other end us. */
    const unsigned long inode = socketInode(ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port),
                                            ntohl(self.sin_addr.s_addr), ntohs(self.sin_port));
    return inode != 0 && thisProcessHoldsSocket(inode);
}
