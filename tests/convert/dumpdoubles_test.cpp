/*
 * Runs the built dumpdoubles program on images made in a temporary directory and checks its exit
 * status, both output streams and the exact bytes of the dump. A dump is a text header of width,
 * height and, for a stack, the image count, followed by raw little-endian doubles. Float images
 * come from the library's own writer, integer ones from IntTiff, and damaged or extreme ones are
 * put together tag by tag through OneStrip. Expected bytes are spelled out by hand or rebuilt by
 * ValueByValue, while ExpectStackRefused holds the checks shared by the stacks that must fail
 * before any output opens.
 */
#include "imagefile/imagefile.h"
#include "imagefile/stripbound.h"
#include "tests/common/progrun.h"
#include "tests/imagefile/reader_tiff.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Stores v as a float TIFF through a table of row pointers into v itself. Nothing is copied here,
// so v must hold at least w * h values, row after row, until the store call returns.
void FloatImage(const std::string &path, int w, int h, const std::vector<double> &v)
{
    std::vector<const double *> rows;
    for (int r = 0; r < h; r++)
        rows.push_back(v.data() + r * w);
    StoreImageFile_Float(path.c_str(), w, h, rows.data(), SIF_F_desc);
}

// An image of one strip; a count or offset of 0 is the strip's own.
std::string OneStrip(std::uint32_t w, std::uint32_t h, unsigned bps, unsigned compression,
                     const std::string &strip, std::uint32_t count = 0, std::uint32_t offset = 0)
{
    readertest::Tiff t(false);
    // The strip goes in first because the directory entry for its offset needs the position that
    // Put returns.
    const std::uint32_t at = t.Put(strip);
    t.Long(256, w).Long(257, h).Short(258, bps).Short(259, compression).Short(262, 1);
    // Offset and byte count can be overridden separately, so a test can make the directory claim
    // more data than the file has, or data that starts past its end. There is no rows-per-strip
    // tag, which in TIFF means that one strip holds the whole image.
    t.Long(273, offset ? offset : at).Long(279, count ? count : static_cast<std::uint32_t>(strip.size()));
    return t.Bytes();
}

// Reads the doubles that follow a header of the given length. Fewer than 8 bytes left at the end
// are dropped without notice, so tests that care about the exact length must check the file size
// as well.
std::vector<double> Body(const std::string &file, std::size_t headerLength)
{
    std::vector<double> v;
    for (std::size_t at = headerLength; at + 8 <= file.size(); at += 8)
        v.push_back(GetF64(file, at));
    return v;
}

TEST(DumpDoubles, WrongArgumentCountGivesBothUsageLines)
{
    const RunResult r = RunProgram("dumpdoubles", {"a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "usage : dumpdoubles image.tif image.bin\n"
                     "        dumpdoubles image/ nameFile image.bin\n");
}

TEST(DumpDoubles, SingleFloatImagePassesUnchanged)
{
    TempDir dir;
    FloatImage(dir / "a.tif", 2, 2, {1.5, -0.0, 3, -4});
    const RunResult r = RunProgram("dumpdoubles", {dir / "a.tif", dir / "a.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "-4.000000\t3.000000\n");
    const std::string file = ReadFile(dir / "a.bin");
    // The header length is asserted before it is used as an offset: two digits, a tab and a
    // newline make 4 bytes, and the four doubles after them 32.
    ASSERT_EQ(file.substr(0, 4), "2\t2\n");
    ASSERT_EQ(file.size(), 4u + 32u);
    // Since -0.0 == 0.0, this comparison passes with either sign of zero. The sign needs its own
    // look at byte 12, which is the 4-byte header plus one 8-byte value.
    EXPECT_EQ(Body(file, 4), (std::vector<double>{1.5, 0.0, 3, -4}));
    EXPECT_FALSE(std::signbit(GetF64(file, 12))); // negative zero leaves as positive zero
}

TEST(DumpDoubles, StackPadsSmallerImagesWithZeros)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "s");
    FloatImage(dir / "s/0.tif", 1, 1, {5});
    FloatImage(dir / "s/1.tif", 2, 3, {1, 2, 3, 4, 5, 6});
    const RunResult r = RunProgram("dumpdoubles", {dir / "s", "-", dir / "s.bin"});
    EXPECT_EQ(r.status, 0);
    // The smallest sample in the stack is 1, so the 0 in this range comes from the padding:
    // filled-in zeros count towards the result line.
    EXPECT_EQ(r.out, "0.000000\t6.000000\n");
    const std::string file = ReadFile(dir / "s.bin");
    ASSERT_EQ(file.substr(0, 6), "2\t3\t2\n");
    // The header takes the largest width and the largest height, 2 x 3. The 1 x 1 image therefore
    // becomes 5 and five zeros, and the second image follows at full size.
    EXPECT_EQ(Body(file, 6), (std::vector<double>{5, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}));
}

TEST(DumpDoubles, OneImageStackHasNoCount)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "s");
    FloatImage(dir / "s/0.tif", 3, 1, {1, 2, 3});
    const RunResult r = RunProgram("dumpdoubles", {dir / "s", "-", dir / "s.bin"});
    EXPECT_EQ(r.status, 0);
    // Four characters are enough to tell: with a count, the fourth would be a tab instead of the
    // newline.
    EXPECT_EQ(ReadFile(dir / "s.bin").substr(0, 4), "3\t1\n");
}

