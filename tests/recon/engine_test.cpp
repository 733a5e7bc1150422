#include "recon/cbp.h"
#include "recon/dpc.h"
#include "tests/recon/disc.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

double (*Kernel)(int) = Chesler;

} // namespace

// The engine samples whichever kernel a test chooses.
double CBPKernel(int a)
{
    return Kernel(a);
}

namespace {

constexpr double Pi = 3.141592653589793;

// One engine for the length of a test.
struct Engine {
    double **P;
    int N, M;
    Engine(int n, int m, double (*h)(int) = Chesler) : N(n), M(m)
    {
        Kernel = h;
        P = InitCBP(n, m);
    }
    ~Engine()
    {
        if (P != nullptr)
            TermCBP();
    }
    void Fill(const std::vector<double> &values)
    {
        for (int j = 0; j < M; j++) {
            double *row = SinogramRow(j);
            for (int k = 0; k < N; k++)
                row[k] = values[j * N + k];
        }
    }
    std::vector<double> Run(double dr, double b, double theta0)
    {
        ImageRows F = CBP(dr, b, theta0);
        std::vector<double> out;
        for (int i = 0; i < N; i++)
            out.insert(out.end(), F[i], F[i] + N);
        return out;
    }
};

std::vector<double> RandomValues(std::size_t count, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1, 1);
    std::vector<double> v(count);
    for (double &x : v)
        x = dist(gen);
    return v;
}

TEST(EngineSizes, HalfLengthAndViewRows)
{
    const struct {
        int N;
        std::int64_t L;
    } lengths[] = {{2, 2}, {32, 32}, {33, 64}, {1000, 1024}, {2048, 2048}, {INT_MAX, 1LL << 31}};
    for (const auto &t : lengths)
        EXPECT_EQ(FFTHalfLength(t.N), t.L) << t.N;

    const struct {
        int N, M;
        std::int64_t C;
    } rows[] = {{1000, 360, 1800}, {2048, 900, 3600}, {101, 2000, 2000}, {64, 1, 99},
                {INT_MAX, 1, 3373259423LL}};
    for (const auto &t : rows)
        EXPECT_EQ(ViewRowCount(t.N, t.M), t.C) << t.N << " " << t.M;
}

// Twiddles of a transform of length n: e^(i k pi / n).
std::vector<Complex> Twiddles(int n)
{
    std::vector<Complex> E(n);
    for (int i = 0; i < n; i++)
        E[i] = {std::cos(i * (Pi / n)), std::sin(i * (Pi / n))};
    return E;
}

void ExpectSpectrum(const std::vector<Complex> &X, const std::vector<Complex> &want, const char *what)
{
    for (std::size_t f = 0; f < X.size(); f++) {
        EXPECT_NEAR(X[f].re, want[f].re, 1e-12 * X.size()) << what << " f=" << f;
        EXPECT_NEAR(X[f].im, want[f].im, 1e-12 * X.size()) << what << " f=" << f;
    }
}

TEST(EngineFFT, KnownTransformsAndRoundTrip)
{
    for (int n : {2, 8, 64}) {
        const std::vector<Complex> E = Twiddles(n);
        std::vector<Complex> X(n, {0, 0}), want(n, {1, 0});
        X[0] = {1, 0};
        FFT(n, E.data(), X.data());
        ExpectSpectrum(X, want, "impulse");

        X.assign(n, {1, 0});
        want.assign(n, {0, 0});
        want[0] = {double(n), 0};
        FFT(n, E.data(), X.data());
        ExpectSpectrum(X, want, "ones");

        for (int j = 0; j < n; j++)
            X[j] = {std::cos(2 * Pi * j / n), std::sin(2 * Pi * j / n)};
        want.assign(n, {0, 0});
        want[1] = {double(n), 0};
        FFT(n, E.data(), X.data());
        ExpectSpectrum(X, want, "frequency 1");

        // Inverse variant: the opposite sign, so frequency 1 comes back.
        X.assign(n, {0, 0});
        X[1] = {1, 0};
        InverseFFT(n, E.data(), X.data());
        for (int j = 0; j < n; j++)
            want[j] = {std::cos(2 * Pi * j / n), std::sin(2 * Pi * j / n)};
        ExpectSpectrum(X, want, "inverse");

        const std::vector<double> v = RandomValues(2 * n, n);
        for (int j = 0; j < n; j++)
            X[j] = {v[2 * j], v[2 * j + 1]};
        FFT(n, E.data(), X.data());
        InverseFFT(n, E.data(), X.data());
        for (int j = 0; j < n; j++)
            want[j] = {n * v[2 * j], n * v[2 * j + 1]};
        ExpectSpectrum(X, want, "round trip");
    }
}

