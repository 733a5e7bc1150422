#include "recon/cbp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <emmintrin.h>

namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;

constexpr double Pi = 3.141592653589793;
constexpr double Pi2 = 9.869604401089358;
constexpr double TwoPi2 = 19.739208802178716;

int N = 0;
int M = 0;
double **P = nullptr;  // M rows into PData
double *PData = nullptr;
Complex *E = nullptr;  // twiddles e^(i*k*pi/(2L)), k < 2L
Complex *Z = nullptr;  // transform buffer and scratch
Complex *G = nullptr;  // transformed kernel
double **Q = nullptr;  // C view rows of N + 1, the last a 0 sentinel
double *QData = nullptr;
int *H0 = nullptr;     // first column inside the circle, per image row
int *dH = nullptr;     // last minus first column
double **F = nullptr;  // the tomogram, N rows into FData
double *FData = nullptr;
bool PathChosen = false;  // by a test; otherwise the widest there is
Path ChosenPath = Path::Plain;

// malloc of a * b elements of T; a size that does not fit counts as a
// failed allocation.
template <class T>
bool Take(T *&to, u64 a, u64 b = 1)
{
    u64 count, bytes;
    to = nullptr;
    if (__builtin_mul_overflow(a, b, &count) || __builtin_mul_overflow(count, sizeof(T), &bytes) ||
        bytes > PTRDIFF_MAX)
        return false;
    to = static_cast<T *>(std::malloc(bytes));
    return to != nullptr;
}

bool HasAvx2()
{
    return __builtin_cpu_supports("avx2");
}

Path CurrentPath()
{
    return PathChosen ? ChosenPath : HasAvx2() ? Path::Avx2 : Path::Sse2;
}

Complex Mul(Complex x, Complex y)
{
    return {x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re};
}

// The same product with x.re and x.im in both lanes of xre and xim, and
// y and the result as (re, im) in one SSE2 register.
inline __m128d MulLanes(__m128d xre, __m128d xim, __m128d y)
{
    const __m128d p = _mm_mul_pd(xre, y);
    const __m128d q = _mm_mul_pd(xim, _mm_shuffle_pd(y, y, 1));
    return _mm_move_sd(_mm_add_pd(p, q), _mm_sub_pd(p, q));
}

void Reorder(i64 n, Complex *X)
{
    if (n >= 3) {
        // j runs through the bit reversals of n - 1 ... 1, decremented in
        // reversed bit order.
        i64 j = n - 1;
        for (i64 i = n - 2; i >= 1; i--) {
            i64 bit = n >> 1;
            while ((j & bit) == 0) {
                j |= bit;
                bit >>= 1;
            }
            j &= ~bit;
            if (j > i) {
                const Complex t = X[i];
                X[i] = X[j];
                X[j] = t;
            }
        }
    }
}

void Transform(i64 n, const Complex *table, Complex *X, bool inverse)
{
    Reorder(n, X);
    for (i64 h = 1; h < n; h *= 2) {
        const i64 step = n / h;
        for (i64 k = 0; k < h; k++) {
            Complex w = table[k * step];
            if (!inverse)
                w.im = -w.im;
            for (i64 u = k; u < n; u += 2 * h) {
                const Complex a = X[u];
                const Complex t = Mul(w, X[u + h]);
                X[u + h] = {a.re - t.re, a.im - t.im};
                X[u] = {a.re + t.re, a.im + t.im};
            }
        }
    }
}

// Transform with each complex value in one SSE2 register.
[[gnu::always_inline]] inline void TransformLanesBody(i64 n, const Complex *table, Complex *X, bool inverse)
{
    Reorder(n, X);
    for (i64 h = 1; h < n; h *= 2) {
        const i64 step = n / h;
        for (i64 k = 0; k < h; k++) {
            const Complex w = table[k * step];
            const __m128d wre = _mm_set1_pd(w.re), wim = _mm_set1_pd(inverse ? w.im : -w.im);
            for (i64 u = k; u < n; u += 2 * h) {
                const __m128d a = _mm_loadu_pd(&X[u].re);
                const __m128d t = MulLanes(wre, wim, _mm_loadu_pd(&X[u + h].re));
                _mm_storeu_pd(&X[u + h].re, _mm_sub_pd(a, t));
                _mm_storeu_pd(&X[u].re, _mm_add_pd(a, t));
            }
        }
    }
}

