// Convolution back-projection engine: one engine per process, its arrays
// in module state from InitCBP to TermCBP.
#pragma once

#include "imagefile/imagefile.h"

#include <cstdint>

// The build's filter kernel, h(a) at integer detector offsets. Each program
// defines it to return one kernel of the family.
double CBPKernel(int a);

// Allocates the engine for N samples per view (N >= 2) and M views
// (M >= 1). Returns the M sinogram row pointers, or null when an array
// cannot be had (the arrays obtained so far stay allocated). The big
// arrays are not written here: row j is pointed by SinogramRow(j) as its
// view arrives, the other tables by CBP.
double **InitCBP(int N, int M);

// Points sinogram row j into its block and returns it, to be filled with
// view j's N samples.
double *SinogramRow(int j);

// Reconstructs the N x N tomogram from the filled rows. dr must not be 0,
// 1 - N < r0dr < 0 and theta0 finite: the indices rely on them.
ImageRows CBP(double dr, double r0dr, double theta0);

void TermCBP();

// Kernels for projection sinograms (even in a).
double Ramachandran(int a);
double Shepp(int a);
double Chesler(int a);

// The parts below are exposed for the tests.

struct Complex {
    double re, im;
};

// Transform half-length L: the smallest power of two not below N.
std::int64_t FFTHalfLength(int N);
// Rows of the view-row table: M * ceil((N - 1) * 0.5 * pi / M).
std::int64_t ViewRowCount(int N, int M);

// In-place radix-2 transform of n (a power of two) values with the
// twiddle table E of a 2L = n transform; not normalised.
void FFT(std::int64_t n, const Complex *E, Complex *X);
// The same with the opposite sign: n times the inverse transform.
void InverseFFT(std::int64_t n, const Complex *E, Complex *X);

// What one reconstruction derives from its arguments.
struct CBPGeometry {
    double g;        // image centre
    double R;        // radius of the reconstruction circle
    std::int64_t n;  // angular interpolation factor
    std::int64_t V;  // view rows
    double dth;      // angle between view rows
    double s;        // scale of the filtered values
    int i0, i1;      // first and last image row inside the circle
};
CBPGeometry Geometry(int N, int M, double dr, double r0dr);

// Image row i (i0 <= i <= i1) is inside the circle at the columns
// first[i] ... first[i] + extent[i]; a negative extent means none.
void CircleSpans(const CBPGeometry &geo, int *first, int *extent);

// How the engine computes: the plain path, one value at a time; in SSE2
// lanes (a complex value of the transforms, two image rows of the
// back-projection); the same in AVX encodings where the processor has
// AVX2. All do the same operations in the same order and give the same
// values, bit for bit, with one exception: where NaNs of both signs meet in
// one sum, which NaN survives depends on the order of each addition's
// operands, which the compiler may swap, so a NaN's sign (and payload) may
// differ between the paths. The engine takes the last this processor has,
// unless a test chooses one for later runs (false: the processor lacks it).
enum class Path { Plain, Sse2, Avx2 };
bool ChoosePath(Path path);

// Read access to the engine's arrays.
struct CBPArrays {
    std::int64_t L, C;
    const Complex *E, *G;
    double *const *Q;
    const int *H0, *dH;
};
CBPArrays EngineArrays();
