/*
 * Runs the reconstruction programs as a user would and checks exit status, messages, result line
 * and stored tomogram. A test builds a sinogram as text header plus values, hands it over as a
 * file in a temporary directory or on standard input, and passes SG, dr, offset, ra and TG as
 * text. A refused run must end with status 1, one message and an empty standard output; a good one
 * with status 0 and a printed line equal to the description inside the image. The last tests go
 * further and check the pixels, through a point object and the disc.
 */
#include "tests/common/progrun.h"
#include "tests/recon/disc.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Tests that loop over both names expect identical texts from them, so a message naming its own
// program would fail.
const char *const Programs[] = {"cbpslice_chesler", "cbpslice_dpcr"};

// The header is taken verbatim and never compared with the number of values, which lets the
// failure cases write malformed or untrue headers. Values follow its last character directly, so
// the header must bring its own newline.
std::string Sinogram(const std::string &header, const std::vector<double> &values)
{
    std::string s = header;
    for (double v : values)
        s += F64(v);
    return s;
}

// For well-formed input: N, the samples per view, comes before M, the views. The caller supplies N
// * M values, view after view.
std::string Sinogram(int N, int M, const std::vector<double> &values)
{
    return Sinogram(std::to_string(N) + "\t" + std::to_string(M) + "\n", values);
}

// Standard error without the sanitizer build's note on a refused
// allocation, which the allocation-failure cases provoke on purpose.
std::string Messages(const std::string &err)
{
    std::string kept;
    std::size_t at = 0;
    while (at < err.size()) {
        // Without a further newline find gives npos, and min falls back to the last index, so end
        // becomes err.size(). For "ab\ncd" the pieces are 0 to 3 and 3 to 5. The loop condition
        // rules out an empty err, so size() - 1 cannot wrap, and end always exceeds at. Newlines
        // stay in the pieces, which keeps the remaining text exact.
        const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
        const std::string line = err.substr(at, end - at);
        if (line.find("AddressSanitizer failed to allocate") == std::string::npos)
            kept += line;
        at = end;
    }
    return kept;
}

// For tests where the values don't matter. A count of 0 leaves a sinogram of header only.
std::vector<double> Ones(int count)
{
    return std::vector<double>(count, 1.0);
}

// Five arguments are right; the lists hold none, four and six, so one too few and one too many are
// both refused.
TEST(CbpsliceDriver, UsageOnWrongArgumentCount)
{
    for (const char *program : Programs) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{}, {"a", "1", "-3", "0"}, {"a", "1", "-3", "0", "t", "x"}}) {
            const RunResult r = RunProgram(program, args);
            EXPECT_EQ(r.status, 1) << program;
            EXPECT_EQ(r.err, "usage : cbpslice SG dr r0/dr ra TG\n") << program;
            EXPECT_EQ(r.out, "");
        }
    }
}

// Besides "" for no file, the header "EMPTY" stands for a file of zero bytes. The values written
// are 8 per view whatever the header announces.
struct Failure {
    std::string header;   // sinogram header line, "" for no file
    int views;            // full views of N = 8 values written after it
    int cut;              // bytes removed from the end
    // Kept as text so that "none", "nan" or "1e400" reach the program's own number parsing.
    std::string dr, offset, ra;
    std::string message;
};

