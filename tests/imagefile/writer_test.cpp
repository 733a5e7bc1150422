/*
 * Checks the float TIFF writer by storing images in temporary directories and looking at the bytes
 * that come back. One-pixel files are rebuilt field by field and compared whole, while larger ones
 * pass through ParseFloatTiff and are compared by sample and tag. A store given SIF_F_desc as its
 * description also leaves the range text in that buffer and the double bounds in SIF_F_min and
 * SIF_F_max; these are shared globals, so the tests read them before another store. Failures of
 * the writer end the process and are therefore run in death tests.
 */
#include "imagefile/imagefile.h"
#include "tests/common/progrun.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <signal.h>
#include <sys/resource.h>
#include <vector>

namespace {

// Stores an image given as rows of values and returns the file's bytes.
std::string Store(const std::vector<std::vector<double>> &image, const char *desc)
{
    TempDir dir;
    // The width comes from the first row, so image must hold at least one row and the others must
    // be as long. The bytes are copied out before dir goes out of scope.
    std::vector<const double *> rows;
    for (const auto &r : image)
        rows.push_back(r.data());
    const std::string path = dir / "img.tif";
    StoreImageFile_Float(path.c_str(), static_cast<int>(image[0].size()),
                         static_cast<int>(image.size()), rows.data(), desc);
    return ReadFile(path);
}

// A directory entry is 12 bytes: tag, type, count and a value field, so value must be exactly four
// bytes, either the data itself or the offset to it.
std::string Entry(unsigned tag, unsigned type, unsigned long count, const std::string &value)
{
    return LE16(tag) + LE16(type) + LE32(count) + value;
}

std::string Short(unsigned tag, unsigned v) { return Entry(tag, 3, 1, LE16(v) + LE16(0)); }
std::string Long(unsigned tag, unsigned long v) { return Entry(tag, 4, 1, LE32(v)); }

// The whole file for a 1 x 1 image, built field by field.
std::string OnePixelFile(float v, const std::string &descEntry, const std::string &tail,
                         int entries, float smin, float smax)
{
    // The header takes 8 bytes and the one pixel 4, so the directory starts at 12. TIFF wants the
    // entries in ascending tag order, which is why descEntry goes between 262 and 273; the number
    // in entries must count it.
    return std::string("II") + LE16(42) + LE32(12) + F32(v) + LE16(entries) + Long(256, 1) +
           Long(257, 1) + Short(258, 32) + Short(259, 1) + Short(262, 1) + descEntry +
           Long(273, 8) + Short(277, 1) + Long(278, 1) + Long(279, 4) + Short(284, 1) +
           Short(339, 3) + Entry(340, 11, 1, F32(smin)) + Entry(341, 11, 1, F32(smax)) +
           LE32(0) + tail;
}

TEST(FloatTiffWriter, OnePixelWithRangeTextIsByteExact)
{
    const std::string file = Store({{2.5}}, SIF_F_desc);
    const std::string text = std::string("2.500000\t2.500000") + '\0';
    // 12 bytes of header and pixel, 2 of entry count, 14 x 12 of entries and 4 of next-directory
    // offset make 186, where the text starts; its 17 characters and the terminator bring the size
    // to 204.
    EXPECT_EQ(file.size(), 204u);
    EXPECT_EQ(file, OnePixelFile(2.5f, Entry(270, 2, 18, LE32(186)), text, 14, 2.5f, 2.5f));
    EXPECT_STREQ(SIF_F_desc, "2.500000\t2.500000");
    EXPECT_EQ(SIF_F_min, 2.5);
    EXPECT_EQ(SIF_F_max, 2.5);
}

TEST(FloatTiffWriter, NullDescriptionLeavesEntryOut)
{
    const std::string file = Store({{-1.0}}, nullptr);
    EXPECT_EQ(file.size(), 4u + 170u);
    EXPECT_EQ(file, OnePixelFile(-1.0f, "", "", 13, -1.0f, -1.0f));
}

TEST(FloatTiffWriter, ShortDescriptionsSitInTheValueField)
{
    const std::string abc = Store({{1.0}}, "abc");
    EXPECT_EQ(abc.size(), 4u + 182u);
    EXPECT_EQ(abc, OnePixelFile(1.0f, Entry(270, 2, 4, std::string("abc\0", 4)), "", 14, 1, 1));
    const std::string empty = Store({{1.0}}, "");
    EXPECT_EQ(empty, OnePixelFile(1.0f, Entry(270, 2, 1, std::string(4, '\0')), "", 14, 1, 1));
    // With its terminator this text is 5 bytes, one more than the value field holds, so the entry
    // stores offset 186 and the text follows the directory.
    const std::string four = Store({{1.0}}, "abcd");
    EXPECT_EQ(four, OnePixelFile(1.0f, Entry(270, 2, 5, LE32(186)), std::string("abcd\0", 5), 14, 1, 1));
}

TEST(FloatTiffWriter, PixelsRowByRowAndRangeOverDoubles)
{
    const std::string file = Store({{1, 2, 3}, {4, 5, 0.1}}, SIF_F_desc);
    const FloatTiff t = ParseFloatTiff(file);
    EXPECT_EQ(t.width, 3);
    EXPECT_EQ(t.height, 2);
    EXPECT_EQ(t.pixels, (std::vector<float>{1, 2, 3, 4, 5, 0.1f}));
    EXPECT_EQ(SIF_F_min, 0.1); // the double, not its float rounding
    EXPECT_EQ(t.smin, 0.1f);
    EXPECT_EQ(t.desc, "0.100000\t5.000000");
    EXPECT_EQ(GetLE32(file, 4), 8u + 24u);
    EXPECT_EQ(file.size(), 24u + 182u + t.desc.size() + 1);
}

TEST(FloatTiffWriter, NanFirstSampleMakesTheWholeRangeNan)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FloatTiff t = ParseFloatTiff(Store({{nan, 1}, {-7, 9}}, SIF_F_desc));
    EXPECT_TRUE(std::isnan(SIF_F_min));
    EXPECT_TRUE(std::isnan(SIF_F_max));
    EXPECT_TRUE(std::isnan(t.smin));
    EXPECT_TRUE(std::isnan(t.smax));
    EXPECT_EQ(t.desc, "nan\tnan");
}

