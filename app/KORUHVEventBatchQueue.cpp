/* The bounded queue of event batches between the readers and the GUI thread
 * (see KORUHVEventBatch.h). */
#include "KORUHVEventBatch.h"

#include <algorithm>
#include <cstring>

namespace {
/* What one merged parameter costs beside its record: its place in the map. */
constexpr std::size_t KEY_COST = 96;
/* Whole batches cost their block and their bookkeeping. */
constexpr std::size_t BATCH_COST = sizeof(KORUHVEventBatch) + 64;
/* A queue that held this much gives the freed memory back once empty. */
constexpr std::size_t TRIM_BYTES = std::size_t(8) << 20;
/* ... at most this often: each give-back walks the whole heap, and pages
 * given back are faulted in again by the next batches of a steady stream. */
constexpr int TRIM_PAUSE_MS = 5000;

bool isSessionsRecord(const EventRecord &r)
{
    static const char sessions[] = "Sessions";
    return std::strncmp(r.name, sessions, KORUHV_EVENT_NAME_SIZE) == 0;
}
} // namespace

bool KORUHVEventBatchQueue::Key::operator<(const Key &o) const
{
    if (type != o.type)
        return type < o.type;
    if (board != o.board)
        return board < o.board;
    if (channel != o.channel)
        return channel < o.channel;
    return std::memcmp(name, o.name, sizeof name) < 0;
}

std::size_t KORUHVEventBatchQueue::wholeBytesOf(const KORUHVEventBatch &b)
{
    return BATCH_COST + std::size_t(std::max(0, b.count)) * sizeof(EventRecord);
}

bool KORUHVEventBatchQueue::post(std::shared_ptr<KORUHVEventBatch> batch)
{
    /* Blocks of merged batches are freed after the lock is let go. */
    std::vector<std::shared_ptr<KORUHVEventBatch>> spent;
    std::lock_guard<std::mutex> g(lock);
    const StreamId id{batch->sysIf, batch->serial, std::this_thread::get_id()};
    Stream &s = streams[id];
    const std::size_t size = wholeBytesOf(*batch);
    const Clock::time_point now = Clock::now();
    const bool lagging =
        !s.wholeSince.empty() && now - s.wholeSince.front() >= std::chrono::milliseconds(lagMs);
    if (!s.open && !lagging && s.wholeBytes + size <= streamBound / 2 && bytes + size <= queueBound) {
        s.wholeBytes += size;
        s.wholeSince.push_back(now);
        bytes += size;
        waiting.push_back({std::move(batch), id, size});
    } else {
        if (!s.open) {
            s.open = std::make_shared<KORUHVEventBatch>();
            s.open->sysIf = batch->sysIf;
            s.open->serial = batch->serial;
            s.open->fromWrapper = false;
            /* The stream's whole batches still waiting go into it first, in
             * their order, and it takes the place of the first of them: the
             * window then applies each parameter once, not every tick
             * behind. */
            std::deque<Waiting> kept;
            bool placed = false;
            for (Waiting &w : waiting) {
                if (w.stream != id || !w.bytes) {
                    kept.push_back(std::move(w));
                    continue;
                }
                if (!placed)
                    kept.push_back({s.open, id, 0});
                placed = true;
                bytes -= w.bytes;
                spent.push_back(std::move(w.batch));
            }
            if (!placed)
                kept.push_back({s.open, id, 0});
            waiting.swap(kept);
            s.wholeBytes = 0;
            s.wholeSince.clear();
            for (const auto &b : spent)
                merge(s, *b);
        }
        merge(s, *batch);
        spent.push_back(std::move(batch));
    }
    peak = std::max(peak, bytes);
    postedSinceTrim = true;
    if (bytes >= TRIM_BYTES)
        large = true;
    if (told)
        return false;
    told = true;
    return true;
}

