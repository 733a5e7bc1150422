/*
 * Checks the reconstruction kernels at integer offsets, and the cosine integral Ci, against
 * reference numbers. The table drives the first test; the second needs no reference values, since
 * it compares each kernel with itself at the mirrored offset and then tries the ends of the int
 * range. The last test covers Ci on both sides of 4, where it changes form.
 */
#include "recon/cbp.h"
#include "recon/dpc.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// One row: h(a) must give expected, and name only labels a failure.
struct KernelValue {
    const char *name;
    double (*h)(int);
    int a;
    double expected;
};

// Values given to 15 significant digits; the stored constants and the
// zeros are exact.
const KernelValue KernelValues[] = {
    {"Ramachandran", Ramachandran, 0, 0.25},
    {"Ramachandran", Ramachandran, 1, -0.101321183642338},
    {"Ramachandran", Ramachandran, -1, -0.101321183642338},
    {"Ramachandran", Ramachandran, 2, 0},
    {"Ramachandran", Ramachandran, -2, 0},
    {"Ramachandran", Ramachandran, 3, -0.0112579092935931},
    {"Ramachandran", Ramachandran, -3, -0.0112579092935931},
    {"Shepp", Shepp, 0, 0.202642367284676},
    {"Shepp", Shepp, 1, -0.0675474557615585},
    {"Shepp", Shepp, -1, -0.0675474557615585},
    {"Chesler", Chesler, 0, 0.07433940817883111},
    {"Chesler", Chesler, 1, 0.011839408178831112},
    {"Chesler", Chesler, -1, 0.011839408178831112},
    {"Chesler", Chesler, 2, -0.0281447732339827},
    {"Chesler", Chesler, -2, -0.0281447732339827},
    {"Chesler", Chesler, 3, -0.00562895464679654},
    {"Chesler", Chesler, -3, -0.00562895464679654},
    {"DPC_R", DPC_R, 0, 0},
    {"DPC_R", DPC_R, 1, 0.101321183642338},
    {"DPC_R", DPC_R, -1, -0.101321183642338},
    {"DPC_R", DPC_R, 2, 0},
    {"DPC_R", DPC_R, -2, 0},
    {"DPC_C", DPC_C, 0, 0},
    {"DPC_C", DPC_C, 1, 0.0506605918211689},
    {"DPC_C", DPC_C, 2, 0.0337737278807793},
    {"DPC_C", DPC_C, -2, -0.0337737278807793},
    {"DPC_S", DPC_S, 0, 0},
    {"DPC_S", DPC_S, 1, 0.0896196255143104},
    {"DPC_S", DPC_S, -1, -0.0896196255143104},
    {"DPC_S", DPC_S, 2, 0.00955690724795166},
};

TEST(Kernels, ValuesAtListedOffsets)
{
    for (const KernelValue &k : KernelValues) {
        const double h = k.h(k.a);
        // Zeros and stored constants must compare equal. A new stored constant has to be added
        // here, or it is held just to a relative 1e-14.
        const bool exact = k.expected == 0 || k.expected == 0.25 ||
                           k.expected == 0.07433940817883111 || k.expected == 0.011839408178831112;
        if (exact)
            EXPECT_EQ(h, k.expected) << k.name << "(" << k.a << ")";
        else
            EXPECT_NEAR(h, k.expected, std::abs(k.expected) * 1e-14) << k.name << "(" << k.a << ")";
    }
}

TEST(Kernels, SymmetryAndLargeOffsets)
{
    // (1 << 30) + 1 is odd and its square is about 2^60, so squaring in int would overflow.
    for (int a : {3, 5, 7, 4, 6, 1000, 1023, 1 << 20, (1 << 30) + 1}) {
        EXPECT_EQ(Ramachandran(-a), Ramachandran(a)) << a;
        EXPECT_EQ(Shepp(-a), Shepp(a)) << a;
        EXPECT_EQ(Chesler(-a), Chesler(a)) << a;
        EXPECT_EQ(DPC_R(-a), -DPC_R(a)) << a;
        EXPECT_EQ(DPC_C(-a), -DPC_C(a)) << a;
        // DPC_S is odd within 1e-15, where the other kernels must mirror exactly.
        EXPECT_NEAR(DPC_S(-a), -DPC_S(a), 1e-15) << a;
    }
    // The set-up's extreme offsets: squares in floating point stay finite.
    for (int a : {INT_MIN, INT_MIN + 1, INT_MAX}) {
        // INT_MIN has no positive counterpart in int, so this loop does not negate. The bound
        // leaves room for a fall as slow as 1/a: 1 / 2^31 is about 4.7e-10.
        for (double (*h)(int) : {Ramachandran, Shepp, Chesler, DPC_R, DPC_S, DPC_C}) {
            EXPECT_TRUE(std::isfinite(h(a))) << a;
            EXPECT_LT(std::abs(h(a)), 1e-9) << a;
        }
    }
}

TEST(CosineIntegral, BothForms)
{
    const double pi = 3.141592653589793;
    const struct {
        double x, expected;
    } table[] = {
        {1, 0.337403922900968},           {pi / 2, 0.472000651439569},
        {3 * pi / 2, -0.198407560692358}, {4, -0.140981697886930},
        {10, -0.0454564330044554},
    };
    for (const auto &t : table)
        EXPECT_NEAR(Ci(t.x), t.expected, std::abs(t.expected) * 1e-14) << t.x;

    // The second form joins the first at 4.
    const double above = std::nextafter(4.0, 5.0);
    // nextafter gives the smallest double above 4, so the two results may differ by rounding
    // alone, here about 2.6e-16.
    EXPECT_NEAR(Ci(above), Ci(4), 8 * std::abs(Ci(4)) * 2.3e-16);
}

} // namespace
