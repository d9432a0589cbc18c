/* Whether a loopback connection accepted by the program's event server was
 * made from this very process. A local backend is the wrapper library the
 * program loaded, so its event connection comes from the program itself;
 * any other local process that names a system by its text is a stranger,
 * whatever it sends. Linux only: the kernel's socket table (/proc/net/tcp)
 * names the inode of the connecting socket, and /proc/self/fd shows whether
 * this process holds it. */
#ifndef KORUHVPEERPROCESS_H
#define KORUHVPEERPROCESS_H

/* fd: an accepted IPv4 TCP connection. True when its other end is a socket
 * of this process; false when it is not or cannot be told. */
bool KORUHVPeerIsThisProcess(int fd);

#endif
