/*
 * Keeps, per node, the value a dialog showed, and at a confirmation compares it with the node's
 * value now. remember() fills the values hash; rememberBits() also stores a mask in bitsShown,
 * which same() then uses instead of sameValue() so that only the masked bits are compared.
 * changedSinceShown() walks the nodes given, stores the current value of each one that moved and
 * returns those moves as Change records. valueText() and changesText() turn those records into the
 * operator's message.
 */
#include "KORUHVShownValues.h"

#include "KORUHVNode.h"
#include "KORUHVUtils.h"

#include <QStringList>

void KORUHVShownValues::remember(KORUHVNode *node)
{
    if (node)
        values.insert(node, node->getNodeValue().KORUHVGetValue());
}

void KORUHVShownValues::remember(const QVector<KORUHVNode *> &nodes)
{
    for (KORUHVNode *n : nodes)
        remember(n);
}

void KORUHVShownValues::rememberBits(KORUHVNode *node, quint32 shownBits)
{
    if (!node)
        return;
    remember(node);
    bitsShown.insert(node, shownBits);
}

// Values are compared as the node's data type reads them, so the kind of QVariant each one was
// stored as does not matter. With no node, the two QVariants are compared as they are.
bool KORUHVShownValues::sameValue(KORUHVNode *node, const QVariant &a, const QVariant &b)
{
    if (!node)
        return a == b;
    switch (node->getDataType()) {
    case DATA_FLOAT:
        return a.toFloat() == b.toFloat();
    case DATA_STRING:
        return a.toString() == b.toString();
    case DATA_ONOFF:
        return a.toBool() == b.toBool();
    default:
        /* Signed words and enumerations; a register word kept signed or
         * unsigned is the same 32 bits. */
        return static_cast<quint32>(a.toLongLong()) == static_cast<quint32>(b.toLongLong());
    }
}

bool KORUHVShownValues::same(KORUHVNode *node, const QVariant &a, const QVariant &b) const
{
    const auto bits = bitsShown.constFind(node);
    if (bits == bitsShown.constEnd())
        return sameValue(node, a, b);
    // XOR leaves the bits that differ, and the mask keeps only those that are shown. For example,
    // was 0x1A and now 0x1B under mask 0x02 gives x = 0x01, and 0x01 & 0x02 = 0, so the values
    // count as the same.
    const quint32 x = static_cast<quint32>(a.toLongLong()) ^ static_cast<quint32>(b.toLongLong());
    return (x & *bits) == 0;
}

QVector<KORUHVShownValues::Change> KORUHVShownValues::changedSinceShown(const QVector<KORUHVNode *> &nodes,
                                                                        const QVector<QVariant> &about)
{
    QVector<Change> changes;
    for (int i = 0; i < nodes.size(); ++i) {
        KORUHVNode *n = nodes[i];
        if (!n || !values.contains(n))
            continue;
        const QVariant was = values.value(n);
        const QVariant now = n->getNodeValue().KORUHVGetValue();
        if (same(n, was, now))
            continue;
        values.insert(n, now); /* shown from now on */
        // When about is shorter than nodes, value(i) is an invalid QVariant, so that node is
        // handled as not written.
        const QVariant wanted = about.value(i);
        // A node shown by some bits only skips this check, so any move of its shown bits is always
        // reported.
        if (wanted.isValid() && !bitsShown.contains(n) && sameValue(n, now, wanted))
            continue; /* already what is about to be written: nothing is lost */
        changes.append({n, was, now});
    }
    return changes;
}

QString KORUHVShownValues::valueText(KORUHVNode *node, const QVariant &value)
{
    if (!node)
        return value.toString();
    switch (node->getDataType()) {
    case DATA_FLOAT:
        // A negative decimals count is taken as 0. For example, 3.14159 with 2 decimals reads
        // "3.14".
        return QString::number(value.toFloat(), 'f', qMax(0, node->getNodeDecimals()));
    case DATA_ONOFF:
        return KORUHVUtils::KORUHVConvertPropertyStringFromBool(node, value.toBool());
    case DATA_ENUM:
        return KORUHVUtils::KORUHVConvertPropertyStringFromEnum(node, value.toInt());
    default:
        break;
    }
    if (node->getParWrapperType() == WRAPPER_TYPE_BINARY)
        return KORUHVUtils::KORUHVConvertFromBinaryToHexString(value.toInt());
    return value.toString();
}

QString KORUHVShownValues::changesText(const QVector<Change> &changes, const QString &what,
                                       const std::function<QString(KORUHVNode *)> &label)
{
    QStringList lines;
    constexpr int named = 10; /* a long list would outgrow the screen */
    // With 12 changes, the first 10 get a line each and the line at the end reads "... and 2
    // more".
    for (int i = 0; i < changes.size() && i < named; ++i) {
        const Change &c = changes[i];
        // An empty std::function counts as false, so the node's own name is used.
        const QString who = label ? label(c.node) : c.node->getNodeName();
        lines << QStringLiteral("%1: was %2, now %3")
                     .arg(who, valueText(c.node, c.shown), valueText(c.node, c.now));
    }
    if (changes.size() > named)
        lines << QStringLiteral("... and %1 more").arg(changes.size() - named);
    return QStringLiteral(
               "Changed by another client while this dialog was open; nothing was written, %1:\n%2")
        .arg(what, lines.join(QLatin1Char('\n')));
}
