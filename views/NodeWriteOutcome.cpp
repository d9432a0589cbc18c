/*
 * Classifies a node write by its code and how long it waited: 0 is Written, the two model codes
 * are NotSent, and any other failure is NoAnswer at or past the silent bound and Refused before
 * it.
 */
#include "NodeWriteOutcome.h"

#include "KORUHVNode.h"
#include "KORUHVTypes.h"
#include "QSetGroupValueDialog.h"

#include <QElapsedTimer>

WriteOutcome writeOutcomeOf(int code, qint64 waitedMs)
{
    if (code == 0)
        return WriteOutcome::Written;
    if (code == KORUHV_MODEL_NOT_WRITTEN || code == KORUHV_MODEL_BAD_VALUE)
        return WriteOutcome::NotSent;
    if (waitedMs >= QSetGroupValueDialog::silentWriteMs())
        return WriteOutcome::NoAnswer;
    return WriteOutcome::Refused;
}

WriteOutcome writeNodeOutcome(KORUHVNode *node, const QVariant &value, int *code)
{
    if (!node) {
        if (code)
            *code = KORUHV_MODEL_NOT_WRITTEN;
        return WriteOutcome::NotSent;
    }
    // The elapsed time covers only setNodeEditedValue, and it decides between NoAnswer and
    // Refused.
    QElapsedTimer took;
    took.start();
    const int c = node->setNodeEditedValue(value);
    if (code)
        *code = c;
    return writeOutcomeOf(c, took.elapsed());
}
