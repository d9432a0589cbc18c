/*
 * Stores and restores the connection dialog's parameters in a QSettings store.
 * saveCurrentParameters writes the fields of the chosen supply and connection type under keys
 * named per combination, and loadParameters reads the same keys back into a fresh ConnectFields,
 * so a key written by one must be read under the same name by the other. saveLastChoices records
 * the latest choices and an unprefixed copy of the combination. saveRows and loadRows keep board
 * rows as indexed keys, built as prefix, row suffix and row number, and both depend on the order
 * of kRowKeys.
 */
#include "ConnectionSettings.h"

#include "KORUHVSettingsStore.h"

#include <QRegularExpression>

namespace koruconnect {

namespace {

// Indexes 0 to 3 are board name, link, node and base address; saveRows and loadRows both rely on
// this order.
const char *const kRowKeys[4] = {"_lastBdName_", "_lastOptical1_", "_lastOptical2_", "_lastOptical3_"};

QString ipText(const QStringList &octets)
{
    return composeAddress(octets).value_or(QString());
}

QStringList splitIp(const QString &ip)
{
    if (ip.isEmpty())
        return {};
    return ip.split('.').mid(0, 4);
}

void writeSerial(QSettings &s, const QString &prefix, const SerialFields &f)
{
    s.setValue(prefix + "lastCommPort", f.port);
    // Baud and data bits are stored as the parsed numbers, so an invalid baud text is stored as
    // -1; read back as the text "-1", it fails baud() again.
    s.setValue(prefix + "lastBaudRate", f.baud());
    s.setValue(prefix + "lastCommData", f.dataBits());
    s.setValue(prefix + "lastCommStop", f.stopIndex);
    s.setValue(prefix + "lastCommParity", f.parityIndex);
    s.setValue(prefix + "lastLBusAddr", f.lbusIndex);
}

SerialFields readSerial(QSettings &s, const QString &prefix)
{
    SerialFields f;
    // Missing keys give empty texts and index 0.
    f.port = s.value(prefix + "lastCommPort").toString();
    f.baudText = s.value(prefix + "lastBaudRate").toString();
    f.dataText = s.value(prefix + "lastCommData").toString();
    f.stopIndex = s.value(prefix + "lastCommStop").toInt();
    f.parityIndex = s.value(prefix + "lastCommParity").toInt();
    f.lbusIndex = s.value(prefix + "lastLBusAddr").toInt();
    return f;
}

BoardRow firstRow(const QList<BoardRow> &rows)
{
    // An empty row list gives a default row, so the save writes empty values instead of calling
    // first() on an empty list.
    return rows.isEmpty() ? BoardRow() : rows.first();
}

void saveSettingsTCPIP(QSettings &s, const ConnectFields &f)
{
    // "lastConnType" is also written by saveCurrentParameters, with the same value.
    s.setValue("lastConnType", f.connType);
    s.setValue("lastIpAddress", ipText(f.tcpOctets));
    s.setValue("lastUserName", f.user);
    s.setValue("lastLBusAddrTCP", f.tcpLBusIndex);
}

void saveSettingsUSBVCP(QSettings &s, const ConnectFields &f)
{
    s.setValue("lastConnType", f.connType);
    writeSerial(s, QString(), f.serial);
}

/* The unprefixed row copy: first drops the keys that begin with the bare
 * row names (prefixed keys do not begin so and stay). */
void saveSettingsOpticalLink(QSettings &s, const QList<BoardRow> &rows, const QString &prefix)
{
    // The keys are listed before any removal, so removing inside the loop does not change the list
    // being walked.
    const QStringList keys = s.allKeys();
    for (const QString &key : keys)
        if (key.startsWith("lastBdName") || key.startsWith("lastOptical"))
            s.remove(key);
    // Written under the given prefix, which saveRows also uses to drop this prefix's rows past the
    // new count.
    saveRows(s, prefix, rows);
}

} // namespace

std::unique_ptr<QSettings> openConnectionSettings(QWidget *asker)
{
    return korusettings::open(asker);
}

void saveRows(QSettings &s, const QString &prefix, const QList<BoardRow> &rows)
{
    // Each row writes four keys; prefix "HV_W3860" and row 0 give "HV_W3860_lastBdName_0" and its
    // three siblings.
    for (int i = 0; i < rows.size(); ++i) {
        const BoardRow &r = rows.at(i);
        const QString n = QString::number(i);
        s.setValue(prefix + kRowKeys[0] + n, r.boardName);
        s.setValue(prefix + kRowKeys[1] + n, r.link);
        s.setValue(prefix + kRowKeys[2] + n, r.node);
        s.setValue(prefix + kRowKeys[3] + n, r.baseAddress);
    }
    // Rows of an earlier, longer list would otherwise come back on restore.
    const QStringList keys = s.allKeys();
    for (const QString &key : keys) {
        for (const char *rowKey : kRowKeys) {
            const QString head = prefix + rowKey;
            // Only keys with exactly this prefix and row suffix are touched; rows of other
            // prefixes stay.
            if (!key.startsWith(head))
                continue;
            bool ok = false;
            // With 3 rows saved, "HV_W3860_lastOptical1_5" parses to 5 and is removed; a tail that
            // is not a number leaves ok false and the key in place.
            const int index = key.mid(head.size()).toInt(&ok);
            if (ok && index >= rows.size())
                s.remove(key);
        }
    }
}

QList<BoardRow> loadRows(QSettings &s, const QString &prefix)
{
    QList<BoardRow> rows;
    for (int i = 0;; ++i) {
        const QString n = QString::number(i);
        BoardRow r;
        r.boardName = s.value(prefix + kRowKeys[0] + n).toString();
        r.link = s.value(prefix + kRowKeys[1] + n).toString();
        r.node = s.value(prefix + kRowKeys[2] + n).toString();
        r.baseAddress = s.value(prefix + kRowKeys[3] + n).toString();
        // Row 0 is kept even when empty, so a fresh store still gives one blank row; later rows
        // end the list at the first one missing link, node or base address, while an empty board
        // name does not end it. Rows 0 and 1 complete and row 2 without a node give two rows.
        if (i > 0 && (r.link.isEmpty() || r.node.isEmpty() || r.baseAddress.isEmpty()))
            break;
        rows.append(r);
        // A bound against a damaged store: more rows than this would open a
        // dialog taller than a screen, its buttons out of reach.
        if (rows.size() >= kMaxRememberedRows)
            break;
    }
    return rows;
}

void saveCurrentParameters(QSettings &s, const ConnectFields &f)
{
    // Written for every supply type, ahead of the per-combination keys.
    s.setValue("lastConnType", f.connType);
    switch (f.psType) {
    case PsCrate:
        s.setValue("HX4400_lastIpAddress", ipText(f.tcpOctets));
        s.setValue("HX4400_lastUserName", f.user);
        break;
    case PsP8080:
        s.setValue("P8080_lastIpAddress", ipText(f.tcpOctets));
        s.setValue("P8080_lastUserName", f.user);
        break;
    case PsVmeHv:
        if (f.connType == 0 || f.connType == 1) {
            saveRows(s, "HV_W3860", f.optRows);
        } else if (f.connType == 2) {
            // Only the first row of the USB, Ethernet and J6280 groups is stored.
            s.setValue("HV_W4860_PID", firstRow(f.usb3Rows).pid);
            s.setValue("HV_W4860_BA", firstRow(f.usb3Rows).baseAddress);
        } else if (f.connType == 3) {
            s.setValue("HV_W5860_IP", ipText(f.ethOctets));
            s.setValue("HV_W5860_BA", firstRow(f.ethRows).baseAddress);
        } else if (f.connType == 4) {
            const BoardRow r = firstRow(f.j6280Rows);
            s.setValue("HV_J6280_PID", r.pid);
            // The node is stored under the KLINK key, which loadParameters reads back as a number.
            s.setValue("HV_J6280_KLINK", r.node);
            s.setValue("HV_J6280_BA", r.baseAddress);
        }
        break;
    case PsNimDesktop:
        if (f.connType == 0) {
            s.setValue("BQHV_IP", ipText(f.tcpOctets));
            s.setValue("BQHV_lastLBusAddr", f.tcpLBusIndex);
        } else if (f.connType == 1) {
            writeSerial(s, "BQHV_", f.serial);
        }
        break;
    case PsBq71xx:
        if (f.connType == 0 || f.connType == 1)
            saveRows(s, "BQHV_71", f.optRows);
        else if (f.connType == 2)
            s.setValue("BQHV_71_PID", f.bqPid);
        break;
    case PsBq71xxE:
    case PsTrix:
        // PsBq71xxE and PsTrix share the "BQEHV_" keys, so either restores the other's last
        // values.
        if (f.connType == 0)
            s.setValue("BQEHV_IP", ipText(f.tcpOctets));
        else if (f.connType == 1)
            writeSerial(s, "BQEHV_", f.serial);
        break;
    default:
        break;
    }
}

void saveLastChoices(QSettings &s, const ConnectFields &f)
{
    s.setValue("lastCustName", f.name);
    s.setValue("lastPSType", f.psType);
    s.setValue("lastConnectionType", f.connType);
    // PsCrate takes the TCP branch for any connection type; PsP8080 takes none of the branches and
    // gets only the three keys above.
    const bool tcp =
        f.psType == PsCrate ||
        (f.connType == 0 && (f.psType == PsNimDesktop || f.psType == PsBq71xxE || f.psType == PsTrix));
    const bool vcp =
        f.connType == 1 && (f.psType == PsNimDesktop || f.psType == PsBq71xxE || f.psType == PsTrix);
    if (tcp)
        saveSettingsTCPIP(s, f);
    else if (vcp)
        saveSettingsUSBVCP(s, f);
    else if (f.psType == PsVmeHv || f.psType == PsBq71xx)
        saveSettingsOpticalLink(s, f.optRows, "rem");
}

ConnectFields loadParameters(QSettings &s, int psType, int connType)
{
    // Starts from defaults, so fields of other combinations and keys missing from the store stay
    // empty or 0.
    ConnectFields f;
    f.psType = psType;
    f.connType = connType;
    switch (psType) {
    case PsCrate:
        f.tcpOctets = splitIp(s.value("HX4400_lastIpAddress").toString());
        f.user = s.value("HX4400_lastUserName").toString();
        break;
    case PsP8080:
        f.tcpOctets = splitIp(s.value("P8080_lastIpAddress").toString());
        f.user = s.value("P8080_lastUserName").toString();
        break;
    case PsVmeHv:
        if (connType == 0 || connType == 1) {
            f.optRows = loadRows(s, "HV_W3860");
        } else if (connType == 2) {
            BoardRow r;
            r.pid = s.value("HV_W4860_PID").toString();
            r.baseAddress = s.value("HV_W4860_BA").toString();
            // Each of these groups comes back as a single row, matching the single row saved.
            f.usb3Rows = {r};
        } else if (connType == 3) {
            f.ethOctets = splitIp(s.value("HV_W5860_IP").toString());
            BoardRow r;
            r.baseAddress = s.value("HV_W5860_BA").toString();
            f.ethRows = {r};
        } else if (connType == 4) {
            BoardRow r;
            r.pid = s.value("HV_J6280_PID").toString();
            // Through toInt, so "03" comes back as "3" and a node that is not a number as "0".
            r.node = QString::number(s.value("HV_J6280_KLINK").toInt());
            r.baseAddress = s.value("HV_J6280_BA").toString();
            f.j6280Rows = {r};
        }
        break;
    case PsNimDesktop:
        if (connType == 0) {
            f.tcpOctets = splitIp(s.value("BQHV_IP").toString());
            f.tcpLBusIndex = s.value("BQHV_lastLBusAddr").toInt();
        } else if (connType == 1) {
            f.serial = readSerial(s, "BQHV_");
        }
        break;
    case PsBq71xx:
        if (connType == 0 || connType == 1)
            f.optRows = loadRows(s, "BQHV_71");
        else if (connType == 2)
            f.bqPid = s.value("BQHV_71_PID").toString();
        break;
    case PsBq71xxE:
    case PsTrix:
        if (connType == 0)
            f.tcpOctets = splitIp(s.value("BQEHV_IP").toString());
        else if (connType == 1)
            f.serial = readSerial(s, "BQEHV_");
        break;
    default:
        break;
    }
    return f;
}

} // namespace koruconnect
