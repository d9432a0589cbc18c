/*
 * Checks the connection dialog's fields and turns them into connection requests. okEnabled decides
 * from a ConnectFields whether the dialog may go on, using composeAddress, checkNumberText and the
 * row and serial checks below. composeRequests then builds the list of ConnectionRequest values,
 * one per supply or one per board row, each with a system type, a link type and an init text
 * joined from the fields with '_'. Both functions switch over the same psType and connType cases,
 * so a combination okEnabled accepts is one composeRequests must know how to encode.
 */
#include "ConnectionRequest.h"

#include <QRegularExpression>

namespace koruconnect {

namespace {

bool asciiDigits(const QString &text)
{
    // Empty text fails, so an empty field never counts as the number zero.
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

/* Decimal text of a number field, or -1 when it is empty or not a number. */
int decimalOrMinus(const QString &text)
{
    // Nine digits at most keep toInt within int range: "999999999" is accepted, while "1234567890"
    // gives -1 instead of overflowing.
    if (!asciiDigits(text) || text.size() > 9)
        return -1;
    return text.toInt();
}

QString boardNameOf(const BoardRow &row, int index)
{
    // An empty board name falls back to the row's position, so row 2 is sent as "Board02".
    return row.boardName.isEmpty() ? defaultBoardName(index) : row.boardName;
}

bool userAndPassword(const ConnectFields &f)
{
    return !f.user.isEmpty() && !f.password.isEmpty();
}

bool serialOk(const SerialFields &s)
{
    // baud() and dataBits() return -1 for text that is not decimal, so a baud text of "9600a" or
    // "" fails here.
    return !s.port.isEmpty() && s.baud() >= 0 && s.dataBits() >= 0 && s.stopIndex >= 0 && s.parityIndex >= 0;
}

bool rowsPass(const QList<BoardRow> &rows, bool basesToo, bool pidsToo)
{
    // An empty list fails even though the loop would find no failing row.
    if (rows.isEmpty())
        return false;
    for (const BoardRow &r : rows) {
        if (basesToo && !checkNumberText(r.baseAddress))
            return false;
        if (pidsToo && !checkNumberText(r.pid))
            return false;
    }
    return true;
}

/* Spin boxes and numbers: decimal without leading zeros. */
QString plainNumber(const QString &text)
{
    // Only decimal text is rewritten: "007" becomes "7", while "0x1F" and "" come back unchanged.
    int v = decimalOrMinus(text);
    return v < 0 ? text : QString::number(v);
}

} // namespace

int SerialFields::baud() const
{
    return decimalOrMinus(baudText);
}

int SerialFields::dataBits() const
{
    return decimalOrMinus(dataText);
}

QString defaultBoardName(int row)
{
    // At least two digits: row 3 gives "Board03", row 12 gives "Board12".
    return QString::asprintf("Board%02d", row);
}

bool checkNumberText(const QString &text)
{
    // Built once; the anchored pattern must cover the whole text, so "ABCD" and "0x1f" pass while
    // "0x" and "12G" fail.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern("[0-9]+|[0-9a-fA-F]+|0[xX][0-9a-fA-F]+"));
    return !text.isEmpty() && re.match(text).hasMatch();
}

std::optional<QString> composeAddress(const QStringList &octets)
{
    // Fewer than four items fail; items past the fourth are never looked at.
    if (octets.size() < 4)
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        const QString &t = octets.at(i);
        // At most three digits before toInt, so "0255" fails although its value is in range, while
        // "001" passes as 1.
        if (!asciiDigits(t) || t.size() > 3)
            return std::nullopt;
        values[i] = t.toInt();
        if (values[i] > 255)
            return std::nullopt;
    }
    if (values[0] == 0)
        return std::nullopt; // also rules out 0.0.0.0
    if (values[0] == 255 && values[1] == 255 && values[2] == 255 && values[3] == 255)
        return std::nullopt;
    return QString("%1.%2.%3.%4").arg(values[0]).arg(values[1]).arg(values[2]).arg(values[3]);
}

bool okEnabled(const ConnectFields &f)
{
    // The order matters: a running discovery blocks every type, and PsBoxes is accepted before the
    // negative-index check, so its connection type is never looked at.
    if (f.discoveryRunning)
        return false;
    if (f.psType == PsBoxes)
        return true;
    if (f.psType < 0 || f.connType < 0)
        return false;
    switch (f.psType) {
    case PsCrate:
    case PsP8080:
        return composeAddress(f.tcpOctets).has_value() && userAndPassword(f);
    case PsVmeHv:
        switch (f.connType) {
        case 0:
        case 1:
            return rowsPass(f.optRows, true, false);
        case 2:
            // rowsPass fails on an empty list first, so the && order keeps first() off an empty
            // list.
            return rowsPass(f.usb3Rows, true, false) && checkNumberText(f.usb3Rows.first().pid);
        case 3:
            return composeAddress(f.ethOctets).has_value() && rowsPass(f.ethRows, true, false);
        case 4:
            return rowsPass(f.j6280Rows, true, true);
        default:
            // VmeHv connection types outside 0 to 4 enable the button without any check.
            return true;
        }
    case PsNimDesktop:
        if (f.connType == 0)
            return composeAddress(f.tcpOctets).has_value();
        if (f.connType == 1)
            return serialOk(f.serial);
        return true;
    case PsBq71xx:
        if (f.connType == 2)
            return checkNumberText(f.bqPid);
        // Types 0 and 1 pass without their rows being checked; any other type fails.
        return f.connType == 0 || f.connType == 1;
    case PsBq71xxE:
    case PsTrix:
        if (f.connType == 0)
            return composeAddress(f.tcpOctets).has_value();
        if (f.connType == 1)
            return serialOk(f.serial);
        return false;
    default:
        return false;
    }
}

QList<ConnectionRequest> composeRequests(const ConnectFields &f)
{
    QList<ConnectionRequest> out;
    // An invalid or incomplete address gives an empty text, which then goes into the init texts as
    // it is.
    const QString ip = composeAddress(f.tcpOctets).value_or(QString());
    auto single = [&](int sysType, int linkType, const QString &initParam) {
        out.append({sysType, linkType, initParam, f.name, f.user, f.password});
    };
    const SerialFields &s = f.serial;
    // Joined as port_baud_data_stop_parity: port "/dev/ttyUSB0", baud "9600", data "8", stop and
    // parity 0 give "/dev/ttyUSB0_9600_8_0_0"; a baud text that is not decimal shows as -1.
    const QString serialBase = QString("%1_%2_%3_%4_%5")
                                   .arg(s.port)
                                   .arg(s.baud())
                                   .arg(s.dataBits())
                                   .arg(s.stopIndex)
                                   .arg(s.parityIndex);
    switch (f.psType) {
    case PsCrate:
        single(2, 0, ip);
        break;
    case PsP8080:
        single(16, 0, ip);
        break;
    case PsVmeHv: {
        // One request per row with system type 5; the row's board name, defaulted by position,
        // takes the place that single() fills with the user.
        auto rows = [&](const QList<BoardRow> &list, int linkType, auto initOf) {
            for (int i = 0; i < list.size(); ++i)
                out.append({5, linkType, initOf(list.at(i)), f.name, boardNameOf(list.at(i), i), f.password});
        };
        switch (f.connType) {
        case 0:
            rows(f.optRows, 3, [](const BoardRow &r) {
                // Link type 3 sends link_0_base: link "01" and base "0x1000" give "1_0_0x1000".
                return QString("%1_0_%2").arg(plainNumber(r.link), r.baseAddress);
            });
            break;
        case 1:
            rows(f.optRows, 4, [](const BoardRow &r) {
                return QString("%1_%2_%3").arg(plainNumber(r.link), plainNumber(r.node), r.baseAddress);
            });
            break;
        case 2: {
            // Every USB row uses the first row's PID, so it is read once here; the guard keeps
            // first() off an empty list.
            const QString pid = f.usb3Rows.isEmpty() ? QString() : plainNumber(f.usb3Rows.first().pid);
            rows(f.usb3Rows, 6,
                 [&](const BoardRow &r) { return QString("%1_0_%2").arg(pid, r.baseAddress); });
            break;
        }
        case 3: {
            const QString ethIp = composeAddress(f.ethOctets).value_or(QString());
            rows(f.ethRows, 0, [&](const BoardRow &r) { return ethIp + "_0_" + r.baseAddress; });
            break;
        }
        case 4:
            rows(f.j6280Rows, 7, [](const BoardRow &r) {
                return QString("%1_%2_%3").arg(plainNumber(r.pid), plainNumber(r.node), r.baseAddress);
            });
            break;
        default:
            break;
        }
        break;
    }
    case PsNimDesktop:
        if (f.connType == 0)
            single(6, 0, QString("%1_%2").arg(ip, f.tcpLBusText));
        else if (f.connType == 1)
            single(6, 5, QString("%1_%2").arg(serialBase).arg(s.lbusIndex));
        else
            single(6, -1, QString());
        break;
    case PsBq71xx:
        if (f.connType == 0 || f.connType == 1) {
            QStringList sent;
            for (int i = 0; i < f.optRows.size(); ++i) {
                const BoardRow &r = f.optRows.at(i);
                const QString init =
                    f.connType == 0 ? QString("%1_0_0").arg(plainNumber(r.link))
                                    : QString("%1_%2_00000000").arg(plainNumber(r.link), plainNumber(r.node));
                /* A unit's rows show only its link (and node): rows that
                 * name the same unit ask for it once. */
                if (sent.contains(init))
                    continue;
                sent.append(init);
                out.append({9, f.connType == 0 ? 3 : 4, init, f.name, boardNameOf(r, i), f.password});
            }
        } else if (f.connType == 2) {
            out.append({9, 7, f.bqPid, f.name, "BQ71XX", f.password});
        }
        break;
    case PsBq71xxE:
    case PsTrix: {
        const int sys = f.psType == PsBq71xxE ? 11 : 13;
        // PsBq71xxE sends the bare serial text while PsTrix appends lbusIndex, a negative index
        // being sent as 0; connection types other than 0 and 1 give link type -1 and an empty init
        // text.
        if (f.connType == 0)
            single(sys, 0, ip);
        else if (f.connType == 1 && sys == 11)
            single(sys, 5, serialBase);
        else if (f.connType == 1)
            single(sys, 5, QString("%1_%2").arg(serialBase).arg(s.lbusIndex < 0 ? 0 : s.lbusIndex));
        else
            single(sys, -1, QString());
        break;
    }
    case PsBoxes:
        // A fixed request to the local host with an empty password, taking nothing from the
        // dialog's fields.
        out.append({13, 0, "127.0.0.1", "PS BOXES", "admin", QString()});
        break;
    default:
        break;
    }
    return out;
}

} // namespace koruconnect
