#include "imagefile/imagefile.h"
#include "tests/common/progrun.h"

#include <cmath>
#include <filesystem>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A little-endian uncompressed TIFF of unsigned 8- or 16-bit samples.
std::string IntTiff(int w, int h, int bits, const std::vector<unsigned> &px, const char *desc)
{
    std::string data;
    for (unsigned v : px)
        data += bits == 8 ? std::string(1, static_cast<char>(v)) : LE16(v);
    const std::string text = desc ? std::string(desc) + '\0' : "";
    const unsigned long ifd = 8 + data.size();
    const int n = desc ? 10 : 9;
    const unsigned long textAt = ifd + 2 + 12 * n + 4;
    auto shortE = [](unsigned tag, unsigned v) { return LE16(tag) + LE16(3) + LE32(1) + LE16(v) + LE16(0); };
    auto longE = [](unsigned tag, unsigned long v) { return LE16(tag) + LE16(4) + LE32(1) + LE32(v); };
    std::string dir = LE16(n) + longE(256, w) + longE(257, h) + shortE(258, bits) + shortE(259, 1) +
                      shortE(262, 1);
    if (desc)
        dir += LE16(270) + LE16(2) + LE32(text.size()) + LE32(textAt);
    dir += longE(273, 8) + shortE(277, 1) + longE(278, h) + longE(279, data.size());
    return std::string("II") + LE16(42) + LE32(ifd) + data + dir + LE32(0) + text;
}

void FloatImage(const std::string &path, int w, int h, const std::vector<double> &v)
{
    std::vector<const double *> rows;
    for (int r = 0; r < h; r++)
        rows.push_back(v.data() + r * w);
    StoreImageFile_Float(path.c_str(), w, h, rows.data(), SIF_F_desc);
}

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
    ASSERT_EQ(file.substr(0, 4), "2\t2\n");
    ASSERT_EQ(file.size(), 4u + 32u);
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
    EXPECT_EQ(r.out, "0.000000\t6.000000\n");
    const std::string file = ReadFile(dir / "s.bin");
    ASSERT_EQ(file.substr(0, 6), "2\t3\t2\n");
    EXPECT_EQ(Body(file, 6), (std::vector<double>{5, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}));
}

TEST(DumpDoubles, OneImageStackHasNoCount)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "s");
    FloatImage(dir / "s/0.tif", 3, 1, {1, 2, 3});
    const RunResult r = RunProgram("dumpdoubles", {dir / "s", "-", dir / "s.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir / "s.bin").substr(0, 4), "3\t1\n");
}

struct PvCase {
    const char *desc; // null: no description
    int bits;
    std::vector<unsigned> px;
    std::vector<double> want;
    bool converts;
};

TEST(DumpDoubles, PvScalingOfIntegerImages)
{
    const double s16 = (2.0 - -1.0) / 65535.0;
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
        const std::string label = c.desc ? c.desc : "(none)";
        EXPECT_EQ(r.status, 0) << label << r.err;
        EXPECT_EQ(r.err, dir / "i.tif" + " : " +
                             (c.converts ? "converting PV by TIFF image description tag"
                                         : "using integer PV as is floating-point PV") +
                             " (warning).\n")
            << label;
        const std::vector<double> got = Body(ReadFile(dir / "i.bin"), 4);
        ASSERT_EQ(got.size(), 3u) << label;
        for (int i = 0; i < 3; i++)
            EXPECT_DOUBLE_EQ(got[i], c.want[i]) << label << " sample " << i;
    }
}

TEST(DumpDoubles, LongDescriptionTokensKeepTheNumberTheyBeginWith)
{
    // Leading zeros beyond 2047 characters: a token cut there would read 0.
    const std::string zeros(3000, '0');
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
    bool first = true;
    double min = 0, max = 0;
    for (std::size_t k = 0; k < paths.size(); k++) {
        int w = 0, h = 0;
        ImageRows rows = nullptr;
        ReadImageFile_Float(paths[k].c_str(), &w, &h, &rows, nullptr);
        for (int i = 0; i < H; i++)
            for (int j = 0; j < W; j++) {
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
        for (int i = 0; i < h; i++)
            std::free(rows[i]);
        std::free(rows);
    }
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
    for (std::size_t i = 0; i < values.size(); i++)
        values[i] = i % 97 == 5 ? -0.0 : (static_cast<double>(i * 40503u % 65536) - 30000) / 7;
    values[1234] = std::nan("");
    FloatImage(dir / "s/b.tif", W, H, values);
    FloatImage(dir / "s/c.tif", 1, 1, {-1e6});
    const std::vector<std::pair<double, double>> offsetScale = {{10, 0.5}, {0, 1}, {0, 1}};

    std::string result;
    const std::string body =
        ValueByValue({dir / "s/a.tif", dir / "s/b.tif", dir / "s/c.tif"}, W, H, offsetScale, &result);
    const std::string warning = dir / "s/a.tif : converting PV by TIFF image description tag (warning).\n";
    RunResult r = RunProgram("dumpdoubles", {dir / "s", "-", dir / "s.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(r.out, result);
    EXPECT_TRUE(ReadFile(dir / "s.bin") == "700\t4\t3\n" + body);

    // The last image's strip holds no byte: everything before it stays.
    std::string c = IntTiff(1, 1, 8, {7}, nullptr);
    const std::size_t count = c.find(LE16(279) + LE16(4) + LE32(1)) + 8;
    WriteFile(dir / "s/c.tif", c.replace(count, 4, LE32(0)));
    r = RunProgram("dumpdoubles", {dir / "s", "-", dir / "s.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, warning + dir / "s/c.tif : too few codes.\n");
    const std::string kept = ReadFile(dir / "s.bin");
    EXPECT_TRUE(kept == "700\t4\t3\n" + body.substr(0, 2 * 8 * W * H));
}

TEST(DumpDoubles, FailuresBeforeAndAfterTheOutputOpens)
{
    TempDir dir;
    FloatImage(dir / "a.tif", 1, 1, {1});
    const RunResult missing = RunProgram("dumpdoubles", {dir / "none.tif", dir / "o.bin"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, dir / "none.tif" + " : file not found.\n");
    EXPECT_FALSE(FileExists(dir / "o.bin"));

    const RunResult noDir = RunProgram("dumpdoubles", {dir / "a.tif", dir / "no/o.bin"});
    EXPECT_EQ(noDir.status, 1);
    EXPECT_EQ(noDir.err, "file not open.\n");

    const RunResult full = RunProgram("dumpdoubles", {dir / "a.tif", "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "/dev/full : file not stored.\n");
}

} // namespace
