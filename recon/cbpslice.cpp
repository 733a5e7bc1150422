// cbpslice: one slice from a sinogram file by convolution back-projection,
// stored as a float TIFF. The filter kernel is fixed by the build.
#include "imagefile/datafile.h"
#include "imagefile/imagefile.h"
#include "imagefile/inputfiles.h"
#include "imagefile/numtext.h"
#include "recon/cbp.h"
#include "recon/dpc.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// CBP_KERNEL names the build's filter kernel, one of Ramachandran, Shepp,
// Chesler, DPC_S, DPC_C and DPC_R; the DPC_ kernels come from dpc.
#ifndef CBP_KERNEL
#error "build with CBP_KERNEL naming the filter kernel"
#endif
double CBPKernel(int a)
{
    return CBP_KERNEL(a);
}

namespace {

constexpr double Pi = 3.141592653589793;

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6)
        Error("usage : cbpslice SG dr r0/dr ra TG");
    const char *path = argv[5];

    std::FILE *in = OpenDataIn(argv[1]);
    if (in == nullptr)
        Error("sinogram not found.");
    InputFiles inputs;
    inputs.AddOpen(in);

    char line[2048];
    int size[2] = {0, 0};
    if (!ReadHeaderLine(in, line) || ScanInts(line, size, 2) < 2 || size[0] <= 0 || size[1] <= 0)
        Error("bad sinogram size.");
    const int N = size[0], M = size[1];

    // An infinite or NaN interval would give a NaN or zero slice.
    const double dr = ArgReal(argv[2]);
    if (!std::isfinite(dr) || (dr > -1e-9 && dr < 1e-9))
        Error("bad detector interval.");

    // Written so that NaN fails too.
    const double b = ArgReal(argv[3]);
    if (!(b < 0) || !(b > 1 - N))
        Error("bad detector offset (unit in detector interval).");

    if (InitCBP(N, M) == nullptr)
        Error("memory allocation error.");

    for (int i = 0; i < M; i++)
        if (!ReadDoubles(in, SinogramRow(i), static_cast<std::size_t>(N)))
            Error("sinogram read error");
    CloseDataIn(in);

    // An infinite or NaN angle would make every detector index NaN.
    const double theta0 = ArgReal(argv[4]) * Pi / 180;
    if (!std::isfinite(theta0))
        Error("bad first view angle.");
    inputs.CheckOutput(path, std::strcmp(path, "-") == 0);

    ImageRows F = CBP(dr, b, theta0);
    StoreImageFile_Float(path, N, N, F, SIF_F_desc);
    std::printf("%s\n", SIF_F_desc);
    CheckStdout();

    TermCBP();
    return 0;
}