void TransformLanes(i64 n, const Complex *table, Complex *X, bool inverse)
{
    TransformLanesBody(n, table, X, inverse);
}

// The same in AVX encodings (no fused multiply-add with AVX2).
__attribute__((target("avx2"))) void TransformAvx2(i64 n, const Complex *table, Complex *X, bool inverse)
{
    TransformLanesBody(n, table, X, inverse);
}

void TransformBy(Path path, i64 n, const Complex *table, Complex *X, bool inverse)
{
    if (path == Path::Avx2)
        TransformAvx2(n, table, X, inverse);
    else if (path == Path::Sse2)
        TransformLanes(n, table, X, inverse);
    else
        Transform(n, table, X, inverse);
}

// Step 1: every view convolved with the kernel into view row j * n,
// scaled by s.
void Filter(i64 n, double s)
{
    const i64 L = FFTHalfLength(N);
    for (int j = 0; j < M; j++) {
        for (i64 i = 0; i < 2 * L; i++)
            Z[i] = {0, 0};
        for (int k = 0; k < N; k++)
            Z[L + k] = {P[j][k], 0};
        FFT(2 * L, E, Z);
        for (i64 f = 0; f < 2 * L; f++)
            Z[f] = Mul(Z[f], G[f]);
        InverseFFT(2 * L, E, Z);
        double *q = Q[j * n];
        for (int m = 0; m < N; m++)
            q[m] = Z[m].re * s;
    }
}

// Step 2: row 1 becomes view 0 mirrored about the axis (the view at
// theta0 + pi); then n - 1 rows are interpolated after every view. The
// descending order keeps row 1 until its one use.
void Interpolate(i64 n, double b)
{
    const double c2 = b * -2.0;
    const i64 e0 = static_cast<i64>(c2);
    const double f = c2 - static_cast<double>(e0);
    const double *q0 = Q[0];
    double *q1 = Q[1];
    for (int k = 0; k < N; k++) {
        const i64 e = e0 - k;
        q1[k] = e >= 0 && e <= N - 1 ? q0[e] + f * (q0[e + 1] - q0[e]) : 0;
    }
    const double dn = static_cast<double>(n);
    for (int j = M - 1; j >= 0; j--) {
        const double *cur = Q[j * n];
        const double *next = j == M - 1 ? Q[1] : Q[(j + 1) * n];
        for (int k = 0; k < N; k++)
            Z[k] = {cur[k], (next[k] - cur[k]) / dn};
        for (i64 i = 1; i < n; i++) {
            double *row = Q[j * n + i];
            const double di = static_cast<double>(i);
            for (int k = 0; k < N; k++)
                row[k] = Z[k].re + di * Z[k].im;
        }
    }
}

// Step 5 works on groups of K view rows: a pixel takes their K terms in
// view order, as one view row at a time would, and F is walked once per
// group. Each term is the view row linearly interpolated at
// w = (col - g) cos + (g - i) sin - b, which stays in 0 ... N - 1 inside
// the circle, so idx + 1 reaches at most the sentinel.
template <int K>
struct Views {
    const double *q[K];
    const double *pairs[K];  // (q[j], q[j + 1] - q[j]) for j = 0 ... N
    double S[K], C[K];
    double r[K];  // w at column 0 of the next image row
};

