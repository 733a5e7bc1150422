/*
 * Runs the built fromdoubles and fromtext programs, which turn a header line and its values into
 * one float TIFF per image, and checks status, messages, files and the printed range. Input is
 * written to a temporary directory or passed on standard input, and the TIFFs are read back with
 * ParseFloatTiff. The two programs share their header, naming and range rules, so many cases run
 * through just one of them. Doubles builds the binary body, while Floats gives the pixels expected
 * after narrowing.
 */
#include "tests/common/progrun.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Joins the values as raw 8-byte doubles with nothing between them, the layout that fromdoubles
// expects straight after the newline of the header.
std::string Doubles(const std::vector<double> &values)
{
    std::string s;
    for (double v : values)
        s += F64(v);
    return s;
}

// The TIFFs hold single precision, so expected pixels are narrowed the same way before they are
// compared exactly.
std::vector<float> Floats(const std::vector<double> &values)
{
    return std::vector<float>(values.begin(), values.end());
}

TEST(FromImages, WrongArgumentCountGivesUsage)
{
    // Only two arguments are right, so none, one and three are tried. The first element spells out
    // its type because bare braces alone would give the loop nothing to deduce it from.
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"a"}, {"a", "b", "c"}}) {
        const RunResult d = RunProgram("fromdoubles", args);
        EXPECT_EQ(d.status, 1);
        EXPECT_EQ(d.err, "usage : fromdoubles image.bin TIFF_format\n");
        const RunResult t = RunProgram("fromtext", args);
        EXPECT_EQ(t.status, 1);
        EXPECT_EQ(t.err, "usage : fromtext image.txt TIFF_format\n");
        EXPECT_EQ(t.out, "");
    }
}