// The sentinels are written by the reconstruction, once the views are in.
TEST(EngineSetUp, TablesAndSentinels)
{
    for (int n : {2, 32, 33}) {
        Engine engine(n, 3);
        ASSERT_NE(engine.P, nullptr);
        engine.Fill(RandomValues(3 * n, 5));
        engine.Run(1, -0.5, 0);
        const CBPArrays a = EngineArrays();
        EXPECT_EQ(a.L, n == 33 ? 64 : n);
        EXPECT_EQ(a.E[0].re, 1);
        EXPECT_EQ(a.E[0].im, 0);
        EXPECT_NEAR(a.E[a.L].re, 6.1e-17, 1e-18);
        EXPECT_EQ(a.E[a.L].im, 1);
        for (std::int64_t r = 0; r < a.C; r++)
            EXPECT_EQ(a.Q[r][n], 0) << r;
    }
    EXPECT_EQ(InitCBP(1, 1), nullptr);
    EXPECT_EQ(InitCBP(2, 0), nullptr);
}

// G[f] = (-1)^f H(f): real for an even kernel, imaginary for an odd one.
TEST(EngineSetUp, TransferFunctionParity)
{
    for (double (*h)(int) : {Chesler, DPC_R}) {
        Engine engine(33, 2, h);
        const CBPArrays a = EngineArrays();
        for (std::int64_t f = 0; f < 2 * a.L; f++) {
            const double sign = f % 2 == 0 ? 1 : -1;
            const double re = sign * a.G[f].re, im = sign * a.G[f].im;
            if (h == Chesler) {
                EXPECT_NEAR(im, 0, 1e-15) << f;
                EXPECT_GE(re, -1e-15) << f; // a windowed ramp
            } else {
                EXPECT_NEAR(re, 0, 1e-15) << f;
            }
        }
    }
}

TEST(EngineGeometry, RadiusInterpolationAndViewRows)
{
    const struct {
        int N, M;
        double b, R;
        std::int64_t n, V;
        int i0, i1;
    } table[] = {
        {1000, 360, -499.5, 499.5, 5, 1800, 0, 999},
        {1000, 360, -400, 400, 4, 1440, 100, 899},
        {1000, 360, -700.25, 298.75, 3, 1080, 201, 798},
        {101, 2000, -50, 50, 1, 2000, 0, 100},
        {64, 1, -31.5, 31.5, 99, 99, 0, 63},
        {8, 4, -2, 2, 2, 8, 2, 5},
    };
    for (const auto &t : table) {
        const CBPGeometry geo = Geometry(t.N, t.M, 0.5, t.b);
        EXPECT_EQ(geo.R, t.R) << t.N << " " << t.b;
        EXPECT_EQ(geo.n, t.n) << t.N << " " << t.b;
        EXPECT_EQ(geo.V, t.V) << t.N << " " << t.b;
        EXPECT_EQ(geo.i0, t.i0) << t.N << " " << t.b;
        EXPECT_EQ(geo.i1, t.i1) << t.N << " " << t.b;
        EXPECT_EQ(geo.dth, Pi / t.V);
        EXPECT_EQ(geo.s, Pi / t.V / (2 * FFTHalfLength(t.N) * 0.5));
        EXPECT_LE(geo.V, ViewRowCount(t.N, t.M));
    }
}

// Spans as first and last column per row of i0 ... i1; last < first: none.
struct Span {
    int row, first, last;
};

void ExpectSpans(int N, double b, const std::vector<Span> &spans, int pixels)
{
    const CBPGeometry geo = Geometry(N, 1, 1, b);
    std::vector<int> first(N, -100), extent(N, -100);
    CircleSpans(geo, first.data(), extent.data());
    for (const Span &s : spans) {
        EXPECT_EQ(first[s.row], s.first) << "N=" << N << " b=" << b << " row " << s.row;
        EXPECT_EQ(first[s.row] + extent[s.row], s.last) << "N=" << N << " b=" << b << " row " << s.row;
    }
    if (pixels >= 0) {
        int count = 0;
        for (int i = geo.i0; i <= geo.i1; i++)
            count += extent[i] >= 0 ? extent[i] + 1 : 0;
        EXPECT_EQ(count, pixels) << "N=" << N << " b=" << b;
    }
}