void KORUHVEventBatchQueue::merge(Stream &s, KORUHVEventBatch &from)
{
    KORUHVEventBatch &to = *s.open;
    to.status = from.status;
    const std::size_t bound = streamBound / 2;
    /* Room for one more record (and key): the block is grown here, by
     * doubling, within the bound, so that what is counted is what is held. */
    const auto room = [&](bool keyed) {
        const std::size_t keys = s.latest.size() + (keyed ? 1 : 0);
        std::size_t capacity = to.merged.capacity();
        if (to.merged.size() == capacity)
            capacity = std::max<std::size_t>(64, capacity * 2);
        if (capacity * sizeof(EventRecord) + keys * KEY_COST > bound) {
            /* The last step may not double: take what is left. */
            const std::size_t left = bound > keys * KEY_COST ? bound - keys * KEY_COST : 0;
            capacity = left / sizeof(EventRecord);
            if (capacity <= to.merged.size())
                return false;
        }
        to.merged.reserve(capacity);
        return true;
    };
    for (int i = 0; i < from.count; ++i) {
        const EventRecord &r = from.records[i];
        const bool value = r.type == KORUHV_EVENT_VALUE || r.type == KORUHV_EVENT_KEEP_ALIVE;
        /* Each "Sessions" change is a notice of its own. */
        if (value && !isSessionsRecord(r)) {
            Key k{};
            k.type = r.type;
            k.board = r.board;
            k.channel = r.channel;
            std::memcpy(k.name, r.name, sizeof k.name);
            const auto at = s.latest.find(k);
            if (at != s.latest.end()) {
                to.merged[at->second] = r;
                ++to.replaced;
                continue;
            }
            if (!room(true)) {
                ++to.dropped;
                continue;
            }
            s.latest.emplace(k, to.merged.size());
            to.merged.push_back(r);
            continue;
        }
        if (!room(false)) {
            ++to.dropped;
            continue;
        }
        to.merged.push_back(r);
        /* Values after a live insertion or transparent mode come after it. */
        if (r.type != KORUHV_EVENT_VALUE)
            s.latest.clear();
    }
    const std::size_t held = to.merged.capacity() * sizeof(EventRecord) + s.latest.size() * KEY_COST;
    bytes = bytes - s.openBytes + held;
    s.openBytes = held;
}

std::shared_ptr<KORUHVEventBatch> KORUHVEventBatchQueue::take()
{
    std::lock_guard<std::mutex> g(lock);
    if (waiting.empty()) {
        told = false;
        return {};
    }
    Waiting w = std::move(waiting.front());
    waiting.pop_front();
    const auto it = streams.find(w.stream);
    if (it != streams.end()) {
        Stream &s = it->second;
        if (w.batch == s.open) {
            bytes -= s.openBytes;
            s.openBytes = 0;
            s.open.reset();
            s.latest.clear();
        } else {
            s.wholeBytes -= w.bytes;
            bytes -= w.bytes;
            if (!s.wholeSince.empty())
                s.wholeSince.pop_front();
        }
        if (!s.open && s.wholeSince.empty())
            streams.erase(it);
    }
    if (!w.batch->fromWrapper) {
        w.batch->records = w.batch->merged.empty() ? nullptr : w.batch->merged.data();
        w.batch->count = static_cast<int>(w.batch->merged.size());
    }
    return std::move(w.batch);
}

int KORUHVEventBatchQueue::trimDueInMs()
{
    std::lock_guard<std::mutex> g(lock);
    if (!waiting.empty() || (!large && !postedSinceTrim))
        return -1;
    const Clock::time_point now = Clock::now();
    /* After a burst: soon. A steady stream: once a period. */
    const bool trimmedBefore = trimmed.time_since_epoch().count() != 0;
    const Clock::time_point from = large || trimmedBefore ? trimmed : steadyFrom;
    const auto pause = std::chrono::milliseconds(large ? TRIM_PAUSE_MS : trimPeriodMs);
    if ((trimmedBefore || !large) && now - from < pause)
        return int(std::chrono::duration_cast<std::chrono::milliseconds>(from + pause - now).count()) + 1;
    large = false;
    postedSinceTrim = false;
    trimmed = now;
    return 0;
}

void KORUHVEventBatchQueue::setTrimPeriodForTest(int ms)
{
    std::lock_guard<std::mutex> g(lock);
    trimPeriodMs = std::max(0, ms);
}

std::size_t KORUHVEventBatchQueue::bytesWaiting() const
{
    std::lock_guard<std::mutex> g(lock);
    return bytes;
}

std::size_t KORUHVEventBatchQueue::peakBytes() const
{
    std::lock_guard<std::mutex> g(lock);
    return peak;
}

void KORUHVEventBatchQueue::setBoundsForTest(std::size_t streamBytes, std::size_t queueBytes, int lag)
{
    std::lock_guard<std::mutex> g(lock);
    if (streamBytes)
        streamBound = streamBytes;
    if (queueBytes)
        queueBound = queueBytes;
    if (lag)
        lagMs = lag;
}
