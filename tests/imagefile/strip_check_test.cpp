// The strip check that a stack is put through before anything is written:
// it must refuse what a full read cannot read, with the full read's message,
// and pass everything a full read can.
#include "imagefile/stripbound.h"
#include "tests/imagefile/reader_tiff.h"

#include <algorithm>

using namespace readertest;

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// The bits of the first k codes after a start or a clear code, and of the
// clear code that may follow them, from the decoder's width rule.
struct LZWModel {
    // Both tables are indexed by the number of codes: k codes take bits[k] bits, and a clear code
    // after them clearBits[k]. Entry 0 stands for no codes yet, where a clear code takes 9 bits.
    std::vector<u64> bits{0};
    std::vector<u64> clearBits{9};
    LZWModel()
    {
        // Codes widen one entry early, at 511 and not 512, as is the rule for LZW in TIFF.
        const auto width = [](u64 nextFree) { return nextFree < 511 ? 9 : nextFree < 1023 ? 10 : nextFree < 2047 ? 11 : 12; };
        // Code k is read with 256 + k as the next free entry, so the 255th is the first of 10
        // bits: bits[254] is 2286 and bits[255] is 2296. A clear code after k codes has the width
        // that code k + 1 would have.
        for (u64 k = 1; k <= 3839; k++) {
            bits.push_back(bits.back() + width(k == 1 ? 258 : 256 + k));
            clearBits.push_back(width(257 + k));
        }
    }
};

TEST(StripBound, LZWBoundIsTheMostAnyCodeSequenceGives)
{
    // best[b]: the most bytes b bits can give, over every way of splitting
    // them into tables (k codes giving at most 1 + 2 + ... + k bytes) and
    // clear codes, unused bits included.
    const LZWModel m;
    // Room for two full tables, each with its 12-bit clear code, and 600 bytes more, so the bound
    // is also tested beyond the second table.
    const u64 limit = 2 * (m.bits[3839] + 12) + 8 * 600;
    std::vector<u64> best(limit + 1, 0);
    for (u64 b = 1; b <= limit; b++) {
        // One more bit never gives less, so the search starts from the result for b - 1, which
        // leaves that bit unused.
        u64 most = best[b - 1];
        // Stopping at the first k that does not fit is enough, because bits grows with k.
        for (u64 k = 1; k <= 3839 && m.bits[k] <= b; k++) {
            // Code n of a table gives at most n bytes. For b = 24, two codes of 9 bits fit and
            // give 1 + 2 = 3 bytes.
            u64 v = k * (k + 1) / 2;
            // Going on after these codes takes a clear code. What remains is less than b, so its
            // best value is already filled in.
            if (b >= m.bits[k] + m.clearBits[k])
                v += best[b - m.bits[k] - m.clearBits[k]];
            most = std::max(most, v);
        }
        best[b] = most;
    }
    // Strips hold whole bytes, so only multiples of 8 bits are compared.
    for (u64 count = 0; 8 * count <= limit; count++)
        ASSERT_EQ(MostLZWBytes(count), best[8 * count]) << count << " bytes";

    EXPECT_EQ(MostNICBytes(7), 7u);
    // PackBits gives at most 128 bytes for a pair of count and value. Seven bytes hold three
    // pairs, 384 bytes, and the odd byte adds nothing.
    EXPECT_EQ(MostMPBBytes(0), 0u);
    EXPECT_EQ(MostMPBBytes(1), 0u);
    EXPECT_EQ(MostMPBBytes(7), 384u);
}

// count and offset change only what the directory says; bytes goes into the file as it is, so a
// case can make the two disagree. The fields are 64 bits wide so that -1 stays apart from every
// 32-bit value, 0x80000000 included.
struct Strip {
    std::string bytes;
    std::int64_t count = -1;  // -1: its length
    std::int64_t offset = -1; // -1: where it lies
};