// Each case fails one check and, where it can, also carries a fault that
// only a later check would see: the message shows the order.
const Failure Failures[] = {
    {"", 0, 0, "0", "0", "0", "sinogram not found."},
    {"EMPTY", 0, 0, "0", "0", "0", "bad sinogram size."},
    {"8\n", 2, 0, "0", "0", "0", "bad sinogram size."},
    {"8\n2\n", 2, 0, "1", "-3", "0", "bad sinogram size."},
    {"0 2\n", 2, 0, "1", "-3", "0", "bad sinogram size."},
    {"8 -2\n", 2, 0, "1", "-3", "0", "bad sinogram size."},
    {"8 0\n", 2, 0, "1", "-3", "0", "bad sinogram size."},
    {"x8 2\n", 2, 0, "1", "-3", "0", "bad sinogram size."},
    {"8\t2\n", 2, 0, "0", "0", "0", "bad detector interval."},
    {"8\t2\n", 2, 0, "5e-10", "-3", "0", "bad detector interval."},
    {"8\t2\n", 2, 0, "-5e-10", "-3", "0", "bad detector interval."},
    {"8\t2\n", 2, 0, "none", "-3", "0", "bad detector interval."},
    {"8\t2\n", 2, 0, "nan", "0", "0", "bad detector interval."},
    {"8\t2\n", 2, 0, "inf", "-3", "0", "bad detector interval."},
    {"8\t2\n", 2, 0, "-inf", "-3", "0", "bad detector interval."},
    {"8\t2\n", 2, 0, "1e400", "-3", "0", "bad detector interval."},
    {"8\t2\n", 2, 0, "1", "0", "0", "bad detector offset (unit in detector interval)."},
    {"8\t2\n", 2, 0, "1", "-7", "0", "bad detector offset (unit in detector interval)."},
    {"8\t2\n", 2, 0, "1", "-8", "0", "bad detector offset (unit in detector interval)."},
    {"8\t2\n", 2, 0, "1", "0.5", "0", "bad detector offset (unit in detector interval)."},
    {"8\t2\n", 2, 0, "1", "nan", "0", "bad detector offset (unit in detector interval)."},
    {"8\t2\n", 2, 0, "1", "-inf", "0", "bad detector offset (unit in detector interval)."},
    {"8\t2\n", 2, 0, "1", "text", "0", "bad detector offset (unit in detector interval)."},
    {"1\t2\n", 2, 0, "1", "-0.5", "0", "bad detector offset (unit in detector interval)."},
    {"33554432\t4194304\n", 0, 0, "1", "-3", "nan", "memory allocation error."},
    {"2147483647\t4\n", 0, 0, "1", "-3", "nan", "memory allocation error."},
    {"8\t2\n", 2, 1, "1", "-3", "nan", "sinogram read error"},
    {"8\t2\n", 1, 0, "1", "-3", "0", "sinogram read error"},
    {"8\t2\n", 0, 0, "1", "-3", "0", "sinogram read error"},
    {"8\t2\n", 2, 0, "1", "-3", "nan", "bad first view angle."},
    {"8\t2\n", 2, 0, "1", "-3", "inf", "bad first view angle."},
    {"8\t2\n", 2, 0, "1", "-3", "-1e308", "bad first view angle."},
};

// For example, a sinogram one byte short with ra "nan" must report the read error, so reading
// comes before the angle check. The huge sizes carry no values at all, yet must fail on allocation
// and not on reading.
TEST(CbpsliceDriver, MessagesInTheOrderOfTheChecks)
{
    for (const char *program : Programs) {
        for (const Failure &f : Failures) {
            // A new directory for each case, so no tomogram of an earlier run can disturb the
            // check that none was written.
            TempDir dir;
            const std::string sg = dir / "sg.bin", tg = dir / "tg.tif";
            if (f.header == "EMPTY") {
                WriteFile(sg, "");
            } else if (!f.header.empty()) {
                std::string bytes = Sinogram(f.header, Ones(8 * f.views));
                WriteFile(sg, bytes.substr(0, bytes.size() - f.cut));
            }
            const RunResult r = RunProgram(program, {sg, f.dr, f.offset, f.ra, tg});
            const std::string what = std::string(program) + " [" + f.header + "] " + f.dr + " " +
                                     f.offset + " " + f.ra;
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(Messages(r.err), f.message + "\n") << what;
            EXPECT_EQ(r.out, "") << what;
            EXPECT_FALSE(FileExists(tg)) << what;
        }
    }
}

