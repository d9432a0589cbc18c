/* What the allocator may keep over a long run: the program's threads share
 * a bounded number of arenas, a large block always has a mapping of its
 * own, and a steady event stream has its freed pages given back once a
 * period, not only after a burst. (The sanitizers bring
 * their own allocator: the arena check runs in the builds without them.) */
#include "KORUHVEventBatch.h"
#include "KORUHVHeap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {
void *volatile sink;
}

TEST(Heap, ThreadsThatAllocateTogetherShareTheBoundedArenas)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator has no arenas";
#else
    KORUHVBoundHeap();
    /* Event readers of reconnected systems, log writers, Qt's own: all
     * alive at once, allocating at once. Where one finds the arena it
     * shares locked, glibc gives it another (up to eight per CPU). */
    constexpr int threads = 16;
    std::mutex m;
    std::condition_variable cv;
    int allocated = 0;
    std::atomic<int> started{0};
    bool release = false;
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            /* All at once (bounded), then batches' blocks and their
             * bookkeeping, as a reader's. */
            ++started;
            for (int w = 0; w < 30000 && started < threads; ++w)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            for (int k = 0; k < 100000; ++k) {
                void *small = std::malloc(64 + size_t(k % 500));
                void *block = std::malloc(50000);
                /* Kept from the optimiser, which drops a block unused. */
                sink = small;
                sink = block;
                std::free(small);
                std::free(block);
            }
            void *p = std::malloc(4096);
            std::unique_lock<std::mutex> lock(m);
            ++allocated;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
            lock.unlock();
            std::free(p);
        });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return allocated == threads; });
        EXPECT_EQ(allocated, threads);
    }
    const int arenas = KORUHVHeapArenaCount();
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    for (std::thread &t : pool)
        t.join();
    ASSERT_GT(arenas, 0);
    EXPECT_LE(arenas, KORUHV_HEAP_ARENAS);
#endif
}

TEST(Heap, ALargeBlockHasAMappingOfItsOwnEvenAfterOneWasFreed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator has no arenas";
#else
    KORUHVBoundHeap();
    /* A merged batch of a burst, freed: glibc would then serve blocks of
     * its size from the arenas. */
    constexpr size_t large = size_t(4) << 20;
    sink = std::malloc(large);
    std::free(sink);
    const size_t mappedBefore = mallinfo2().hblkhd;
    const size_t arenasBefore = mallinfo2().arena;
    sink = std::malloc(large);
    const size_t mappedWith = mallinfo2().hblkhd;
    const size_t arenasWith = mallinfo2().arena;
    std::free(sink);
    EXPECT_GE(mappedWith, mappedBefore + large) << "the next large block has its own mapping";
    EXPECT_EQ(arenasWith, arenasBefore) << "not in an arena";
    EXPECT_EQ(mallinfo2().hblkhd, mappedBefore) << "given back when freed";
#endif
}

TEST(Heap, ASteadyStreamHasItsFreedMemoryGivenBackOncePerPeriod)
{
    /* Small batches, one at a time: the queue never holds much. */
    const auto oneBatch = [](KORUHVEventBatchQueue &q) {
        auto b = std::make_shared<KORUHVEventBatch>();
        b->fromWrapper = false;
        q.post(b);
        EXPECT_TRUE(q.take());
        EXPECT_FALSE(q.take());
    };
    {
        KORUHVEventBatchQueue q;
        EXPECT_EQ(q.trimDueInMs(), -1) << "nothing came: nothing to give back";
        oneBatch(q);
        /* Asked again within the period, even when no batch comes. */
        const int due = q.trimDueInMs();
        EXPECT_GT(due, 0);
        EXPECT_LE(due, KORUHV_EVENT_TRIM_PERIOD_MS + 1);
    }
    {
        KORUHVEventBatchQueue q;
        q.setTrimPeriodForTest(0);
        for (int period = 0; period < 3; ++period) {
            oneBatch(q);
            EXPECT_EQ(q.trimDueInMs(), 0) << "period " << period;
            EXPECT_EQ(q.trimDueInMs(), -1) << "given back; nothing came since";
        }
    }
}
