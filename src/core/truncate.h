// Numbers turned into ints without undefined overflow: property values and pixel positions.
#pragma once

#include <algorithm>
#include <climits>

// Truncation toward zero as a cast does it, but defined for every double: a NaN gives 0 and
// values beyond the int range stop at its ends (an expression can yield 1/0).
inline int truncate_to_int(double value) {
    if (!(value == value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

// Positions and extents are sums and products of configured numbers (rows, columns, widths,
// lengths, cell sizes). Taken in 64 bits and stopped at the ends of the int range, a widget
// placed absurdly far away is clipped like any other off-screen widget instead of wrapping.
inline int clamp_to_int(long long value) {
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// The offsets [*from, *to) of a span of length pixels starting at start that fall inside
// 0..limit-1, so drawing loops touch only what can be seen.
inline void visible_span(int start, int length, int limit, int* from, int* to) {
    const long long n = std::max(length, 0);
    *from = static_cast<int>(std::clamp(-static_cast<long long>(start), 0LL, n));
    *to = static_cast<int>(std::clamp(static_cast<long long>(limit) - start, static_cast<long long>(*from), n));
}
