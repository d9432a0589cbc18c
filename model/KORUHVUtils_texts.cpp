/* Texts of connection states, board and channel status words, units,
 * exponents and binary words. Status lists are tables walked in order: the
 * first row whose bits are set gives the text (the order is the priority). */
#include "KORUHVNode.h"
#include "KORUHVUtils.h"
#include "KORUHVWrapper.h"

#include <QStringList>

#include <cstdint>
#include <iterator>

namespace {

// One row of a status table. Its text is chosen when bit is set and, if otherBit is not -1,
// otherBit is set too. alarm decides whether KORUHVCheckChStatusValue reports the channel as
// faulty.
struct StatusRow {
    int bit;      /* -1: the closing "else" row */
    int otherBit; /* second bit that must also be set, -1 for none */
    const char *text;
    bool alarm;
};

// Builds the closing row, which decide returns as soon as it reaches it. Any row placed after it
// would never be checked. It is not an alarm unless asked.
constexpr StatusRow ELSE(const char *text, bool alarm = false)
{
    return {-1, -1, text, alarm};
}

// Rows are checked top to bottom, so a combined row must come before its single-bit row. For
// example, 0x44 (bits 2 and 6) fails bits 11, 10 and 1, then matches {2, 6} and gives "E-Trp-Dwn"
// rather than "Down". A status of 0 falls through to the empty text.
constexpr StatusRow crateChannelRows[] = {
    {11, -1, "Unplugg", true},
    {10, -1, "Cal-Err", true},
    {1, -1, "Up", false},
    {2, 6, "E-Trp-Dwn", true},
    {2, 9, "I-Trp-Dwn", true},
    {2, 8, "E-Dis-Dwn", true},
    {2, -1, "Down", false},
    {6, -1, "E-Tripped", true},
    {9, -1, "I-Tripped", true},
    {8, -1, "Ext-Dis", true},
    {3, -1, "Ovc", true},
    {4, -1, "Ovv", true},
    {7, -1, "HVMax", true},
    {5, -1, "Unv", true},
    {12, -1, "Unc", true},
    {13, -1, "Ovv Prot.", true},
    {14, -1, "Pwr Fail", true},
    {15, -1, "Temp Err.", true},
    ELSE(""),
};

// Bits are tested from 13 down to 1, so the highest set bit wins. For example, 0x0006 (bits 1 and
// 2) gives "Down", not "Up".
constexpr StatusRow w38xxChannelRows[] = {
    {13, -1, "Uncalibrated", true}, {12, -1, "Interlock", true},
    {11, -1, "Disabled", true},     {10, -1, "Ovt", true},
    {9, -1, "Ovp", true},           {8, -1, "Trip", true},
    {7, -1, "IMax", true},          {6, -1, "HVMax", true},
    {5, -1, "Unv", true},           {4, -1, "Ovv", true},
    {3, -1, "Ovc", true},           {2, -1, "Down", false},
    {1, -1, "Up", false},           ELSE(""),
};

/* L2290 (6) and BQ71XXE (11) with the channel on (bit 0 set). */
constexpr StatusRow l2290OnRows[] = {
    {7, -1, "Tripped", true}, {3, -1, "Ovc", true},       {6, -1, "MaxV", true},
    {5, -1, "Unv", true},     {4, -1, "Ovv", true},       {1, -1, "Up", false},
    {2, -1, "Down", false},   {13, -1, "Cal-Err", false}, ELSE("On"),
};
// The same as l2290OnRows without the bit-13 row. A BQ71XXE channel that is on with only bit 13
// set therefore shows "On".
constexpr StatusRow bq71xxeOnRows[] = {
    {7, -1, "Tripped", true}, {3, -1, "Ovc", true}, {6, -1, "MaxV", true},  {5, -1, "Unv", true},
    {4, -1, "Ovv", true},     {1, -1, "Up", false}, {2, -1, "Down", false}, ELSE("On"),
};
/* ... with the channel off (bit 0 clear). */
constexpr StatusRow l2290OffRows[] = {
    {12, -1, "Interlock", true}, {10, -1, "Disabled", true},
    {11, -1, "Kill", true},      {7, -1, "Tripped", true},
    {8, -1, "Ovp", true},        {9, -1, "Ovt", true},
    {13, -1, "Cal-Err", false},  ELSE("Off"),
};
// Differs from l2290OffRows only in the texts of bits 8 and 9.
constexpr StatusRow bq71xxeOffRows[] = {
    {12, -1, "Interlock", true}, {10, -1, "Disabled", true},
    {11, -1, "Kill", true},      {7, -1, "Tripped", true},
    {8, -1, "MaxPower", true},   {9, -1, "Temp warning", true},
    {13, -1, "Cal-Err", false},  ELSE("Off"),
};

// {2, 3} gives "Ovc-Dwn" only when the down and overcurrent bits are both set. With bit 2 alone
// the next row gives "Down". Fan-High is shown but is not an alarm.
constexpr StatusRow bq71xxChannelRows[] = {
    {11, -1, "Calib. Err", true}, {10, -1, "Ext-Dis", true},
    {1, -1, "Up", false},         {2, 3, "Ovc-Dwn", true},
    {2, -1, "Down", false},       {6, -1, "HVMax", true},
    {9, -1, "Temp Err.", true},   {8, -1, "Temp Warn", true},
    {3, -1, "Ovc", true},         {4, -1, "Ovv", true},
    {7, -1, "IMax", true},        {5, -1, "Unv", true},
    {12, -1, "Resetting", true},  {14, -1, "Pwr-Fail", true},
    {15, -1, "Fan-High", false},  ELSE(""),
};

// This list tests bit 16, so it relies on the status word being read as 32 bits, not 16.
constexpr StatusRow trixhvChannelRows[] = {
    {13, -1, "Comm. Fail", true},
    {16, -1, "Cal. Err.", true},
    {11, -1, "Interlock", true},
    {10, -1, "Kill", true},
    {12, -1, "Disabled", true},
    {14, -1, "Lock", true},
    {7, -1, "Ovp", true},
    {6, -1, "Tripped", true},
    {9, -1, "Ovt", true},
    {8, -1, "Temp. Warn", false},
    {3, -1, "Ovc", true},
    {15, -1, "MaxV", true},
    {5, -1, "Unv", true},
    {4, -1, "Ovv", true},
    {1, -1, "Up", false},
    {2, -1, "Down", false},
    ELSE(""),
};

// No board row is an alarm; board tables only give text. Bit 1 is ranked above bit 0.
constexpr StatusRow crateBoardRows[] = {
    {1, -1, "FW CHKERR", false},
    {0, -1, "PW Fail", false},
    {2, -1, "HvCal Err", false},
    {3, -1, "Temp Err", false},
    {4, -1, "Un Temp", false},
    {5, -1, "Ov Temp", false},
    ELSE(""),
};
// The per-channel alarm bits 0 to 3 rank below the power and clock faults.
constexpr StatusRow l2290BoardRows[] = {
    {6, -1, "HV Clock Fail", false}, {4, -1, "Pw Fail", false},
    {5, -1, "OV Power", false},      {0, -1, "Ch0 Alarm", false},
    {1, -1, "Ch1 Alarm", false},     {2, -1, "Ch2 Alarm", false},
    {3, -1, "Ch3 Alarm", false},     ELSE(""),
};
// Ends in "Good", so a zero status gives "Good", while the other board tables give an empty text.
constexpr StatusRow trixhvBoardRows[] = {
    {3, -1, "Temp. Err.", false},
    {2, -1, "Interlock", false},
    {1, -1, "Cal. Err.", false},
    {0, -1, "Pw Fail", false},
    ELSE("Good"),
};

// A table and its length. The default, empty list makes decide return null.
struct StatusList {
    const StatusRow *rows = nullptr;
    size_t count = 0;
};

// N is deduced from the array, so count always matches the table it points to.
template <size_t N> StatusList listOf(const StatusRow (&rows)[N])
{
    return {rows, N};
}

// Refuses -1 (no bit) and bits of 32 or more, so the shift never exceeds the word's width. For
// example, bitSet(0x44, 6) is true and bitSet(0x44, -1) is false.
bool bitSet(uint32_t word, int bit)
{
    return bit >= 0 && bit < 32 && ((word >> bit) & 1u) != 0;
}

/* The row that decides, or null when the family has no list. */
const StatusRow *decide(StatusList list, int status)
{
    // Taken as unsigned so that bit 31 of a negative status tests as set, and the shifts are well
    // defined.
    const uint32_t word = static_cast<uint32_t>(status);
    for (size_t i = 0; i < list.count; ++i) {
        const StatusRow &row = list.rows[i];
        // The closing row decides unconditionally once every earlier row has failed.
        if (row.bit < 0)
            return &row;
        if (bitSet(word, row.bit) && (row.otherBit < 0 || bitSet(word, row.otherBit)))
            return &row;
    }
    // Reached only for an empty list or a table with no closing row.
    return nullptr;
}

StatusList channelList(int systemType, int status)
{
    // Bit 0 selects the on or off table for L2290 and BQ71XXE. For example, L2290 status 0x101
    // uses l2290OnRows, where bit 8 has no row, so it gives "On". Status 0x100 uses l2290OffRows
    // and gives "Ovp".
    const bool on = (static_cast<uint32_t>(status) & 1u) != 0;
    switch (systemType) {
    case KORUHV_SYSTYPE_HX4400:
    case KORUHV_SYSTYPE_HX5500:
    case KORUHV_SYSTYPE_P8080:
        return listOf(crateChannelRows);
    case KORUHV_SYSTYPE_W38XX:
        return listOf(w38xxChannelRows);
    case KORUHV_SYSTYPE_L2290:
        return on ? listOf(l2290OnRows) : listOf(l2290OffRows);
    case KORUHV_SYSTYPE_BQ71XXE:
        return on ? listOf(bq71xxeOnRows) : listOf(bq71xxeOffRows);
    case KORUHV_SYSTYPE_BQ71XX:
        return listOf(bq71xxChannelRows);
    case KORUHV_SYSTYPE_TRIXHV:
        return listOf(trixhvChannelRows);
    // Unknown families get an empty list, so their text is empty and they never count as alarmed.
    default:
        return {};
    }
}

} // namespace

