/* A pseudo-terminal pair in raw mode for a unit played by a test: the test
 * reads and writes the master, the library opens the slave by its port name. */
#pragma once

#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace koru_test {

/* Opens the pair; port is the slave's name under /dev ("pts/N"). False (and
 * nothing open) when no pseudo-terminal can be had. */
inline bool openRawPty(int *master, int *slave, std::string *port)
{
    if (::openpty(master, slave, nullptr, nullptr, nullptr) != 0)
        return false;
    struct termios t {};
    ::tcgetattr(*slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(*slave, TCSANOW, &t);
    const char *name = ::ttyname(*slave);
    const std::string full = name ? name : "";
    *port = full.size() > 5 ? full.substr(5) : std::string();
    return true;
}

} // namespace koru_test
