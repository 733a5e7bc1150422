// The views of a stack and the sinogram file written from them, shared by
// sinocopy and the blank-model sinogram programs.
#pragma once

#include "imagefile/imagefile.h"

#include <cstdio>

// Every listed image but the last is a view; the last one only counts
// toward the size, its pixels are never read. Its path stays until
// CloseViews, since the output may not be any listed image.
struct ViewStack {
    SlicePaths paths = nullptr;
    int width = 0;
    int height = 0;
    int views = 0;
    const char *nameFile = nullptr; // the name-file argument
};

// Lists the stack; fewer than two images end the run ("too few views.").
ViewStack OpenViews(const char *directory, const char *nameFile);

// The row taken from every view; a row outside the images ends the run.
int ReadLayer(const char *arg, int height);

// View v at the stack's size, or the run ends ("image size not match.").
ImageRows ReadView(const ViewStack &stack, int v);
// Frees the view's rows and its path.
void FreeView(ViewStack &stack, int v, ImageRows rows);
void CloseViews(ViewStack &stack);

// Creates the output ("-..." is standard output) and writes the header;
// an output that is one of the listed images or the name file ends the run.
std::FILE *OpenSinogram(const char *arg, const ViewStack &stack);

// Ends the run with "<arg> : file not stored." when anything was lost.
void CloseSinogram(std::FILE *out, const char *arg);