TEST(FloatTiffWriter, NanElsewhereIsStoredButOutOfTheRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FloatTiff t = ParseFloatTiff(Store({{3, nan}, {-7, 9}}, SIF_F_desc));
    EXPECT_TRUE(std::isnan(t.pixels[1]));
    EXPECT_EQ(SIF_F_min, -7);
    EXPECT_EQ(SIF_F_max, 9);
}

TEST(FloatTiffWriter, RoundsToNearestFloatAndOverflowsToInfinity)
{
    const double half = 0x1.ffffffp127; // halfway from FLT_MAX to 2^128: ties to even
    const std::vector<double> in = {1e300, -1e300, half, std::nextafter(half, 0.0),
                                    FLT_MAX, 1.0 + 0x1p-24, 1.0 + 0x1p-23 + 0x1p-24,
                                    -0.0, std::numeric_limits<double>::infinity()};
    // 1 + 2^-24 lies halfway between 1 and 1 + 2^-23 and goes to the even neighbour, 1; 1 + 2^-23
    // + 2^-24 is halfway too and goes up to 1 + 2^-22.
    const std::vector<float> want = {INFINITY, -INFINITY, INFINITY, FLT_MAX, FLT_MAX,
                                     1.0f, 1.0f + 0x1p-22f, -0.0f, INFINITY};
    const std::string file = Store({in}, SIF_F_desc);
    const FloatTiff t = ParseFloatTiff(file);
    for (std::size_t i = 0; i < in.size(); i++) {
        EXPECT_EQ(std::memcmp(&t.pixels[i], &want[i], 4), 0) << "sample " << i;
    }
    EXPECT_EQ(t.smax, INFINITY);
    EXPECT_EQ(SIF_F_max, INFINITY);
}

