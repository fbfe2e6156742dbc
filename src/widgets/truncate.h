// Number values of properties turned into integers.
#pragma once

#include <climits>

// Truncation toward zero as a cast does it, but defined for every double: a NaN gives 0 and
// values beyond the int range stop at its ends (an expression can yield 1/0).
inline int truncate_to_int(double value) {
    if (!(value == value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}
