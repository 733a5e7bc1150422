// Data files named on the command line: an argument starting with "-"
// stands for the standard stream, which is never closed.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Opens a named file for binary reading; null when it cannot be opened or is
// a directory, which opens on this platform but holds no data. size, where
// given, receives the length of a regular file, else UINT64_MAX.
std::FILE *OpenFileIn(const char *path, std::uint64_t *size = nullptr);
std::FILE *OpenDataIn(const char *arg);  // null when the file cannot be opened
// Null when the file cannot be created. A file-size limit makes a write
// fail rather than end the process.
std::FILE *OpenDataOut(const char *arg);
void CloseDataIn(std::FILE *f);

// Closes a data output (standard output: flushes it) and ends the run with
// "<arg> : file not stored." when any write to it or the close failed.
void CloseDataOut(std::FILE *f, const char *arg);

// Writes past a file-size limit fail, so that the run can say which
// output was not stored, instead of ending by SIGXFSZ.
void IgnoreFileSizeLimit();

// Checks that everything printed on standard output so far arrived; ends
// the run with "standard output not written." when not. Data sent to "-"
// is checked where it is written, as a file.
void CheckStdout();

// Ends the run with "<name> : <message>." on standard error, status 1.
[[noreturn]] void FileError(const char *name, const char *message);
[[noreturn]] void FileNotStored(const char *path);

// Reads n little-endian binary64 values in one request; false when fewer
// arrive.
bool ReadDoubles(std::FILE *f, double *values, std::size_t n);

// Writes n values as 8 bytes little-endian binary64 each, through the
// stream's buffer; CloseDataOut tells whether every write arrived.
inline void PutDoubles(std::FILE *out, const double *values, std::size_t n)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::fwrite(values, 8, n, out);
    } else {
        std::uint64_t bits[512];
        for (std::size_t done = 0; done < n;) {
            const std::size_t k = n - done < 512 ? n - done : 512;
            std::memcpy(bits, values + done, 8 * k);
            for (std::size_t i = 0; i < k; i++)
                bits[i] = __builtin_bswap64(bits[i]);
            std::fwrite(bits, 8, k, out);
            done += k;
        }
    }
}

// Reads the first line: bytes up to and including a line feed, at most
// 2047, NUL-terminated in line. False when the input is empty.
bool ReadHeaderLine(std::FILE *f, char (&line)[2048]);