// Any other value gives an empty text.
QString KORUHVUtils::KORUHVSelectConnectionStatus(connStatus status)
{
    switch (status) {
    case CONN_PENDING:
        return QStringLiteral("Connection Pending");
    case CONN_OK:
        return QStringLiteral("Connection Ok");
    case CONN_KO:
        return QStringLiteral("Connection Ko");
    default:
        return QString();
    }
}

QString KORUHVUtils::KORUHVConvertBoardStatus(int systemType, int status)
{
    StatusList list;
    switch (systemType) {
    case KORUHV_SYSTYPE_HX4400:
    case KORUHV_SYSTYPE_HX5500:
    case KORUHV_SYSTYPE_P8080:
        list = listOf(crateBoardRows);
        break;
    case KORUHV_SYSTYPE_L2290:
        list = listOf(l2290BoardRows);
        break;
    case KORUHV_SYSTYPE_BQ71XXE:
        // This family has no board table: any nonzero status is "Alarmed", and zero gives empty
        // text.
        return status != 0 ? QStringLiteral("Alarmed") : QString();
    case KORUHV_SYSTYPE_TRIXHV:
        list = listOf(trixhvBoardRows);
        break;
    default:
        return QString();
    }
    const StatusRow *row = decide(list, status);
    return row ? QString::fromLatin1(row->text) : QString();
}

