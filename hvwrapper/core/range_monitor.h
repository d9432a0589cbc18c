// Units with one current monitor per range (the L2290, the BQ71XX): a
// channel measures its current in the range it is in only, so the monitor
// of the other range has no value to hand out, in a read or an event.
#pragma once

namespace koruhv {

enum class RangeMonitor { None, Low, High };

// lowRange: 1 while the channel is in the low range, 0 in the high one.
inline bool RangeMonitor_Outside(RangeMonitor monitor, int lowRange)
{
    return (monitor == RangeMonitor::Low && lowRange != 1) ||
           (monitor == RangeMonitor::High && lowRange != 0);
}

} // namespace koruhv