// A file whose strips follow its directory back to back, so that the file
// ends inside the last one when cut bytes are taken off.
std::string Image(u32 width, u32 height, unsigned bps, unsigned compression, u32 rowsPerStrip,
                  std::vector<Strip> strips, u32 cut = 0, bool isFloat = false)
{
    const auto n = static_cast<u32>(strips.size());
    // Builds header, tables and directory without the strips; dataAt is the file offset at which
    // the first strip will lie.
    const auto build = [&](u32 dataAt) {
        Tiff t(false);
        std::string offsets, counts;
        u32 at = dataAt;
        for (const Strip &s : strips) {
            offsets += t.U32(s.offset >= 0 ? static_cast<u32>(s.offset) : at);
            counts += t.U32(s.count >= 0 ? static_cast<u32>(s.count) : static_cast<u32>(s.bytes.size()));
            // Moves on by the bytes stored, not by a forced count, so the offsets of later strips
            // stay right.
            at += static_cast<u32>(s.bytes.size());
        }
        t.Long(256, width).Long(257, height).Short(258, bps).Short(259, compression).Short(262, 1);
        t.Long(278, rowsPerStrip);
        if (isFloat)
            t.Short(339, 3);
        StripTables(t, n, offsets, counts);
        return t.Bytes();
    };
    // The first build only measures. Offsets are fields of fixed width, so the length does not
    // depend on dataAt, and the second build can place the strips right behind the directory.
    std::string file = build(0);
    file = build(static_cast<u32>(file.size()));
    for (const Strip &s : strips)
        file += s.bytes;
    file.resize(file.size() - cut);
    return file;
}

void CheckPath(const std::string &path)
{
    CheckImageFile_Float(path.c_str(), nullptr, nullptr);
}

struct Case {
    const char *name;
    std::string file;
    const char *message; // "": the check passes and the full read succeeds
};