// One description with the three samples of a 3 x 1 image and the doubles they must become. The
// flag converts selects which of the two warnings is expected.
struct PvCase {
    const char *desc; // null: no description
    int bits;
    std::vector<unsigned> px;
    std::vector<double> want;
    bool converts;
};

TEST(DumpDoubles, PvScalingOfIntegerImages)
{
    // Range form: the lowest sample maps to lo and the highest to hi, so the step for 16 bits is
    // (hi - lo) / 65535. With "-1 2", sample 2 becomes 2 * 3 / 65535 - 1, about -0.999908.
    const double s16 = (2.0 - -1.0) / 65535.0;
    // The number of tokens picks the form. Two or six end in a range lo hi; three or ten hold an
    // offset and then a scale, so "pixel 10 0.5" turns 4 into 4 * 0.5 + 10 = 12. Five or seven
    // tokens, an empty range or a scale that is not positive leave the samples as they are.
    const std::vector<PvCase> cases = {
        {"-1 2", 16, {0, 65535, 2}, {-1, 2, 2 * s16 + -1}, true},
        {"pixel 10 0.5", 8, {0, 4, 255}, {10, 12, 137.5}, true},
        {"a b c d e f 1 4 z w", 8, {1, 2, 3}, {5, 9, 13}, true},     // seventh and eighth
        {"a b c d 0 255", 8, {0, 9, 255}, {0, 9, 255}, true},        // six tokens: range form
        {"1 2 3 4 5", 8, {7, 8, 9}, {7, 8, 9}, false},
        {"1 2 3 4 5 6 7", 8, {7, 8, 9}, {7, 8, 9}, false},
        {"5 5", 8, {7, 8, 9}, {7, 8, 9}, false},                     // lo >= hi
        {"6 5", 8, {7, 8, 9}, {7, 8, 9}, false},
        {"x 1 0", 8, {7, 8, 9}, {7, 8, 9}, false},                   // scale 0
        {"x 1 -2", 8, {7, 8, 9}, {7, 8, 9}, false},                  // negative scale
        {"x 1 y", 8, {7, 8, 9}, {7, 8, 9}, false},                   // does not convert
        {"x 2.5mm 2", 8, {1, 2, 3}, {4.5, 6.5, 8.5}, true},
        {nullptr, 8, {7, 8, 9}, {7, 8, 9}, false},
        {"   ", 8, {7, 8, 9}, {7, 8, 9}, false},
    };
    for (const auto &c : cases) {
        TempDir dir;
        WriteFile(dir / "i.tif", IntTiff(3, 1, c.bits, c.px, c.desc));
        const RunResult r = RunProgram("dumpdoubles", {dir / "i.tif", dir / "i.bin"});
        // A null desc must not reach a std::string, so the case without a description gets a label
        // of its own.
        const std::string label = c.desc ? c.desc : "(none)";
        EXPECT_EQ(r.status, 0) << label << r.err;
        // An integer image gives exactly one warning whichever way it goes, and the status stays
        // 0. A description that cannot be used is not an error.
        EXPECT_EQ(r.err, dir / "i.tif" + " : " +
                             (c.converts ? "converting PV by TIFF image description tag"
                                         : "using integer PV as is floating-point PV") +
                             " (warning).\n")
            << label;
        const std::vector<double> got = Body(ReadFile(dir / "i.bin"), 4);
        // ASSERT rather than EXPECT, because the loop below indexes got and would read past its
        // end if the dump were short.
        ASSERT_EQ(got.size(), 3u) << label;
        for (int i = 0; i < 3; i++)
            EXPECT_DOUBLE_EQ(got[i], c.want[i]) << label << " sample " << i;
    }
}

