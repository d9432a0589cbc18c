/* Event batches on their way from the readers to the GUI thread.
 *
 * A reader hands over each whole batch the wrapper gave it (the records stay
 * in the wrapper's block, freed when the batch is done) with one queued call
 * at most, instead of one queued signal per record. The GUI thread applies
 * the batches strictly in arrival order, a slice of time at a time, so that
 * its timers and input keep running under a heavy stream; a nested event
 * loop inside a record's handling (a live insertion, a message box) carries
 * on with the next record, never overtaking one.
 *
 * The queue holds a bounded number of bytes whatever the rate. While the
 * window keeps up every batch waits whole. When one event stream's batches
 * wait longer than KORUHV_EVENT_LAG_MS, or its bytes (or those of all
 * streams) pass their bound, that stream's waiting and further batches are
 * merged into one batch, in the place of its first waiting one, that keeps
 * the latest value of each parameter, in the order the parameters first
 * came; items that are not values ("Sessions" notices, live
 * insertions, transparent mode) keep their place and their number. The
 * merged records are counted; records past the merged batch's own bound are
 * dropped and counted. Each stream (reader thread) has its own bound, so
 * that one stream's flood never pushes out another's values. */
#ifndef KORUHVEVENTBATCH_H
#define KORUHVEVENTBATCH_H

#include "KORUHVWrapper.h"

#include <QtGlobal>

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

class QSystemInterface;

struct KORUHVEventBatch {
    QSystemInterface *sysIf = nullptr;
    quint64 serial = 0;
    KORUHV_SYSTEMSTATUS_t status{};
    EventRecord *records = nullptr; /* the wrapper's block, or into merged */
    int count = 0;
    /* Records of a merged batch (records points into it once taken), and
     * what merging cost: records replaced by a later value, records
     * dropped past the bound. */
    std::vector<EventRecord> merged;
    quint64 replaced = 0;
    quint64 dropped = 0;
    bool fromWrapper = true;
    /* Where the GUI thread stands in it. */
    bool statusShown = false;
    bool firstSeen = false;
    int next = 0;
    KORUHVEventBatch() = default;
    KORUHVEventBatch(const KORUHVEventBatch &) = delete;
    KORUHVEventBatch &operator=(const KORUHVEventBatch &) = delete;
    ~KORUHVEventBatch()
    {
        if (records && fromWrapper)
            KORUHV_FreeEventData(&records);
    }
};

/* What a stream may have waiting (whole batches up to half of it, merged
 * latest values the other half), and whole batches of all streams together;
 * a stream whose oldest whole batch has waited this long merges. */
constexpr std::size_t KORUHV_EVENT_STREAM_BYTES = std::size_t(32) << 20;
constexpr std::size_t KORUHV_EVENT_QUEUE_BYTES = std::size_t(64) << 20;
constexpr int KORUHV_EVENT_LAG_MS = 50;
/* While batches come, the memory they freed is given back this often. */
constexpr int KORUHV_EVENT_TRIM_PERIOD_MS = 60000;

class KORUHVEventBatchQueue {
public:
    KORUHVEventBatchQueue() = default;
    KORUHVEventBatchQueue(const KORUHVEventBatchQueue &) = delete;
    KORUHVEventBatchQueue &operator=(const KORUHVEventBatchQueue &) = delete;

    /* A reader's batch, from the reader's thread (its stream). True when
     * the GUI thread is to be told: nothing told waits yet. */
    bool post(std::shared_ptr<KORUHVEventBatch> batch);
    /* GUI thread: the next batch in arrival order, or null (and the next
     * post tells again). */
    std::shared_ptr<KORUHVEventBatch> take();
    /* Bytes waiting now, and the most that waited since the start. */
    std::size_t bytesWaiting() const;
    std::size_t peakBytes() const;
    /* GUI thread, with the queue empty after it held much, or after
     * batches came for KORUHV_EVENT_TRIM_PERIOD_MS since the last give-back:
     * 0 when the caller is to give the freed memory back now, else the ms
     * after which to ask again (-1: nothing to give back). A steady stream
     * frees its blocks all over the arenas of its readers and of the GUI
     * thread; without a give-back now and then those pages stay with the
     * process. */
    int trimDueInMs();
    /* Bounds for tests (0: keep); the defaults above otherwise. */
    void setBoundsForTest(std::size_t streamBytes, std::size_t queueBytes, int lagMs);
    /* The steady give-back's period for tests (ms, 0 and up). */
    void setTrimPeriodForTest(int ms);

    /* GUI thread only: the batch being applied. */
    std::shared_ptr<KORUHVEventBatch> inHand;

private:
    using Clock = std::chrono::steady_clock;
    struct Key {
        qint32 type, board, channel;
        char name[KORUHV_EVENT_NAME_SIZE];
        bool operator<(const Key &o) const;
    };
    struct Stream {
        std::size_t wholeBytes = 0;
        std::deque<Clock::time_point> wholeSince; /* of each whole batch waiting */
        std::shared_ptr<KORUHVEventBatch> open;   /* merged, waiting, still growing */
        std::size_t openBytes = 0;
        std::map<Key, std::size_t> latest; /* value records of open, by parameter */
    };
    using StreamId = std::tuple<QSystemInterface *, quint64, std::thread::id>;
    struct Waiting {
        std::shared_ptr<KORUHVEventBatch> batch;
        StreamId stream;
        std::size_t bytes = 0; /* of a whole batch; 0 for a merged one */
    };

    static std::size_t wholeBytesOf(const KORUHVEventBatch &b);
    void merge(Stream &s, KORUHVEventBatch &from);

    mutable std::mutex lock;
    std::deque<Waiting> waiting;
    std::map<StreamId, Stream> streams;
    std::size_t bytes = 0, peak = 0;
    bool told = false;
    bool large = false;
    Clock::time_point trimmed{};
    /* Batches came since the last give-back (or since the start). */
    bool postedSinceTrim = false;
    Clock::time_point steadyFrom = Clock::now();
    int trimPeriodMs = KORUHV_EVENT_TRIM_PERIOD_MS;
    std::size_t streamBound = KORUHV_EVENT_STREAM_BYTES;
    std::size_t queueBound = KORUHV_EVENT_QUEUE_BYTES;
    int lagMs = KORUHV_EVENT_LAG_MS;
};

/* The longest the GUI thread applies records before it lets other events
 * run (it comes back at once when nothing else waits). */
constexpr int KORUHV_EVENT_SLICE_MS = 4;

#endif
