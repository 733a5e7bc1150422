// dumpdoubles: one TIFF, or every image of a stack, as a binary image file
// of little-endian doubles, integer samples scaled from the description.
#include "imagefile/datafile.h"
#include "imagefile/imagefile.h"
#include "imagefile/inputfiles.h"
#include "imagefile/valuerange.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *Usage = "usage : dumpdoubles image.tif image.bin\n"
                              "        dumpdoubles image/ nameFile image.bin";

int first = 1;
double Min = 0;
double Max = 0;

// The range of every value written, the zero fill included.
void Range(const double *values, std::size_t n)
{
    if (n == 0)
        return;
    if (first) {
        Min = Max = values[0];
        first = 0;
    }
    ExtendRange(values, n, &Min, &Max);
}

bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The starts of up to eight white-space separated tokens; returns how many
// were found. A token is converted where it stands, so a long one keeps the
// number it begins with.
int Tokens(const char *text, const char *(&tok)[8])
{
    int k = 0;
    const char *p = text;
    while (k < 8) {
        while (IsSpace(*p))
            p++;
        if (*p == '\0')
            break;
        tok[k++] = p;
        while (*p != '\0' && !IsSpace(*p))
            p++;
    }
    return k;
}

// A token converts when it begins with a number; what follows is ignored.
// White space, which ends a token, never continues a number.
bool Real(const char *token, double *v)
{
    char *end;
    *v = std::strtod(token, &end);
    return end != token;
}

// Offset and scale for the integer samples of an image, from its
// description: the range form "... lo hi" (two or six tokens) or the
// offset-scale form "... offset scale" (three, four or eight tokens).
bool PvScaling(const char *desc, int bits, double *offset, double *scale)
{
    if (desc == nullptr)
        return false;
    const char *tok[8];
    const int k = Tokens(desc, tok);
    double a, b;
    if (k == 2 || k == 6) {
        if (!Real(tok[k - 2], &a) || !Real(tok[k - 1], &b) || a >= b)
            return false;
        const std::uint64_t top = (std::uint64_t{1} << bits) - 1;
        *offset = a;
        *scale = (b - a) / static_cast<double>(top);
        return true;
    }
    if (k == 3 || k == 4 || k == 8) {
        if (!Real(tok[k - 2], &a) || !Real(tok[k - 1], &b) || b <= 0)
            return false;
        *offset = a;
        *scale = b;
        return true;
    }
    return false;
}

void Dump_TIFF_Float(int W, int H, const char *path, std::FILE *out)
{
    int w = 0, h = 0;
    ImageRows rows = nullptr;
    char *desc = nullptr;
    const int bits = ReadImageFile_Float(path, &w, &h, &rows, &desc);
    double offset = 0, scale = 1;
    if (bits > 0) {
        const bool converts = PvScaling(desc, bits, &offset, &scale);
        if (!converts) {
            offset = 0;
            scale = 1;
        }
        std::fprintf(stderr, "%s : %s (warning).\n", path,
                     converts ? "converting PV by TIFF image description tag"
                              : "using integer PV as is floating-point PV");
    }
    std::free(desc);

    // Each row is scaled in its own storage and written as one block; the
    // zero fill to the right and below comes from a block of zeros. Integer
    // samples are whole numbers from 0 up, which a scale of 1 and an offset
    // of 0 leave as they are (for floats they turn -0 into +0).
    const bool unscaled = bits > 0 && scale == 1 && offset == 0;
    static const double zeros[512] = {};
    for (int i = 0; i < H; i++) {
        int n = 0;
        if (i < h) {
            double *row = rows[i];
            n = w < W ? w : W;
            if (!unscaled)
                for (int j = 0; j < n; j++)
                    row[j] = row[j] * scale + offset;
            PutDoubles(out, row, static_cast<std::size_t>(n));
            Range(row, static_cast<std::size_t>(n));
            std::free(row);
        }
        if (n < W)
            Range(zeros, 1); // the same for every zero after the first
        for (int left = W - n; left > 0; left -= 512)
            PutDoubles(out, zeros, static_cast<std::size_t>(left < 512 ? left : 512));
    }
    for (int i = H; i < h; i++)
        std::free(rows[i]);
    std::free(rows);
}

// Every image is padded to the largest width and height of the list, so
// an image that sets either and then fails would have had the others padded
// to its size first. Every image's strips must be able to hold its header's
// pixels; where sizes differ, the first image of the largest width and the
// first of the largest height are read in full as well. Any other image can
// only fail inside the padded size.
void CheckStack(const SlicePaths paths, int n)
{
    int width0 = 0, height0 = 0, maxWidth = 0, maxHeight = 0, wide = 0, tall = 0;
    bool equal = true;
    for (int k = 0; k < n; k++) {
        int w = 0, h = 0;
        CheckImageFile_Float(paths[k], &w, &h);
        if (k == 0) {
            width0 = w;
            height0 = h;
        }
        equal = equal && w == width0 && h == height0;
        if (w > maxWidth) {
            maxWidth = w;
            wide = k;
        }
        if (h > maxHeight) {
            maxHeight = h;
            tall = k;
        }
    }
    if (equal)
        return;
    DecodeImageFile_Float(paths[std::min(wide, tall)]);
    if (wide != tall)
        DecodeImageFile_Float(paths[std::max(wide, tall)]);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4)
        Error(Usage);
    const char *output = argv[argc - 1];

    int W = 0, H = 0, N = 1;
    SlicePaths paths = nullptr;
    if (argc == 3)
        ReadImageFile_Float(argv[1], &W, &H, nullptr, nullptr);
    else
        paths = CheckSliceImages_Float(argv[1], argv[2], &W, &H, &N, nullptr);
    if (paths != nullptr)
        CheckStack(paths, N);

    if (paths != nullptr)
        CheckStackOutput(output, output[0] == '-', argv[2], paths, N);
    else
        CheckStackOutput(output, output[0] == '-', "-", &argv[1], 1);
    std::FILE *out = OpenDataOut(output);
    if (out == nullptr)
        Error("file not open.");
    if (N < 2)
        std::fprintf(out, "%d\t%d\n", W, H);
    else
        std::fprintf(out, "%d\t%d\t%d\n", W, H, N);

    if (paths == nullptr) {
        Dump_TIFF_Float(W, H, argv[1], out);
    } else {
        for (int k = 0; k < N; k++) {
            Dump_TIFF_Float(W, H, paths[k], out);
            std::free(paths[k]);
        }
        std::free(paths);
    }

    CloseDataOut(out, output);
    std::fprintf(out == stdout ? stderr : stdout, "%lf\t%lf\n", Min, Max);
    CheckStdout();
    return 0;
}
