// Output files of the float TIFF writer. An output is written straight into
// the file it names, which stays that file for whoever else holds it. Only
// the in-place form, where each image replaces its own file, writes the new
// image beside the old one and puts it in place once whole.
#pragma once

#include "imagefile/inputfiles.h"

#include <cstdint>
#include <cstdio>

// Creates path for binary writing; null when it cannot. reserve is the least
// the file will hold. A file-size limit makes a write fail rather than end
// the process.
std::FILE *CreateOutput(const char *path, std::uint64_t reserve);

// Closes a file from CreateOutput; ok tells whether every write arrived.
// False when the file was not stored: a replacement is then dropped and the
// old file is as it was.
bool CloseOutput(std::FILE *f, bool ok);

// The in-place form: every later output named folder + "/" + name replaces
// the file it reaches (through links too), keeping its permission bits,
// extended attributes, owner and group where the process may set them. The
// new image's data is on disk before its name. Ends the run, before
// anything is written, when the folder cannot take a new file of
// imageBytes.
void ReplaceInFolder(const char *folder, std::uint64_t imageBytes);

// For an output under the folder of ReplaceInFolder: ends the run when the
// file it reaches exists but cannot be replaced, or the folder holding it
// cannot take a new image. Gives that file's id; false when there is none.
bool CheckReplaceable(const char *path, FileId *id);

// The least bytes a float TIFF of width x height with its range text takes.
std::uint64_t StoredImageBytes(int width, int height);

// Whether a file name is one the writer gives a new file until it is in
// place: ".unfinished-", digits, "-", digits.
bool IsUnfinishedName(const char *name);

// Called once the log line of a stored image is out: a signal that came
// while the image was being put in place ends the run now, so that the log
// names every image stored.
void ImageLogged();

// For tests: new files get their name from the start, as on a file system
// that cannot make them without one. Takes effect at ReplaceInFolder.
void ReplaceWithNamedFiles(bool named);
