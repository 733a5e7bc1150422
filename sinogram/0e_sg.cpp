// sinoatten_* / sinoshift_*: the sinogram of one image row of a stack, each
// view's row normalised against a blank estimate taken from object-free
// margins of the same view.
#include "imagefile/datafile.h"
#include "imagefile/imagefile.h"
#include "normalise/blank.h"
#include "normalise/build_model.h"
#include "sinogram/sinofile.h"

#include <cstdlib>

namespace {

#if defined(KIND_ATTEN)
constexpr Kind kind = Kind::projection;
#define KIND_TEXT "sinoatten"
#define STACK_TEXT "RI/"
#elif defined(KIND_SHIFT)
constexpr Kind kind = Kind::shift;
#define KIND_TEXT "sinoshift"
#define STACK_TEXT "RR/"
#else
#error "build with KIND_ATTEN or KIND_SHIFT"
#endif

constexpr const char *Usage =
    "usage : " KIND_TEXT "_" MODEL_TEXT " " STACK_TEXT " NF " MARGIN_TEXT " layer SG";

} // namespace

int main(int argc, char **argv)
{
    // The model sets how many margins sit between NF and layer, so layer and SG are counted from
    // the end: with three margins argc is 8, layer is argv[6] and SG is argv[7].
    if (argc != 5 + MarginCount(model))
        Error(Usage);
    const char *sg = argv[argc - 1];

    ViewStack stack = OpenViews(argv[1], argv[2]);
    const int W = stack.width, H = stack.height;
    const int layer = ReadLayer(argv[argc - 2], H);
    const Margins mg = ReadMargins(model, argv + 3, W, H);

    double *profile = NewProfile(model, W);

    // Layer and margins are checked by now, so a bad argument ends the run before the output is
    // created.
    std::FILE *out = OpenSinogram(sg, stack);
    for (int v = 0; v < stack.views; v++) {
        ImageRows rows = ReadView(stack, v);
        // The profile belongs to one view and has to be refilled before that view's row is
        // normalised.
        if constexpr (HasProfile(model))
            ReferenceProfile(rows, W, mg.top, profile);
        double *row = rows[layer];
        // Results go back into rows[layer], the row written next; FreeView must follow the write
        // because row points into rows.
        NormaliseRow<model, kind>(rows, W, layer, mg, profile, [row](int x, double v) { row[x] = v; });
        PutDoubles(out, row, static_cast<std::size_t>(W));
        FreeView(stack, v, rows);
    }

    CloseSinogram(out, sg);
    std::free(profile);
    CloseViews(stack);
    return 0;
}
