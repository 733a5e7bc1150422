/*
 * Computes three kernels of an integer offset a, each odd in a and so zero at a = 0. Two are
 * closed forms that branch on whether a is odd; DPC_S takes a logarithm and a difference of cosine
 * integrals instead. Ci picks one of two sets of rational fits by the size of x and evaluates them
 * through Horner.
 */
#include "recon/dpc.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr double Pi = 3.141592653589793;
constexpr double Pi2 = 9.869604401089358;
constexpr double TwoPi2 = 19.739208802178716;
constexpr double Gamma = 0.5772156649015329;

// c[0] + y * (c[1] + ... ), highest power first.
template <int K>
double Horner(const double (&c)[K], double y)
{
    double v = c[K - 1];
    for (int k = K - 2; k >= 0; k--)
        v = c[k] + y * v;
    return v;
}

// Rational approximations, small arguments: Num(y) / Den(y), y = x * x.
constexpr double Num[8] = {0, -0.25, 0.007518515244388983, -0.0001275283422402677,
                           1.052973638462392e-06, -4.68889508144848e-09,
                           1.0648080289118924e-11, -9.937284888575855e-15};
constexpr double Den[8] = {1, 0.011592605689110734, 6.721268008142544e-05,
                           2.5553327708612963e-07, 6.970712957609589e-10,
                           1.3853635277277863e-12, 1.8910605471305976e-15,
                           1.3975961673137686e-18};

// Large arguments: the auxiliary functions f and g in c = 1 / (x * x).
constexpr double Fn[11] = {1, 744.4370681619367, 196396.37289514687, 23775031.012543183,
                           1430734038.2127464, 43373623887.04325, 640533830574.022,
                           4209681805710.7695, 10079518298036.857, 4948166881999.52,
                           -494701168645.41595};
constexpr double Fd[10] = {1, 746.4370681619276, 197865.24703158395, 24153567.016512685,
                           1474789521.9298546, 45859511584.77658, 708501308149.5154,
                           5060844645934.751, 14346854917158.102, 11153549350991.426};
constexpr double Gn[11] = {1, 813.5952011516862, 235239.1816264782, 31255757.079577874,
                           2062975951.4676335, 68305220542.3625, 1090495284503.6278,
                           7576645832578.344, 18100448746466.457, 6432916131430.495,
                           -1365171376708.7168};
constexpr double Gd[10] = {1, 819.5952011514515, 240036.75283557878, 32602666.164709084,
                           2233555432.7809935, 78746501734.183, 1398667106964.1458,
                           11716472337173.66, 40183908730765.664, 39965325788749.08};

} // namespace

double Ci(double x)
{
    // Num starts with 0, so the quotient goes to 0 with x and leaves log(x) plus Euler's constant.
    if (x <= 4) {
        const double y = x * x;
        return Horner(Num, y) / Horner(Den, y) + (std::log(x) + Gamma);
    }
    const double c = 1 / (x * x);
    const double s = std::sin(x), co = std::cos(x);
    return (Horner(Fn, c) * s) / (x * Horner(Fd, c)) - (Horner(Gn, c) * (c * co)) / Horner(Gd, c);
}

double DPC_R(int a)
{
    // A negative odd a leaves remainder -1, so the test is against 0, not 1: a = -3 gives -1 / (3
    // * Pi2).
    if (a % 2 != 0)
        return 1 / (a * Pi2);
    return 0;
}

double DPC_S(int a)
{
    // In 64 bits: 2a - 1 and 2a + 1 leave the int range at its ends.
    const double u = static_cast<double>(std::llabs(2LL * a - 1));
    // u and v are odd, so at least 1, which keeps the logarithm and Ci finite. Negating a swaps
    // them and so negates the sum: a = 1 gives u = 1, v = 3.
    const double v = static_cast<double>(std::llabs(2LL * a + 1));
    return (std::log(v / u) + (Ci(u * Pi / 2) - Ci(v * Pi / 2))) / TwoPi2;
}

double DPC_C(int a)
{
    if (a % 2 != 0)
        return (1.0 / a) / TwoPi2;
    // a is even here, so the divisor is never zero: a = 2 gives (2 / 3) / TwoPi2. The cast comes
    // first because a * a in int overflows above 46340.
    return (a / (static_cast<double>(a) * a - 1)) / TwoPi2;
}
