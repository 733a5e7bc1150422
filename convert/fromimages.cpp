// fromdoubles / fromtext: the images of a binary or text image file as
// float TIFFs, one per image, named from a pattern and the image index.
#include "convert/name_pattern.h"
#include "imagefile/datafile.h"
#include "imagefile/imagefile.h"
#include "imagefile/inputfiles.h"
#include "imagefile/numtext.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(VALUES_FROMDOUBLES)

constexpr const char *Usage = "usage : fromdoubles image.bin TIFF_format";

constexpr std::uint64_t BytesPerValue = 8;

bool ReadRow(std::FILE *in, double *row, int width)
{
    return ReadDoubles(in, row, static_cast<std::size_t>(width));
}

#elif defined(VALUES_FROMTEXT)

constexpr const char *Usage = "usage : fromtext image.txt TIFF_format";

// A value takes at least one byte.
constexpr std::uint64_t BytesPerValue = 1;

bool ReadRow(std::FILE *in, double *row, int width)
{
    for (int c = 0; c < width; c++)
        if (std::fscanf(in, "%lf", &row[c]) != 1)
            return false;
    return true;
}

#else
#error "build with VALUES_FROMDOUBLES or VALUES_FROMTEXT"
#endif

// Ends the run before anything is written when the name of an image the
// input can hold is the input itself: only a regular file can be
// overwritten, and it holds at most size / BytesPerValue values.
void CheckOutputs(std::FILE *in, const char *pattern, int W, int H, int N)
{
    char name[2048];
    InputFiles inputs;
    const std::uint64_t size = inputs.AddOpen(in);
    const std::uint64_t images = size / BytesPerValue / static_cast<std::uint64_t>(W) /
                                 static_cast<std::uint64_t>(H);
    for (int i = 0; i < N && static_cast<std::uint64_t>(i) < images; i++) {
        ExpandNamePattern(pattern, i, name);
        inputs.CheckOutput(name, std::strcmp(name, "-") == 0);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        Error(Usage);
    const char *pattern = argv[2];

    std::FILE *in = OpenDataIn(argv[1]);
    if (in == nullptr)
        Error("file not found.");

    char line[2048];
    int size[3] = {0, 0, 1};
    if (!ReadHeaderLine(in, line) || ScanInts(line, size, 3) < 2 ||
        size[0] <= 0 || size[1] <= 0 || size[2] <= 0)
        Error("bad image size.");
    const int W = size[0], H = size[1], N = size[2];

    if (const char *why = CheckNamePattern(pattern, N - 1))
        Error(why);
    CheckOutputs(in, pattern, W, H, N);

    const auto w = static_cast<std::uint64_t>(W), h = static_cast<std::uint64_t>(H);
    if (w * h > SIZE_MAX / sizeof(double))
        Error("memory allocation error.");
    auto **rows = static_cast<double **>(std::malloc(h * sizeof(double *)));
    if (rows == nullptr)
        Error("memory allocation error.");
    auto *block = static_cast<double *>(std::malloc(w * h * sizeof(double)));
    if (block == nullptr)
        Error("memory allocation error.");

    // Rows are pointed as the first image arrives: an input that declares
    // more than it holds touches memory only for what it held.
    double min = 0, max = 0;
    for (int i = 0; i < N; i++) {
        for (int r = 0; r < H; r++) {
            if (i == 0)
                rows[r] = block + static_cast<std::uint64_t>(r) * w;
            if (!ReadRow(in, rows[r], W))
                Error("data read error");
        }
        ExpandNamePattern(pattern, i, line);
        StoreImageFile_Float(line, W, H, rows, SIF_F_desc);
        if (i == 0) {
            min = SIF_F_min;
            max = SIF_F_max;
        } else {
            if (min > SIF_F_min)
                min = SIF_F_min;
            if (SIF_F_max > max)
                max = SIF_F_max;
        }
    }
    std::printf("%lf\t%lf\n", min, max);
    CheckStdout();

    CloseDataIn(in);
    std::free(block);
    std::free(rows);
    return 0;
}
