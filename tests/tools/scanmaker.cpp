// scanmaker: a synthetic scan of a known phantom, for the demo and the
// end-to-end tests.
//
//   scanmaker N M DIR [NOISE] | hiswrite scan.his
//
// Writes on standard output the hiswrite commands of a frame-sequence file
// and into DIR the phantom's slices as float TIFFs: DIR/mu.tif (attenuation
// per detector interval) and DIR/phi.tif (phase), N x N, pixel (row i,
// column c) at x = c - (N - 1)/2, y = (N - 1)/2 - i.
//
// The scan: 2 dark frames, then M + 1 views at angles v * 180 / M degrees
// (v = 0 .. M), each a junk frame and N data frames, one per detector
// sample k (position s = k - (N - 1)/2). A frame is 16 columns by 8
// detector rows; rows 0 .. 2 see no object, rows 3 .. 7 see the phantom
// (the same slice in each). Every row of a data frame is a Gaussian peak
// over the columns: its area falls as exp(-P), P the line integral of mu
// over the sample's interval, and its centre moves by PhaseGain times the
// difference of the phase line integral across the interval. A small
// blank gradient runs across the field in both intensity and centre, and
// NOISE (default 0) adds uniform noise of that many counts.
//
// Take it as: framemoments scan.his N+1 M+1 2 RI RR, then top 3, layer 5,
// left and right margins of Margin (6) samples, r0/dr = -(N - 1)/2.
#include "imagefile/imagefile.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int Columns = 16;    // frame width: the peak's columns
constexpr int Rows = 8;        // frame height: detector rows
constexpr int TopRows = 3;     // rows without object
constexpr int Margin = 6;      // samples at each side without object
constexpr double Dark = 100;   // dark level, plus a small pattern
constexpr double Peak = 20000; // blank peak height in counts
constexpr double Width = 1.6;  // peak sigma in columns
constexpr double Centre = 7.5; // blank peak centre column
constexpr double PhaseGain = 0.25;
constexpr int SubSamples = 8;  // line integrals averaged over each interval

struct Ellipse {
    double cx, cy, a, b, angle, mu, phi; // centre, half-axes, tilt: in units of R0
};

const Ellipse Phantom[] = {
    {0.00, 0.00, 0.72, 0.56, 0.3, 0.020, 1.0},
    {-0.28, 0.10, 0.20, 0.13, 0.0, 0.030, -0.6},
    {0.30, -0.18, 0.13, 0.22, 1.0, -0.012, 0.8},
    {0.05, 0.35, 0.08, 0.08, 0.0, 0.040, 0.5},
};

int N, M;
double R0; // phantom radius in detector intervals

// Line integral of the value sel(e) of every ellipse along the line
// x cos t + y sin t = s.
template <typename Sel>
double LineIntegral(double s, double t, Sel sel)
{
    double sum = 0;
    for (const Ellipse &e : Phantom) {
        const double a = e.a * R0, b = e.b * R0;
        const double phi = t - e.angle;
        const double rho2 = a * a * std::cos(phi) * std::cos(phi) + b * b * std::sin(phi) * std::sin(phi);
        const double d = s - (e.cx * R0 * std::cos(t) + e.cy * R0 * std::sin(t));
        if (d * d < rho2)
            sum += sel(e) * 2 * a * b * std::sqrt(rho2 - d * d) / rho2;
    }
    return sum;
}

// Value of the phantom at (x, y), averaged over 4 x 4 points of the pixel.
template <typename Sel>
double PixelValue(double x, double y, Sel sel)
{
    double sum = 0;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            const double px = x + (i - 1.5) / 4, py = y + (j - 1.5) / 4;
            for (const Ellipse &e : Phantom) {
                const double dx = px - e.cx * R0, dy = py - e.cy * R0;
                const double u = dx * std::cos(e.angle) + dy * std::sin(e.angle);
                const double v = -dx * std::sin(e.angle) + dy * std::cos(e.angle);
                const double a = e.a * R0, b = e.b * R0;
                if (u * u / (a * a) + v * v / (b * b) <= 1)
                    sum += sel(e);
            }
        }
    return sum / 16;
}

