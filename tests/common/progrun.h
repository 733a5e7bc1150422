// Running the built programs as a user would, and small file helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RunResult {
    int status = -1; // exit status, or 128 + signal number
    std::string out;
    std::string err;
    long peakKiB = 0;     // the child's peak resident memory
    bool overCap = false; // an output passed its cap and the program was stopped
};

// What a program under test may produce, so that a refusal that regresses
// fails in moments rather than filling memory and disk. Past keptBytes of
// standard output or of standard error the program is killed and that
// stream holds its first bytes and a note; a file written past fileBytes
// ends it by SIGXFSZ, noted on standard error.
struct RunLimits {
    std::size_t keptBytes = std::size_t{1} << 20;
    std::uint64_t fileBytes = std::uint64_t{16} << 20;
};

// Path of a built program.
std::string Bin(const std::string &program);

// Why this process cannot give a test `bytes` of a limit (RLIMIT_FSIZE or
// RLIMIT_AS), in words for GTEST_SKIP(); empty when it can. A child may
// raise its soft limit up to the hard one but never past it: `settable`
// asks whether a child can set the limit to bytes itself, otherwise
// whether the limit it inherits already allows them.
std::string LimitShortOf(int resource, std::uint64_t bytes, bool settable);

// In a child process: becomes the program at path with args (status 127
// when it cannot).
[[noreturn]] void ExecProgram(const std::string &path, const std::vector<std::string> &args);

// Runs program (a name in the build's bin folder, or a path) with args,
// feeding input on standard input. When stdoutPath is given, standard
// output goes to that file instead of being captured.
RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::string &input = "", const std::string &stdoutPath = "",
                     const RunLimits &limits = {});

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);
bool FileExists(const std::string &path);

// A fresh directory, removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return dir; }
    std::string operator/(const std::string &name) const { return dir + "/" + name; }

private:
    std::string dir;
};

// Little-endian byte helpers for building and checking files.
std::string LE16(unsigned v);
std::string LE32(unsigned long v);
std::string F32(float v);
std::string F64(double v);
unsigned GetLE16(const std::string &s, std::size_t at);
unsigned long GetLE32(const std::string &s, std::size_t at);
float GetF32(const std::string &s, std::size_t at);
double GetF64(const std::string &s, std::size_t at);

// A little-endian TIFF of unsigned 8- or 16-bit samples in one strip, with
// the description when one is given.
std::string IntTiff(int w, int h, int bits, const std::vector<unsigned> &px, const char *desc);

// The parts of a little-endian float TIFF that tests look at, found by
// walking its first directory (independent of the library's reader).
struct FloatTiff {
    int width = 0;
    int height = 0;
    int entries = 0;
    std::vector<float> pixels; // row after row
    std::string desc;          // empty when there is none
    bool hasDesc = false;
    float smin = 0, smax = 0;
};
FloatTiff ParseFloatTiff(const std::string &bytes);
