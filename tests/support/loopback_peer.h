// A test's own peer on loopback: a connection from a chosen 127.x source
// address, as a crate (or anyone on the machine) connects from its own.
// Header-only, free of Qt and of the program, for the simulators' helper
// programs too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace koru_test {

// Connects from source address `from` to dst:port; -1 when the source
// cannot be bound (the connection would come from another address) or
// nothing listens.
inline int connectFrom(const char *from, unsigned short port, const char *dst = "127.0.0.1")
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, dst, &to.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

} // namespace koru_test
