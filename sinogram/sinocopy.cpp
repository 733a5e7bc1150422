// sinocopy: the sinogram of one image row of a stack, values unchanged.
#include "imagefile/datafile.h"
#include "imagefile/imagefile.h"
#include "sinogram/sinofile.h"

int main(int argc, char **argv)
{
    if (argc != 5)
        Error("usage : sinocopy raw/ NF layer SG");
    const char *sg = argv[4];

    ViewStack stack = OpenViews(argv[1], argv[2]);
    const int layer = ReadLayer(argv[3], stack.height);
    // Opened only after the layer is checked, so a bad layer creates no output.
    std::FILE *out = OpenSinogram(sg, stack);

    for (int v = 0; v < stack.views; v++) {
        ImageRows rows = ReadView(stack, v);
        // One row of width values per view, in list order, fills the width by views announced in
        // the header.
        PutDoubles(out, rows[layer], static_cast<std::size_t>(stack.width));
        FreeView(stack, v, rows);
    }

    CloseSinogram(out, sg);
    CloseViews(stack);
    return 0;
}
