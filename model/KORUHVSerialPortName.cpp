/*
 * Vets a port name before anything opens it: refusal builds "/dev/<name>", follows links with
 * realpath, and accepts only a character device that the library's serial-line rule takes, saying
 * each refusal as a sentence for the operator; portOfAddress takes the port out of a serial
 * address argument.
 */
#include "KORUHVSerialPortName.h"

#include <QFile>

/* The library's own rule of what is a serial line, header-only. */
#include "../hvwrapper/core/serial_line_device.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

QString KORUHVSerialPortName::refusal(const QString &port)
{
    if (port.isEmpty())
        return QStringLiteral("No serial port is given.");
    const QString path = QStringLiteral("/dev/") + port;
    const QByteArray encoded = QFile::encodeName(path);
    // A NUL would cut the name short in the C calls, and realpath fills a buffer of only PATH_MAX
    // bytes.
    if (port.contains(QChar(0)) || encoded.size() >= PATH_MAX)
        return QStringLiteral("The serial port \"%1\" is not a valid name.").arg(port);
    char real[PATH_MAX];
    if (!::realpath(encoded.constData(), real))
        return QStringLiteral("The serial port \"%1\" does not exist (%2).").arg(port, path);
    const QString resolved = QFile::decodeName(real);
    struct stat st {};
    // Checked on the resolved name, so the device a link leads to is the one judged.
    if (::stat(real, &st) != 0 || !S_ISCHR(st.st_mode))
        return QStringLiteral("\"%1\" is not a serial port: %2 is not a terminal device.")
            .arg(port, resolved);
    // Terminals of another kind get their own sentence before the general serial-line check.
    if (koruhv::TerminalOfAnotherKind(st.st_rdev))
        return QStringLiteral("\"%1\" is not a serial port: %2 is a terminal but no serial line (a "
                              "console, a pseudo-terminal master or this program's own terminal).")
            .arg(port, resolved);
    if (!koruhv::IsSerialLineDevice(real, st.st_rdev))
        return QStringLiteral("\"%1\" is not a serial port: %2 is not a terminal device.")
            .arg(port, resolved);
    return QString();
}

QString KORUHVSerialPortName::portOfAddress(const QString &initParam)
{
    // For example, "ttyUSB0_115200_8N1" gives "ttyUSB0"; a string without '_' comes back whole.
    return initParam.section(QLatin1Char('_'), 0, 0);
}
