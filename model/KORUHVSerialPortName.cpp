#include "KORUHVSerialPortName.h"

#include <QFile>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

/* A character device of the terminal class, decided before anything opens
 * it (opening some devices has effects of its own). Pty slaves have no sysfs
 * entry; without sysfs a read-only probe decides. */
bool isTerminalDevice(const char *path, dev_t rdev)
{
    const unsigned maj = major(rdev);
    if (maj >= 136 && maj <= 143) // UNIX98 pty slaves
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
    const int probe = ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (probe < 0)
        return false;
    const bool tty = ::isatty(probe) == 1;
    ::close(probe);
    return tty;
}

} // namespace

QString KORUHVSerialPortName::refusal(const QString &port)
{
    if (port.isEmpty())
        return QStringLiteral("No serial port is given.");
    const QString path = QStringLiteral("/dev/") + port;
    const QByteArray encoded = QFile::encodeName(path);
    if (port.contains(QChar(0)) || encoded.size() >= PATH_MAX)
        return QStringLiteral("The serial port \"%1\" is not a valid name.").arg(port);
    char real[PATH_MAX];
    if (!::realpath(encoded.constData(), real))
        return QStringLiteral("The serial port \"%1\" does not exist (%2).").arg(port, path);
    const QString resolved = QFile::decodeName(real);
    struct stat st {};
    if (::stat(real, &st) != 0 || !S_ISCHR(st.st_mode) || !isTerminalDevice(real, st.st_rdev))
        return QStringLiteral("\"%1\" is not a serial port: %2 is not a terminal device.")
            .arg(port, resolved);
    return QString();
}

QString KORUHVSerialPortName::portOfAddress(const QString &initParam)
{
    return initParam.section(QLatin1Char('_'), 0, 0);
}
