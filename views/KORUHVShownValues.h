/* What an open dialog or panel showed the operator of the values it may
 * write. Another client may change a value while the dialog is open; a
 * confirmation (OK, Apply) must then not write the dialog's older view over
 * the newer value. The rule every writing dialog follows, kept here once:
 * on a confirmation, the nodes whose value moved since they were shown are
 * taken out (changedSinceShown()); when there are any, the dialog shows
 * them, writes nothing, and the next confirmation writes what is shown.
 * A node that moved to exactly the value about to be written is no
 * conflict. Nodes are not owned; forget() before they go. GUI thread only. */
#ifndef KORUHVSHOWNVALUES_H
#define KORUHVSHOWNVALUES_H

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>

class KORUHVNode;

class KORUHVShownValues {
public:
    struct Change {
        KORUHVNode *node = nullptr;
        QVariant shown; /* what the dialog showed */
        QVariant now;   /* the node's value now */
    };

    /* The node's value now is what the dialog shows of it. */
    void remember(KORUHVNode *node);
    void remember(const QVector<KORUHVNode *> &nodes);
    /* A word of bits of which the dialog shows only some (a flag mask):
     * only a move of those bits counts as a change. */
    void rememberBits(KORUHVNode *node, quint32 shownBits);
    /* What the dialog showed of the node; invalid when never remembered. */
    QVariant shown(KORUHVNode *node) const { return values.value(node); }
    bool knows(KORUHVNode *node) const { return values.contains(node); }
    void forget() { values.clear(); }

    /* The remembered nodes whose value moved since they were shown, in the
     * order given; each is remembered anew at its current value (the
     * dialog shows it now, and confirms it with the next confirmation).
     * about, when given, is the value each node would be written (invalid
     * for "not written"): a node already holding it is no conflict. */
    QVector<Change> changedSinceShown(const QVector<KORUHVNode *> &nodes,
                                      const QVector<QVariant> &about = {});

    /* Whether two values of that node are one as a field shows them. */
    static bool sameValue(KORUHVNode *node, const QVariant &a, const QVariant &b);
    /* A node's value as the operator reads it ("444", "ON", "0x0000001A"). */
    static QString valueText(KORUHVNode *node, const QVariant &value);
    /* The operator's account of the changes: one line a node, named by
     * label (the node's name when no label is given), "was X, now Y". */
    static QString changesText(const QVector<Change> &changes, const QString &what,
                               const std::function<QString(KORUHVNode *)> &label = {});

private:
    bool same(KORUHVNode *node, const QVariant &a, const QVariant &b) const;

    QHash<KORUHVNode *, QVariant> values;
    QHash<KORUHVNode *, quint32> bitsShown; /* nodes shown by some bits only */
};

#endif
