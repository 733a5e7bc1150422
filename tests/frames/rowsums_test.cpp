// framemoments' row sums of four frames side by side against the plain
// sums of one frame at a time, bit for bit.
#include "frames/rowsums.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(RowSums, FourFramesSideBySideMatchOneFrameAtATime)
{
    std::uint32_t seed = 11;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    // Every width up to past two steps of four columns, and a long one.
    for (std::int64_t n : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 1027}) {
        const std::uint64_t stride = 2 * static_cast<std::uint64_t>(n) + 6; // frames not 8-byte aligned
        std::vector<unsigned char> pixels(1 + 4 * stride);
        for (auto &c : pixels)
            c = static_cast<unsigned char>(next());
        std::vector<double> dark(static_cast<std::size_t>(n));
        for (auto &d : dark)
            d = next() % 70000 / 3.0; // fractions: every step rounds
        const unsigned char *p = pixels.data() + 1;
        // The extremes of a pixel, in the first and the last columns.
        std::memset(pixels.data() + 1, 0xFF, 2);
        std::memset(pixels.data() + 1 + 2 * stride + 2 * (n - 1), 0, 2);

        double A[4], B[4];
        RowSums4(p, stride, dark.data(), n, A, B);
        for (int g = 0; g < 4; g++) {
            double a, b;
            RowSums(p + g * stride, dark.data(), n, &a, &b);
            EXPECT_EQ(std::memcmp(&A[g], &a, 8), 0) << "width " << n << ", frame " << g;
            EXPECT_EQ(std::memcmp(&B[g], &b, 8), 0) << "width " << n << ", frame " << g;
        }
    }
}

// framemoments' fitted path zeroes each profile's peak region and sums the
// four profiles side by side; that must give the sums of one pass per
// profile that skips its region.
TEST(RowSums, ZeroedRegionsSummedSideBySideMatchSkippingThem)
{
    std::uint32_t seed = 5;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (std::int64_t n : {1, 2, 3, 6, 17, 200}) {
        std::vector<double> d(4 * static_cast<std::size_t>(n));
        for (auto &v : d) // pixel less dark: fractions, either sign, some zeros
            v = static_cast<double>(next() % 4000) - static_cast<double>(next() % 6000) / 3.0;
        d[0] = 0;
        // Regions [lo, hi): empty, at either end, inside, the whole profile.
        const std::int64_t lo[4] = {0, 0, n / 3, n - n / 2};
        const std::int64_t hi[4] = {0, n / 2 + 1, n / 3 + n / 4, n};
        double wantA[4], wantB[4];
        for (int g = 0; g < 4; g++) {
            double *p = d.data() + g * n;
            double a = 0, b = 0;
            for (std::int64_t k = 0; k < n; k++)
                if (k < lo[g] || k >= std::min(hi[g], n)) {
                    a += p[k];
                    b += static_cast<double>(k) * p[k];
                }
            wantA[g] = a;
            wantB[g] = b;
            for (std::int64_t k = lo[g]; k < std::min(hi[g], n); k++)
                p[k] = 0.0;
        }
        double A[4], B[4];
        ProfileSums4(d.data(), static_cast<std::uint64_t>(n), n, A, B);
        for (int g = 0; g < 4; g++) {
            EXPECT_EQ(std::memcmp(&A[g], &wantA[g], 8), 0) << "width " << n << ", profile " << g;
            EXPECT_EQ(std::memcmp(&B[g], &wantB[g], 8), 0) << "width " << n << ", profile " << g;
        }
    }
}

} // namespace
