/* What became of one write through a node, in the words the window uses:
 * taken, refused by the device, not answered (the device may still take
 * it: never called refused), or not sent at all. Every report that lists
 * the outcome of several writes (KILL, CLEAR ALARM, the trip-line editor)
 * asks here, so that they all tell them apart the same way. */
#ifndef NODEWRITEOUTCOME_H
#define NODEWRITEOUTCOME_H

#include <QVariant>

class KORUHVNode;

enum class WriteOutcome { Written, Refused, NoAnswer, NotSent };

/* A write's code and how long it waited: a failure after the silent bound
 * (QSetGroupValueDialog::silentWriteMs()) was not answered. */
WriteOutcome writeOutcomeOf(int code, qint64 waitedMs);

/* Writes the node (KORUHVNode::setNodeEditedValue) and tells what became of
 * it; the write's code in *code when given. */
WriteOutcome writeNodeOutcome(KORUHVNode *node, const QVariant &value, int *code = nullptr);

#endif
