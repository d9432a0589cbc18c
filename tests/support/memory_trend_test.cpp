// The trend the memory benches judge: the least sample of each window and a
// least-squares slope over those lows.
#include "memory_trend.h"

#include <gtest/gtest.h>

namespace {

using koru_test::MemorySamples;

// For the noise case, times average 1350 and values 100.25, so the fit gives -1350 over 4,050,000,
// which is -1/3000 MB per second, or -1.2 per hour.
TEST(MemoryTrend, SlopeOfPoints)
{
    struct Case {
        const char *what;
        MemorySamples samples;
        double mbPerHour;
    };
    // Two samples at one time have no spread in time, so the denominator is 0 and the slope falls
    // back to 0.
    const Case cases[] = {
        {"none", {}, 0},
        {"one point", {{10, 5}}, 0},
        {"one time twice", {{10, 5}, {10, 7}}, 0},
        {"flat", {{0, 100}, {1800, 100}, {3600, 100}}, 0},
        {"one MB per hour", {{0, 100}, {1800, 100.5}, {3600, 101}}, 1},
        {"falling", {{0, 100}, {3600, 98}}, -2},
        {"noise around a line", {{0, 101}, {900, 99.5}, {1800, 101}, {2700, 99.5}}, -1.2},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(koru_test::slopeMbPerHour(c.samples), c.mbPerHour, 1e-9) << c.what;
}

TEST(MemoryTrend, LeastSampleOfEachWindow)
{
    struct Case {
        const char *what;
        MemorySamples samples;
        double windowS;
        MemorySamples lows;
    };
    // In the short-last-window case the second window spans only 300 to 420, under half of 300, so
    // its low is dropped; in the one-sample case the last window spans 200 seconds and stays.
    const Case cases[] = {
        {"none", {}, 300, {}},
        {"no window", {{0, 1}}, 0, {}},
        {"one low per window, at its time",
         {{0, 10}, {100, 8}, {200, 9}, {300, 7}, {400, 12}, {550, 9}},
         300,
         {{100, 8}, {300, 7}}},
        {"a swing up leaves the low", {{0, 5}, {150, 50}, {299, 6}}, 300, {{0, 5}}},
        {"the first of equal lows", {{0, 5}, {200, 5}}, 300, {{0, 5}}},
        {"a short last window is left out", {{0, 5}, {200, 6}, {300, 1}, {420, 1}}, 300, {{0, 5}}},
        {"a window of one sample at the start stays when it is not the last",
         {{299, 3}, {300, 4}, {500, 2}},
         300,
         {{299, 3}, {500, 2}}},
        {"an empty window between two", {{0, 5}, {200, 4}, {600, 3}, {800, 2}}, 300, {{200, 4}, {800, 2}}},
    };
    // Equal lows keep the earlier sample because only a strictly smaller value replaces the
    // window's low.
    for (const Case &c : cases)
        EXPECT_EQ(koru_test::windowMinima(c.samples, c.windowS), c.lows) << c.what;
}

TEST(MemoryTrend, SamplesFromATime)
{
    const MemorySamples s{{0, 1}, {1800, 2}, {3600, 3}};
    // The bound is inclusive, so the sample at exactly 1800 is kept.
    EXPECT_EQ(koru_test::samplesFrom(s, 1800), (MemorySamples{{1800, 2}, {3600, 3}}));
    EXPECT_TRUE(koru_test::samplesFrom(s, 4000).empty());
}

} // namespace
