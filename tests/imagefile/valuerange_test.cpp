// ExtendRange against the value-by-value scan it replaces.
#include "imagefile/valuerange.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

struct Bounds {
    double min, max;
};

// Needs at least one value, since v[0] seeds both bounds. The strict comparisons keep the first of
// two equal zeros, and a NaN on either side compares false, so a NaN seed stays while a later NaN
// changes nothing.
Bounds ScanOneByOne(const std::vector<double> &v)
{
    Bounds b{v[0], v[0]};
    for (double x : v) {
        if (b.min > x)
            b.min = x;
        else if (x > b.max)
            b.max = x;
    }
    return b;
}

Bounds Extended(const std::vector<double> &v)
{
    Bounds b{v[0], v[0]};
    // The seed is also element 0 of the run passed in; the scan likewise visits v[0] a second
    // time, without effect.
    ExtendRange(v.data(), v.size(), &b.min, &b.max);
    return b;
}

bool SameBits(double a, double b)
{
    // Comparing bits tells 0.0 from -0.0, which == does not, and lets a NaN match the same NaN.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void ExpectSame(const std::vector<double> &v)
{
    const Bounds want = ScanOneByOne(v), got = Extended(v);
    EXPECT_TRUE(SameBits(got.min, want.min)) << got.min << " for " << want.min;
    EXPECT_TRUE(SameBits(got.max, want.max)) << got.max << " for " << want.max;
}

TEST(ValueRange, ZerosNaNsAndInfinitiesAsTheScanTakesThem)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<double>> cases = {
        {0.0, -0.0},                        // the first zero stays as the minimum and the maximum
        {-0.0, 0.0, 0.0, 0.0, 0.0},
        {1, 2, 3, 4, 5, -0.0, 0.0, 6},      // the first zero found beyond the lanes' first pass
        {-1, -2, -3, -4, 0.0, -5, -0.0, -6},
        {nan, 1, -1, 7, 8, 9},              // a NaN seed is never replaced
        {3, nan, nan, nan, nan, 1, nan},    // other NaNs never enter
        {nan, nan, nan, nan, nan},
        {2, inf, -inf, 5, 6},
        {-inf, -inf, -inf, -inf, -inf, -inf},
    };
    for (const auto &v : cases)
        ExpectSame(v);
}

TEST(ValueRange, RandomRunsOfEveryLength)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double pool[] = {0.0, -0.0, 1, -1, 2.5, -3, nan, inf, -inf, 1e-310, 7};
    std::uint32_t seed = 7;
    // Lengths start at 1 because both helpers read v[0] before anything else.
    for (std::size_t n = 1; n < 40; n++)
        for (int run = 0; run < 200; run++) {
            std::vector<double> v(n);
            for (double &x : v) {
                // Unsigned arithmetic wraps modulo 2^32, so the fixed seed gives the same runs on
                // each execution; the index comes from the upper 16 bits modulo the 11 pool
                // entries.
                seed = seed * 1664525u + 1013904223u;
                x = pool[(seed >> 16) % (sizeof pool / sizeof pool[0])];
            }
            ExpectSame(v);
        }
}

} // namespace