// With the failures above, these cases pin the limits: dr of either sign from 1e-9 in magnitude,
// and an offset strictly between 1 - N and 0. For N = 100, -98.999 passes; for N = 8, -7 is
// refused.
struct Accepted {
    std::string header, dr, offset;
};

// Header forms and the boundary values that pass, with N = 100.
const Accepted Accepts[] = {
    {"100\t2\n", "1e-9", "-50"},    {"100 2\n", "-1e-9", "-98.5"}, {"  100 \t 2\n", "-0.5", "-1"},
    {"100\t2\t1\n", "2", "-0.001"}, {"100 2 text\n", "1", "-98.999"},
};

TEST(CbpsliceDriver, AcceptedHeadersAndBoundaries)
{
    for (const Accepted &a : Accepts) {
        TempDir dir;
        // One view more than announced: the rest is never read.
        WriteFile(dir / "sg.bin", Sinogram(a.header, Ones(300)) + "junk");
        const RunResult r = RunProgram("cbpslice_chesler", {dir / "sg.bin", a.dr, a.offset, "0", dir / "tg.tif"});
        const std::string what = a.header + " " + a.dr + " " + a.offset;
        ASSERT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(r.err, "") << what;
        const FloatTiff t = ParseFloatTiff(ReadFile(dir / "tg.tif"));
        EXPECT_EQ(t.width, 100) << what;
        EXPECT_EQ(t.height, 100) << what;
        EXPECT_EQ(r.out, t.desc + "\n") << what;
    }
}

// The directory "missing" is not created, so a run with valid input fails only when storing. The
// result line must then stay unprinted.
TEST(CbpsliceDriver, UnwritableTomogram)
{
    TempDir dir;
    WriteFile(dir / "sg.bin", Sinogram(8, 2, Ones(16)));
    const std::string tg = dir / "missing/tg.tif";
    const RunResult r = RunProgram("cbpslice_dpcr", {dir / "sg.bin", "1", "-3.5", "0", tg});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, tg + " : file not stored.\n");
    EXPECT_EQ(r.out, "");
}

// Standard input for SG of "-" or "-x", standard output for TG of "-":
// the image bytes, then the result line.
TEST(CbpsliceDriver, StandardStreams)
{
    for (const char *program : Programs) {
        TempDir dir;
        std::vector<double> values;
        // Varying values, so that samples read from a wrong position would change the image.
        for (int p = 0; p < 16 * 5; p++)
            values.push_back(std::sin(p * 0.37));
        const std::string sg = Sinogram(16, 5, values);
        WriteFile(dir / "sg.bin", sg);
        const RunResult byFile = RunProgram(program, {dir / "sg.bin", "0.5", "-7.25", "30", dir / "tg.tif"});
        ASSERT_EQ(byFile.status, 0) << byFile.err;
        const std::string image = ReadFile(dir / "tg.tif");
        EXPECT_EQ(byFile.out, ParseFloatTiff(image).desc + "\n");

        for (const char *arg : {"-", "-x"}) {
            // TG is a path ending in "-" or "-x", hence an ordinary file. The "tail" after the
            // last view must not affect the result.
            const RunResult r = RunProgram(program, {arg, "0.5", "-7.25", "30", dir / arg}, sg + "tail");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, byFile.out);
            // Byte equality requires that the image holds nothing depending on the names of SG or
            // TG.
            EXPECT_EQ(ReadFile(dir / arg), image);
        }
        const RunResult out = RunProgram(program, {dir / "sg.bin", "0.5", "-7.25", "30", "-"});
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(out.out, image + byFile.out);

        const RunResult shortIn = RunProgram(program, {"-", "0.5", "-7.25", "30", dir / "no.tif"},
                                      sg.substr(0, sg.size() - 1));
        EXPECT_EQ(shortIn.status, 1);
        EXPECT_EQ(shortIn.err, "sinogram read error\n");
        EXPECT_FALSE(FileExists(dir / "no.tif"));
    }
}

