/*
 * Opens a stack, hands out its views one at a time and begins and ends the sinogram file they go
 * to. OpenViews fills the ViewStack that the other functions share. OpenSinogram compares the
 * output with the listed paths, so it has to run before the first FreeView clears one.
 */
#include "sinogram/sinofile.h"

#include "imagefile/datafile.h"
#include "imagefile/inputfiles.h"
#include "imagefile/numtext.h"

#include <cstdlib>

ViewStack OpenViews(const char *directory, const char *nameFile)
{
    ViewStack s;
    int n = 0;
    s.paths = CheckSliceImages_Float(directory, nameFile, &s.width, &s.height, &n, nullptr);
    if (n < 2)
        Error("too few views.");
    s.views = n - 1;
    s.nameFile = nameFile;
    return s;
}

int ReadLayer(const char *arg, int height)
{
    const int layer = ArgInt(arg);
    if (layer < 0 || layer >= height)
        Error("bad sinogram layer.");
    return layer;
}

ImageRows ReadView(const ViewStack &stack, int v)
{
    int w = 0, h = 0;
    ImageRows rows = nullptr;
    ReadImageFile_Float(stack.paths[v], &w, &h, &rows, nullptr);
    if (w != stack.width || h != stack.height)
        Error("image size not match.");
    return rows;
}

void FreeView(ViewStack &stack, int v, ImageRows rows)
{
    for (int y = 0; y < stack.height; y++)
        std::free(rows[y]);
    std::free(rows);
    std::free(stack.paths[v]);
    stack.paths[v] = nullptr;
}

void CloseViews(ViewStack &stack)
{
    // The last listed image is not a view, so its path is still held here. The paths of the views
    // must have gone through FreeView already, since after this only the array is freed.
    std::free(stack.paths[stack.views]);
    std::free(stack.paths);
    stack.paths = nullptr;
}

std::FILE *OpenSinogram(const char *arg, const ViewStack &stack)
{
    // views + 1 takes in the last listed image, which may not be overwritten either.
    CheckStackOutput(arg, arg[0] == '-', stack.nameFile, stack.paths, stack.views + 1);
    std::FILE *out = OpenDataOut(arg);
    if (out == nullptr)
        Error("file not open.");
    std::fprintf(out, "%d\t%d\n", stack.width, stack.views);
    return out;
}

void CloseSinogram(std::FILE *out, const char *arg)
{
    CloseDataOut(out, arg);
}
