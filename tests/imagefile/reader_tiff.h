// Building TIFF files byte by byte and reading them through the library,
// for the reader tests.
#pragma once

#include "imagefile/imagefile.h"
#include "tests/common/progrun.h"

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace readertest {

// A TIFF under construction: header, then the body (strips, values), then
// one directory whose entries keep the order they were added in.
struct Tiff {
    bool be = false;
    std::string body;
    std::vector<std::string> entries;
    std::uint32_t dirAt = 0; // 0: right after the body

    explicit Tiff(bool bigEndian = false) : be(bigEndian) {}

    std::string U16(unsigned v) const
    {
        std::string s = LE16(v);
        return be ? std::string{s[1], s[0]} : s;
    }
    std::string U32(std::uint32_t v) const
    {
        std::string s = LE32(v);
        return be ? std::string{s[3], s[2], s[1], s[0]} : s;
    }
    // Appends bytes to the body; returns their file offset.
    std::uint32_t Put(const std::string &bytes)
    {
        const auto at = static_cast<std::uint32_t>(8 + body.size());
        body += bytes;
        return at;
    }
    Tiff &Entry(unsigned tag, unsigned type, std::uint32_t count, const std::string &value)
    {
        entries.push_back(U16(tag) + U16(type) + U32(count) + value);
        return *this;
    }
    Tiff &Short(unsigned tag, unsigned v) { return Entry(tag, 3, 1, U16(v) + U16(0)); }
    Tiff &Long(unsigned tag, std::uint32_t v) { return Entry(tag, 4, 1, U32(v)); }
    std::string Bytes() const
    {
        std::string dir = U16(static_cast<unsigned>(entries.size()));
        for (const auto &e : entries)
            dir += e;
        dir += U32(0);
        const std::uint32_t at = dirAt ? dirAt : static_cast<std::uint32_t>(8 + body.size());
        return std::string(be ? "MM" : "II") + U16(42) + U32(at) + body + dir;
    }
};

// The strip offset and byte count entries of n strips: in the entries for
// one strip, else as arrays put in the body.
inline Tiff &StripTables(Tiff &t, std::uint32_t n, const std::string &offsets,
                         const std::string &counts)
{
    if (n == 1)
        return t.Entry(273, 4, 1, offsets).Entry(279, 4, 1, counts);
    const std::uint32_t o = t.Put(offsets);
    const std::uint32_t c = t.Put(counts);
    return t.Entry(273, 4, n, t.U32(o)).Entry(279, 4, n, t.U32(c));
}

// An image of one sample per pixel with the given strips, each of
// rowsPerStrip rows (0: no RowsPerStrip entry); the caller adds further tags.
inline Tiff StripImage(bool be, std::uint32_t width, std::uint32_t height, unsigned bps,
                       const std::vector<std::string> &strips, std::uint32_t rowsPerStrip = 0)
{
    Tiff t(be);
    std::string offsets, counts;
    for (const auto &s : strips) {
        offsets += t.U32(t.Put(s));
        counts += t.U32(static_cast<std::uint32_t>(s.size()));
    }
    t.Long(256, width).Long(257, height).Short(258, bps).Short(262, 1);
    StripTables(t, static_cast<std::uint32_t>(strips.size()), offsets, counts);
    if (rowsPerStrip)
        t.Long(278, rowsPerStrip);
    return t;
}

// An 8-bit image of one row holding the given strip bytes.
inline Tiff ByteRow(std::uint32_t width, const std::string &strip, unsigned compression)
{
    Tiff t = StripImage(false, width, 1, 8, {strip});
    t.Short(259, compression);
    return t;
}

// LZW codes packed most significant bit first. A width of 0 follows the
// decoder's own width rule; a given width forces that code's width.
struct Code {
    unsigned code;
    int width = 0;
};

inline std::string PackLZW(const std::vector<Code> &codes)
{
    std::string out;
    unsigned long acc = 0;
    int have = 0;
    int w = 9;
    unsigned next = 258;
    bool fresh = true;
    for (const Code &c : codes) {
        const int width = c.width ? c.width : w;
        acc = acc << width | c.code;
        have += width;
        while (have >= 8) {
            have -= 8;
            out += static_cast<char>(acc >> have & 255);
        }
        if (c.code == 256) {
            w = 9;
            fresh = true;
        } else if (c.code == 257) {
        } else if (fresh) {
            next = 258;
            fresh = false;
        } else if (next < 4096 && ++next == (1u << w) - 1 && w <= 11) {
            w++;
        }
    }
    if (have > 0)
        out += static_cast<char>(acc << (8 - have) & 255);
    return out;
}

inline std::string PackLZW(std::initializer_list<unsigned> codes)
{
    std::vector<Code> v;
    for (unsigned c : codes)
        v.push_back({c});
    return PackLZW(v);
}

// A strip at the most bytes for its length: a table of first codes and a
// clear code, then full tables with clear codes between them. Each table is
// a literal, then every code the next free one, so every byte it gives is
// that literal.
inline std::string MostLZW(unsigned first, int fullTables, unsigned literal = 0)
{
    std::vector<Code> codes;
    const auto table = [&](unsigned n) {
        for (unsigned k = 0; k < n; k++)
            codes.push_back({k == 0 ? literal : 257u + k});
    };
    table(first);
    for (int t = 0; t < fullTables; t++) {
        if (!codes.empty())
            codes.push_back({256});
        table(3839);
    }
    return PackLZW(codes);
}

struct ReadResult {
    int result = -1;
    int width = 0, height = 0;
    std::vector<std::vector<double>> rows;
    bool hasDesc = false;
    std::string desc;
    std::string err; // standard error of the call
};

// Reads a file through the library, asking for everything except what is
// switched off, and hands back copies (freeing what the library allocated).
inline ReadResult ReadPath(const std::string &path, bool wantRows = true, bool wantDesc = true)
{
    ReadResult r;
    ImageRows rows = nullptr;
    char *desc = nullptr;
    testing::internal::CaptureStderr();
    r.result = ReadImageFile_Float(path.c_str(), &r.width, &r.height,
                                   wantRows ? &rows : nullptr, wantDesc ? &desc : nullptr);
    r.err = testing::internal::GetCapturedStderr();
    if (rows) {
        for (int j = 0; j < r.height; j++) {
            r.rows.emplace_back(rows[j], rows[j] + r.width);
            std::free(rows[j]);
        }
        std::free(rows);
    }
    if (desc) {
        r.hasDesc = true;
        r.desc = desc;
        std::free(desc);
    }
    return r;
}

inline ReadResult ReadBytes(const std::string &bytes, bool wantRows = true, bool wantDesc = true)
{
    TempDir dir;
    WriteFile(dir / "t.tif", bytes);
    return ReadPath(dir / "t.tif", wantRows, wantDesc);
}

// The values of a one-row image.
inline std::vector<double> Row0(const std::string &bytes)
{
    ReadResult r = ReadBytes(bytes);
    EXPECT_EQ(r.err, "");
    return r.rows.empty() ? std::vector<double>{} : r.rows[0];
}

inline void ReadEverything(const std::string &path, bool wantRows)
{
    int width, height;
    ImageRows rows;
    char *desc;
    ReadImageFile_Float(path.c_str(), &width, &height, wantRows ? &rows : nullptr, &desc);
}

// Reading the file ends the process with status 1 and exactly this line.
inline void ExpectReadFails(const std::string &bytes, const std::string &message,
                            bool wantRows = true)
{
    TempDir dir;
    const std::string path = dir / "t.tif";
    WriteFile(path, bytes);
    EXPECT_EXIT(ReadEverything(path, wantRows), testing::ExitedWithCode(1),
                testing::Eq(path + " : " + message + "\n"));
}

} // namespace readertest