// Rows wider than the writer's buffer, of values of every kind, against
// an encoding value by value and the range a value-by-value scan keeps.
TEST(FloatTiffWriter, WideRowsMatchAValueByValueEncoding)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double special[] = {nan, inf, 1e300, 1e-310, FLT_MAX, 0x1.ffffffp127, std::nextafter(0x1.ffffffp127, 0.0)};
    const int width = 5003, height = 4;
    std::vector<std::vector<double>> image(height, std::vector<double>(width));
    std::uint32_t seed = 3;
    for (auto &row : image)
        for (double &v : row) {
            seed = seed * 1664525u + 1013904223u;
            // A seed divisible by 7 picks a special value; the others give positive numbers up to
            // about 14317, since a seed of 0 is divisible by 7. The first seed, 1018897798, leaves
            // remainder 2, so image[0][0] is not the NaN that would freeze the range.
            v = seed % 7 == 0 ? special[(seed >> 8) % 7] : seed / 3e5;
        }
    // Nothing is negative: the smallest value is the first of two zeros.
    image[1][4999] = 0.0;
    image[2][17] = -0.0;
    const FloatTiff t = ParseFloatTiff(Store(image, SIF_F_desc));
    double min = image[0][0], max = image[0][0];
    int wrong = 0;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            const double v = image[r][c];
            const float f = v >= 0x1.ffffffp127 ? INFINITY : static_cast<float>(v);
            wrong += std::memcmp(&f, &t.pixels[static_cast<std::size_t>(r) * width + c], 4) != 0;
            if (min > v)
                min = v;
            else if (v > max)
                max = v;
        }
    EXPECT_EQ(wrong, 0);
    // The 0.0 in row 1 is met before the -0.0 in row 2, which is not smaller, so the sign must
    // stay clear; EXPECT_EQ alone would accept either zero.
    EXPECT_FALSE(std::signbit(SIF_F_min));
    EXPECT_EQ(SIF_F_min, min);
    EXPECT_EQ(SIF_F_max, max);
    EXPECT_EQ(t.desc.substr(0, 9), "0.000000\t");
}

TEST(FloatTiffWriter, HugeValueKeepsItsDigitsInTheRangeText)
{
    const FloatTiff t = ParseFloatTiff(Store({{1e300, 0}}, SIF_F_desc));
    EXPECT_EQ(t.smax, INFINITY);
    EXPECT_EQ(SIF_F_max, 1e300);
    char want[700];
    std::snprintf(want, sizeof want, "0.000000\t%lf", 1e300);
    EXPECT_EQ(t.desc, want);
    EXPECT_GT(t.desc.size(), 300u);
}

TEST(FloatTiffWriter, PathStartingWithMinusNamesAFile)
{
    TempDir dir;
    const auto here = std::filesystem::current_path();
    // The name must start with the minus itself, so the store needs a relative path. The working
    // directory belongs to the whole process and is put back for the tests that follow.
    std::filesystem::current_path(dir.path());
    const double v = 1;
    const double *rows[] = {&v};
    StoreImageFile_Float("-x", 1, 1, rows, SIF_F_desc);
    std::filesystem::current_path(here);
    EXPECT_EQ(ReadFile(dir / "-x").size(), 204u);
}

TEST(FloatTiffWriterDeathTest, RefusesWhatItCannotStore)
{
    const double v = 1;
    // A single row stands for the 32768 of the last case, so the refusal has to come before the
    // rows are read.
    const double *rows[] = {&v};
    EXPECT_EXIT(StoreImageFile_Float("/nonexistent/dir/a.tif", 1, 1, rows, SIF_F_desc),
                testing::ExitedWithCode(1), "^/nonexistent/dir/a.tif : file not stored.\n$");
    EXPECT_EXIT(StoreImageFile_Float("/dev/full", 1, 1, rows, SIF_F_desc),
                testing::ExitedWithCode(1), "^/dev/full : file not stored.\n$");
    // 32768 x 32768 floats is exactly 4 GiB of pixels: no 32-bit offset reaches past it.
    EXPECT_EXIT(StoreImageFile_Float("/dev/null", 32768, 32768, rows, SIF_F_desc),
                testing::ExitedWithCode(1), "^/dev/null : file not stored.\n$");
}