TEST(DumpDoubles, LongDescriptionTokensKeepTheNumberTheyBeginWith)
{
    // Leading zeros beyond 2047 characters: a token cut there would read 0.
    const std::string zeros(3000, '0');
    // Worked out: 4 * 0.5 + 7 = 9; 65535 * 2 / 65535 + 0 = 2; 1 * 2 + 2.5 = 4.5. Five thousand
    // ones are beyond the range of a double, so that offset reads as infinity and the sample
    // becomes infinite too.
    const struct {
        std::string desc;
        unsigned px;
        double want;
    } cases[] = {
        {"x " + zeros + "7 0.5", 4, 9},               // offset 7, scale 0.5
        {"0 " + zeros + "2", 65535, 2},                 // range 0 .. 2
        {"x 2.5" + std::string(3000, 'm') + " 2", 1, 4.5},
        {"x " + std::string(5000, '1') + " 2", 1, INFINITY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc.substr(0, 12));
        TempDir dir;
        // The sample size follows the value, and it matters to the result: the range form divides
        // by the largest sample of that size, so 65535 has to be stored in 16 bits to reach 2.
        WriteFile(dir / "i.tif", IntTiff(1, 1, c.px > 255 ? 16 : 8, {c.px}, c.desc.c_str()));
        const RunResult r = RunProgram("dumpdoubles", {dir / "i.tif", dir / "i.bin"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, dir / "i.tif" + " : converting PV by TIFF image description tag (warning).\n");
        EXPECT_EQ(Body(ReadFile(dir / "i.bin"), 4), std::vector<double>{c.want});
    }
}

TEST(DumpDoubles, DataToStandardOutputPutsTheResultOnStandardError)
{
    TempDir dir;
    WriteFile(dir / "i.tif", IntTiff(2, 1, 8, {3, 4}, nullptr));
    // An output argument that merely begins with a minus also means standard output. The range
    // line then moves to standard error, after the warning, so that standard output carries
    // nothing but the dump.
    for (const char *out : {"-", "-x"}) {
        const RunResult r = RunProgram("dumpdoubles", {dir / "i.tif", out});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "2\t1\n" + F64(3) + F64(4));
        EXPECT_EQ(r.err, dir / "i.tif" + " : using integer PV as is floating-point PV (warning).\n" +
                             "3.000000\t4.000000\n");
    }
}

