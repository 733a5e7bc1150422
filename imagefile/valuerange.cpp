#include "imagefile/valuerange.h"

#include <cstring>
#include <initializer_list>
#include <limits>

namespace {

// The first value that compares equal to 0, which exists.
double FirstZero(const double *values)
{
    while (*values != 0)
        values++;
    return *values;
}

} // namespace

void ExtendRange(const double *values, std::size_t n, double *min, double *max)
{
    // Four lanes side by side instead of one long chain of comparisons; a
    // comparison with a NaN is false, so NaNs drop out as they do one by one.
    using Pair = double __attribute__((vector_size(16)));
    constexpr double inf = std::numeric_limits<double>::infinity();
    Pair lo0 = {inf, inf}, lo1 = lo0, hi0 = -lo0, hi1 = hi0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Pair x0, x1;
        std::memcpy(&x0, values + i, sizeof x0);
        std::memcpy(&x1, values + i + 2, sizeof x1);
        lo0 = x0 < lo0 ? x0 : lo0;
        lo1 = x1 < lo1 ? x1 : lo1;
        hi0 = x0 > hi0 ? x0 : hi0;
        hi1 = x1 > hi1 ? x1 : hi1;
    }
    double low = inf, high = -inf;
    for (const double v : {lo0[0], lo0[1], lo1[0], lo1[1]})
        if (v < low)
            low = v;
    for (const double v : {hi0[0], hi0[1], hi1[0], hi1[1]})
        if (v > high)
            high = v;
    for (; i < n; i++) {
        if (values[i] < low)
            low = values[i];
        if (values[i] > high)
            high = values[i];
    }
    // The bounds are equal or ordered (or both NaN, which nothing replaces),
    // so no value can pass both tests of the scan. Of a zero extreme the
    // scan keeps the first zero, +0 or -0.
    if (*min > low)
        *min = low == 0 ? FirstZero(values) : low;
    if (high > *max)
        *max = high == 0 ? FirstZero(values) : high;
}
