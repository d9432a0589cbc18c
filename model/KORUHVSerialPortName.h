/* Serial port names as the program accepts them. A name is the part of
 * "/dev/<name>" after "/dev/", as typed in the connection dialog or stored in
 * a saved configuration; the wrapper opens it read-write. Only a name that
 * leads (links followed) to a serial line is used, by the library's own rule:
 * anything else, such as "../some/file", "../dev/zero", "sda", "ptmx" or
 * "tty", is refused before anything opens it for writing. */
#ifndef KORUHVSERIALPORTNAME_H
#define KORUHVSERIALPORTNAME_H

#include <QString>

namespace KORUHVSerialPortName {

/* The link type of a serial port (the "VCP USB" connection). */
constexpr int SerialLinkType = 5;

/* Why the port cannot be used, as a sentence for the operator; empty when it
 * leads to a serial line. Opens nothing for writing. */
QString refusal(const QString &port);

/* The port of a serial address argument ("<port>_<baud>_..."). */
QString portOfAddress(const QString &initParam);

} // namespace KORUHVSerialPortName

#endif