TEST(DumpDoubles, StackReadBackByFromdoubles)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "s");
    FloatImage(dir / "s/a.tif", 2, 1, {1, 2});
    FloatImage(dir / "s/b.tif", 1, 2, {3, 4});
    ASSERT_EQ(RunProgram("dumpdoubles", {dir / "s", "-", dir / "s.bin"}).status, 0);
    const RunResult r = RunProgram("fromdoubles", {dir / "s.bin", dir / "o%d.tif"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0.000000\t4.000000\n");
    // Both images come back padded to 2 x 2. The second is one wide and two high, so its values
    // fill the first column and the zeros the second: 3, 0, 4, 0.
    EXPECT_EQ(ParseFloatTiff(ReadFile(dir / "o0.tif")).pixels, (std::vector<float>{1, 2, 0, 0}));
    EXPECT_EQ(ParseFloatTiff(ReadFile(dir / "o1.tif")).pixels, (std::vector<float>{3, 0, 4, 0}));
}

// The body and the result line that writing value by value gives, from
// the images as the reader returns them.
std::string ValueByValue(const std::vector<std::string> &paths, int W, int H,
                         const std::vector<std::pair<double, double>> &offsetScale,
                         std::string *resultLine)
{
    std::string body;
    // The very first value seeds both bounds. After that a NaN changes neither, since each
    // comparison with it is false.
    bool first = true;
    double min = 0, max = 0;
    for (std::size_t k = 0; k < paths.size(); k++) {
        int w = 0, h = 0;
        ImageRows rows = nullptr;
        ReadImageFile_Float(paths[k].c_str(), &w, &h, &rows, nullptr);
        for (int i = 0; i < H; i++)
            for (int j = 0; j < W; j++) {
                // The bounds are tested before rows[i][j] is touched, because rows only covers w x
                // h. Padding is a plain 0.0 that gets no offset or scale. Adding an offset of 0
                // also turns -0.0 into +0.0, as the program's output requires.
                const double v = j < w && i < h ? rows[i][j] * offsetScale[k].second + offsetScale[k].first : 0.0;
                body += F64(v);
                if (first) {
                    min = max = v;
                    first = false;
                } else if (min > v) {
                    min = v;
                } else if (v > max) {
                    max = v;
                }
            }
        // The loop runs to the image's own h, not the padded H: each row is a separate allocation,
        // and the row table goes last.
        for (int i = 0; i < h; i++)
            std::free(rows[i]);
        std::free(rows);
    }
    // Large enough for any two doubles: %lf prints at most 317 characters for one, so the line
    // needs no more than 637 bytes with its tab, newline and terminator.
    char line[1400];
    std::snprintf(line, sizeof line, "%lf\t%lf\n", min, max);
    *resultLine = line;
    return body;
}

// Rows wider than the zero block and images of every size against the
// value-by-value dump; a stack that fails on its last image keeps every
// value written before it.
TEST(DumpDoubles, StackMatchesAValueByValueDump)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "s");
    const int W = 700, H = 4;
    std::vector<unsigned> px(300 * 3);
    for (std::size_t i = 0; i < px.size(); i++)
        px[i] = static_cast<unsigned>(i * 2654435761u >> 16);
    WriteFile(dir / "s/a.tif", IntTiff(300, 3, 16, px, "x 10 0.5"));
    std::vector<double> values(W * H);
    // Every 97th value from index 5 on is a negative zero; the others spread over about -4286 to
    // 5076. Index 1, for example, gives (40503 - 30000) / 7, about 1500.43.
    for (std::size_t i = 0; i < values.size(); i++)
        values[i] = i % 97 == 5 ? -0.0 : (static_cast<double>(i * 40503u % 65536) - 30000) / 7;
    // This NaN is not the first value of the stack, so it must appear in the body without
    // disturbing the result line.
    values[1234] = std::nan("");
    FloatImage(dir / "s/b.tif", W, H, values);
    // The lowest value of the whole stack sits in its last image, so a range that stopped early
    // would show in the result line.
    FloatImage(dir / "s/c.tif", 1, 1, {-1e6});
    // One pair per image in list order. The first repeats the "x 10 0.5" description of a.tif; the
    // float images take 0 and 1, which change nothing but the sign of a zero.
    const std::vector<std::pair<double, double>> offsetScale = {{10, 0.5}, {0, 1}, {0, 1}};

    std::string result;
    const std::string body =
        ValueByValue({dir / "s/a.tif", dir / "s/b.tif", dir / "s/c.tif"}, W, H, offsetScale, &result);
    const std::string warning = dir / "s/a.tif : converting PV by TIFF image description tag (warning).\n";
    RunResult r = RunProgram("dumpdoubles", {dir / "s", "-", dir / "s.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(r.out, result);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing some 67 KB of binary data.
    EXPECT_TRUE(ReadFile(dir / "s.bin") == "700\t4\t3\n" + body);

    // The last image's codes are bad, which only decoding them shows; it
    // sets neither the padded width nor the height, so it is read only in
    // its turn and everything before it stays.
    WriteFile(dir / "s/c.tif", readertest::ByteRow(4, readertest::PackLZW({97, 98, 260}), 5).Bytes());
    r = RunProgram("dumpdoubles", {dir / "s", "-", dir / "t.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, warning + dir / "s/c.tif : LZW bad code.\n");
    const std::string kept = ReadFile(dir / "t.bin");
    // Two padded images of 700 x 4 doubles, 44800 bytes, stay behind the header. The header still
    // announces three images, since it is written before the last one is decoded.
    EXPECT_TRUE(kept == "700\t4\t3\n" + body.substr(0, 2 * 8 * W * H));
}

TEST(DumpDoubles, FailuresBeforeAndAfterTheOutputOpens)
{
    TempDir dir;
    FloatImage(dir / "a.tif", 1, 1, {1});
    const RunResult missing = RunProgram("dumpdoubles", {dir / "none.tif", dir / "o.bin"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, dir / "none.tif" + " : file not found.\n");
    // The input is read before the output is created, so a missing image leaves no empty dump
    // behind.
    EXPECT_FALSE(FileExists(dir / "o.bin"));

    const RunResult noDir = RunProgram("dumpdoubles", {dir / "a.tif", dir / "no/o.bin"});
    EXPECT_EQ(noDir.status, 1);
    EXPECT_EQ(noDir.err, "file not open.\n");

    // On Linux /dev/full opens normally and refuses the data with a no-space error, which brings
    // out the failure after opening.
    const RunResult full = RunProgram("dumpdoubles", {dir / "a.tif", "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "/dev/full : file not stored.\n");
}

// The stack dir/s ends with exactly this line before any output opens:
// to a new file, which is never made, to an existing one, which keeps its
// bytes, and to standard output, in both list orders.
void ExpectStackRefused(const TempDir &dir, const std::string &refusal)
{
    WriteFile(dir / "old.bin", "kept");
    // No input is passed, so the name lists come from the directory. The image to be refused is
    // last in one order and first in the other, and the outcome has to be the same.
    const std::vector<std::vector<std::string>> runs = {
        {dir / "s", "-", dir / "new.bin"}, {dir / "s", "-", dir / "old.bin"}, {dir / "s", "--r", "-"}};
    for (const auto &args : runs) {
        SCOPED_TRACE(args.back());
        const RunResult r = RunProgram("dumpdoubles", args);
        EXPECT_EQ(r.status, 1);
        // The whole of standard error is compared, so a warning about another image, or a repeated
        // refusal, fails here too.
        EXPECT_EQ(r.err, refusal);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(FileExists(dir / "new.bin"));
    const std::string old = ReadFile(dir / "old.bin");
    // The size check catches anything appended or truncated; the comparison after it is cut to 16
    // bytes so that a large overwritten file is not printed.
    EXPECT_EQ(old.size(), 4u);
    EXPECT_EQ(old.substr(0, 16), "kept");
}

// One image of a stack declaring far more pixels than its file holds: it is
// refused, naming it, before the output exists, so the images before it are
// never padded to its size.
TEST(DumpDoubles, ImagesWhoseStripsCannotHoldTheirSizeAreRefusedBeforeTheOutputOpens)
{
    using readertest::Tiff;
    // Each code from 258 on names the table entry that is completed as it is read, one byte longer
    // than the last. These 23 codes thus yield 1 + 2 + ... + 23 = 276 bytes, against the
    // 10000000000 that 100000 x 100000 claims.
    const std::string lzw = readertest::PackLZW({0, 258, 259, 260, 261, 262, 263, 264, 265, 266, 267, 268,
                                                 269, 270, 271, 272, 273, 274, 275, 276, 277, 278, 279});
    // In PackBits, 0x81 repeats the next byte 128 times, the longest run there is, so 20 pairs
    // give 2560 bytes. The explicit length 2 keeps the zero byte in the string.
    const std::string packBits = [] {
        std::string s;
        for (int i = 0; i < 20; i++)
            s += std::string("\x81\0", 2);
        return s;
    }();
    Tiff tableBeyond(false);
    // One row per strip makes 3000 strips, so each table needs 3000 four-byte entries. Both tables
    // are placed at offsets past the end of this small file.
    tableBeyond.Long(256, 3000).Long(257, 3000).Short(258, 8).Short(262, 1).Long(278, 1);
    tableBeyond.Entry(273, 4, 3000, tableBeyond.U32(100000)).Entry(279, 4, 3000, tableBeyond.U32(200000));
    // The claims differ in what gives them away. A 1-bit row of 1100 pixels takes 138 bytes, so
    // 196870 rows need about 27 million where 10 exist. The count 9000000 is exactly right for
    // 3000 x 3000, and only the end of the file contradicts it.
    const struct {
        const char *name;
        std::string file;
        const char *message;
    } cases[] = {
        {"1-bit, 1100 x 196870, a strip of 10 bytes",
         OneStrip(1100, 196870, 1, 1, std::string(10, 'x'), 10, 0), "too few codes."},
        {"LZW strip of 26 bytes, 100000 x 100000", OneStrip(100000, 100000, 8, 5, lzw, 26, 0),
         "LZW too few codes."},
        {"PackBits strip of 40 bytes, 100000 x 100000", OneStrip(100000, 100000, 8, 32773, packBits, 40, 0),
         "MPB too few codes."},
        {"1-bit, 200000 x 200000, count beyond the file", OneStrip(200000, 200000, 1, 1, "xx", 0xFFFFFFFF, 0),
         "unexpected end of file."},
        {"3000 x 3000, count beyond the file", OneStrip(3000, 3000, 8, 1, std::string(10, 'x'), 9000000, 0),
         "unexpected end of file."},
        {"3000 x 3000, offset beyond the file", OneStrip(3000, 3000, 8, 1, "", 9000000, 1000000),
         "unexpected end of file."},
        {"3000 x 3000, strip table beyond the file", tableBeyond.Bytes(), "unexpected end of file."},
        {"60000 x 60000, unknown compression", OneStrip(60000, 60000, 8, 7, "xx", 2, 0),
         "unknown image compression method."},
    };
    // The LZW case states its byte count as a literal 26, which must stay equal to the real strip
    // length.
    ASSERT_EQ(lzw.size(), 26u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directory(dir / "s");
        for (const char *name : {"a.tif", "b.tif", "c.tif"})
            FloatImage(dir / "s" + "/" + name, 2, 2, {1, 2, 3, 4});
        WriteFile(dir / "s/z.tif", c.file);
        ExpectStackRefused(dir, dir / "s/z.tif : " + c.message + "\n");
    }
}

// Strips that expand as far as their compression allows, in a stack of
// unequal sizes: each image is written whole, padded to the list maxima.
TEST(DumpDoubles, StripsAtTheirMostAreWrittenWhole)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "s");
    for (const char *name : {"zeros16_lzw.tif", "zeros16_packbits.tif"})
        std::filesystem::copy_file(std::string(FIXTURE_DIR) + "/tiff/" + name, dir / "s/" + name);
    FloatImage(dir / "s/small.tif", 3, 2, {1, -2, 3, 4, 5, 6.5});
    // Three images of 2048 x 1024 doubles take 48 MiB, over the default file cap of 16 MiB, which
    // would end the program by SIGXFSZ. The cap is raised to 64 MiB for this run.
    const RunResult r = RunProgram("dumpdoubles", {dir / "s", "-", dir / "s.bin"}, "", "", {.fileBytes = 64 << 20});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, dir / "s/zeros16_lzw.tif : using integer PV as is floating-point PV (warning).\n" +
                         dir / "s/zeros16_packbits.tif : using integer PV as is floating-point PV (warning).\n");
    EXPECT_EQ(r.out, "-2.000000\t6.500000\n");
    const std::size_t image = 2048u * 1024u * 8u;
    std::string small(image, '\0');
    const double values[] = {1, -2, 3, 4, 5, 6.5};
    // Sample i of the 3 x 2 image lands at row i / 3, column i % 3 of a 2048-wide one. Sample 4,
    // the value 5, goes to byte (2048 + 1) * 8 = 16392.
    for (int i = 0; i < 6; i++)
        small.replace(static_cast<std::size_t>((i / 3) * 2048 + i % 3) * 8, 8, F64(values[i]));
    const std::string want = "2048\t1024\t3\n" + small + std::string(2 * image, '\0');
    EXPECT_TRUE(ReadFile(dir / "s.bin") == want);
}

// Damage that strip sizes allow, in the image that would set the padded
// width or height: only decoding shows it, and it still ends the run before
// anything is written. Each claim is more than its strip gives and within
// what such a strip could give. Stacks of one width or one height catch a
// stack judged uniform by the other dimension alone.
TEST(DumpDoubles, ImagesThatSetThePaddedSizeAreReadBeforeTheOutputOpens)
{
    using readertest::PackLZW;
    // Code 300 cannot be in the table right after the first literal, so decoding stops at the
    // second code. The zero bytes only lengthen the strip: 100 bytes have room for 88 nine-bit
    // codes, enough by count for the 1300 pixels of 100 x 13. The size must not be below the
    // packed length, or the subtraction wraps.
    const auto startsBad = [](std::size_t size) {
        std::string s = PackLZW({65, 300});
        return s + std::string(size - s.size(), '\0');
    };
    // Each pair is a PackBits literal of one byte, so 200 bytes give only 100. A 1-bit row of 1600
    // pixels needs 200, which pairs used as runs could easily supply; the size of the strip alone
    // therefore does not rule it out.
    std::string literals;
    for (int i = 0; i < 100; i++)
        literals += std::string("\0\0", 2);
    const std::vector<std::pair<int, int>> mixed = {{2, 2}, {3, 1}, {1, 3}}, square = {{2, 2}, {2, 2}, {2, 2}};
    const struct {
        const char *name;
        std::vector<std::pair<int, int>> others; // width, height
        std::string file;
        const char *message;
    } cases[] = {
        {"the widest, 1-bit LZW zeros with no clear code, 40000 x 1", mixed,
         OneStrip(40000, 1, 1, 5, std::string(5409, '\0')), "LZW missing clear code."},
        {"the widest and tallest, LZW starting with a bad code, 100 x 13", mixed,
         OneStrip(100, 13, 8, 5, startsBad(100)), "LZW bad code."},
        {"the widest, 1-bit PackBits literals, 1600 x 1", mixed, OneStrip(1600, 1, 1, 32773, literals),
         "MPB too few codes."},
        {"the tallest, after the widest, LZW starting with a bad code, 2 x 300", mixed,
         OneStrip(2, 300, 8, 5, startsBad(100)), "LZW bad code."},
        {"taller than the images of its width, 2 x 300", square, OneStrip(2, 300, 8, 5, startsBad(100)),
         "LZW bad code."},
        {"wider than the images of its height, 300 x 2", square, OneStrip(300, 2, 8, 5, startsBad(100)),
         "LZW bad code."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directory(dir / "s");
        // The sound images become a.tif, b.tif and c.tif, all sorting before z.tif, and are filled
        // with 1, 2 and 3.
        for (std::size_t k = 0; k < c.others.size(); k++) {
            const auto [w, h] = c.others[k];
            FloatImage(dir / "s/" + static_cast<char>('a' + k) + ".tif", w, h, std::vector<double>(w * h, 1.0 + k));
        }
        WriteFile(dir / "s/z.tif", c.file);
        ExpectStackRefused(dir, dir / "s/z.tif : " + c.message + "\n");
    }
}

// The images that set the padded size are read twice, their warnings
// given once, where the real read gives them: the widest an LZW strip at
// the most its bytes can give, the tallest another; neither has an end code.
TEST(DumpDoubles, SizeSettingImagesWarnOnceAndAreWrittenWhole)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "s");
    const std::string most = readertest::MostLZW(300, 0, 7);
    // The width is the very limit computed for this strip: 300 codes giving 1 + 2 + ... + 300 =
    // 45150 bytes. One pixel more would have to be refused.
    const auto W = static_cast<std::uint32_t>(MostLZWBytes(most.size()));
    ASSERT_EQ(W, 300u * 301 / 2);
    FloatImage(dir / "s/a.tif", 2, 2, {1, 2, 3, 4});
    WriteFile(dir / "s/m.tif", OneStrip(W, 1, 8, 5, most));
    WriteFile(dir / "s/z.tif", OneStrip(1, 3, 8, 5, readertest::PackLZW({65, 66, 67})));
    const RunResult r = RunProgram("dumpdoubles", {dir / "s", "-", dir / "s.bin"});
    EXPECT_EQ(r.status, 0);
    const std::string integer = " : using integer PV as is floating-point PV (warning).\n";
    const std::string noEnd = " : LZW missing end of code (warning).\n";
    // Each image's decoding warning comes before its conversion warning, and the images follow
    // list order. The float image a.tif adds nothing.
    EXPECT_EQ(r.err, dir / "s/m.tif" + noEnd + dir / "s/m.tif" + integer + dir / "s/z.tif" + noEnd +
                         dir / "s/z.tif" + integer);
    EXPECT_EQ(r.out, "0.000000\t67.000000\n");
    std::vector<double> a(3 * W, 0.0), m(3 * W, 0.0), z(3 * W, 0.0);
    // The padded row is W values long, so a second row starts at index W: the 2 x 2 image fills 0,
    // 1, W and W + 1.
    a[0] = 1, a[1] = 2, a[W] = 3, a[W + 1] = 4;
    std::fill(m.begin(), m.begin() + W, 7.0);
    z[0] = 65, z[W] = 66, z[2 * W] = 67;
    std::string want = std::to_string(W) + "\t3\t3\n";
    for (const auto *image : {&a, &m, &z})
        for (double v : *image)
            want += F64(v);
    EXPECT_TRUE(ReadFile(dir / "s.bin") == want);
}

} // namespace
