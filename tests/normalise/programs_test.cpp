/*
 * Runs the normalising programs as separate processes on small stacks and checks exit status,
 * messages, report lines and stored pixels. The expected images come from a second formulation of
 * the models: Blank estimates a pixel's blank value, Output applies the kind, and Expected does
 * this over an image. Store writes the inputs and ExpectImage reads results back as float32, so
 * pixels are compared within a tolerance. MarginArgs and Args put the arguments in the order the
 * programs take, which depends on the model.
 */
#include "imagefile/imagefile.h"
#include "tests/common/progrun.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Image = std::vector<std::vector<double>>;

void Store(const std::string &path, const Image &image)
{
    std::vector<const double *> rows;
    for (const auto &r : image)
        rows.push_back(r.data());
    StoreImageFile_Float(path.c_str(), static_cast<int>(image[0].size()),
                         static_cast<int>(image.size()), rows.data(), nullptr);
}

// W x H values, all exact in float32, none of them 0 unless placed.
Image Sample(int W, int H, int seed)
{
    Image image(H, std::vector<double>(W));
    // The values are multiples of 0.25 from 50 upwards, which float32 holds without rounding at
    // these sizes, so writing and reading an input loses nothing. Sample(7, 5, 1) starts with 50 +
    // (7 % 23) x 0.75 = 55.25.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            image[y][x] = 50 + ((y * 31 + x * 17 + seed * 7) % 23) * 0.75 + x * 0.5;
    return image;
}

struct Margins {
    int top, left, right;
};

// The blank estimate of pixel (y, x), written from the model descriptions
// without the program's code: least-squares lines in centred form, the
// sides line through the two margin centres.
double Blank(const std::string &model, const Image &im, Margins mg, int y, int x)
{
    const int W = static_cast<int>(im[0].size());
    std::vector<int> cols;
    for (int c = 0; c < mg.left; c++)
        cols.push_back(c);
    for (int c = W - mg.right; c < W; c++)
        cols.push_back(c);
    // The sum of the top rows serves as profile without dividing by top: in the ref models a
    // constant factor in S cancels against the coefficients. toprows uses the profile as the
    // estimate itself and so has to divide.
    auto S = [&](int c) {
        double s = 0;
        for (int r = 0; r < mg.top; r++)
            s += im[r][c];
        return s;
    };
    const std::vector<double> &p = im[y];
    const double m = static_cast<double>(cols.size());
    if (model == "toprows")
        return S(x) / mg.top;
    if (model == "sides") {
        double L = 0, R = 0;
        for (int c = 0; c < mg.left; c++)
            L += p[c];
        for (int c = W - mg.right; c < W; c++)
            R += p[c];
        // With one side empty its sum is 0 and m counts the other side's columns, so this is the
        // plain mean of that side.
        if (mg.left == 0 || mg.right == 0)
            return (L + R) / m;
        // The centres are mean column numbers: with W = 7, left 2 and right 1 they are 0.5 and 7 -
        // 1 = 6.
        const double cL = (mg.left - 1) / 2.0, cR = W - (mg.right + 1) / 2.0;
        const double mL = L / mg.left, mR = R / mg.right;
        return mL + (x - cL) * (mR - mL) / (cR - cL);
    }
    if (model == "refmean") {
        double k = 0;
        for (int c : cols)
            k += p[c] / S(c);
        return k / m * S(x);
    }
    // refscale minimises sum (p - k S)^2, which weighs the ratios by S^2, where refmean counts
    // them alike: S = 1, 3 and p = 2, 3 give 11 / 10 = 1.1 here and 1.5 there.
    if (model == "refscale") {
        double sp = 0, ss = 0;
        for (int c : cols) {
            sp += S(c) * p[c];
            ss += S(c) * S(c);
        }
        return sp / ss * S(x);
    }
    if (model == "refline") {
        double xm = 0, tm = 0;
        for (int c : cols) {
            xm += c / m;
            tm += p[c] / S(c) / m;
        }
        double sxt = 0, sxx = 0;
        for (int c : cols) {
            sxt += (c - xm) * (p[c] / S(c) - tm);
            sxx += (c - xm) * (c - xm);
        }
        // With a single margin column sxx is 0 and there is no slope, which is why refline wants
        // two columns or more.
        const double b = sxt / sxx;
        return (tm + b * (x - xm)) * S(x);
    }
    // reffit: normal equations of min sum (p - (a + b c) S)^2.
    double A11 = 0, A12 = 0, A22 = 0, r1 = 0, r2 = 0;
    for (int c : cols) {
        A11 += S(c) * S(c);
        A12 += c * S(c) * S(c);
        A22 += double(c) * c * S(c) * S(c);
        r1 += S(c) * p[c];
        r2 += c * S(c) * p[c];
    }
    // Cramer's rule on the two equations. One column alone gives A11 A22 = A12^2 and a determinant
    // of 0, so reffit needs two columns as well.
    const double det = A11 * A22 - A12 * A12;
    const double a = (r1 * A22 - A12 * r2) / det, b = (A11 * r2 - A12 * r1) / det;
    return (a + b * x) * S(x);
}