// The plain walk, one pixel at a time: columns from ... to - 1 of row,
// with w[k] the detector index of view k at column from; w is left at
// column to.
template <int K>
void AddColumns(const Views<K> &vs, double *__restrict row, int from, int to, double *w)
{
    for (int col = from; col < to; col++) {
        double sum = row[col];
#pragma GCC unroll 8
        for (int k = 0; k < K; k++) {
            const double *__restrict q = vs.q[k];
            const i64 idx = static_cast<i64>(w[k]);
            sum = sum + (q[idx] + (w[k] - idx) * (q[idx + 1] - q[idx]));
            w[k] = w[k] + vs.C[k];
        }
        row[col] = sum;
    }
}

// Image row i, one pixel at a time; r moves on to row i + 1.
template <int K>
void AddRow(Views<K> &vs, int i)
{
    double w[K];
    for (int k = 0; k < K; k++)
        w[k] = vs.r[k] + vs.C[k] * H0[i];
    AddColumns(vs, F[i] + H0[i], 0, dH[i] + 1, w);
    for (int k = 0; k < K; k++)
        vs.r[k] = vs.r[k] - vs.S[k];
}

// Two lanes' idx (both, lane 0 in the low half) and w - idx. The
// truncation to 32 bits gives the plain walk's idx, as 0 <= w < N inside
// the circle.
inline void Locate(__m128d w, __m128d &frac, u64 &both)
{
    const __m128i idx = _mm_cvttpd_epi32(w);
    frac = _mm_sub_pd(w, _mm_cvtepi32_pd(idx));
    both = static_cast<u64>(_mm_cvtsi128_si64(idx));
}

// Image rows i and i + 1 in the two lanes of SSE2 registers, each lane with
// the w and r chains of its row, over the columns both rows have; the
// longer row's other columns one pixel at a time. The pairs hold the
// differences the plain walk forms.
template <int K>
[[gnu::always_inline]] inline void AddRowPairBody(Views<K> &vs, int i)
{
    const int first0 = H0[i], first1 = H0[i + 1];
    const int count0 = dH[i] + 1, count1 = dH[i + 1] + 1;
    const int common = std::max(0, std::min(count0, count1));
    __m128d w[K], C[K];
    for (int k = 0; k < K; k++) {
        const double r0 = vs.r[k], r1 = r0 - vs.S[k];
        vs.r[k] = r1 - vs.S[k];
        C[k] = _mm_set1_pd(vs.C[k]);
        w[k] = _mm_add_pd(_mm_set_pd(r1, r0), _mm_mul_pd(C[k], _mm_set_pd(first1, first0)));
    }
    // Each view's idx and fraction run one column ahead of the sums, which
    // hides their latency; those of column common go unused.
    __m128d frac[K];
    u64 both[K];
    for (int k = 0; k < K; k++)
        Locate(w[k], frac[k], both[k]);
    double *row0 = F[i] + first0, *row1 = F[i + 1] + first1;
    for (int col = 0; col < common; col++) {
        __m128d sum = _mm_loadh_pd(_mm_load_sd(row0 + col), row1 + col);
#pragma GCC unroll 8
        for (int k = 0; k < K; k++) {
            const __m128d x = _mm_loadu_pd(vs.pairs[k] + 2 * static_cast<std::uint32_t>(both[k]));
            const __m128d y = _mm_loadu_pd(vs.pairs[k] + 2 * (both[k] >> 32));
            const __m128d at = _mm_unpacklo_pd(x, y), step = _mm_unpackhi_pd(x, y);
            sum = _mm_add_pd(sum, _mm_add_pd(at, _mm_mul_pd(frac[k], step)));
            w[k] = _mm_add_pd(w[k], C[k]);
            Locate(w[k], frac[k], both[k]);
        }
        _mm_storel_pd(row0 + col, sum);
        _mm_storeh_pd(row1 + col, sum);
    }
    double w0[K], w1[K];
    for (int k = 0; k < K; k++) {
        _mm_storel_pd(&w0[k], w[k]);
        _mm_storeh_pd(&w1[k], w[k]);
    }
    AddColumns(vs, row0, common, count0, w0);
    AddColumns(vs, row1, common, count1, w1);
}