TEST(EngineGeometry, CircleSpans)
{
    ExpectSpans(8, -3.5,
                {{0, 4, 3}, {1, 2, 5}, {2, 1, 6}, {3, 1, 6}, {4, 1, 6}, {5, 1, 6}, {6, 2, 5}, {7, 4, 3}},
                32);
    ExpectSpans(7, -3, {{0, 3, 3}, {1, 1, 5}, {2, 1, 5}, {3, 0, 6}, {4, 1, 5}, {5, 1, 5}, {6, 3, 3}},
                29);
    ExpectSpans(8, -2, {{2, 3, 4}, {3, 2, 5}, {4, 2, 5}, {5, 3, 4}}, 12);
    ExpectSpans(1000, -499.5, {{0, 500, 499}, {1, 468, 531}}, -1);
    ExpectSpans(1000, -400, {{100, 480, 519}}, -1);
}

TEST(EngineBackProjection, OnlyTheCircleIsWritten)
{
    Engine engine(8, 4);
    engine.Fill(std::vector<double>(32, 1.0));
    const std::vector<double> F = engine.Run(1, -2, 0);
    const int first[8] = {0, 0, 3, 2, 2, 3, 0, 0}, last[8] = {-1, -1, 4, 5, 5, 4, -1, -1};
    for (int i = 0; i < 8; i++)
        for (int col = 0; col < 8; col++) {
            if (col < first[i] || col > last[i])
                EXPECT_EQ(F[i * 8 + col], 0) << i << "," << col;
            else
                EXPECT_NE(F[i * 8 + col], 0) << i << "," << col;
        }
}

// View rows j n hold the linear convolution of view j with the kernel,
// scaled by dth / dr: no wrap-around, whether N fills L or not.
TEST(EngineFiltering, ExactLinearConvolution)
{
    // M = 33 gives n = 1: every view row is a filtered view.
    for (const auto &[N, M] : {std::pair{32, 3}, std::pair{33, 3}, std::pair{32, 33}}) {
        const double dr = 0.25, b = -10.5;
        Engine engine(N, M);
        const std::vector<double> p = RandomValues(N * M, N);
        engine.Fill(p);
        engine.Run(dr, b, 0);
        const CBPGeometry geo = Geometry(N, M, dr, b);
        EXPECT_EQ(geo.n, M == 33 ? 1 : 11);
        const CBPArrays a = EngineArrays();
        for (int j = 0; j < M; j++)
            for (int m = 0; m < N; m++) {
                double sum = 0;
                for (int k = 0; k < N; k++)
                    sum += p[j * N + k] * Chesler(m - k);
                EXPECT_NEAR(a.Q[j * geo.n][m], geo.dth / dr * sum, 1e-13) << N << " " << j << " " << m;
            }
    }
}

// Row 1 first takes view 0 mirrored about the axis; after every view
// n - 1 rows interpolate towards the next, the last view towards row 1.
// Row 1 itself ends as an interpolated row, so the mirror shows in the
// rows after the last view.
TEST(EngineInterpolation, MirroredViewAndInterpolatedRows)
{
    const struct {
        int N, M;
        double b;
    } cases[] = {{16, 4, -10.25}, {16, 4, -10}, {16, 1, -7.5}, {16, 1, -4.75}};
    for (const auto &t : cases) {
        const int N = t.N, M = t.M;
        Engine engine(N, M);
        engine.Fill(RandomValues(N * M, 7));
        engine.Run(1, t.b, 0);
        const CBPGeometry geo = Geometry(N, M, 1, t.b);
        ASSERT_GT(geo.n, 1);
        const CBPArrays a = EngineArrays();
        const double c2 = t.b * -2.0;
        const int e0 = static_cast<int>(c2);
        const double f = c2 - e0;
        std::vector<double> mirror(N);
        for (int k = 0; k < N; k++) {
            const int e = e0 - k;
            const double *q0 = a.Q[0];
            EXPECT_EQ(q0[N], 0);
            mirror[k] = e < 0 || e > N - 1 ? 0 : q0[e] + f * (q0[e + 1] - q0[e]);
            if (f == 0 && e >= 0 && e <= N - 1) {
                EXPECT_EQ(mirror[k], q0[e]);
            }
        }
        for (int j = 0; j < M; j++) {
            const double *cur = a.Q[j * geo.n];
            for (std::int64_t i = 1; i < geo.n; i++)
                for (int k = 0; k < N; k++) {
                    const double next = j == M - 1 ? mirror[k] : a.Q[(j + 1) * geo.n][k];
                    EXPECT_NEAR(a.Q[j * geo.n + i][k], cur[k] + i * ((next - cur[k]) / geo.n), 1e-15)
                        << "b=" << t.b << " j=" << j << " i=" << i << " k=" << k;
                }
        }
    }
}