double Output(const std::string &kind, double p, double q)
{
    if (kind == "shift")
        return p - q;
    // Shift has returned by now, so the guard on q covers projection and transmission; the guard
    // on p below is for projection alone.
    if (q <= 0)
        return 0;
    if (kind == "trans")
        return p / q;
    return p <= 0 ? 0 : std::log(q / p);
}

Image Expected(const std::string &kind, const std::string &model, const Image &im, Margins mg)
{
    Image out = im;
    // Blank reads im, not out: top rows and margins are overwritten in out too, and the estimates
    // for later pixels must still see the input.
    for (std::size_t y = 0; y < im.size(); y++)
        for (std::size_t x = 0; x < im[0].size(); x++)
            out[y][x] = Output(kind, im[y][x], Blank(model, im, mg, int(y), int(x)));
    return out;
}

// The stored image equals the expected one to float precision.
void ExpectImage(const std::string &file, const Image &expect)
{
    const FloatTiff t = ParseFloatTiff(ReadFile(file));
    ASSERT_EQ(t.width, static_cast<int>(expect[0].size())) << file;
    ASSERT_EQ(t.height, static_cast<int>(expect.size())) << file;
    for (int y = 0; y < t.height; y++)
        for (int x = 0; x < t.width; x++) {
            const double e = expect[y][x];
            const float got = t.pixels[y * t.width + x];
            // The tolerance is 1e-5 up to magnitude 1 and relative above it: 5e-4 for an expected
            // 50.
            EXPECT_NEAR(got, e, 1e-5 * std::max(1.0, std::fabs(e)))
                << file << " at " << y << "," << x;
        }
}

std::string DescOf(const std::string &file)
{
    return ParseFloatTiff(ReadFile(file)).desc;
}

const char *const Kinds[] = {"atten", "trans", "shift"};
const char *const Models[] = {"refmean", "refscale", "refline", "reffit", "toprows", "sides"};

std::vector<std::string> MarginArgs(const std::string &model, Margins mg)
{
    const std::string t = std::to_string(mg.top), l = std::to_string(mg.left),
                      r = std::to_string(mg.right);
    if (model == "toprows")
        return {t};
    if (model == "sides")
        return {l, r};
    return {t, l, r};
}

std::vector<std::string> Args(const std::string &in, const std::string &nf,
                              const std::vector<std::string> &margins, const std::string &out)
{
    std::vector<std::string> args = {in, nf};
    args.insert(args.end(), margins.begin(), margins.end());
    args.push_back(out);
    return args;
}

} // namespace

