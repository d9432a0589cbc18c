/* The trend of a memory figure over a long run, for the benches that watch
 * it. A single sample swings by megabytes with what the event queue holds
 * at that instant; the least of many samples in a window is the level the
 * program comes back to, and a slope fitted over those lows is its growth. */
#pragma once

#include <cmath>
#include <utility>
#include <vector>

namespace koru_test {

/* (seconds, MB) */
using MemorySamples = std::vector<std::pair<double, double>>;

/* Least-squares slope in MB per hour; 0 with fewer than two distinct times. */
inline double slopeMbPerHour(const MemorySamples &s)
{
    if (s.size() < 2)
        return 0;
    double mt = 0, mv = 0;
    for (const auto &[t, v] : s) {
        mt += t;
        mv += v;
    }
    mt /= double(s.size());
    mv /= double(s.size());
    double num = 0, den = 0;
    for (const auto &[t, v] : s) {
        num += (t - mt) * (v - mv);
        den += (t - mt) * (t - mt);
    }
    return den > 0 ? num / den * 3600.0 : 0;
}

/* The least sample of each window of windowS seconds (windows counted from
 * time 0), at the time it was taken, in order. A last window whose samples
 * span less than half a window is left out: its low would stand on too few
 * samples. */
inline MemorySamples windowMinima(const MemorySamples &s, double windowS)
{
    MemorySamples lows;
    if (windowS <= 0)
        return lows;
    long current = -1;
    double first = 0, last = 0;
    for (const auto &[t, v] : s) {
        const long w = long(std::floor(t / windowS));
        if (w != current) {
            current = w;
            first = t;
            lows.push_back({t, v});
        } else if (v < lows.back().second) {
            lows.back() = {t, v};
        }
        last = t;
    }
    if (!lows.empty() && last - first < windowS / 2)
        lows.pop_back();
    return lows;
}

/* The samples taken at or after fromS. */
inline MemorySamples samplesFrom(const MemorySamples &s, double fromS)
{
    MemorySamples out;
    for (const auto &p : s)
        if (p.first >= fromS)
            out.push_back(p);
    return out;
}

} // namespace koru_test
