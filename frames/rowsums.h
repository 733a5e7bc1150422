// framemoments' row sums without a peak region: for a row of n pixels p
// (little-endian unsigned 16-bit) and its dark row, A is the sum of d(k)
// and B the sum of k d(k), d(k) = p(k) - dark(k) in double, each sum
// adding the columns in increasing order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// One row at a time: the plain path.
inline void RowSums(const unsigned char *p, const double *dark, std::int64_t n, double *A,
                    double *B)
{
    double a = 0, b = 0;
    for (std::int64_t k = 0; k < n; k++) {
        const double d = static_cast<unsigned>(p[2 * k] | p[2 * k + 1] << 8) - dark[k];
        a += d;
        b += static_cast<double>(k) * d;
    }
    *A = a;
    *B = b;
}

constexpr int RowSumsGroup = 4;

// The same row of four frames lying `stride` bytes apart, side by side:
// the pixels of frames 0 and 1, and of 2 and 3, are interleaved column by
// column and made into profile values in pairs, so that each pair's sums
// take one column per step instead of one sum waiting on the other.
inline void RowSums4(const unsigned char *p, std::uint64_t stride, const double *dark,
                     std::int64_t n, double *A, double *B)
{
    using Pair = double __attribute__((vector_size(16)));
    using Pixels8 = std::uint16_t __attribute__((vector_size(16)));
    using Words2 = std::uint64_t __attribute__((vector_size(16)));
    using Ints4 = std::int32_t __attribute__((vector_size(16)));
    using Ints2 = std::int32_t __attribute__((vector_size(8)));
    const unsigned char *frame[RowSumsGroup];
    for (int g = 0; g < RowSumsGroup; g++)
        frame[g] = p + g * stride;
    Pair a[2] = {}, b[2] = {}, X = {};
    const Pair one = {1, 1};
    const std::int64_t end = n / 4 * 4;
    for (std::int64_t k = 0; k < end; k += 4) {
        Pair darks[2];
        std::memcpy(darks, dark + k, sizeof darks);
        for (int t = 0; t < 4; t++) {
            const Pair D = t & 1 ? __builtin_shufflevector(darks[t >> 1], darks[t >> 1], 1, 1)
                                 : __builtin_shufflevector(darks[t >> 1], darks[t >> 1], 0, 0);
            for (int h = 0; h < 2; h++) {
                // Columns k .. k + 3 of frames 2h and 2h + 1, interleaved.
                std::uint64_t w0, w1;
                std::memcpy(&w0, frame[2 * h] + 2 * k, 8);
                std::memcpy(&w1, frame[2 * h + 1] + 2 * k, 8);
                Pixels8 m = __builtin_shufflevector(reinterpret_cast<Pixels8>(Words2{w0, 0}),
                                                    reinterpret_cast<Pixels8>(Words2{w1, 0}),
                                                    0, 8, 1, 9, 2, 10, 3, 11);
                if constexpr (std::endian::native == std::endian::big)
                    m = static_cast<Pixels8>(m << 8 | m >> 8);
                const Ints4 c = __builtin_convertvector(t >> 1 ? __builtin_shufflevector(m, m, 4, 5, 6, 7)
                                                               : __builtin_shufflevector(m, m, 0, 1, 2, 3),
                                                        Ints4);
                const Ints2 c2 = t & 1 ? __builtin_shufflevector(c, c, 2, 3) : __builtin_shufflevector(c, c, 0, 1);
                const Pair v = __builtin_convertvector(c2, Pair) - D;
                a[h] += v;
                b[h] += X * v;
            }
            X += one;
        }
    }
    double as[RowSumsGroup] = {a[0][0], a[0][1], a[1][0], a[1][1]};
    double bs[RowSumsGroup] = {b[0][0], b[0][1], b[1][0], b[1][1]};
    for (std::int64_t k = end; k < n; k++) {
        for (int g = 0; g < RowSumsGroup; g++) {
            const double d = static_cast<unsigned>(frame[g][2 * k] | frame[g][2 * k + 1] << 8) - dark[k];
            as[g] += d;
            bs[g] += static_cast<double>(k) * d;
        }
    }
    for (int g = 0; g < RowSumsGroup; g++) {
        A[g] = as[g];
        B[g] = bs[g];
    }
}

// Sums of four profiles of n values lying `stride` values apart, side by
// side: for each, the sum of d(k) and of k d(k) in increasing order.
inline void ProfileSums4(const double *d, std::uint64_t stride, std::int64_t n, double *A,
                         double *B)
{
    using Pair = double __attribute__((vector_size(16)));
    const double *profile[RowSumsGroup];
    for (int g = 0; g < RowSumsGroup; g++)
        profile[g] = d + g * stride;
    Pair a[2] = {}, b[2] = {}, X = {};
    const Pair one = {1, 1};
    for (std::int64_t k = 0; k < n; k++) {
        for (int h = 0; h < 2; h++) {
            const Pair v = {profile[2 * h][k], profile[2 * h + 1][k]};
            a[h] += v;
            b[h] += X * v;
        }
        X += one;
    }
    for (int h = 0; h < 2; h++) {
        A[2 * h] = a[h][0];
        A[2 * h + 1] = a[h][1];
        B[2 * h] = b[h][0];
        B[2 * h + 1] = b[h][1];
    }
}
