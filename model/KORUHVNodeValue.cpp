/*
 * Holds a node's value with its quality and the time it was taken. now() keeps one stamp per
 * thread and builds a new QDateTime only when the clock's millisecond has moved on.
 */
#include "KORUHVNodeValue.h"

KORUHVNodeValue::KORUHVNodeValue() : value(QVariant(int(0))), quality(QUALITY_NOT_READ), timestamp(now()) {}

QDateTime KORUHVNodeValue::now()
{
    /* Per thread: a QDateTime is not to be shared between threads. */
    thread_local qint64 lastMs = -1;
    thread_local QDateTime last;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    // lastMs starts at -1, so the first call in each thread always builds a stamp.
    if (ms != lastMs || !last.isValid()) {
        last = QDateTime::fromMSecsSinceEpoch(ms);
        lastMs = ms;
    }
    return last;
}

KORUHVNodeValue::KORUHVNodeValue(QVariant v, nodeValueQuality q, QDateTime t)
    : value(v), quality(q), timestamp(t)
{
}

void KORUHVNodeValue::KORUHVSetValueData(QVariant v, nodeValueQuality q, QDateTime t)
{
    value = v;
    quality = q;
    timestamp = t;
}
