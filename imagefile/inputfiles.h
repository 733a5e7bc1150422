// The files a run reads, so that no output can overwrite one of them:
// every input is examined once, and each output then costs one lookup.
#pragma once

#include "imagefile/imagefile.h"

#include <cstdint>
#include <cstdio>
#include <unordered_map>

// A file as the system knows it, whatever name or link reaches it.
struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const FileId &) const = default;
};

// The file a path names, links followed; false when there is none.
bool FileIdOf(const char *path, FileId *id);

// Ends the run with "<out> : output is an input file.".
[[noreturn]] void OutputIsInput(const char *out);

// The existing file an output writes into: for standard output (toStdout),
// the file it is where that is a regular file, the only kind a run could
// overwrite; else the file out names. False when there is none.
bool OutputIdOf(const char *out, bool toStdout, FileId *id);

// Ends the run when the output (out, or standard output) is an existing
// file that is one of the n images of a stack or its name file (none when
// nameFile starts with "-"). The images are examined only when the output
// exists: a new output costs one lookup.
void CheckStackOutput(const char *out, bool toStdout, const char *nameFile, const char *const *paths, int n);

class InputFiles {
public:
    // A named input; one that cannot be examined adds nothing.
    void Add(const char *path);
    void Add(const FileId &id) { ++count[id]; }
    // An open input, standard input included. Returns the size of a regular
    // file, 0 for anything else: only a regular file can be overwritten.
    std::uint64_t AddOpen(std::FILE *f);
    // Every listed image of a stack and its name file, when it has one.
    void AddStack(const char *nameFile, const char *const *paths, int n);

    // How many of the added inputs are this file.
    int Count(const FileId &id) const;
    // Ends the run when the output (out, or standard output) is an existing
    // file that is one of the inputs.
    void CheckOutput(const char *out, bool toStdout = false) const;

private:
    struct Hash {
        std::size_t operator()(const FileId &id) const { return id.ino * 0x9e3779b97f4a7c15u ^ id.dev; }
    };
    std::unordered_map<FileId, int, Hash> count;
};
