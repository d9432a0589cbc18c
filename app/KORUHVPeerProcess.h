/* Which process a loopback connection accepted by the program's event
 * server comes from. A local backend is the wrapper library the program
 * loaded, so its event connection comes from the program itself; any other
 * local process that names a system by its text is a stranger, whatever it
 * sends. A crate on a loopback address (a simulator) is a process of its
 * own, and anyone on the machine can connect from its address: its stream
 * is its own only when it comes from the process at the far end of the
 * library's connection to that address. Linux only: the kernel's socket
 * table (/proc/net/tcp) names the sockets' inodes, /proc/<pid>/fd who holds
 * them. */
#ifndef KORUHVPEERPROCESS_H
#define KORUHVPEERPROCESS_H

#include <QString>

/* fd: an accepted IPv4 TCP connection. True when its other end is a socket
 * of this process; false when it is not or cannot be told. */
bool KORUHVPeerIsThisProcess(int fd);

/* "address:port" of a connection's peer, for the program's log. */
QString KORUHVPeerAddressText(int fd);

enum class KORUHVStreamOrigin {
    Device,   /* the process of the device this program is connected to */
    Stranger, /* another process than the device's */
    Unknown   /* the device's process cannot be told */
};

/* fd: an accepted IPv4 TCP connection from a loopback address. Compares the
 * process holding its other end with the process holding the far end of
 * this program's own established connections to that address (those it
 * opened, not those it accepted). With Unknown, *why says what was missing.
 * Reads the socket table once and scans processes' descriptors within a
 * fixed bound; the device's process is remembered between calls. */
KORUHVStreamOrigin KORUHVLoopbackStreamOrigin(int fd, QString *why = nullptr);

#endif