template <int K>
void AddRowPair(Views<K> &vs, int i)
{
    AddRowPairBody(vs, i);
}

// The same in AVX encodings, which spare register copies (no fused
// multiply-add with AVX2).
template <int K>
__attribute__((target("avx2"))) void AddRowPairAvx2(Views<K> &vs, int i)
{
    AddRowPairBody(vs, i);
}

// View rows v0 ... v0 + K - 1 into the image: two image rows at a time,
// and with pairs scratch for K (N + 1) of them, unless the path is the
// plain one.
template <int K>
void BackProjectViews(const CBPGeometry &geo, double b, i64 v0, double &theta, Path path,
                      double *pairs)
{
    Views<K> vs;
    for (int k = 0; k < K; k++) {
        vs.q[k] = Q[v0 + k];
        vs.S[k] = std::sin(theta);
        vs.C[k] = std::cos(theta);
        vs.r[k] = (vs.S[k] - vs.C[k]) * geo.g - geo.i0 * vs.S[k] - b;
        theta = theta + geo.dth;
    }
    int i = geo.i0;
    if (path != Path::Plain) {
        for (int k = 0; k < K; k++) {
            const double *q = vs.q[k];
            double *p = pairs + 2 * k * (static_cast<i64>(N) + 1);
            for (int j = 0; j < N; j++) {
                p[2 * j] = q[j];
                p[2 * j + 1] = q[j + 1] - q[j];
            }
            p[2 * N] = p[2 * N + 1] = 0;
            vs.pairs[k] = p;
        }
        for (; i < geo.i1; i += 2) {
            if (path == Path::Avx2)
                AddRowPairAvx2(vs, i);
            else
                AddRowPair(vs, i);
        }
    }
    for (; i <= geo.i1; i++)
        AddRow(vs, i);
}

// The view-row table and the tomogram are pointed only once every view has
// arrived, so a sinogram that ends early has written none of them.
void PointTables()
{
    const i64 C = ViewRowCount(N, M);
    for (i64 r = 0; r < C; r++) {
        Q[r] = QData + r * (static_cast<i64>(N) + 1);
        Q[r][N] = 0;
    }
    for (int i = 0; i < N; i++)
        F[i] = FData + static_cast<i64>(i) * N;
}

void BackProject(const CBPGeometry &geo, double b, double theta0)
{
    constexpr int Group = 6;
    Path path = CurrentPath();
    double *pairs = nullptr;
    if (path != Path::Plain && !Take(pairs, 2 * Group, static_cast<u64>(N) + 1))
        path = Path::Plain;
    double theta = theta0;
    i64 v = 0;
    for (; v + Group <= geo.V; v += Group)
        BackProjectViews<Group>(geo, b, v, theta, path, pairs);
    for (; v < geo.V; v++)
        BackProjectViews<1>(geo, b, v, theta, path, pairs);
    std::free(pairs);
}

} // namespace

std::int64_t FFTHalfLength(int n)
{
    i64 L = 1;
    while (L < n)
        L *= 2;
    return L;
}

std::int64_t ViewRowCount(int n, int m)
{
    const double c = std::ceil(static_cast<double>(n - 1) * 0.5 * Pi / m);
    return m * static_cast<i64>(c);
}

void FFT(std::int64_t n, const Complex *table, Complex *X)
{
    TransformBy(CurrentPath(), n, table, X, false);
}

void InverseFFT(std::int64_t n, const Complex *table, Complex *X)
{
    TransformBy(CurrentPath(), n, table, X, true);
}

// Step 3: the columns of every image row inside the circle.
void CircleSpans(const CBPGeometry &geo, int *first, int *extent)
{
    double t = geo.g - geo.i0;
    for (int i = geo.i0; i <= geo.i1; i++) {
        const double v = std::sqrt(geo.R * geo.R - t * t);
        first[i] = static_cast<int>(std::ceil(geo.g - v));
        extent[i] = static_cast<int>(std::floor(geo.g + v)) - first[i];
        t -= 1.0;
    }
}

