// Serial ports: raw mode, a descriptor that never blocks, replies ended by
// a CR/LF pair within 600 ms.
#include <fcntl.h>
#include <limits.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link.h"
#include "serial_line_device.h"

namespace koruhv {

namespace {

constexpr int kSerialReplyBudgetMs = 600;
constexpr int kSerialWriteWaitMs = 2000;
// What is read away before the first request: a unit's leftovers are a few
// lines; a port that keeps sending is left to the request's own drain.
constexpr size_t kOpenDrainBytes = 64 * 1024;
constexpr int kOpenDrainMs = 200;

speed_t speedFor(int baud)
{
    switch (baud) {
    case 110:
        return B110;
    case 134:
        return B134;
    case 150:
        return B150;
    case 200:
        return B200;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 1800:
        return B1800;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 230400:
        return B230400;
    default:
        return B115200;
    }
}

tcflag_t sizeFor(int dataBits)
{
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

long long nowMs()
{
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Opens the serial line that "/dev/<port>" leads to, or returns -1 with
// nothing opened for writing: a port name comes from saved files and callers,
// and "../x" or "sda" must not make the link write into a file or a disk, nor
// "ptmx" or "tty" make it wait on a terminal no unit is behind.
int openSerialLine(const char *port)
{
    char path[PATH_MAX];
    if (std::snprintf(path, sizeof path, "/dev/%s", port) >= static_cast<int>(sizeof path))
        return -1;
    char real[PATH_MAX];
    if (!::realpath(path, real))
        return -1;
    struct stat st {};
    if (::stat(real, &st) != 0 || !S_ISCHR(st.st_mode))
        return -1;
    if (!IsSerialLineDevice(real, st.st_rdev))
        return -1;
    // Opened without waiting for the modem lines; the name may have been
    // replaced since the checks, so the opened device is checked again.
    const int d = ::open(real, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (d < 0)
        return -1;
    struct stat got {};
    if (::fstat(d, &got) != 0 || !S_ISCHR(got.st_mode) || got.st_rdev != st.st_rdev || ::isatty(d) != 1) {
        ::close(d);
        return -1;
    }
    return d;
}

} // namespace

int Serial_Open(const char *port, int baud, int dataBits, int stopBits, int parity, int flow, int *fd)
{
    if (fd)
        *fd = -1;
    if (!port || !*port || !fd)
        return LINK_SERIAL_OPEN;
    struct termios tio {};
    const speed_t speed = speedFor(baud);
    tio.c_cflag = sizeFor(dataBits) | CREAD | CLOCAL;
    if (parity == 1) {
        tio.c_cflag |= PARENB;
    } else if (parity == 2) {
        tio.c_cflag |= PARENB | PARODD;
    } else {
        tio.c_iflag |= IGNPAR;
    }
    if (stopBits == 2)
        tio.c_cflag |= CSTOPB;
    if (flow == 1)
        tio.c_cflag |= CRTSCTS;
    else if (flow == 2)
        tio.c_iflag |= IXON | IXOFF;
    tio.c_cc[VEOF] = 4;
    tio.c_cc[VTIME] = 0;
    tio.c_cc[VMIN] = 1;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);

    // The descriptor stays non-blocking for its life: every read and write
    // of the link waits in poll with a deadline, whatever the device does.
    const int d = openSerialLine(port);
    if (d < 0)
        return LINK_SERIAL_OPEN;
    tcflush(d, TCIFLUSH);
    tcsetattr(d, TCSANOW, &tio);

    struct serial_struct ss {};
    if (ioctl(d, TIOCGSERIAL, &ss) == 0) {
        ss.flags |= ASYNC_LOW_LATENCY;
        ioctl(d, TIOCSSERIAL, &ss);
    }

    // Raw mode with reads that return at once; the control flags stay.
    struct termios raw {};
    if (tcgetattr(d, &raw) == 0) {
        raw.c_iflag = 0;
        raw.c_oflag = 0;
        raw.c_lflag = 0;
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(d, TCSANOW, &raw);
    }

    // Leftovers are read away, bounded in bytes and time.
    char junk[1024];
    size_t drained = 0;
    const long long until = nowMs() + kOpenDrainMs;
    while (drained < kOpenDrainBytes && nowMs() < until) {
        const ssize_t n = ::read(d, junk, sizeof junk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        drained += static_cast<size_t>(n);
    }
    *fd = d;
    return LINK_OK;
}

int Serial_Close(int fd)
{
    // Output the unit did not take is dropped: a close would otherwise wait
    // for it as long as the driver's closing wait (half a minute).
    if (fd >= 0) {
        tcflush(fd, TCOFLUSH);
        ::close(fd);
    }
    return LINK_OK;
}

int Serial_ReadReply(int fd, char *buf, size_t cap)
{
    if (!buf || cap == 0)
        return LINK_FAILED;
    size_t len = strnlen(buf, cap - 1);
    buf[len] = '\0';
    const long long deadline = nowMs() + kSerialReplyBudgetMs;
    while (len + 1 < cap) {
        const long long left = deadline - nowMs();
        if (left <= 0)
            break;
        struct pollfd p {
            fd, POLLIN, 0
        };
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        size_t want = cap - 1 - len;
        if (want > 1023)
            want = 1023;
        const ssize_t n = ::read(fd, buf + len, want);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        len += static_cast<size_t>(n);
        buf[len] = '\0';
        if (len >= 2 && ((buf[len - 2] == '\r' && buf[len - 1] == '\n') ||
                         (buf[len - 2] == '\n' && buf[len - 1] == '\r')))
            break;
    }
    return len == 0 ? LINK_FAILED : LINK_OK;
}

int Serial_WriteString(int fd, const char *text)
{
    if (!text)
        return LINK_FAILED;
    const size_t len = std::strlen(text);
    // The descriptor is non-blocking: a port that stops taking bytes (flow
    // control, a unit gone) ends the write after a bounded wait.
    size_t done = 0;
    int rc = LINK_OK;
    while (done < len) {
        const ssize_t n = ::write(fd, text + done, len - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p {
                fd, POLLOUT, 0
            };
            if (::poll(&p, 1, kSerialWriteWaitMs) > 0)
                continue;
        }
        rc = LINK_FAILED;
        break;
    }
    return rc;
}

} // namespace koruhv