QString KORUHVUtils::KORUHVConvertChannelStatus(int systemType, int status)
{
    // The same list and row selection as KORUHVCheckChStatusValue, so the shown text and the alarm
    // flag always agree.
    const StatusRow *row = decide(channelList(systemType, status), status);
    return row ? QString::fromLatin1(row->text) : QString();
}

bool KORUHVUtils::KORUHVCheckChStatusValue(int systemType, int status)
{
    const StatusRow *row = decide(channelList(systemType, status), status);
    // True when no row decides or the deciding row is not an alarm. For example, crate status 0x4
    // ("Down") gives true, and 0x44 ("E-Trp-Dwn") gives false.
    return !(row && row->alarm);
}

QString KORUHVUtils::KORUHVConvertPropertyUnitShortForm(unsigned short unit)
{
    switch (unit) {
    case 1:
        return QStringLiteral("A");
    case 2:
        return QStringLiteral("V");
    case 3:
        return QStringLiteral("W");
    case 4:
        // The degree sign is built from its code point so that the source holds ASCII only.
        return QString(QChar(0x00B0)) + QLatin1Char('C');
    case 5:
        return QStringLiteral("Hz");
    case 6:
        return QStringLiteral("Bar");
    case 7:
        return QStringLiteral("Vps");
    case 8:
        return QStringLiteral("sec");
    case 9:
        return QStringLiteral("Rpm");
    case 10:
        return QStringLiteral("Count");
    // 0 and every unit above 10 give an empty text, unlike KORUHVConvertPropertyUnit, which gives
    // "None".
    default:
        return QString();
    }
}