// Two images through every program, both directory arguments ending in
// "/": every pixel, the top rows and margins included, is normalised.
TEST(NormalisePrograms, EveryKindAndModelOnAStack)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "in");
    Image a = Sample(7, 5, 1), b = Sample(7, 5, 2);
    // Both pixels lie below the two top rows and outside margin columns 0, 1 and 6, so they are
    // normalised without entering a fit.
    a[3][3] = 0;  // guarded under projection
    a[4][4] = -2; // guarded under projection, negative under transmission
    Store(dir / "in/a.tif", a);
    Store(dir / "in/b.tif", b);
    const Margins mg{2, 2, 1};
    for (const std::string kind : Kinds) {
        for (const std::string model : Models) {
            const std::string program = kind + "_" + model;
            SCOPED_TRACE(program);
            const std::string out = dir / program;
            std::filesystem::create_directory(out);
            const RunResult r = RunProgram(program, Args(dir / "in/", "-", MarginArgs(model, mg), out + "/"));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            ExpectImage(out + "/a.tif", Expected(kind, model, a, mg));
            ExpectImage(out + "/b.tif", Expected(kind, model, b, mg));
            // A report line is the image's number, a tab and the description of the file just
            // stored, in list order.
            EXPECT_EQ(r.out, "0\t" + DescOf(out + "/a.tif") + "\n1\t" + DescOf(out + "/b.tif") + "\n");
            if (kind != "shift") {
                // Guarded pixels are exactly +0.
                const FloatTiff t = ParseFloatTiff(ReadFile(out + "/a.tif"));
                // Under transmission 0 / q is +0 but -2 / q is negative, so the second pixel is
                // held to +0 for projection alone.
                const float zero = t.pixels[3 * 7 + 3], negative = t.pixels[4 * 7 + 4];
                EXPECT_TRUE(zero == 0 && !std::signbit(zero));
                EXPECT_TRUE(kind == "trans" || (negative == 0 && !std::signbit(negative)));
            }
        }
    }
}

TEST(NormalisePrograms, WrongArgumentCountGivesUsageFirst)
{
    const struct {
        const char *program;
        int count;
        const char *usage;
    } cases[] = {
        {"atten_refmean", 6, "usage : atten_refmean RI/ NF top left right XP/\n"},
        {"trans_reffit", 6, "usage : trans_reffit RI/ NF top left right XT/\n"},
        {"shift_refline", 6, "usage : shift_refline RR/ NF top left right XR/\n"},
        {"atten_toprows", 4, "usage : atten_toprows RI/ NF top XP/\n"},
        {"trans_toprows", 4, "usage : trans_toprows RI/ NF top XT/\n"},
        {"shift_sides", 5, "usage : shift_sides RR/ NF left right XR/\n"},
        {"trans_sides", 5, "usage : trans_sides RI/ NF left right XT/\n"},
    };
    for (const auto &c : cases) {
        for (int n : {0, c.count - 1, c.count + 1}) {
            // The directories do not exist, so a message other than the usage would show that the
            // count is checked too late.
            const std::vector<std::string> args(n, "/nonexistent");
            const RunResult r = RunProgram(c.program, args);
            EXPECT_EQ(r.status, 1) << c.program << " " << n;
            EXPECT_EQ(r.err, c.usage) << c.program << " " << n;
            EXPECT_EQ(r.out, "");
        }
    }
}

// The slice list is built before the margins are looked at.
TEST(NormalisePrograms, MissingDirectoryBeforeMarginTest)
{
    TempDir dir;
    for (const char *program : {"atten_refmean", "shift_toprows", "trans_sides"}) {
        const std::string model = std::string(program).substr(6);
        // These margins are wrong for the three models too; that the directory message appears
        // fixes the order of the checks.
        const RunResult r = RunProgram(program, Args(dir / "none", "-", MarginArgs(model, {0, -1, -1}), dir.path()));
        EXPECT_EQ(r.status, 1) << program;
        EXPECT_EQ(r.err, dir / "none" + " : directory not open.\n") << program;
    }
}