// Stores a w x h image whose rows all share one row (0 up to top) with the
// file size limited to 64 KiB: a file the writer takes fails once its first
// 64 KiB are written, and stays as far as it got; a refused one is never
// opened.
void StoreLimited(const std::string &path, int w, int h, double top, const char *desc)
{
    // The limits are hard and hold for the whole process, so this may run only in the child that
    // EXPECT_EXIT starts.
    const rlimit noCore{0, 0}, size{1 << 16, 1 << 16};
    setrlimit(RLIMIT_CORE, &noCore);
    setrlimit(RLIMIT_FSIZE, &size);
    std::vector<double> row(static_cast<std::size_t>(w), 0.0);
    row.back() = top;
    // Pointing h times at one row gives close to 4 GiB of pixels for the memory of one row and h
    // pointers.
    const std::vector<const double *> rows(static_cast<std::size_t>(h), row.data());
    StoreImageFile_Float(path.c_str(), w, h, rows.data(), desc);
    std::exit(0);
}

TEST(FloatTiffWriterDeathTest, TakesExactlyTheFilesBelow4GiB)
{
    // With 32768 x 32767 pixels a text of n - 1 = 2^17 - 184 bytes ends the
    // file at 2^32 - 1.
    const std::string text((1 << 17) - 184, 'd'), longer = text + "d";
    const struct {
        const char *what;
        int w, h;       // D = 4 w h
        // A top of 1000 gives the range text 0.000000, a tab and 1000.000000, 20 characters; 10000
        // adds one and moves the file from 2^32 - 1 to 2^32.
        double top;     // largest value: the range text's length
        const char *desc;
        bool fits;
    } cases[] = {
        {"no description: D + 170 = 2^32 - 2", 13251, 81031, 0, nullptr, true},
        {"no description: D + 170 = 2^32 + 2", 12538, 85639, 0, nullptr, false},
        {"text in the entry: D + 182 = 2^32 - 2", 182423, 5886, 0, "abc", true},
        {"text in the entry: D + 182 = 2^32 + 2", 16819, 63841, 0, "abc", false},
        {"text behind: D + 182 + n = 2^32 - 1", 32768, 32767, 0, text.c_str(), true},
        {"text behind: D + 182 + n = 2^32", 32768, 32767, 0, longer.c_str(), false},
        {"range text of 20: D + 182 + 21 = 2^32 - 1", 8969, 119717, 1000, SIF_F_desc, true},
        {"range text of 21: D + 182 + 22 = 2^32", 8969, 119717, 10000, SIF_F_desc, false},
    };
    TempDir dir;
    const std::string path = dir / "big.tif";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        EXPECT_EXIT(StoreLimited(path, c.w, c.h, c.top, c.desc), testing::ExitedWithCode(1),
                    "^" + path + " : file not stored.\n$");
        // Taken and refused sizes end with the same status and message; what tells them apart is
        // whether a file with a TIFF header was begun.
        if (c.fits)
            EXPECT_TRUE(ReadFile(path).compare(0, 4, std::string("II*\0", 4)) == 0);
        else
            EXPECT_FALSE(FileExists(path));
    }
}

TEST(ErrorDeathTest, WritesTheMessageLiterallyAndExitsWithOne)
{
    // The % sequences have to come out unchanged, so the message cannot be used as a format
    // string.
    EXPECT_EXIT(Error("100%d %s done"), testing::ExitedWithCode(1), "^100%d %s done\n$");
    EXPECT_EXIT(Error(""), testing::ExitedWithCode(1), "^\n$");
    EXPECT_EXIT(Error("usage : a\n        b"), testing::ExitedWithCode(1), "^usage : a\n        b\n$");
}

} // namespace