// ra in degrees; text that is no number is 0. A point at (6, 3) of a
// 33-sample detector turns to (-3, 6) at 90 degrees.
TEST(CbpsliceDriver, FirstViewAngle)
{
    const int N = 33, M = 60;
    std::vector<double> values(N * M, 0.0);
    for (int j = 0; j < M; j++) {
        // The point's position on the detector, with 16 as the axis. It stays within 6.71 samples
        // of 16, so k and k + 1 are valid indices. At j = 20, 60 degrees, w is about 21.598:
        // sample 21 gets 0.402 and sample 22 gets 0.598.
        const double w = 6 * std::cos(j * M_PI / M) + 3 * std::sin(j * M_PI / M) + 16;
        const int k = static_cast<int>(std::floor(w));
        values[j * N + k] += 1 - (w - k);
        values[j * N + k + 1] += w - k;
    }
    TempDir dir;
    WriteFile(dir / "sg.bin", Sinogram(N, M, values));
    // Rows count downwards, so y = 3 lies in row 16 - 3 = 13, and x = 6 in column 22.
    const struct {
        const char *ra;
        int row, col;
    } cases[] = {{"none", 16 - 3, 16 + 6}, {"0", 16 - 3, 16 + 6}, {"90", 16 - 6, 16 - 3}};
    for (const auto &c : cases) {
        const RunResult r = RunProgram("cbpslice_chesler", {dir / "sg.bin", "1", "-16", c.ra, dir / "tg.tif"});
        ASSERT_EQ(r.status, 0) << r.err;
        const FloatTiff t = ParseFloatTiff(ReadFile(dir / "tg.tif"));
        int peak = 0;
        for (int p = 1; p < N * N; p++)
            if (t.pixels[p] > t.pixels[peak])
                peak = p;
        EXPECT_EQ(peak / N, c.row) << c.ra;
        EXPECT_EQ(peak % N, c.col) << c.ra;
    }
}

// The texts "0.5" and "-64" repeat Dr and -Axis of disc.h and must change with them.
DiscErrors ReconstructDisc(const char *program, bool shift)
{
    TempDir dir;
    WriteFile(dir / "sg.bin", Sinogram(DiscN, DiscM, DiscSinogram(shift)));
    const RunResult r = RunProgram(program, {dir / "sg.bin", "0.5", "-64", "0", dir / "tg.tif"});
    // EXPECT, as gtest's ASSERT macros return without a value and can't be used in a function that
    // returns one.
    EXPECT_EQ(r.status, 0) << r.err;
    const FloatTiff t = ParseFloatTiff(ReadFile(dir / "tg.tif"));
    EXPECT_EQ(t.width, DiscN);
    return MeasureDisc(t.pixels.data());
}

// Inside: within 3 samples of the edge excluded, the value Mu; outside,
// up to 2 samples from the reconstruction circle, 0. Chesler from the
// projection: within 2% of Mu inside, 0.5% outside. DPC_R from the
// projection's differences over each detector interval: within 6% inside
// (the worst is the centre pixel, which every view row reads at the same
// sample) and 2.5% outside.
TEST(CbpsliceDriver, DiscPhantom)
{
    const DiscErrors chesler = ReconstructDisc("cbpslice_chesler", false);
    // MeasureDisc gives absolute deviations, so the fractions are scaled by Mu = 2: limits of 0.04
    // inside and 0.01 outside here, 0.12 and 0.05 for DPC_R.
    EXPECT_LT(chesler.inside, 0.02 * Mu);
    EXPECT_LT(chesler.outside, 0.005 * Mu);
    const DiscErrors dpcr = ReconstructDisc("cbpslice_dpcr", true);
    EXPECT_LT(dpcr.inside, 0.06 * Mu);
    EXPECT_LT(dpcr.outside, 0.025 * Mu);
}

} // namespace
