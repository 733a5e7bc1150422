// framemoments' row sums of four frames side by side against the plain
// sums of one frame at a time, bit for bit.
#include "frames/rowsums.h"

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

} // namespace
