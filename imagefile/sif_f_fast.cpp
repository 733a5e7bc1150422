#include "imagefile/imagefile.h"
#include "imagefile/datafile.h"
#include "imagefile/valuerange.h"
#include "imagefile/wholefile.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char SIF_F_desc[2048];
char SIF_F_form[2048] = "%lf\t%lf";
double SIF_F_min = 0;
double SIF_F_max = 0;

namespace {

// Longest range text "%lf\t%lf" can make from two doubles, with its NUL.
constexpr std::uint64_t RangeTextMax = 636;
constexpr std::uint64_t FileLimit = std::uint64_t{1} << 32;

// Bytes of the file for D bytes of pixels and a description of n bytes
// with its NUL (0: none); up to 4 bytes sit in the directory entry.
std::uint64_t FileSize(std::uint64_t D, std::uint64_t n)
{
    return n == 0 ? D + 170 : n <= 4 ? D + 182 : D + 182 + n;
}

// The length with its NUL of the range text of an image, found ahead of
// the write when only the exact text tells whether the file fits.
std::uint64_t RangeTextLength(int width, int height, const double *const *rows)
{
    double min = rows[0][0], max = min;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            const double v = rows[r][c];
            if (min > v)
                min = v;
            else if (v > max)
                max = v;
        }
    char text[2048];
    std::snprintf(text, sizeof text, SIF_F_form, min, max);
    return std::strlen(text) + 1;
}

// Round to nearest binary32, ties to even; beyond the range gives an
// infinity. The explicit test keeps the cast inside the float range.
float ToFloat32(double v)
{
    constexpr double overflow = 0x1.ffffffp127; // halfway between FLT_MAX and 2^128
    if (v >= overflow)
        return INFINITY;
    if (v <= -overflow)
        return -INFINITY;
    return static_cast<float>(v);
}

// Buffered little-endian byte sink that remembers whether any write failed.
class Sink {
public:
    explicit Sink(std::FILE *f) : file(f) {}
    void Put2(std::uint32_t v) { Put(v, 2); }
    void Put4(std::uint32_t v) { Put(v, 4); }
    void PutF(float f)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        Put4(bits);
    }
    // Samples as binary32, converted straight into the buffer.
    void PutFloats(const double *v, std::size_t n)
    {
        while (n > 0) {
            if (used + 4 > sizeof buf)
                Flush();
            std::size_t k = (sizeof buf - used) / 4;
            if (k > n)
                k = n;
            unsigned char *to = buf + used;
            for (std::size_t i = 0; i < k; i++) {
                std::uint32_t bits = std::bit_cast<std::uint32_t>(ToFloat32(v[i]));
                if constexpr (std::endian::native == std::endian::big)
                    bits = __builtin_bswap32(bits);
                std::memcpy(to + 4 * i, &bits, 4);
            }
            used += 4 * k;
            v += k;
            n -= k;
        }
    }
    void PutBytes(const char *p, std::size_t n)
    {
        for (std::size_t i = 0; i < n; i++)
            Put(static_cast<unsigned char>(p[i]), 1);
    }
    bool Failed() const { return !ok; }
    bool Flush()
    {
        if (used && std::fwrite(buf, 1, used, file) != used)
            ok = false;
        used = 0;
        return ok;
    }

private:
    void Put(std::uint32_t v, int n)
    {
        if (used + 4 > sizeof buf)
            Flush();
        for (int i = 0; i < n; i++)
            buf[used++] = static_cast<unsigned char>(v >> (8 * i));
    }
    std::FILE *file;
    unsigned char buf[1 << 16];
    std::size_t used = 0;
    bool ok = true;
};

void Entry(Sink &out, std::uint32_t tag, std::uint32_t type, std::uint32_t count)
{
    out.Put2(tag);
    out.Put2(type);
    out.Put4(count);
}

void Short(Sink &out, std::uint32_t tag, std::uint32_t value)
{
    Entry(out, tag, 3, 1);
    out.Put2(value);
    out.Put2(0);
}

void Long(Sink &out, std::uint32_t tag, std::uint32_t value)
{
    Entry(out, tag, 4, 1);
    out.Put4(value);
}

void Float(Sink &out, std::uint32_t tag, float value)
{
    Entry(out, tag, 11, 1);
    out.PutF(value);
}

} // namespace

std::uint64_t StoredImageBytes(int width, int height)
{
    return FileSize(std::uint64_t{4} * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height), 1);
}

void StoreImageFile_Float(const char *path, int width, int height,
                          const double *const *rows, const char *desc)
{
    const bool own = desc == SIF_F_desc;
    if (width < 1 || height < 1)
        FileNotStored(path);
    const std::uint64_t D = std::uint64_t{4} * static_cast<std::uint64_t>(width) *
                            static_cast<std::uint64_t>(height);
    std::uint64_t size = FileSize(D, desc == nullptr ? 0 : own ? RangeTextMax : std::strlen(desc) + 1);
    if (own && size >= FileLimit && D + 182 < FileLimit)
        size = FileSize(D, RangeTextLength(width, height, rows));
    if (size >= FileLimit)
        FileNotStored(path);

    const bool toStdout = std::strcmp(path, "-") == 0;
    if (toStdout)
        IgnoreFileSizeLimit();
    // The range text is not known yet: the file holds at least its NUL.
    const std::uint64_t least = FileSize(D, desc == nullptr ? 0 : own ? 1 : std::strlen(desc) + 1);
    std::FILE *f = toStdout ? stdout : CreateOutput(path, least);
    if (f == nullptr)
        FileNotStored(path);

    Sink out(f);
    out.PutBytes("II", 2);
    out.Put2(42);
    out.Put4(static_cast<std::uint32_t>(8 + D));

    SIF_F_min = SIF_F_max = rows[0][0];
    // A failed write ends the run: the rest need not be converted.
    for (int r = 0; r < height && !out.Failed(); r++) {
        ExtendRange(rows[r], static_cast<std::size_t>(width), &SIF_F_min, &SIF_F_max);
        out.PutFloats(rows[r], static_cast<std::size_t>(width));
    }

    std::uint64_t n = 0;
    if (desc != nullptr) {
        if (own)
            std::snprintf(SIF_F_desc, sizeof SIF_F_desc, SIF_F_form, SIF_F_min, SIF_F_max);
        n = std::strlen(desc) + 1;
    }
    const auto d = static_cast<std::uint32_t>(D);
    out.Put2(n > 0 ? 14 : 13);
    Long(out, 256, static_cast<std::uint32_t>(width));
    Long(out, 257, static_cast<std::uint32_t>(height));
    Short(out, 258, 32);
    Short(out, 259, 1);
    Short(out, 262, 1);
    if (n > 0) {
        Entry(out, 270, 2, static_cast<std::uint32_t>(n));
        if (n <= 4) {
            const char pad[4] = {};
            out.PutBytes(desc, n);
            out.PutBytes(pad, 4 - n);
        } else {
            out.Put4(d + 182);
        }
    }
    Long(out, 273, 8);
    Short(out, 277, 1);
    Long(out, 278, static_cast<std::uint32_t>(height));
    Long(out, 279, d);
    Short(out, 284, 1);
    Short(out, 339, 3);
    Float(out, 340, ToFloat32(SIF_F_min));
    Float(out, 341, ToFloat32(SIF_F_max));
    out.Put4(0);
    if (n > 4)
        out.PutBytes(desc, n);

    bool ok = out.Flush();
    if (toStdout)
        ok = std::fflush(stdout) == 0 && !std::ferror(stdout) && ok;
    else
        ok = CloseOutput(f, ok);
    if (!ok)
        FileNotStored(path);
}
