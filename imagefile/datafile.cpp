/*
 * Opens, reads and closes binary data files, and turns a failed output into a message and exit
 * status 1. Write errors are not tested as data goes out: they stay in the stream's error flag
 * until CloseDataOut or CheckStdout flushes and looks at it.
 */
#include "imagefile/datafile.h"
#include "imagefile/imagefile.h"

#include <bit>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

std::FILE *OpenFileIn(const char *path, std::uint64_t *size)
{
    std::FILE *f = std::fopen(path, "rb");
    struct stat st;
    if (f != nullptr && (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))) {
        std::fclose(f);
        return nullptr;
    }
    // On a null return size is left unwritten.
    if (f != nullptr && size != nullptr)
        *size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : UINT64_MAX;
    return f;
}

std::FILE *OpenDataIn(const char *arg)
{
    return arg[0] == '-' ? stdin : OpenFileIn(arg);
}

std::FILE *OpenDataOut(const char *arg)
{
    IgnoreFileSizeLimit();
    // Mode "wb" empties an existing file at once, so a check against the inputs must come before
    // this call.
    return arg[0] == '-' ? stdout : std::fopen(arg, "wb");
}

void IgnoreFileSizeLimit()
{
    static bool done = false;
    if (!done) {
        done = true;
        std::signal(SIGXFSZ, SIG_IGN);
    }
}

void CloseDataIn(std::FILE *f)
{
    if (f != stdin)
        std::fclose(f);
}

void CloseDataOut(std::FILE *f, const char *arg)
{
    bool ok;
    if (f == stdout) {
        ok = std::fflush(f) == 0 && !std::ferror(f);
    } else {
        // The flag must be read before fclose, which ends the stream's life; it holds failures of
        // earlier writes, while fclose reports those of the last flush.
        ok = !std::ferror(f);
        ok = std::fclose(f) == 0 && ok;
    }
    if (!ok)
        FileNotStored(arg);
}

void CheckStdout()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        Error("standard output not written.");
}

void FileError(const char *name, const char *message)
{
    std::fprintf(stderr, "%s : %s.\n", name, message);
    std::exit(1);
}

void FileNotStored(const char *path)
{
    FileError(path, "file not stored");
}

bool ReadHeaderLine(std::FILE *f, char (&line)[2048])
{
    int n = 0;
    int c = 0;
    // The count is tested before getc, so the rest of a longer line stays unread in the stream.
    while (n < 2047 && (c = std::getc(f)) != EOF) {
        line[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    line[n] = '\0';
    return n > 0;
}

bool ReadDoubles(std::FILE *f, double *values, std::size_t n)
{
    // After a short read, values may be partly filled, still in file byte order.
    if (std::fread(values, sizeof(double), n, f) != n)
        return false;
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < n; i++) {
            std::uint64_t bits;
            std::memcpy(&bits, &values[i], 8);
            bits = __builtin_bswap64(bits);
            std::memcpy(&values[i], &bits, 8);
        }
    }
    return true;
}