CBPGeometry Geometry(int n, int m, double dr, double b)
{
    CBPGeometry geo;
    geo.g = static_cast<double>(n - 1) * 0.5;
    geo.R = geo.g - std::abs(b + geo.g);
    geo.n = static_cast<i64>(std::ceil(geo.R * Pi / m));
    geo.V = geo.n * m;
    geo.dth = Pi / static_cast<double>(geo.V);
    geo.s = geo.dth / (static_cast<double>(2 * FFTHalfLength(n)) * dr);
    geo.i0 = static_cast<int>(std::ceil(geo.g - geo.R));
    geo.i1 = static_cast<int>(std::floor(geo.g + geo.R));
    return geo;
}

double **InitCBP(int n, int m)
{
    if (n < 2 || m < 1)
        return nullptr;
    const i64 L = FFTHalfLength(n);
    const i64 C = ViewRowCount(n, m);
    const u64 un = static_cast<u64>(n), um = static_cast<u64>(m), uc = static_cast<u64>(C);
    if (!Take(P, um) || !Take(PData, um, un) || !Take(E, 2 * L) || !Take(Z, 2 * L) ||
        !Take(G, 2 * L) || !Take(Q, uc) || !Take(QData, uc, un + 1) || !Take(H0, un) ||
        !Take(dH, un) || !Take(F, un) || !Take(FData, un, un))
        return nullptr;

    const double d = Pi / static_cast<double>(2 * L);
    for (i64 i = 0; i < 2 * L; i++) {
        const double angle = static_cast<double>(i) * d;
        E[i] = {std::cos(angle), std::sin(angle)};
        Z[i] = {CBPKernel(static_cast<int>(i - L)), 0};
    }
    FFT(2 * L, E, Z);
    for (i64 i = 0; i < 2 * L; i++)
        G[i] = Z[i];

    N = n;
    M = m;
    return P;
}

double *SinogramRow(int j)
{
    P[j] = PData + static_cast<i64>(j) * N;
    return P[j];
}

ImageRows CBP(double dr, double b, double theta0)
{
    PointTables();
    const CBPGeometry geo = Geometry(N, M, dr, b);
    Filter(geo.n, geo.s);
    if (geo.n > 1)
        Interpolate(geo.n, b);
    CircleSpans(geo, H0, dH);
    for (int i = 0; i < N; i++)
        for (int col = 0; col < N; col++)
            F[i][col] = 0;
    if (geo.V > 0 && geo.i0 <= geo.i1)
        BackProject(geo, b, theta0);
    return F;
}

void TermCBP()
{
    std::free(FData);
    std::free(F);
    std::free(dH);
    std::free(H0);
    std::free(QData);
    std::free(Q);
    std::free(G);
    std::free(Z);
    std::free(E);
    std::free(PData);
    std::free(P);
    PData = QData = FData = nullptr;
    P = Q = F = nullptr;
    E = Z = G = nullptr;
    H0 = dH = nullptr;
}

bool ChoosePath(Path path)
{
    if (path == Path::Avx2 && !HasAvx2())
        return false;
    PathChosen = true;
    ChosenPath = path;
    return true;
}

CBPArrays EngineArrays()
{
    return {FFTHalfLength(N), ViewRowCount(N, M), E, G, Q, H0, dH};
}

double Ramachandran(int a)
{
    if (a == 0)
        return 0.25;
    if (a % 2 == 0)
        return 0;
    return -1 / ((Pi2 * a) * a);
}

double Shepp(int a)
{
    return 2 / ((1 - a * (4.0 * a)) * Pi2);
}

double Chesler(int a)
{
    if (a == 0)
        return 0.07433940817883111;
    if (a == 1 || a == -1)
        return 0.011839408178831112;
    if (a % 2 != 0)
        return -1 / ((TwoPi2 * a) * a);
    const double s = static_cast<double>(a) * a;
    return -(s + 1) / ((s - 1) * (TwoPi2 * (s - 1)));
}