template <typename Sel>
void StoreSlice(const std::string &path, Sel sel)
{
    std::vector<double> block(static_cast<std::size_t>(N) * N);
    std::vector<const double *> rows(N);
    const double g = (N - 1) / 2.0;
    for (int i = 0; i < N; i++) {
        for (int c = 0; c < N; c++)
            block[static_cast<std::size_t>(i) * N + c] = PixelValue(c - g, g - i, sel);
        rows[i] = &block[static_cast<std::size_t>(i) * N];
    }
    StoreImageFile_Float(path.c_str(), N, N, rows.data(), nullptr);
}

double Mu(const Ellipse &e) { return e.mu; }
double Phi(const Ellipse &e) { return e.phi; }

unsigned Noise(double amount)
{
    static std::uint64_t state = 0x9E3779B97F4A7C15u;
    state = state * 6364136223846793005u + 1442695040888963407u;
    return amount > 0 ? static_cast<unsigned>((state >> 33) % static_cast<std::uint64_t>(amount + 1)) : 0;
}

unsigned Counts(double v)
{
    return v <= 0 ? 0 : v >= 65535 ? 65535 : static_cast<unsigned>(std::lround(v));
}

double DarkAt(int col, int row)
{
    return Dark + (col * 3 + row * 5) % 7;
}

void DarkFrame(double noise)
{
    std::printf("frame");
    for (int z = 0; z < Rows; z++)
        for (int col = 0; col < Columns; col++)
            std::printf(" %u", Counts(DarkAt(col, z)) + Noise(noise));
    std::printf("\n");
}

// One data frame: sample k of the view at angle t.
void DataFrame(int k, double t, double noise)
{
    const double s = k - (N - 1) / 2.0;
    double P = 0;
    for (int i = 0; i < SubSamples; i++)
        P += LineIntegral(s - 0.5 + (i + 0.5) / SubSamples, t, Mu);
    P /= SubSamples;
    const double dPhi = LineIntegral(s + 0.5, t, Phi) - LineIntegral(s - 0.5, t, Phi);
    const double across = static_cast<double>(k) / (N - 1) - 0.5;

    std::printf("frame");
    for (int z = 0; z < Rows; z++) {
        const bool object = z >= TopRows;
        const double gain = 1 + 0.06 * across + 0.01 * z;
        const double height = Peak * gain * (object ? std::exp(-P) : 1);
        const double centre = Centre + 0.3 * across + (object ? PhaseGain * dPhi : 0);
        for (int col = 0; col < Columns; col++) {
            const double d = (col - centre) / Width;
            std::printf(" %u", Counts(DarkAt(col, z) + height * std::exp(-0.5 * d * d)) + Noise(noise));
        }
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage : scanmaker N M DIR [NOISE]\n");
        return 2;
    }
    N = std::atoi(argv[1]);
    M = std::atoi(argv[2]);
    const std::string dir = argv[3];
    const double noise = argc == 5 ? std::atof(argv[4]) : 0;
    if (N < 2 * Margin + 8 || N > 4096 || M < 1 || M > 4096 || !(noise >= 0 && noise < 1000)) {
        std::fprintf(stderr, "scanmaker: N from %d to 4096, M from 1 to 4096, NOISE below 1000\n",
                     2 * Margin + 8);
        return 2;
    }
    R0 = (N - 1) / 2.0 - Margin - 1;

    StoreSlice(dir + "/mu.tif", Mu);
    StoreSlice(dir + "/phi.tif", Phi);

    std::printf("size %d %d\n", Columns, Rows);
    DarkFrame(noise);
    DarkFrame(noise);
    const double pi = 3.141592653589793;
    for (int v = 0; v <= M; v++) {
        std::printf("fill 1 0\n"); // junk frame
        for (int k = 0; k < N; k++)
            DataFrame(k, v * pi / M, noise);
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 2;
}