// Stack of one 7 x 5 image; the limits are top < H = 5 and m < W = 7.
TEST(NormalisePrograms, MarginBoundaries)
{
    const std::string refMsg = "bad top, left and/or right margin.\n";
    const std::string topMsg = "bad top margin.\n";
    const std::string sideMsg = "bad left and/or right margin.\n";
    // Top must lie from 1 to 4 and left + right from 1 to 6, or from 2 for refline and reffit,
    // which fit two coefficients: 3 + 3 passes, 4 + 3 does not. A negative side is refused even
    // when the sum fits, as in -1 + 2. Text that is no number counts as 0, so "top" is refused
    // while "left" with a right of 1 is accepted. Numbers or sums too large for an int must be
    // refused as well.
    const struct {
        const char *program;
        std::vector<std::string> margins;
        std::string err; // empty: accepted
    } cases[] = {
        {"atten_toprows", {"4"}, ""},
        {"atten_toprows", {" +3"}, ""},
        {"atten_toprows", {"5"}, topMsg},
        {"atten_toprows", {"0"}, topMsg},
        {"atten_toprows", {"top"}, topMsg},
        {"shift_toprows", {"-1"}, topMsg},
        {"atten_refmean", {"4", "3", "3"}, ""},
        {"atten_refmean", {"5", "3", "3"}, refMsg},
        {"atten_refmean", {"0", "1", "1"}, refMsg},
        {"atten_refmean", {"1", "4", "3"}, refMsg},
        {"atten_refmean", {"1", "1", "0"}, ""},
        {"atten_refmean", {"1", "0", "0"}, refMsg},
        {"atten_refmean", {"1", "-1", "2"}, refMsg},
        {"trans_refscale", {"1", "0", "1"}, ""},
        {"trans_refscale", {"1", "2147483647", "2147483647"}, refMsg},
        {"atten_refline", {"1", "1", "0"}, refMsg},
        {"atten_refline", {"1", "0", "2"}, ""},
        {"shift_refline", {"1", "3", "3"}, ""},
        {"atten_reffit", {"1", "0", "1"}, refMsg},
        {"trans_reffit", {"4", "2", "0"}, ""},
        {"shift_reffit", {"1", "6", "1"}, refMsg},
        {"shift_sides", {"6", "0"}, ""},
        {"shift_sides", {"1", "0"}, ""},
        {"shift_sides", {"0", "7"}, sideMsg},
        {"shift_sides", {"0", "0"}, sideMsg},
        {"atten_sides", {"-1", "2"}, sideMsg},
        {"atten_sides", {"left", "1"}, ""},
        {"trans_sides", {"99999999999", "0"}, sideMsg},
        {"trans_sides", {"-99999999999", "3"}, sideMsg},
    };
    TempDir dir;
    std::filesystem::create_directory(dir / "in");
    std::filesystem::create_directory(dir / "out");
    Store(dir / "in/a.tif", Sample(7, 5, 3));
    for (const auto &c : cases) {
        // An output left by the case before would make a refused one look stored.
        std::filesystem::remove(dir / "out/a.tif");
        const RunResult r = RunProgram(c.program, Args(dir / "in", "-", c.margins, dir / "out"));
        const std::string what = std::string(c.program) + " " + c.margins[0];
        if (c.err.empty()) {
            EXPECT_EQ(r.status, 0) << what;
            EXPECT_EQ(r.err, "") << what;
            EXPECT_TRUE(FileExists(dir / "out/a.tif")) << what;
        } else {
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_EQ(r.err, c.err) << what;
            EXPECT_EQ(r.out, "") << what;
            EXPECT_FALSE(FileExists(dir / "out/a.tif")) << what;
        }
    }
}

