// Entry points of the image file library and the writer's globals.
#pragma once

// An image in memory: one pointer per row, each to the row's samples.
using ImageRows = double **;
// The paths of a stack: count allocated texts, directory + "/" + name.
using SlicePaths = char **;

// Writes the message and a line feed on standard error, ends with status 1.
[[noreturn]] void Error(const char *message);

// Reads the first image of a TIFF; every output may be null. Returns the
// bit depth of unsigned integer samples, 0 for floating-point samples.
int ReadImageFile_Float(const char *path, int *width, int *height,
                        ImageRows *rows, char **desc);

// Checks a TIFF as far as reading its rows and description would before the
// first pixel, with the same messages, and that every strip's bytes, where
// the file holds them, can give the strip's rows at the most their
// compression can expand them. Reads no pixel; ends the run where the read
// could not succeed. The image size outputs may be null.
void CheckImageFile_Float(const char *path, int *width, int *height);

// Reads every pixel of a TIFF as ReadImageFile_Float would, with its
// messages but none of its warnings, and keeps nothing: ends the run where
// the read fails.
void DecodeImageFile_Float(const char *path);

// For tests: true sends every sample through the byte-at-a-time path, and
// reads every file in small pieces, which the reader's block path and its
// one read of a small file must match.
void ReadImageFile_PlainPath(bool plain);

// Lists and validates the images of a stack; every output may be null.
SlicePaths CheckSliceImages_Float(const char *directory, const char *nameFile,
                                  int *width, int *height, int *count,
                                  int *bits);

// Writes rows as a little-endian float32 TIFF. Passing SIF_F_desc as the
// description stores this image's range text.
void StoreImageFile_Float(const char *path, int width, int height,
                          const double *const *rows, const char *desc);

extern char SIF_F_desc[2048];
extern char SIF_F_form[2048];
extern double SIF_F_min;
extern double SIF_F_max;