QString KORUHVUtils::KORUHVConvertPropertyUnit(unsigned short unit)
{
    static const char *const names[] = {"None", "Ampere", "Volt",   "Watt", "Celsius", "Hertz",
                                        "Bar",  "Vps",    "Second", "Rpm",  "Count"};
    // The array is indexed by unit code. For example, unit 4 gives "Celsius", and 11 or more falls
    // back to "None".
    return QString::fromLatin1(unit < std::size(names) ? names[unit] : "None");
}

QString KORUHVUtils::KORUHVConvertPropertyExpShortForm(short exp)
{
    switch (exp) {
    case -9:
        return QStringLiteral("n");
    case -6:
        return QStringLiteral("u");
    case -3:
        return QStringLiteral("m");
    case 3:
        return QStringLiteral("K");
    case 6:
        return QStringLiteral("M");
    default:
        // Unknown exponents, 0 included, give a single space, while KORUHVConvertPropertyExp gives
        // an empty text.
        return QStringLiteral(" ");
    }
}

QString KORUHVUtils::KORUHVConvertPropertyExp(short exp)
{
    switch (exp) {
    case -9:
        return QStringLiteral("nano");
    case -6:
        return QStringLiteral("micro");
    case -3:
        return QStringLiteral("milli");
    case 3:
        return QStringLiteral("Kilo");
    case 6:
        return QStringLiteral("Mega");
    default:
        return QString(); /* no prefix */
    }
}

QString KORUHVUtils::KORUHVConvertFromBinaryToHexString(int word)
{
    /* The word is 32 bits wide: show its bits, never a sign-extended 64-bit
     * form (which would not read back). */
    return QStringLiteral("%1").arg(static_cast<uint32_t>(word), 8, 16, QLatin1Char('0')).toUpper();
}

int KORUHVUtils::KORUHVConvertFromHexStringToBinary(QString text, bool *ok)
{
    // ok stays false on every early return, so a returned 0 is valid only when ok is true.
    if (ok)
        *ok = false;
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    // Up to eight digits fit 32 bits, so toUInt cannot overflow here. "123456789" is refused.
    if (digits.isEmpty() || digits.size() > 8)
        return 0;
    // Any character that is not a hex digit is refused before toUInt runs, so only plain digits
    // are parsed.
    for (QChar c : digits) {
        const char16_t u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex)
            return 0;
    }
    bool parsed = false;
    const uint value = digits.toUInt(&parsed, 16);
    if (!parsed)
        return 0;
    if (ok)
        *ok = true;
    // The unsigned value keeps its bits. For example, "0xFFFFFFFF" gives -1 with ok true, the
    // inverse of KORUHVConvertFromBinaryToHexString.
    return static_cast<int>(static_cast<uint32_t>(value));
}

QString KORUHVUtils::KORUHVRegisterBoardText(const KORUHVNode *systemNode)
{
    if (!systemNode)
        return QString();
    const QVector<KORUHVNode *> boards = systemNode->getChildren();
    // Only the first child is taken as the board. With no children, the system node's name is used
    // and the model is empty.
    const KORUHVNode *board = boards.isEmpty() ? nullptr : boards.first();
    const QString name =
        board && !board->getSysName().isEmpty() ? board->getSysName() : systemNode->getNodeName();
    const QString model = board ? board->getBdModel() : QString();
    const QString initParam = systemNode->getInitParam();
    const QStringList parts = initParam.split(QLatin1Char('_'));
    // An init parameter with exactly three underscore-separated parts is shown as a bridge. For
    // example, "A_B_C" gives "bridge A_B [0xC]". Any other form is shown as it is.
    const QString where = parts.size() == 3
                              ? QStringLiteral("bridge %1_%2 [0x%3]").arg(parts[0], parts[1], parts[2])
                              : initParam;
    QStringList out;
    // Empty parts are skipped so the joined text has no doubled or trailing separators.
    for (const QString &s : {name, model, where})
        if (!s.isEmpty())
            out << s;
    return out.join(QStringLiteral(" - "));
}
