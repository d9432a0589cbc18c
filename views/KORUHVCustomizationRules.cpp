/*
 * Turns the value shown in a group's editor into each member's own value, checking it against that
 * member's type, states, choices and limits. It also holds the plain rules that the set-group,
 * save, load and custom-view code follows. Members are read through their property lists: limits
 * come from named properties, and a missing or unreadable one leaves that side open. Group purging
 * walks groups and members from the back, so erasing never shifts an index still to visit and
 * emptied positions come out highest first. Load rows are judged in a fixed order, and the first
 * check that fails gives the reason.
 */
#include "KORUHVCustomizationRules.h"

#include "KORUHVSerialPortName.h"
#include "KORUHVWrapper.h"

#include "KORUHVNode.h"
#include "KORUHVNodeProperty.h"
#include "KORUHVUtils.h"

#include <QDateTime>

#include <cstdint>
#include <utility>

namespace KORUHVCustomizationRules {

namespace {

// Searches the node's properties by name: null entries are skipped, the first match wins, and
// value is left untouched when no property has that name.
bool property(KORUHVNode *node, const QString &name, QVariant *value)
{
    for (KORUHVNodeProperty *p : node->getProperties()) {
        if (p && p->getPropName() == name) {
            *value = p->getPropVal().KORUHVGetValue();
            return true;
        }
    }
    return false;
}

// Bound for a side with no readable limit. widestLimits reports it as it is, so an unlimited side
// shows as plus or minus this number.
constexpr double OpenLimit = 2147483647.0;

/* The member's "Minval" and "Maxval"; a side without one stays open. */
void limitsOf(KORUHVNode *node, double *lo, double *hi)
{
    *lo = -OpenLimit;
    *hi = OpenLimit;
    QVariant limit;
    bool ok = false;
    if (property(node, QStringLiteral("Minval"), &limit)) {
        const double min = limit.toDouble(&ok);
        if (ok)
            *lo = min;
    }
    if (property(node, QStringLiteral("Maxval"), &limit)) {
        const double max = limit.toDouble(&ok);
        if (ok)
            *hi = max;
    }
}

// Decides whether a node takes numeric limits: signed 32- and 16-bit integers unless wrapped as a
// binary register, the unsigned ones, and floats. Every other type, on/off, enum and string among
// them, is not a number here.
bool isNumber(KORUHVNode *node)
{
    switch (node->getDataType()) {
    case DATA_INT32:
    case DATA_INT16:
        return node->getParWrapperType() != WRAPPER_TYPE_BINARY;
    case DATA_UINT32:
    case DATA_UINT16:
    case DATA_FLOAT:
        return true;
    default:
        return false;
    }
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Sets why only when the caller asked for it, and always returns false, so callers can return its
// result directly.
bool refuse(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

/* A register is a set of bits, written as the table cell writes it: its
 * editor shows hexadecimal digits, so text is read in base 16 (a decimal
 * reading turns "00000100" into 100); a number is taken as the word itself.
 * "Minval"/"Maxval" do not bound a bit pattern. */
bool registerWord(const QVariant &shown, QVariant *out)
{
    bool ok = false;
    int word = 0;
    if (shown.typeId() == QMetaType::QString) {
        // Text goes through the hexadecimal conversion, whose ok alone decides. The resulting word
        // is not range-checked further.
        word = KORUHVUtils::KORUHVConvertFromHexStringToBinary(shown.toString(), &ok);
    } else {
        const qlonglong v = shown.toLongLong(&ok);
        // Accepts numbers from INT32_MIN up to UINT32_MAX, so both the signed and the unsigned
        // reading of the same bits fit. For example, 4294967295 becomes the int -1 by way of
        // uint32_t.
        ok = ok && v >= INT32_MIN && v <= qlonglong(UINT32_MAX);
        word = static_cast<int>(static_cast<uint32_t>(v));
    }
    if (!ok)
        return false;
    *out = QVariant(word);
    return true;
}

} // namespace

bool valueForMember(KORUHVNode *member, const QVariant &shown, QVariant *out, QString *why)
{
    // A missing member or output is refused before anything is read.
    if (!member || !out)
        return refuse(why, QStringLiteral("no such member"));
    bool ok = false;
    switch (member->getDataType()) {
    case DATA_ONOFF: {
        // A bool passes through unchanged. Any other value is read as text in the member's own
        // state words.
        if (shown.typeId() == QMetaType::Bool) {
            *out = shown;
            return true;
        }
        const bool on = KORUHVUtils::KORUHVConvertPropertyBoolFromString(member, shown.toString(), &ok);
        if (!ok)
            return refuse(why, QStringLiteral("has no state %1").arg(quoted(shown.toString())));
        *out = QVariant(on);
        return true;
    }
    case DATA_ENUM: {
        const int v = KORUHVUtils::KORUHVConvertPropertyEnumFromString(member, shown.toString(), &ok);
        if (!ok)
            return refuse(why, QStringLiteral("has no choice %1").arg(quoted(shown.toString())));
        *out = QVariant(v);
        return true;
    }
    // Text members take the shown value as it is, with no check.
    case DATA_STRING:
        *out = shown;
        return true;
    case DATA_INT32:
    case DATA_INT16:
        if (member->getParWrapperType() == WRAPPER_TYPE_BINARY) {
            if (!registerWord(shown, out))
                return refuse(
                    why, QStringLiteral("%1 is no 32-bit hexadecimal word").arg(quoted(shown.toString())));
            return true;
        }
        // A signed integer that is not a register falls through to the numeric check below.
        [[fallthrough]];
    case DATA_UINT32:
    case DATA_UINT16:
    case DATA_FLOAT: {
        // Any value that converts to a double passes the type check. With Minval 0 and Maxval
        // 1000, "1500" is refused as outside 0 to 1000, while "500" is kept as the shown value
        // itself, not as the converted double.
        const double v = shown.toDouble(&ok);
        if (!ok)
            return refuse(why, QStringLiteral("%1 is not a number").arg(quoted(shown.toString())));
        double lo, hi;
        limitsOf(member, &lo, &hi);
        if (v < lo || v > hi)
            return refuse(
                why,
                QStringLiteral("outside its limits %1 to %2").arg(QString::number(lo), QString::number(hi)));
        *out = shown;
        return true;
    }
    }
    // Reached by every data type the switch does not list.
    return refuse(why, QStringLiteral("its type is not written here"));
}

bool widestLimits(const QVector<KORUHVNode *> &members, double *lo, double *hi)
{
    bool any = false;
    for (KORUHVNode *m : members) {
        // Channel nodes and non-numeric members are skipped. A group made only of these returns
        // false and leaves lo and hi as given.
        if (!m || m->getNodeType() == NODE_CHANNEL || !isNumber(m))
            continue;
        double mLo, mHi;
        // The first member counted sets both bounds, and later ones only widen them. For example,
        // members limited to 0..100 and -50..80 give -50..100.
        limitsOf(m, &mLo, &mHi);
        *lo = any ? qMin(*lo, mLo) : mLo;
        *hi = any ? qMax(*hi, mHi) : mHi;
        any = true;
    }
    return any;
}

void markNotWritten(KORUHVNode *member)
{
    if (!member)
        return;
    // The current value is kept; only its quality and time stamp change.
    const KORUHVNodeValue old = member->getNodeValue();
    member->setNodeValue(
        KORUHVNodeValue(old.KORUHVGetValue(), QUALITY_WRITE_FAILED, QDateTime::currentDateTime()));
}

QString nextDefaultGroupName(const QStringList &taken)
{
    // Counts up from 0 and returns the first name not taken. With "Group 0" and "Group 1" taken it
    // returns "Group 2". Since taken is finite, the loop always ends.
    for (int n = 0;; ++n) {
        const QString name = QStringLiteral("Group %0").arg(n);
        if (!taken.contains(name))
            return name;
    }
}

static bool matches(KORUHVNode *node, int sysHandle, int slot)
{
    // A negative slot matches every slot of the handle. Otherwise the slot is compared as an
    // unsigned short.
    return node && node->getSysHandle() == sysHandle &&
           (slot < 0 || node->getBdSlotNr() == static_cast<unsigned short>(slot));
}

void purgeGroups(QVector<Group> &groups, int sysHandle, int slot, QVector<int> *removed)
{
    // Both loops run from the back, so a removal never shifts an index still to visit. As a
    // result, removed receives emptied positions highest first, the order dropGroupActions relies
    // on.
    for (int g = groups.size() - 1; g >= 0; --g) {
        Group &group = groups[g];
        for (int i = group.size() - 1; i >= 0; --i) {
            if (matches(group[i], sysHandle, slot))
                group.remove(i);
        }
        if (group.isEmpty()) {
            groups.remove(g);
            if (removed)
                removed->append(g);
        }
    }
}

bool touches(const QVector<KORUHVNode *> &nodes, int sysHandle, int slot)
{
    for (KORUHVNode *n : nodes) {
        if (matches(n, sysHandle, slot))
            return true;
    }
    return false;
}

bool isOfferedConnection(int psType, int connType)
{
    // Maps each supply type to the connection types offered for it. A supply type not listed here
    // offers none.
    static const QVector<std::pair<int, QVector<int>>> offered = {
        {2, {0}},       {3, {0}},     {5, {3, 4, 6, 0, 7}}, {6, {0, 5}},
        {9, {3, 4, 7}}, {11, {0, 5}}, {13, {0, 5}},         {16, {0}},
    };
    for (const auto &entry : offered) {
        if (entry.first == psType)
            return entry.second.contains(connType);
    }
    return false;
}

LoadRow loadRowFromHash(const QMultiHash<QString, QVariant> &hash)
{
    LoadRow row;
    row.name = hash.value(QStringLiteral("name")).toString();
    row.initParam = hash.value(QStringLiteral("initParam")).toString();
    bool psOk = false;
    bool connOk = false;
    row.psType = hash.value(QStringLiteral("psType")).toInt(&psOk);
    row.connType = hash.value(QStringLiteral("connType")).toInt(&connOk);
    row.isCustomView = hash.value(QStringLiteral("isCustomView")).toInt() != 0;
    // The checks run in this order, and the first that fails sets why. Rows that fail a later
    // check keep usable at its default of false.
    if (hash.isEmpty()) {
        row.usable = false;
        row.why = QStringLiteral("holds no configuration");
    } else if (row.isCustomView) {
        // A custom-view row is usable without any supply, connection or address check.
        row.usable = true;
    } else if (!psOk || !connOk || !isOfferedConnection(row.psType, row.connType)) {
        row.why = QStringLiteral("names a supply or connection type that cannot be connected");
    } else if (row.initParam.isEmpty()) {
        row.why = QStringLiteral("holds no address");
    } else if (row.initParam.size() > MaxInitParamLength) {
        row.why = QStringLiteral("holds an address longer than %1 characters").arg(MaxInitParamLength);
    } else if (row.connType == KORUHVSerialPortName::SerialLinkType) {
        // A serial link is usable only when the port named in its address draws an empty refusal
        // text.
        row.why = KORUHVSerialPortName::refusal(KORUHVSerialPortName::portOfAddress(row.initParam));
        row.usable = row.why.isEmpty();
    } else {
        row.usable = true;
    }
    return row;
}

QString psTypeText(int psType)
{
    switch (psType) {
    case 2:
    case 3:
        return QStringLiteral("HX4400 / HX5500");
    case 5:
        return QStringLiteral("VME HV");
    case 6:
        return QStringLiteral("NIM / DESKTOP HV");
    case 9:
        return QStringLiteral("BQ71XX HV");
    case 11:
        return QStringLiteral("BQ71XXE HV");
    case 13:
        return QStringLiteral("TRIX HV");
    case 16:
        return QStringLiteral("P8080");
    default:
        return QString();
    }
}

QString connTypeText(int connType)
{
    switch (connType) {
    case 0:
        return QStringLiteral("TCP/IP");
    case 3:
        return QStringLiteral("USB");
    case 4:
        return QStringLiteral("PCI OPTICAL LINK");
    case 5:
        return QStringLiteral("VCP USB");
    default:
        return QString();
    }
}

bool needsLogin(int psType)
{
    return psType == KORUHV_SYSTYPE_HX4400 || psType == KORUHV_SYSTYPE_HX5500 ||
           psType == KORUHV_SYSTYPE_P8080;
}

QString rememberedUserKey(int psType)
{
    if (psType == KORUHV_SYSTYPE_HX4400 || psType == KORUHV_SYSTYPE_HX5500)
        return QStringLiteral("HX4400_lastUserName");
    if (psType == KORUHV_SYSTYPE_P8080)
        return QStringLiteral("P8080_lastUserName");
    return QString();
}

int childPosition(KORUHVNode *parent, KORUHVNode *child)
{
    if (!parent || !child)
        return -1;
    return parent->getChildren().indexOf(child);
}

QString customViewBoardLabel(KORUHVNode *board)
{
    const QString name = board->getNodeName();
    // Boards of other systems, and names of six characters or fewer, are labelled with the name as
    // it is.
    if (board->getSystemType() != KORUHV_SYSTYPE_P8080 || name.size() <= 6)
        return name;
    // Characters 5 and 6 are read as a number n, which gives crate n / 25 and board n % 25 padded
    // to two digits. For example, 37 gives "Crate1.Board12 [name]". Text that is not digits reads
    // as 0.
    const int n = name.mid(5, 2).toInt();
    return QStringLiteral("Crate%1.Board%2 [%3]").arg(n / 25).arg(n % 25, 2, 10, QLatin1Char('0')).arg(name);
}

QString boardKeyOfLabel(const QString &label)
{
    // Inverse of customViewBoardLabel: returns the text between the first '[' and the next ']'. A
    // label lacking either bracket is its own key.
    const int open = label.indexOf(QLatin1Char('['));
    const int close = open >= 0 ? label.indexOf(QLatin1Char(']'), open) : -1;
    if (open >= 0 && close > open)
        return label.mid(open + 1, close - open - 1);
    return label;
}

} // namespace KORUHVCustomizationRules
