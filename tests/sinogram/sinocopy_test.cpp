/*
 * Runs sinocopy, which writes the row numbered layer of each image but the last, unchanged, as a
 * row of 8-byte doubles under a text line with width and view count. The tests build a small
 * stack, run the program and compare its output byte for byte. They also fix what remains on
 * failure: no file when the arguments are refused, the header and the rows written so far when an
 * image does not fit.
 */
#include "tests/sinogram/stack.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(Sinocopy, UsageOnWrongArgumentCount)
{
    // Four arguments are right; none, three and five are refused.
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"d", "-", "0"}, {"d", "-", "0", "s", "x"}}) {
        const RunResult r = RunProgram("sinocopy", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "usage : sinocopy raw/ NF layer SG\n");
        EXPECT_EQ(r.out, "");
    }
}

// The layer row of every view but the last, bit for bit: NaN, infinities,
// negative zero and negative values included.
TEST(Sinocopy, CopiesLayerRowOfEveryViewUnchanged)
{
    TempDir tmp;
    const std::vector<double> special = {NaN, Inf, -Inf, -0.0, -2.5, 1e30};
    const std::vector<double> second = {1, 2, 3, 4, 5, 6};
    const std::string dir = MakeStack(tmp, 3, 2, {special, second, {9, 9, 9, 9, 9, 9}});
    const RunResult r = RunProgram("sinocopy", {dir, "-", "0", tmp / "sg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    std::vector<double> want = {special[0], special[1], special[2], second[0], second[1], second[2]};
    // 1e30 has no exact float form, so the expected row holds what the image can store, not the
    // literal.
    for (double &v : want)
        v = AsStored(v);
    EXPECT_EQ(ReadFile(tmp / "sg"), SinogramBytes(3, 2, want));
    // Confirms that the stored bits are a NaN; the byte comparison alone relies on AsStored
    // keeping it one.
    EXPECT_TRUE(std::isnan(GetF64(ReadFile(tmp / "sg"), 4)));

    const RunResult last = RunProgram("sinocopy", {dir, "-", "1", tmp / "sg"});
    EXPECT_EQ(last.status, 0);
    want = {-0.0, -2.5, AsStored(1e30), 4, 5, 6};
    EXPECT_EQ(ReadFile(tmp / "sg"), SinogramBytes(3, 2, want)); // also -0.0 by its bytes
}

TEST(Sinocopy, TwoImagesGiveOneRowAndOneColumnWorks)
{
    TempDir tmp;
    const std::string dir = MakeStack(tmp, 1, 3, {{7, 8, 9}, {1, 1, 1}});
    const RunResult r = RunProgram("sinocopy", {dir, "-", "2", tmp / "sg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(tmp / "sg"), SinogramBytes(1, 1, {9}));
}

struct LayerCase {
    std::string layer;
    std::string err; // "" when accepted
};

TEST(Sinocopy, LayerBounds)
{
    TempDir tmp;
    const std::string dir = MakeStack(tmp, 2, 3, {{1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0}});
    // Three rows, so layer 2 is the last. "x" and "1.9" are accepted, but which row they select is
    // not tested here. The 11-digit values exceed a 32-bit int and must still be refused.
    const LayerCase cases[] = {
        {"2", ""}, {"x", ""}, {"1.9", ""}, {"3", "bad sinogram layer.\n"}, {"-1", "bad sinogram layer.\n"},
        {"99999999999", "bad sinogram layer.\n"}, {"-99999999999", "bad sinogram layer.\n"},
    };
    for (const LayerCase &c : cases) {
        // Removes the file of an accepted case, so the existence check speaks for this run alone.
        std::filesystem::remove(tmp / "sg");
        const RunResult r = RunProgram("sinocopy", {dir, "-", c.layer, tmp / "sg"});
        EXPECT_EQ(r.err, c.err) << c.layer;
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.layer;
        // Refused arguments leave no output behind.
        EXPECT_EQ(FileExists(tmp / "sg"), c.err.empty()) << c.layer;
    }
}

TEST(Sinocopy, TooFewViewsComesBeforeTheLayer)
{
    TempDir tmp;
    const std::string dir = MakeStack(tmp, 2, 2, {{1, 2, 3, 4}});
    // Layer 7 is out of range as well, so the message shows which check runs first.
    const RunResult r = RunProgram("sinocopy", {dir, "-", "7", tmp / "sg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "too few views.\n");
    EXPECT_FALSE(FileExists(tmp / "sg"));
}

// A larger last image raises the list size: the first view already fails,
// after the header line. A smaller one changes nothing.
TEST(Sinocopy, LastImageCountsTowardTheSize)
{
    TempDir tmp;
    const std::string dir = MakeStack(tmp, 2, 2, {{1, 2, 3, 4}, {5, 6, 7, 8}});
    StoreImage(dir + "/2.tif", 3, 2, {0, 0, 0, 0, 0, 0});
    RunResult r = RunProgram("sinocopy", {dir, "-", "1", tmp / "sg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "image size not match.\n");
    // 3 is the width of the last image, while the count 2 leaves that image out.
    EXPECT_EQ(ReadFile(tmp / "sg"), "3\t2\n");

    StoreImage(dir + "/2.tif", 1, 1, {0});
    r = RunProgram("sinocopy", {dir, "-", "1", tmp / "sg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(tmp / "sg"), SinogramBytes(2, 2, {3, 4, 7, 8}));
}

TEST(Sinocopy, FailureAtViewKeepsTheRowsBeforeIt)
{
    TempDir tmp;
    const std::string dir = MakeStack(tmp, 2, 1, {{1, 2}, {3, 4}, {5, 6}, {7, 8}});
    StoreImage(dir + "/2.tif", 1, 1, {0});
    const RunResult r = RunProgram("sinocopy", {dir, "-", "0", tmp / "sg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "image size not match.\n");
    // The header goes out before view 2 fails, so it says 3 views although two rows follow.
    EXPECT_EQ(ReadFile(tmp / "sg"), SinogramBytes(2, 3, {1, 2, 3, 4}));
}

TEST(Sinocopy, DashStreamsToStandardOutput)
{
    TempDir tmp;
    const std::string dir = MakeStack(tmp, 2, 1, {{1, 2}, {3, 4}, {5, 6}});
    const std::string want = SinogramBytes(2, 2, {1, 2, 3, 4});
    for (const char *sg : {"-", "-x", "--"}) {
        const RunResult r = RunProgram("sinocopy", {dir, "-", "0", sg});
        EXPECT_EQ(r.status, 0) << sg;
        EXPECT_EQ(r.err, "") << sg;
        EXPECT_EQ(r.out, want) << sg;
    }
    // A name with a leading dash must not create a file either.
    EXPECT_FALSE(FileExists("-x"));
}

TEST(Sinocopy, ExistingOutputIsTruncated)
{
    TempDir tmp;
    const std::string dir = MakeStack(tmp, 1, 1, {{5}, {6}});
    // 100 bytes against the 12 of the result, so a leftover tail would show.
    WriteFile(tmp / "sg", std::string(100, 'z'));
    const RunResult r = RunProgram("sinocopy", {dir, "-", "0", tmp / "sg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(tmp / "sg"), SinogramBytes(1, 1, {5}));
}

TEST(Sinocopy, OutputThatCannotBeCreated)
{
    TempDir tmp;
    const std::string dir = MakeStack(tmp, 1, 1, {{5}, {6}});
    // The directory "no" does not exist, so the open itself fails.
    const RunResult r = RunProgram("sinocopy", {dir, "-", "0", tmp / "no/sg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "file not open.\n");
}

// Lost writes are failures, to a file and to standard output alike.
TEST(Sinocopy, FullDeviceIsReported)
{
    TempDir tmp;
    const std::string dir = MakeStack(tmp, 1, 1, {{5}, {6}});
    // /dev/full opens but refuses writes. Twelve bytes can stay in a buffer until the final flush,
    // so the failure may appear only there.
    RunResult r = RunProgram("sinocopy", {dir, "-", "0", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "/dev/full : file not stored.\n");

    // The message quotes the argument as given, even when the output is standard output.
    r = RunProgram("sinocopy", {dir, "-", "0", "-out"}, "", "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "-out : file not stored.\n");
}

} // namespace
