// atten_* / trans_* / shift_*: every image of a stack normalised against a
// blank estimate taken from object-free margins of the same image, stored
// under the same file name in the output directory.
#include "imagefile/datafile.h"
#include "imagefile/imagefile.h"
#include "imagefile/inputfiles.h"
#include "imagefile/wholefile.h"
#include "normalise/blank.h"
#include "normalise/build_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

#if defined(KIND_ATTEN)
constexpr Kind kind = Kind::projection;
#define KIND_TEXT "atten"
#define STACK_TEXT "RI/"
#define OUT_TEXT "XP/"
#elif defined(KIND_TRANS)
constexpr Kind kind = Kind::transmission;
#define KIND_TEXT "trans"
#define STACK_TEXT "RI/"
#define OUT_TEXT "XT/"
#elif defined(KIND_SHIFT)
constexpr Kind kind = Kind::shift;
#define KIND_TEXT "shift"
#define STACK_TEXT "RR/"
#define OUT_TEXT "XR/"
#else
#error "build with KIND_ATTEN, KIND_TRANS or KIND_SHIFT"
#endif

constexpr const char *Usage =
    "usage : " KIND_TEXT "_" MODEL_TEXT " " STACK_TEXT " NF " MARGIN_TEXT " " OUT_TEXT;

// The output path of a listed image: the output directory, "/" and the
// image's file name; false when it does not fit.
bool OutputPath(char (&out)[2048], const char *outDir, const char *name)
{
    const int len = std::snprintf(out, sizeof out, "%s/%s", outDir, name);
    return len >= 0 && static_cast<std::size_t>(len) < sizeof out;
}

// Ends the run before anything is written when an output is an input file.
// In place, each image replaces its own file, which is once an input; any
// other entry of the list that is the same file is refused, and so is an
// image that cannot be replaced. The inputs are examined only when some
// output exists: a run into an empty directory looks at each output name
// once and at nothing else.
void CheckOutputs(const char *nameFile, SlicePaths paths, int n, std::size_t nameAt, const char *outDir,
                  bool inPlace)
{
    const int own = inPlace ? 1 : 0;
    std::optional<InputFiles> inputs;
    // The run ends at the first path too long, before its image is stored.
    char outPath[2048];
    for (int i = 0; i < n && OutputPath(outPath, outDir, paths[i] + nameAt); i++) {
        FileId out;
        if (!(inPlace ? CheckReplaceable(outPath, &out) : FileIdOf(outPath, &out)))
            continue;
        if (!inputs) {
            inputs.emplace();
            inputs->AddStack(nameFile, paths, n);
        }
        if (inputs->Count(out) > own)
            OutputIsInput(outPath);
    }
}

void FreeImage(ImageRows rows, int height)
{
    for (int y = 0; y < height; y++)
        std::free(rows[y]);
    std::free(rows);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 + MarginCount(model))
        Error(Usage);
    const char *inDir = argv[1];
    const char *outDir = argv[argc - 1];

    int W = 0, H = 0, n = 0;
    SlicePaths paths = CheckSliceImages_Float(inDir, argv[2], &W, &H, &n, nullptr);
    const Margins mg = ReadMargins(model, argv + 3, W, H);
    if (outDir[0] == '\0')
        Error("empty output folder name.");

    double *profile = NewProfile(model, W);

    // Every slice path is the directory argument, "/" and the file name.
    const std::size_t nameAt = std::strlen(inDir) + 1;
    // In place, where the output directory is the input directory however
    // it is spelled, each image replaces its own file.
    FileId in, out;
    const bool inPlace = FileIdOf(inDir, &in) && FileIdOf(outDir, &out) && in == out;
    if (inPlace)
        ReplaceInFolder(outDir, StoredImageBytes(W, H));
    CheckOutputs(argv[2], paths, n, nameAt, outDir, inPlace);
    char outPath[2048];
    for (int i = 0; i < n; i++) {
        int w = 0, h = 0;
        ImageRows rows = nullptr;
        ReadImageFile_Float(paths[i], &w, &h, &rows, nullptr);
        if (w != W || h != H)
            Error("image size not match.");
        NormaliseImage<model, kind>(rows, W, H, mg, profile);

        if (!OutputPath(outPath, outDir, paths[i] + nameAt))
            Error("output path too long.");
        StoreImageFile_Float(outPath, W, H, rows, SIF_F_desc);
        // The log names every image stored, whenever the run ends.
        std::printf("%d\t%s\n", i, SIF_F_desc);
        std::fflush(stdout);
        ImageLogged();

        FreeImage(rows, H);
        std::free(paths[i]);
    }
    CheckStdout();

    std::free(profile);
    std::free(paths);
    return 0;
}
