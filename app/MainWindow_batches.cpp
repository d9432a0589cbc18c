/* Event batches from the readers applied on the GUI thread: in order, a
 * slice at a time, each record raising the signal it always raised; what
 * the bounded queue had to merge or drop is shown on the system's status
 * bar. */
#include "KORUHVHeap.h"
#include "KORUHVLoggerThread.h"
#include "KORUHVNode.h"
#include "KORUHVWriteGate.h"
#include "MainWindow.h"
#include "QSystemInterface.h"
#include "QSystemStatusBar.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cstddef>
#include <cstring>

void MainWindow::postEventBatch(QSystemInterface *sysIf, const KORUHV_SYSTEMSTATUS_t &status,
                                EventRecord *records, int count, quint64 serial)
{
    auto batch = std::make_shared<KORUHVEventBatch>();
    batch->sysIf = sysIf;
    batch->serial = serial;
    batch->status = status;
    batch->records = records;
    batch->count = records ? count : 0;
    if (eventBatches.post(std::move(batch)))
        emit eventBatchesWaiting();
}

void MainWindow::showMergedEvents(const KORUHVEventBatch &b)
{
    QSystemInterface *s = findInterface(b.sysIf, b.serial);
    if (!s)
        return;
    if (QSystemInterface *shown = displayInterfaceOf(s))
        s = shown;
    if (QSystemStatusBar *bar = s->getSystemStatusBarWidget())
        bar->addMergedEvents(b.replaced, b.dropped);
}

void MainWindow::applyEventRecord(KORUHVEventBatch &b, int i)
{
    const EventRecord &r = b.records[i];
    const bool isLast = i == b.count - 1;
    const bool isFirst = !b.firstSeen;
    switch (r.type) {
    case KORUHV_EVENT_VALUE: {
        b.firstSeen = true;
        const QString name =
            QString::fromLatin1(r.name, static_cast<int>(strnlen(r.name, KORUHV_EVENT_NAME_SIZE)));
        IDValue_t value;
        std::memcpy(&value, reinterpret_cast<const char *>(&r) + offsetof(EventRecord, value), sizeof value);
        emit updateValueAndWidget(b.sysIf, r.board, r.channel, name, value, isFirst, isLast, b.serial);
        break;
    }
    case KORUHV_EVENT_LIVE_INSERTION:
        b.firstSeen = true;
        emit liveInsertion(b.sysIf, isFirst, isLast, b.serial);
        break;
    case KORUHV_EVENT_KEEP_ALIVE:
        b.firstSeen = true;
        break;
    case KORUHV_EVENT_TRANSPARENT:
        b.firstSeen = true;
        emit TransparentMode(b.sysIf, b.serial);
        break;
    default:
        break;
    }
    /* Lines of the batch wait for this: its last record may be one that
     * queues none (a keep-alive, an item the tree cannot place). */
    if (isLast)
        if (QSystemInterface *s = findInterface(b.sysIf, b.serial))
            KORUHVWakeLogWriter(s);
}

void MainWindow::giveBackEventMemory()
{
    const int due = eventBatches.trimDueInMs();
    if (due == 0)
        KORUHVGiveBackFreeHeap();
    else if (due > 0 && !eventTrimArmed) {
        /* Asked again even when no batch comes any more. */
        eventTrimArmed = true;
        QTimer::singleShot(due, this, [this] {
            eventTrimArmed = false;
            giveBackEventMemory();
        });
    }
}

void MainWindow::drainEventBatches()
{
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        if (!eventBatches.inHand) {
            eventBatches.inHand = eventBatches.take();
            if (!eventBatches.inHand) {
                /* The blocks of a burst were freed here and there in the
                 * heap: give the pages back. */
                giveBackEventMemory();
                return;
            }
            if (eventBatches.inHand->replaced || eventBatches.inHand->dropped)
                showMergedEvents(*eventBatches.inHand);
        }
        if (slice.elapsed() >= KORUHV_EVENT_SLICE_MS) {
            /* The rest after whatever else waits (timers, input, paint). */
            emit eventBatchesWaiting();
            return;
        }
        /* Kept alive here: a nested loop may finish it and take the next. */
        const std::shared_ptr<KORUHVEventBatch> b = eventBatches.inHand;
        if (!b->statusShown) {
            b->statusShown = true;
            /* The system answers: writes of it left without an answer are
             * read back (the device may have taken them meanwhile). */
            if (QSystemInterface *s = findInterface(b->sysIf, b->serial))
                if (s->getSystemNode())
                    KORUHVWriteGate::systemAnswered(s->getSystemNode()->getSysHandle());
            emit systemEvStatus(b->sysIf, b->status, b->serial);
        }
        /* The clock is read every few records, not at each one: a record
         * costs a few microseconds, a reading of the clock about one. */
        for (int n = 1; eventBatches.inHand == b && b->next < b->count; ++n) {
            applyEventRecord(*b, b->next++);
            if (n % 16 == 0 && slice.elapsed() >= KORUHV_EVENT_SLICE_MS)
                break;
        }
        if (eventBatches.inHand == b && b->next >= b->count)
            eventBatches.inHand.reset();
    }
}
