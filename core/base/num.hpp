// Saturating float-to-integer conversion: NaN gives 0, values beyond the target's range clamp to
// its limits, everything else truncates toward zero. Used wherever a computed float becomes a
// pixel count, an index or a stored integer.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace qm {

template <std::integral To, std::floating_point From>
constexpr To saturating_cast(From v) {
    if (v != v) return 0;  // NaN
    using L = std::numeric_limits<To>;
    // Compare in long double so the limits themselves convert exactly for every integer width.
    const long double x = static_cast<long double>(v);
    if (x <= static_cast<long double>(L::min())) return L::min();
    if (x >= static_cast<long double>(L::max())) return L::max();
    return static_cast<To>(x);
}

}  // namespace qm