TEST(StripCheck, RefusesExactlyWhatAFullReadCannotRead)
{
    // With 5 pixels a row and 2 rows a strip, an 8-bit image of 3 rows needs 10 bytes and then 5;
    // z4 is one short.
    const std::string z10(10, 'a'), z5(5, 'b'), z4(4, 'c');
    // The length is passed because the zero byte would otherwise end the string. Read as a signed
    // number 0x81 is -127, which makes PackBits repeat the next byte 1 + 127 times.
    const std::string repeat("\x81\0", 2); // 128 zeros
    const std::string near = MostLZW(300, 0);
    const u32 nearWidth = static_cast<u32>(MostLZWBytes(near.size()));
    // 400 codes, a clear code, then a full table of 3839 codes.
    const std::string twoTables = MostLZW(400, 1);
    const u32 twoWidth = static_cast<u32>(MostLZWBytes(twoTables.size()));
    // The widths come from the bound, the products from the codes packed. Unless they agree, the
    // cases "at its most" and "one byte more" would not sit on either side of the limit.
    ASSERT_EQ(nearWidth, 300u * 301 / 2);                 // the bound is reached
    ASSERT_EQ(twoWidth, 3839u * 3840 / 2 + 400u * 401 / 2); // and across a clear code

    Tiff tableBeyond = StripImage(false, 5, 3, 8, {z10, z5}, 2);
    // Entry 5 is the byte count table, behind tags 256, 257, 258, 262 and 273. It keeps its count
    // of 2 but now points far past the end of the file.
    tableBeyond.entries[5] = tableBeyond.U16(279) + tableBeyond.U16(4) + tableBeyond.U32(2) + tableBeyond.U32(100000);
    Tiff descBeyond = StripImage(false, 5, 3, 8, {z10, z5}, 2);
    descBeyond.Entry(270, 2, 50, descBeyond.U32(100000));
    // For uncompressed strips the bytes needed are held against the count first and the end of the
    // file second, so an empty strip past the end has "too few codes". Only the bytes needed must
    // be in the file: a count of 1000 passes with 5 stored and fails with 4. Rows fill whole
    // bytes: 3 pixels of 12 bits are 36 bits, so 5 bytes a row and 10 for two.
    const Case cases[] = {
        {"uncompressed strips exactly full", Image(5, 3, 8, 1, 2, {{z10}, {z5}}), ""},
        {"last strip one byte short", Image(5, 3, 8, 1, 2, {{z10}, {z4}}), "too few codes."},
        {"file ends one byte before the last strip", Image(5, 3, 8, 1, 2, {{z10}, {z5}}, 1),
         "unexpected end of file."},
        {"count past the end, rows within the file", Image(5, 3, 8, 1, 2, {{z10}, {z5, 1000}}), ""},
        {"count past the end, rows beyond the file", Image(5, 3, 8, 1, 2, {{z10}, {z4, 1000}}),
         "unexpected end of file."},
        {"offset past the end", Image(5, 3, 8, 1, 2, {{z10}, {z5, -1, 100000}}), "unexpected end of file."},
        {"offset at 2^31", Image(5, 3, 8, 1, 2, {{z10}, {z5, -1, 0x80000000}}), "unexpected end of file."},
        {"empty strip", Image(5, 3, 8, 1, 2, {{z10}, {""}}), "too few codes."},
        {"empty strip past the end", Image(5, 3, 8, 1, 2, {{z10}, {"", 0, 100000}}), "too few codes."},
        {"first strip short, the last past the end", Image(5, 3, 8, 1, 2, {{z4}, {z5, -1, 100000}}),
         "too few codes."},
        {"12-bit rows start on a byte", Image(3, 2, 12, 1, 2, {{z10}}), ""},
        {"12-bit rows one byte short", Image(3, 2, 12, 1, 2, {{std::string(9, 'x')}}), "too few codes."},
        {"1-bit rows", Image(9, 4, 1, 1, 4, {{std::string(8, 'x')}}), ""},
        {"1-bit rows one byte short", Image(9, 4, 1, 1, 4, {{std::string(7, 'x')}}), "too few codes."},
        {"float64 row", Image(2, 1, 64, 1, 1, {{std::string(16, 'x')}}, 0, true), ""},
        {"float64 row one byte short", Image(2, 1, 64, 1, 1, {{std::string(15, 'x')}}, 0, true),
         "too few codes."},
        {"PackBits repeats at their most", Image(384, 1, 8, 32773, 1, {{repeat + repeat + repeat}}), ""},
        {"PackBits one byte more than they hold", Image(385, 1, 8, 32773, 1, {{repeat + repeat + repeat}}),
         "MPB too few codes."},
        {"PackBits odd count", Image(385, 1, 8, 32773, 1, {{repeat + repeat + repeat + '\0'}}),
         "MPB too few codes."},
        {"PackBits cut by the end of the file", Image(384, 1, 8, 32773, 1, {{repeat + repeat + repeat}}, 1),
         "unexpected end of file."},
        {"LZW at its most", Image(nearWidth, 1, 8, 5, 1, {{near}}), ""},
        {"LZW one byte more than it holds", Image(nearWidth + 1, 1, 8, 5, 1, {{near}}), "LZW too few codes."},
        {"LZW at its most over two tables", Image(twoWidth, 1, 8, 5, 1, {{twoTables}}), ""},
        {"LZW over two tables, one byte more", Image(twoWidth + 1, 1, 8, 5, 1, {{twoTables}}),
         "LZW too few codes."},
        {"LZW cut by the end of the file", Image(nearWidth, 1, 8, 5, 1, {{near}}, 1), "unexpected end of file."},
        {"strip table past the end", tableBeyond.Bytes(), "unexpected end of file."},
        {"description past the end", descBeyond.Bytes(), "missing image description."},
        {"unknown compression", Image(60000, 60000, 8, 7, 60000, {{z10}}), "unknown image compression method."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "t.tif";
        WriteFile(path, c.file);
        // Both calls run in the test process here, so a wrong refusal would end the whole program
        // and not just this case.
        if (*c.message == '\0') {
            testing::internal::CaptureStderr();
            CheckPath(path);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            const ReadResult r = ReadPath(path);
            EXPECT_EQ(r.rows.size(), static_cast<std::size_t>(r.height));
        } else {
            // The refusal ends the process, so the call runs in a child, and its whole error
            // output must equal this one line.
            EXPECT_EXIT(CheckPath(path), testing::ExitedWithCode(1),
                        testing::Eq(path + " : " + c.message + "\n"));
            // The full read is asked for rows, so that it gets as far as the strips and has to
            // fail with the same text.
            EXPECT_EXIT(ReadEverything(path, true), testing::ExitedWithCode(1),
                        testing::Eq(path + " : " + c.message + "\n"));
        }
    }
}

} // namespace
