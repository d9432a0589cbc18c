// The whole step a scaled float names, truncated towards zero. A value typed
// as a decimal reaches the library as the nearest float, which may sit just
// under the step it names (1.15 is 1.1499999762); multiplied by the scale it
// would then fall a whole step short when truncated. A product within the
// float's own error of a whole step is that step; anything else truncates.
// Only for values that came as floats: an integer scaled is exact.
#pragma once

#include <cmath>

namespace koruhv {

inline double Scaled_WholeStep(double scaled)
{
    if (!std::isfinite(scaled))
        return scaled;
    const double nearest = std::round(scaled);
    // A float carries 24 bits: its error, scaled, is at most |x| * 2^-24.
    const double slack = std::fabs(scaled) * 0x1p-23 + 1e-9;
    if (std::fabs(scaled - nearest) <= slack)
        return nearest;
    return std::trunc(scaled);
}

} // namespace koruhv
