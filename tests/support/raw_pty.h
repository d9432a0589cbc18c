/* A pseudo-terminal pair in raw mode for a unit played by a test: the test
 * reads and writes the master, the library opens the slave by its port name. */
#pragma once

#include <poll.h>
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

/* Appends what the unit was sent within timeoutMs to buf. */
inline void readSome(int fd, std::string &buf, int timeoutMs)
{
    struct pollfd p {
        fd, POLLIN, 0
    };
    if (::poll(&p, 1, timeoutMs) <= 0)
        return;
    char chunk[512];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0)
        buf.append(chunk, static_cast<size_t>(n));
}

/* Takes the next whole command line out of buf, its end (CR, blanks) cut;
 * empty lines are passed over. False when no whole line is there yet. */
inline bool takeLine(std::string &buf, std::string &line)
{
    for (size_t end; (end = buf.find('\n')) != std::string::npos;) {
        line = buf.substr(0, end);
        buf.erase(0, end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            return true;
    }
    return false;
}

} // namespace koru_test