// Reference: one view row at a time, exactly as the steps read.
std::vector<double> ReferenceBackProjection(int N, double b, double theta0, const CBPGeometry &geo)
{
    const CBPArrays a = EngineArrays();
    std::vector<double> F(N * N, 0.0);
    double theta = theta0;
    for (std::int64_t v = 0; v < geo.V; v++) {
        const double *q = a.Q[v];
        const double S = std::sin(theta), C = std::cos(theta);
        double r = (S - C) * geo.g - geo.i0 * S - b;
        for (int i = geo.i0; i <= geo.i1; i++) {
            double w = r + C * a.H0[i];
            for (int col = a.H0[i]; col <= a.H0[i] + a.dH[i]; col++) {
                const int idx = static_cast<int>(w);
                F[i * N + col] = F[i * N + col] + (q[idx] + (w - idx) * (q[idx + 1] - q[idx]));
                w = w + C;
            }
            r = r - S;
        }
        theta = theta + geo.dth;
    }
    return F;
}

std::uint64_t Bits(double x)
{
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// The view rows (the filtered views, interpolated) of the last run.
std::vector<double> ViewRows(int N, const CBPGeometry &geo)
{
    const CBPArrays a = EngineArrays();
    std::vector<double> rows;
    for (std::int64_t v = 0; v < geo.V; v++)
        rows.insert(rows.end(), a.Q[v], a.Q[v] + N + 1);
    return rows;
}

// Every path of the engine gives the view rows of the plain path and the
// tomogram of one view row at a time, bit for bit, on geometries that
// reach every edge of the two-row walk of the back-projection: N = 2
// and 3, circle rows of 0, 1, 2, 3 and many pixels, pairs of rows of
// unequal length, a last row without a partner, interpolated views, a
// partial group of view rows, negative dr, angles far from 0, the axis far
// from the centre, a pixel at w = N - 1 (the sentinel).
TEST(EngineBackProjection, EveryPathSameBitsAsOneViewAtATime)
{
    const struct {
        int N, M;
        double dr, b, theta0;
        bool nans;  // NaNs of three payloads in three views
    } cases[] = {
        {2, 1, 1, -0.5, 0, false},        {3, 2, 0.7, -1, 0.3, false},     {7, 3, 1, -3, 1000.25, false},
        {8, 4, -1, -3.5, -2, false},      {8, 4, 1, -2, 0.1, false},       {9, 1, 1, -4, 0, false},
        {33, 5, 0.7, -16, 0.3, false},    {40, 7, -0.7, -12.3, -2, false}, {40, 9, 1, -0.6, 3, false},
        {40, 9, 1, -38.7, 3, false},      {41, 8, 1, -31, 0, false},       {64, 30, 2.5, -31.5, -1e5, false},
        {101, 200, 0.1, -50.2, 7.5, false}, {37, 20, 1, -18, 0.3, true},
    };
    std::set<int> pixelsPerRow;
    bool unequalPair = false, oddRows = false, partialGroup = false, interpolated = false;
    for (const auto &t : cases) {
        Engine engine(t.N, t.M);
        engine.Fill(RandomValues(t.N * t.M, t.N + t.M));
        if (t.nans) {
            const std::uint64_t payloads[3] = {0x7ff8000000000123, 0xfff8000000000000, 0x7ff4000000000456};
            std::memcpy(&engine.P[0][3], &payloads[0], 8);
            std::memcpy(&engine.P[3][t.N - 7], &payloads[1], 8);
            std::memcpy(&engine.P[7][10], &payloads[2], 8);
        }
        const CBPGeometry geo = Geometry(t.N, t.M, t.dr, t.b);
        ChoosePath(Path::Plain);
        engine.Run(t.dr, t.b, t.theta0);
        const std::vector<double> ref = ReferenceBackProjection(t.N, t.b, t.theta0, geo);
        const std::vector<double> rows = ViewRows(t.N, geo);
        for (const Path path : {Path::Plain, Path::Sse2, Path::Avx2}) {
            if (!ChoosePath(path))
                continue; // no AVX2 here
            const std::vector<double> F = engine.Run(t.dr, t.b, t.theta0);
            const std::string what = "path " + std::to_string(int(path)) + " N=" + std::to_string(t.N) +
                                     " b=" + std::to_string(t.b);
            for (int p = 0; p < t.N * t.N; p++)
                ASSERT_EQ(Bits(F[p]), Bits(ref[p])) << what << " pixel " << p;
            const std::vector<double> q = ViewRows(t.N, geo);
            for (std::size_t e = 0; e < q.size(); e++)
                ASSERT_EQ(Bits(q[e]), Bits(rows[e])) << what << " view row value " << e;
        }
        const CBPArrays a = EngineArrays();
        for (int i = geo.i0; i <= geo.i1; i++) {
            pixelsPerRow.insert(std::max(a.dH[i] + 1, 0));
            unequalPair |= (i - geo.i0) % 2 == 1 && a.dH[i] != a.dH[i - 1];
        }
        oddRows |= (geo.i1 - geo.i0) % 2 == 0;
        partialGroup |= geo.V % 6 != 0 && geo.V > 6; // groups of six view rows
        interpolated |= geo.n > 1;
    }
    for (int count : {0, 1, 2, 3})
        EXPECT_TRUE(pixelsPerRow.count(count)) << count;
    EXPECT_GE(*pixelsPerRow.rbegin(), 90);
    EXPECT_TRUE(unequalPair && oddRows && partialGroup && interpolated);
}

// A point at (x0, y0), weight split between the two nearest samples.
std::vector<double> PointSinogram(int N, int M, double b, double x0, double y0)
{
    std::vector<double> p(N * M, 0.0);
    for (int j = 0; j < M; j++) {
        const double w = x0 * std::cos(j * Pi / M) + y0 * std::sin(j * Pi / M) - b;
        const int k = static_cast<int>(std::floor(w));
        p[j * N + k] += 1 - (w - k);
        p[j * N + k + 1] += w - k;
    }
    return p;
}

int PeakIndex(const std::vector<double> &F)
{
    int best = 0;
    for (int p = 1; p < static_cast<int>(F.size()); p++)
        if (F[p] > F[best])
            best = p;
    return best;
}

TEST(EngineBackProjection, PointObjectPeakAndTurn)
{
    const int N = 33, M = 90;
    const double b = -16; // g = 16
    Engine engine(N, M);
    engine.Fill(PointSinogram(N, M, b, 6, 3));
    int peak = PeakIndex(engine.Run(1, b, 0));
    EXPECT_EQ(peak / N, 16 - 3);
    EXPECT_EQ(peak % N, 16 + 6);
    peak = PeakIndex(engine.Run(1, b, Pi / 2));
    EXPECT_EQ(peak / N, 16 - 6);
    EXPECT_EQ(peak % N, 16 - 3);
}

TEST(EngineBackProjection, DetectorIntervalScalesValues)
{
    const int N = 17, M = 12;
    Engine engine(N, M);
    engine.Fill(PointSinogram(N, M, -7.5, 2, -1));
    const std::vector<double> one = engine.Run(1, -7.5, 0.1);
    const std::vector<double> minus = engine.Run(-1, -7.5, 0.1);
    const std::vector<double> two = engine.Run(2, -7.5, 0.1);
    for (int p = 0; p < N * N; p++) {
        ASSERT_EQ(minus[p], -one[p]) << p;
        ASSERT_EQ(two[p], one[p] / 2) << p;
    }
}


// The disc with every kernel of the family: the even kernels from its
// projections, the odd ones from their differences over each detector
// interval (a shift sinogram). Inside it every kernel gives Mu and outside
// 0, within bounds a wrong sign or scale of a kernel breaks.
TEST(EngineKernels, DiscPhantomWithEveryKernel)
{
    const struct {
        const char *name;
        double (*h)(int);
        bool shift;
        double inside, outside;  // bounds, in parts of Mu
    } kernels[] = {
        {"Ramachandran", Ramachandran, false, 0.03, 0.008}, {"Shepp", Shepp, false, 0.02, 0.005},
        {"Chesler", Chesler, false, 0.02, 0.005},           {"DPC_S", DPC_S, true, 0.05, 0.02},
        {"DPC_C", DPC_C, true, 0.01, 0.005},                {"DPC_R", DPC_R, true, 0.06, 0.025},
    };
    for (const auto &k : kernels) {
        Engine engine(DiscN, DiscM, k.h);
        engine.Fill(DiscSinogram(k.shift));
        const DiscErrors e = MeasureDisc(engine.Run(Dr, -Axis, 0).data());
        EXPECT_LT(e.inside, k.inside * Mu) << k.name;
        EXPECT_LT(e.outside, k.outside * Mu) << k.name;
    }
}

} // namespace