// Images before the first one off the list maxima are stored and reported.
TEST(NormalisePrograms, SizeMismatchStopsAtThatImage)
{
    // A smaller c.tif leaves the maxima at 7 x 5, so a and b are stored and the run stops at c. A
    // larger one raises them, so a is already off and nothing is stored. d.tif would fit in the
    // first two cases but must not be reached.
    const struct {
        const char *what;
        int W, H;     // size of c.tif; the others are 7 x 5
        int reported; // images stored before the run stops
    } cases[] = {
        {"narrower", 6, 5, 2},
        {"shorter", 7, 4, 2},
        {"wider raises the maxima", 8, 5, 0},
        {"taller raises the maxima", 7, 6, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directory(dir / "in");
        std::filesystem::create_directory(dir / "out");
        const Image a = Sample(7, 5, 1), b = Sample(7, 5, 2);
        Store(dir / "in/a.tif", a);
        Store(dir / "in/b.tif", b);
        Store(dir / "in/c.tif", Sample(c.W, c.H, 3));
        Store(dir / "in/d.tif", Sample(7, 5, 4));
        const RunResult r = RunProgram("atten_sides", {dir / "in", "-", "2", "1", dir / "out"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "image size not match.\n");
        std::string lines;
        for (int i = 0; i < c.reported; i++)
            lines += std::to_string(i) + "\t" + DescOf(dir / "out/" + "ab"[i] + ".tif") + "\n";
        EXPECT_EQ(r.out, lines);
        EXPECT_EQ(FileExists(dir / "out/a.tif"), c.reported > 0);
        EXPECT_EQ(FileExists(dir / "out/b.tif"), c.reported > 1);
        EXPECT_FALSE(FileExists(dir / "out/c.tif"));
        EXPECT_FALSE(FileExists(dir / "out/d.tif"));
        if (c.reported > 1)
            ExpectImage(dir / "out/b.tif", Expected("atten", "sides", b, {0, 2, 1}));
    }
}

// Each image is read before its file is replaced; the list does not change.
TEST(NormalisePrograms, OutputDirectoryMayBeTheInputDirectory)
{
    TempDir dir;
    const Image a = Sample(6, 4, 5), b = Sample(6, 4, 6);
    Store(dir / "a.tif", a);
    Store(dir / "b.tif", b);
    const RunResult r = RunProgram("trans_refline", {dir.path(), "-", "1", "1", "2", dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
    // The inputs are gone by now, replaced by the results, so the expected values come from the
    // images in memory.
    ExpectImage(dir / "a.tif", Expected("trans", "refline", a, {1, 1, 2}));
    ExpectImage(dir / "b.tif", Expected("trans", "refline", b, {1, 1, 2}));
}

TEST(NormalisePrograms, NameWithSlashLandsBelowTheOutputDirectory)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "in/sub");
    // The listed name keeps its slash when it is joined to the output directory, so the test makes
    // the subdirectory there beforehand.
    std::filesystem::create_directories(dir / "out/sub");
    const Image a = Sample(5, 3, 7);
    Store(dir / "in/sub/x.tif", a);
    WriteFile(dir / "names", "sub/x.tif\n");
    const RunResult r = RunProgram("shift_toprows", {dir / "in", dir / "names", "2", dir / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\t" + DescOf(dir / "out/sub/x.tif") + "\n");
    ExpectImage(dir / "out/sub/x.tif", Expected("shift", "toprows", a, {2, 0, 0}));
}

// An output path of 2047 characters is stored; one of 2048 is refused
// before anything is written.
TEST(NormalisePrograms, OutputPathLimit)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "in");
    Store(dir / "in/a.tif", Sample(4, 3, 8));
    // The joined path adds the 6 characters of /a.tif, so the directory may have 2041.
    const std::size_t dirLen = 2047 - std::string("/a.tif").size();
    std::string out = dir.path();
    // File systems commonly limit one name to 255 bytes, so the length is built from names of 200.
    // A step adds 201 and runs while more than 202 are left, which leaves 2 to 202: room for the
    // slash and at least one e.
    while (dirLen - out.size() > 202)
        out.append("/").append(200, 'd');
    out += '/';
    out.append(dirLen - out.size(), 'e');
    ASSERT_EQ(out.size(), dirLen);
    std::filesystem::create_directories(out);

    const RunResult fits = RunProgram("atten_toprows", {dir / "in", "-", "1", out});
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_TRUE(FileExists(out + "/a.tif"));

    // With the first run's output removed, the check at the end speaks for the second run.
    std::filesystem::remove(out + "/a.tif");
    // The trailing slash counts and another is added in joining: 2042 + 6 = 2048.
    const RunResult over = RunProgram("atten_toprows", {dir / "in", "-", "1", out + "/"});
    EXPECT_EQ(over.status, 1);
    EXPECT_EQ(over.err, "output path too long.\n");
    EXPECT_EQ(over.out, "");
    EXPECT_FALSE(FileExists(out + "/a.tif"));
}