TEST(FromImages, MissingInputIsNotFound)
{
    TempDir dir;
    const RunResult r = RunProgram("fromtext", {dir / "none.txt", dir / "o.tif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "file not found.\n");
}

TEST(FromImages, HeaderFormsThatReadAlike)
{
    // Tabs, blanks, a two- or three-number header and trailing text all give 2 x 3 images.
    const std::vector<std::string> headers = {"2\t3\n", "2 3\n", "  2   3  1\n", "2\t3\t1 and more\n",
                                              "2 3 1 9 9\n"};
    const std::vector<double> v = {1, 2, 3, 4, 5, 6};
    for (const auto &h : headers) {
        TempDir dir;
        WriteFile(dir / "in.bin", h + Doubles(v));
        const RunResult r = RunProgram("fromdoubles", {dir / "in.bin", dir / "o%d.tif"});
        EXPECT_EQ(r.status, 0) << h;
        EXPECT_EQ(r.out, "1.000000\t6.000000\n");
        const FloatTiff t = ParseFloatTiff(ReadFile(dir / "o0.tif"));
        EXPECT_EQ(t.width, 2);
        EXPECT_EQ(t.height, 3);
        EXPECT_EQ(t.pixels, Floats(v));
        // The description of each TIFF holds the lowest and highest value of that image, in the
        // same form as the result line.
        EXPECT_EQ(t.desc, "1.000000\t6.000000");
        EXPECT_FALSE(FileExists(dir / "o1.tif"));
    }
}

TEST(FromImages, BadImageSize)
{
    // Refused are headers with fewer than two numbers, a zero or negative size or count, and a
    // size that is not a plain integer: "3.5 4" must not pass as 3.
    const std::vector<std::string> inputs = {"", "\n", "3\n", "0 3\n", "3 0\n", "-2 3\n",
                                             "2 3 0\n", "2 3 -1\n", "3.5 4\n", "x 3 4\n",
                                             "+ 3 4\n"};
    for (const auto &in : inputs) {
        for (const char *program : {"fromdoubles", "fromtext"}) {
            TempDir dir;
            // The following line starts with numbers on purpose. If the header were read across
            // the newline, "3" would pick up the 1 and pass as 3 x 1.
            WriteFile(dir / "in", in + "1 2 3 4 5 6 7 8 9 10 11 12\n");
            // With nothing in front, the line of values would itself be a valid header of 1 x 2,
            // so the empty case needs a file that is really empty.
            if (in.empty())
                WriteFile(dir / "in", "");
            const RunResult r = RunProgram(program, {dir / "in", dir / "o%d.tif"});
            EXPECT_EQ(r.status, 1) << program << " " << in;
            EXPECT_EQ(r.err, "bad image size.\n") << program << " " << in;
            EXPECT_FALSE(FileExists(dir / "o0.tif"));
        }
    }
}

TEST(FromImages, HugeSizeIsAnAllocationError)
{
    // The product of the sizes cannot be allocated (nor, for the second, represented).
    for (const char *header : {"2147483647 2147483647\n", "99999999999 99999999999\n",
                               "1000000 1000000\n"}) {
        // The header is the whole input, so the sizes must fail before any value is read;
        // otherwise the message would be the one for a read error.
        const RunResult r = RunProgram("fromdoubles", {"-", "o%d.tif"}, header);
        EXPECT_EQ(r.status, 1) << header;
        EXPECT_EQ(r.err, "memory allocation error.\n");
    }
}

TEST(FromImages, SeveralImagesNamedByPatternWithRangeOverAll)
{
    TempDir dir;
    // Three images of 2 x 1; the text holds them across lines in any layout.
    WriteFile(dir / "in.txt", "2 1 3 ignored 7\n1\n2 -5\n\n 4   8e0\t0.5 trailing text");
    const RunResult r = RunProgram("fromtext", {dir / "in.txt", dir / "s%03d.tif"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The range covers all three images: -5 is in the second and 8 in the third.
    EXPECT_EQ(r.out, "-5.000000\t8.000000\n");
    EXPECT_EQ(ParseFloatTiff(ReadFile(dir / "s000.tif")).pixels, Floats({1, 2}));
    EXPECT_EQ(ParseFloatTiff(ReadFile(dir / "s001.tif")).pixels, Floats({-5, 4}));
    // The description, unlike the result line, covers its own image alone: 0.5 and 8.
    EXPECT_EQ(ParseFloatTiff(ReadFile(dir / "s002.tif")).desc, "0.500000\t8.000000");
}

TEST(FromImages, PatternWithoutConversionKeepsTheLastImage)
{
    TempDir dir;
    WriteFile(dir / "in.bin", "1 1 3\n" + Doubles({7, -1, 3}));
    const RunResult r = RunProgram("fromdoubles", {dir / "in.bin", dir / "same.tif"});
    EXPECT_EQ(r.status, 0);
    // Each image overwrites the one before, yet the range still counts the 7 and the -1 that are
    // no longer in any file.
    EXPECT_EQ(r.out, "-1.000000\t7.000000\n");
    EXPECT_EQ(ParseFloatTiff(ReadFile(dir / "same.tif")).pixels, Floats({3}));
}

TEST(FromImages, PatternPercentsAndFlags)
{
    TempDir dir;
    WriteFile(dir / "in.bin", "1 1 11\n" + Doubles(std::vector<double>(11, 1.0)));
    // Each %% becomes one percent sign, and the single conversion asks for a sign, two digits and
    // left alignment in four columns. Index 0 gives "+00 " and index 10 "+10 ", each with a
    // trailing blank; eleven images are needed to get that far.
    const RunResult r = RunProgram("fromdoubles", {dir / "in.bin", dir / "a%%%-+4.2db%%#x.tif"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(dir / "a%+00 b%#x.tif"));
    EXPECT_TRUE(FileExists(dir / "a%+10 b%#x.tif"));
}

TEST(FromImages, RefusedPatternsWriteNothing)
{
    // The last four are about length, where the limit is 2047 characters: 2040 letters and eight
    // digits already make 2048 without the directory. The precision in "%.99999999999d" does not
    // even fit an int.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a%d%d.tif", "more than one conversion in TIFF_format.\n"},
        {"a%s.tif", "bad conversion in TIFF_format.\n"},
        {"a%n.tif", "bad conversion in TIFF_format.\n"},
        {"a%*d.tif", "bad conversion in TIFF_format.\n"},
        {"a%ld.tif", "bad conversion in TIFF_format.\n"},
        {"a%f.tif", "bad conversion in TIFF_format.\n"},
        {"a%", "bad conversion in TIFF_format.\n"},
        {"a%3000d", "too long image file name.\n"},
        {"a%.99999999999d", "too long image file name.\n"},
        {std::string(2048, 'n'), "too long image file name.\n"},
        {std::string(2040, 'n') + "%08d", "too long image file name.\n"},
    };
    for (const auto &[pattern, message] : cases) {
        TempDir dir;
        WriteFile(dir / "in.txt", "1 1\n5\n");
        const RunResult r = RunProgram("fromtext", {dir / "in.txt", dir / pattern});
        EXPECT_EQ(r.status, 1) << pattern;
        EXPECT_EQ(r.err, message) << pattern;
        EXPECT_EQ(r.out, "");
    }
}

TEST(FromImages, LongestNameDependsOnTheLastIndex)
{
    TempDir dir;
    // Directory, slash, stem and one digit come to exactly 2047 characters. This relies on a
    // temporary path well short of that, since the subtraction is unsigned.
    const std::string stem = std::string(2046 - dir.path().size() - 1, 'n');
    WriteFile(dir / "in.bin", "1 1 11\n" + Doubles(std::vector<double>(11, 0.0)));
    // Index 9 fits in 2047 characters, index 10 does not.
    const RunResult r = RunProgram("fromdoubles", {dir / "in.bin", dir / (stem + "%d")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "too long image file name.\n");
}

TEST(FromImages, SinogramFileReadsAsOneImage)
{
    TempDir dir;
    WriteFile(dir / "sg", "3\t2\n" + Doubles({0.5, 1, 1.5, 2, 2.5, -3}));
    const RunResult r = RunProgram("fromdoubles", {dir / "sg", dir / "sg.tif"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "-3.000000\t2.500000\n");
    const FloatTiff t = ParseFloatTiff(ReadFile(dir / "sg.tif"));
    EXPECT_EQ(t.width, 3);
    EXPECT_EQ(t.height, 2);
}

TEST(FromImages, StandardInputForAnyMinusArgument)
{
    for (const char *arg : {"-", "-x"}) {
        TempDir dir;
        // The bytes after the last value are ignored: once the announced images are complete, what
        // follows is no error.
        const RunResult r = RunProgram("fromdoubles", {arg, dir / "o.tif"}, "1 2\n" + Doubles({4, 2}) + "junk");
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(r.out, "2.000000\t4.000000\n");
        EXPECT_EQ(ParseFloatTiff(ReadFile(dir / "o.tif")).pixels, Floats({4, 2}));
    }
}

TEST(FromImages, TiffToStandardOutputComesBeforeTheResultLine)
{
    const RunResult r = RunProgram("fromtext", {"-", "-"}, "1 1\n2.5\n");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.out.size(), 204u + 18u);
    EXPECT_EQ(ParseFloatTiff(r.out.substr(0, 204)).pixels, Floats({2.5}));
    EXPECT_EQ(r.out.substr(204), "2.500000\t2.500000\n");
}

TEST(FromImages, InputEndingInsideAnImageKeepsTheEarlierOnes)
{
    TempDir dir;
    // Image 2 of 3 is cut after one of its two values.
    WriteFile(dir / "in.bin", "2 1 3\n" + Doubles({1, 2, 3, 4, 5}) + "abc");
    const RunResult r = RunProgram("fromdoubles", {dir / "in.bin", dir / "o%d.tif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "data read error\n");
    // No range is printed for a run that fails, even though two images were stored.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(FileExists(dir / "o0.tif"));
    EXPECT_TRUE(FileExists(dir / "o1.tif"));
    // The third file never appears, so an image is read completely before its TIFF is created.
    EXPECT_FALSE(FileExists(dir / "o2.tif"));
}

TEST(FromImages, TextThatIsNoNumberIsAReadError)
{
    // In turn: a comma where a blank should be, a word in place of a number, and one value too
    // few. All three end alike, and no TIFF is made.
    for (const char *body : {"1, 2\n", "1 x\n", "1\n"}) {
        TempDir dir;
        WriteFile(dir / "in.txt", std::string("2 1\n") + body);
        const RunResult r = RunProgram("fromtext", {dir / "in.txt", dir / "o.tif"});
        EXPECT_EQ(r.status, 1) << body;
        EXPECT_EQ(r.err, "data read error\n");
        EXPECT_FALSE(FileExists(dir / "o.tif"));
    }
}

TEST(FromImages, NanOfTheFirstImageStaysInTheResult)
{
    TempDir dir;
    WriteFile(dir / "in.txt", "2 1 3\nnan 1\n-4 9\n2 nan\n");
    const RunResult r = RunProgram("fromtext", {dir / "in.txt", dir / "o%d.tif"});
    EXPECT_EQ(r.status, 0);
    // Once both bounds are nan they stay so, because every comparison with nan is false and no
    // later value can replace them.
    EXPECT_EQ(r.out, "nan\tnan\n");

    WriteFile(dir / "in2.txt", "2 1 2\n3 1\nnan 9\n");
    const RunResult later = RunProgram("fromtext", {dir / "in2.txt", dir / "p%d.tif"});
    // The 9 is missing as well: it shares an image with a leading nan, and that image as a whole
    // leaves the range of the first one unchanged.
    EXPECT_EQ(later.out, "1.000000\t3.000000\n");
}

TEST(FromImages, WriteFailuresEndWithStatusOne)
{
    TempDir dir;
    WriteFile(dir / "in.txt", "1 1\n5\n");
    const RunResult tiff = RunProgram("fromtext", {dir / "in.txt", "/dev/full"});
    EXPECT_EQ(tiff.status, 1);
    EXPECT_EQ(tiff.err, "/dev/full : file not stored.\n");
    // Here the TIFF is stored normally and only standard output goes to /dev/full, so the result
    // line is what fails.
    const RunResult line = RunProgram("fromtext", {dir / "in.txt", dir / "o.tif"}, "", "/dev/full");
    EXPECT_EQ(line.status, 1);
    EXPECT_EQ(line.err, "standard output not written.\n");
    const RunResult missingDir = RunProgram("fromtext", {dir / "in.txt", dir / "no/o.tif"});
    EXPECT_EQ(missingDir.status, 1);
    // A directory that does not exist gives the same message as a full device, with the image's
    // path in front.
    EXPECT_EQ(missingDir.err, dir / "no/o.tif" + " : file not stored.\n");
}

} // namespace
