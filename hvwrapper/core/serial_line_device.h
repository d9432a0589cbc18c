// Which character devices are serial lines: the one rule both the link layer
// (before it opens a port) and the program (before it offers one to the
// library) apply. Header-only and plain POSIX, so that the program takes the
// very same rule without linking the library's internals.
//
// A serial line is a terminal device that carries one unit's bytes: a port
// of a serial driver (ttyS, ttyUSB, ttyACM...) or a pseudo-terminal slave.
// Terminals of another kind are refused before anything opens them: a read
// of the pty multiplexer or a pty master waits for good, /dev/tty and the
// console are the operator's own, a virtual console is a screen, and the
// program's own controlling terminal is where its operator types.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace koruhv {

// The controlling terminal of this process (0 when it has none), read from
// /proc without opening the terminal.
inline dev_t OwnControllingTerminal()
{
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    // "pid (comm) state ppid pgrp session tty_nr ...": comm may hold
    // anything, so fields are counted after its last ')'.
    const char *p = std::strrchr(buf, ')');
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0, ttyNr = 0;
    if (!p || std::sscanf(p + 1, " %c %ld %ld %ld %ld", &state, &ppid, &pgrp, &session, &ttyNr) != 5)
        return 0;
    // The kernel's encoding: minor bits 0-7 and 20-31, major bits 8-19.
    const unsigned long v = static_cast<unsigned long>(ttyNr);
    return makedev((v >> 8) & 0xfff, (v & 0xff) | ((v >> 12) & 0xfff00));
}

// Terminal devices that are no serial line, by their device numbers.
inline bool TerminalOfAnotherKind(dev_t rdev)
{
    const unsigned maj = major(rdev), min = minor(rdev);
    if (maj == 5) // /dev/tty, /dev/console, /dev/ptmx
        return true;
    if (maj == 4 && min < 64) // virtual consoles
        return true;
    if (maj == 2 || (maj >= 128 && maj <= 135)) // pty masters
        return true;
    const dev_t own = OwnControllingTerminal();
    return own != 0 && own == rdev;
}

// Whether the character device rdev at realPath (links resolved) is a serial
// line. Decided without opening it where the system tells (sysfs); only
// without sysfs is it opened read-only and non-blocking to ask isatty.
inline bool IsSerialLineDevice(const char *realPath, dev_t rdev)
{
    if (TerminalOfAnotherKind(rdev))
        return false;
    const unsigned maj = major(rdev);
    if (maj >= 136 && maj <= 143) // UNIX98 pty slaves (no sysfs entry)
        return true;
    char link[96];
    std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", maj, minor(rdev));
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        const char *base = std::strrchr(target, '/');
        return std::strcmp(base ? base + 1 : target, "tty") == 0;
    }
    struct stat st {};
    if (::stat("/sys/dev/char", &st) == 0)
        return false;
    const int probe = ::open(realPath, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (probe < 0)
        return false;
    const bool tty = ::isatty(probe) == 1;
    ::close(probe);
    return tty;
}

} // namespace koruhv
