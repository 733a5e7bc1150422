/*
 * Runs the twelve sinoatten_ and sinoshift_ programs on small image stacks and checks exit status,
 * messages and the sinogram written. A stack of N images gives N - 1 views, as the last image
 * yields no row; the output is a text line with width and view count, then a row of 8-byte doubles
 * for each view. Expected values come from Blank, which estimates the blank level at a pixel, and
 * Value, which combines pixel and estimate. The other tests use hand-made stacks to fix the order
 * of argument checks and what a failure leaves behind.
 */
#include "tests/sinogram/stack.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace {

using Image = std::vector<double>; // W x H, row after row

// One model with its margins: left counts columns from column 0, right counts them back from
// column W - 1. Margins the model does not take are 0.
struct Setting {
    std::string model;
    int top, left, right, layer;
};

// The model's margin arguments as the program takes them.
std::vector<std::string> MarginArgs(const Setting &c)
{
    std::vector<std::string> a;
    if (c.model != "sides")
        a.push_back(std::to_string(c.top));
    if (c.model != "toprows") {
        a.push_back(std::to_string(c.left));
        a.push_back(std::to_string(c.right));
    }
    return a;
}

std::vector<std::string> Args(const std::string &dir, const std::vector<std::string> &margins,
                              const std::string &layer, const std::string &sg)
{
    std::vector<std::string> a = {dir, "-"};
    a.insert(a.end(), margins.begin(), margins.end());
    a.push_back(layer);
    a.push_back(sg);
    return a;
}

// The blank estimate of column x of the layer row, written from the model
// descriptions: least-squares lines in centred form, the sides line through
// the two margin centres.
double Blank(const Setting &c, const Image &im, int W, int x)
{
    auto at = [&](int y, int col) { return im[static_cast<std::size_t>(y) * W + col]; };
    // S is a sum, not a mean. The reference models use it in both the fit and the final product,
    // so the factor top cancels; only toprows has to divide by it.
    auto S = [&](int col) {
        double s = 0;
        for (int y = 0; y < c.top; y++)
            s += at(y, col);
        return s;
    };
    std::vector<int> cols;
    for (int k = 0; k < c.left; k++)
        cols.push_back(k);
    for (int k = W - c.right; k < W; k++)
        cols.push_back(k);
    const double m = static_cast<double>(cols.size());
    auto p = [&](int col) { return at(c.layer, col); };

    if (c.model == "toprows")
        return S(x) / c.top;
    if (c.model == "sides") {
        double L = 0, R = 0;
        for (int k = 0; k < c.left; k++)
            L += p(k);
        for (int k = W - c.right; k < W; k++)
            R += p(k);
        // An empty side leaves its sum at 0 and m equal to the other side's width, so this is that
        // side's plain mean. It must come before the divisions by left and right below.
        if (c.left == 0 || c.right == 0)
            return (L + R) / m;
        // Columns 0 to left - 1 centre on (left - 1) / 2, the right margin on W - (right + 1) / 2.
        // For W = 12, left = 2, right = 3 that is 0.5 and 10, the middle of 9, 10, 11.
        const double xl = (c.left - 1) / 2.0, xr = W - (c.right + 1) / 2.0;
        const double ml = L / c.left, mr = R / c.right;
        return ml + (mr - ml) * (x - xl) / (xr - xl);
    }
    if (c.model == "refmean") {
        double k = 0;
        for (int col : cols)
            k += p(col) / S(col);
        return k / m * S(x);
    }
    // Least-squares factor for p ~ k S through the origin; columns with a large S weigh more than
    // in refmean, which averages the ratios equally.
    if (c.model == "refscale") {
        double sp = 0, ss = 0;
        for (int col : cols) {
            sp += S(col) * p(col);
            ss += S(col) * S(col);
        }
        return sp / ss * S(x);
    }
    // Straight line through the ratios p / S over the column number. It needs two different
    // columns, or sxx is 0; columns 10 and 11 give mx = 10.5 and sxx = 0.5.
    if (c.model == "refline") {
        double mx = 0, mt = 0;
        for (int col : cols) {
            mx += col / m;
            mt += p(col) / S(col) / m;
        }
        double sxt = 0, sxx = 0;
        for (int col : cols) {
            sxt += (col - mx) * (p(col) / S(col) - mt);
            sxx += (col - mx) * (col - mx);
        }
        const double b = sxt / sxx;
        return (mt + b * (x - mx)) * S(x);
    }
    // reffit: p ~ a S + b (x S), two regressors without intercept.
    double uu = 0, uv = 0, vv = 0, up = 0, vp = 0;
    // Minimises the squared error of p itself rather than of p / S, so compared with refline each
    // column is weighted by S squared. With two margin columns both models fit the points exactly
    // and agree up to rounding.
    for (int col : cols) {
        const double u = S(col), v = col * S(col);
        uu += u * u;
        uv += u * v;
        vv += v * v;
        up += u * p(col);
        vp += v * p(col);
    }
    // Cramer's rule on uu a + uv b = up and uv a + vv b = vp. A single column makes v a multiple
    // of u and det 0, hence the two-column minimum.
    const double det = uu * vv - uv * uv;
    const double a = (up * vv - vp * uv) / det, b = (uu * vp - uv * up) / det;
    return (a + b * x) * S(x);
}

// Combines pixel p and blank estimate q. A NaN q fails the test q <= 0, so outside shift the
// result is NaN for p > 0 but still 0 for p <= 0.
double Value(const std::string &kind, double p, double q)
{
    if (kind == "shift")
        return p - q;
    return q <= 0 || p <= 0 ? 0.0 : std::log(q / p);
}

void ExpectValues(const std::string &file, int W, int V, const std::vector<double> &want, const std::string &what)
{
    const std::string header = std::to_string(W) + "\t" + std::to_string(V) + "\n";
    // A failed ASSERT leaves this helper only, not the calling test. The size check must precede
    // the loop, which reads up to the expected length: W = 12, V = 3 needs 5 + 8 * 36 = 293 bytes.
    ASSERT_EQ(file.substr(0, header.size()), header) << what;
    ASSERT_EQ(file.size(), header.size() + 8 * want.size()) << what;
    for (std::size_t k = 0; k < want.size(); k++) {
        const double got = GetF64(file, header.size() + 8 * k);
        if (std::isnan(want[k]))
            EXPECT_TRUE(std::isnan(got)) << what << " value " << k;
        else
            EXPECT_NEAR(got, want[k], 1e-11 * std::max(1.0, std::fabs(want[k]))) << what << " value " << k;
    }
}

// Views of W x H float-exact values: a smooth blank with a dip where the
// object lies; the shifted set also has pixels and estimates at or below 0.
std::vector<Image> Views(int W, int H, int count, double shift, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> noise(0, 40);
    std::vector<Image> views;
    for (int k = 0; k < count; k++) {
        Image im(static_cast<std::size_t>(W) * H);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                // The dip covers columns 4 to W - 5, so margins of up to 4 columns see the blank
                // alone. For W = 12 it is columns 4 to 7.
                const double dip = x > 3 && x < W - 4 ? 30 : 0;
                // Noise comes in eighths from 0 to 5, which float holds exactly. At x = y = 0 the
                // value lies in 100..105, and a shift of -105 moves it to -5..0.
                im[static_cast<std::size_t>(y) * W + x] = 100 + 2 * x - y - dip + noise(gen) / 8.0 + shift;
            }
        views.push_back(im);
    }
    return views;
}

TEST(SinogramDriver, UsageOnWrongArgumentCount)
{
    const struct {
        const char *program;
        int count;
        const char *usage;
    } cases[] = {
        {"sinoatten_refmean", 7, "usage : sinoatten_refmean RI/ NF top left right layer SG\n"},
        {"sinoatten_refscale", 7, "usage : sinoatten_refscale RI/ NF top left right layer SG\n"},
        {"sinoatten_refline", 7, "usage : sinoatten_refline RI/ NF top left right layer SG\n"},
        {"sinoatten_reffit", 7, "usage : sinoatten_reffit RI/ NF top left right layer SG\n"},
        {"sinoatten_toprows", 5, "usage : sinoatten_toprows RI/ NF top layer SG\n"},
        {"sinoatten_sides", 6, "usage : sinoatten_sides RI/ NF left right layer SG\n"},
        {"sinoshift_refmean", 7, "usage : sinoshift_refmean RR/ NF top left right layer SG\n"},
        {"sinoshift_refscale", 7, "usage : sinoshift_refscale RR/ NF top left right layer SG\n"},
        {"sinoshift_refline", 7, "usage : sinoshift_refline RR/ NF top left right layer SG\n"},
        {"sinoshift_reffit", 7, "usage : sinoshift_reffit RR/ NF top left right layer SG\n"},
        {"sinoshift_toprows", 5, "usage : sinoshift_toprows RR/ NF top layer SG\n"},
        {"sinoshift_sides", 6, "usage : sinoshift_sides RR/ NF left right layer SG\n"},
    };
    for (const auto &c : cases)
        for (int n : {0, c.count - 1, c.count + 1}) {
            // Checked before the (missing) stack is touched.
            const RunResult r = RunProgram(c.program, std::vector<std::string>(n, "/nonexistent"));
            EXPECT_EQ(r.status, 1) << c.program << " " << n;
            EXPECT_EQ(r.err, c.usage) << n;
            EXPECT_EQ(r.out, "");
        }
}

// Every program against the independent computation: top rows and margin
// columns of each view's own image, the layer row among the top rows or
// not, sides with both or one side, estimates and pixels at or below 0.
TEST(SinogramDriver, ValuesOfEveryKindAndModel)
{
    const int W = 12, H = 5, V = 3;
    // The refline and reffit settings keep at least two margin columns. In the second refmean
    // setting, layer row 1 is itself one of the three summed top rows.
    const std::vector<Setting> runs = {
        {"refmean", 2, 2, 3, 3}, {"refmean", 3, 1, 0, 1}, {"refscale", 2, 0, 2, 4}, {"refscale", 4, 3, 1, 2},
        {"refline", 2, 2, 3, 3}, {"refline", 2, 0, 2, 0}, {"reffit", 2, 2, 3, 4}, {"reffit", 3, 1, 1, 2},
        {"toprows", 1, 0, 0, 4}, {"toprows", 4, 0, 0, 1}, {"sides", 0, 2, 3, 3}, {"sides", 0, 0, 3, 2},
        {"sides", 0, 4, 0, 4},
    };
    for (double shift : {0.0, -105.0}) {
        TempDir tmp;
        std::vector<Image> views = Views(W, H, V + 1, shift, 7);
        const std::string dir = MakeStack(tmp, W, H, views);
        for (const char *kind : {"atten", "shift"})
            for (const Setting &c : runs) {
                const std::string program = std::string("sino") + kind + "_" + c.model;
                const RunResult r = RunProgram(program, Args(dir, MarginArgs(c), std::to_string(c.layer), tmp / "sg"));
                const std::string what = program + " layer " + std::to_string(c.layer) + " shift " + std::to_string(shift);
                EXPECT_EQ(r.status, 0) << what;
                EXPECT_EQ(r.err, "") << what;
                EXPECT_EQ(r.out, "") << what;
                std::vector<double> want;
                for (int v = 0; v < V; v++)
                    for (int x = 0; x < W; x++)
                        want.push_back(Value(kind, views[v][static_cast<std::size_t>(c.layer) * W + x], Blank(c, views[v], W, x)));
                ExpectValues(ReadFile(tmp / "sg"), W, V, want, what);
            }
    }
}

// Zero top rows in every margin column: refscale's estimate is NaN, which
// the projection kind turns into 0 over pixels at or below 0.
TEST(SinogramDriver, NaNEstimateFlowsIntoTheSinogram)
{
    TempDir tmp;
    // Margin columns 0 and 3 have top-row values 0, so sp and ss are 0 and the factor 0 / 0 is NaN
    // for the whole row. The layer row is 2, -1, 3, 0.
    const std::string dir = MakeStack(tmp, 4, 2, {{0, 5, 5, 0, 2, -1, 3, 0}, {1, 1, 1, 1, 1, 1, 1, 1}});
    const RunResult r = RunProgram("sinoatten_refscale", {dir, "-", "1", "1", "1", "1", tmp / "sg"});
    EXPECT_EQ(r.status, 0);
    const std::string file = ReadFile(tmp / "sg");
    ASSERT_EQ(file.size(), 4u + 32u);
    EXPECT_TRUE(std::isnan(GetF64(file, 4)));  // p = 2
    EXPECT_EQ(file.substr(12, 8), F64(0.0));    // p = -1
    EXPECT_TRUE(std::isnan(GetF64(file, 20))); // p = 3
    EXPECT_EQ(file.substr(28, 8), F64(0.0));    // p = 0
}

TEST(SinogramDriver, OneColumnStackThroughToprows)
{
    TempDir tmp;
    // Top rows average 4 in both views. The layer pixels are 1 and 8, so the second value, ln 0.5,
    // is negative and must be kept.
    const std::string dir = MakeStack(tmp, 1, 3, {{2, 6, 1}, {4, 4, 8}, {0, 0, 0}});
    const RunResult r = RunProgram("sinoatten_toprows", {dir, "-", "2", "2", tmp / "sg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(tmp / "sg"), SinogramBytes(1, 2, {std::log(4.0 / 1.0), std::log(4.0 / 8.0)}));
}

// The start sequence in its order: count, views, layer, margins, output.
// Each case carries faults that only later tests would see.
TEST(SinogramDriver, ArgumentTestsInOrder)
{
    struct Case {
        std::string program;
        int images;
        std::vector<std::string> margins;
        std::string layer;
        std::string err; // "" when accepted
    };
    const std::string TLR = "bad top, left and/or right margin.\n";
    // Images are 4 wide and 3 high. The cases pin the limits: top 1 to 2, layer 0 to 2, left +
    // right at most 3 and at least 1, or 2 for refline and reffit. A negative side is refused even
    // when the sum fits.
    const Case cases[] = {
        {"sinoatten_reffit", 1, {"0", "0", "0"}, "9", "too few views.\n"},
        {"sinoatten_reffit", 2, {"0", "0", "0"}, "3", "bad sinogram layer.\n"},
        {"sinoshift_sides", 2, {"-1", "0"}, "-1", "bad sinogram layer.\n"},
        {"sinoatten_toprows", 2, {"0"}, "2", "bad top margin.\n"},
        {"sinoatten_toprows", 2, {"2"}, "x", ""},
        {"sinoatten_toprows", 2, {"3"}, "0", "bad top margin.\n"},
        {"sinoatten_refmean", 2, {"2", "3", "0"}, "2", ""},
        {"sinoatten_refmean", 2, {"0", "1", "1"}, "0", TLR},
        {"sinoatten_refmean", 2, {"3", "1", "1"}, "0", TLR},
        {"sinoatten_refmean", 2, {"1", "-1", "2"}, "0", TLR},
        {"sinoatten_refmean", 2, {"1", "2", "-1"}, "0", TLR},
        {"sinoatten_refmean", 2, {"1", "0", "0"}, "0", TLR},
        {"sinoatten_refmean", 2, {"1", "2", "2"}, "0", TLR},
        {"sinoshift_refscale", 2, {"1", "0", "1"}, "0", ""},
        {"sinoshift_refline", 2, {"1", "0", "1"}, "0", TLR},
        {"sinoshift_refline", 2, {"1", "1", "1"}, "0", ""},
        {"sinoatten_reffit", 2, {"1", "1", "0"}, "0", TLR},
        {"sinoatten_reffit", 2, {"1", "1", "2"}, "0", ""},
        {"sinoatten_reffit", 2, {"1", "99999999999", "-99999999999"}, "0", TLR},
        {"sinoshift_sides", 2, {"0", "0"}, "1", "bad left and/or right margin.\n"},
        {"sinoshift_sides", 2, {"3", "1"}, "1", "bad left and/or right margin.\n"},
        {"sinoshift_sides", 2, {"0", "3"}, "2", ""},
    };
    TempDir tmp;
    const std::string dirs[] = {MakeStack(tmp, 4, 3, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}),
                                tmp / "two"};
    std::filesystem::create_directory(dirs[1]);
    for (int k = 0; k < 2; k++)
        StoreImage(dirs[1] + "/" + std::to_string(k) + ".tif", 4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    for (const Case &c : cases) {
        // A file from an earlier accepted case would otherwise defeat the check that a refused run
        // creates none.
        std::filesystem::remove(tmp / "sg");
        const RunResult r = RunProgram(c.program, Args(dirs[c.images - 1], c.margins, c.layer, tmp / "sg"));
        const std::string what = c.program + " " + c.margins[0] + " layer " + c.layer;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << what;
        EXPECT_EQ(FileExists(tmp / "sg"), c.err.empty()) << what;
        if (c.err.empty()) {
            EXPECT_EQ(ReadFile(tmp / "sg").size(), 4u + 4 * 8) << what;
        }
    }
}

TEST(SinogramDriver, FailureAtViewKeepsTheRowsBeforeIt)
{
    TempDir tmp;
    const std::string dir = MakeStack(tmp, 3, 2, {{1, 1, 1, 2, 2, 2}, {1, 1, 1, 3, 3, 3}, {1, 1, 1, 1, 1, 1}});
    // The middle image loses a row, so view 0 is written and view 1 fails. The header still
    // promises 2 views while one row follows, 2 - 1 = 1 in each column.
    StoreImage(dir + "/1.tif", 3, 1, {1, 1, 1});
    RunResult r = RunProgram("sinoshift_toprows", {dir, "-", "1", "1", tmp / "sg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "image size not match.\n");
    EXPECT_EQ(ReadFile(tmp / "sg"), SinogramBytes(3, 2, {1, 1, 1}));

    // A larger last image: the first view fails after the header line.
    StoreImage(dir + "/1.tif", 3, 2, {1, 1, 1, 3, 3, 3});
    StoreImage(dir + "/2.tif", 3, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1});
    r = RunProgram("sinoshift_toprows", {dir, "-", "1", "1", tmp / "sg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "image size not match.\n");
    // Also shows that the longer file of the first run was truncated.
    EXPECT_EQ(ReadFile(tmp / "sg"), "3\t2\n");
}

TEST(SinogramDriver, StreamsAndLostWrites)
{
    TempDir tmp;
    // With left 1 the blank is the value of column 0, so 1, 2, 4 becomes 0, 1, 3 and 2, 2, 8
    // becomes 0, 0, 6.
    const std::string dir = MakeStack(tmp, 3, 1, {{1, 2, 4}, {2, 2, 8}, {0, 0, 0}});
    const std::string want = SinogramBytes(3, 2, {0, 1, 3, 0, 0, 6}); // sides, right side empty
    for (const char *sg : {"-", "-x"}) {
        const RunResult r = RunProgram("sinoshift_sides", {dir, "-", "1", "0", "0", sg});
        EXPECT_EQ(r.status, 0) << sg;
        EXPECT_EQ(r.err, "") << sg;
        EXPECT_EQ(r.out, want) << sg;
    }
    // /dev/full opens normally but refuses writes, so the error comes while storing and names the
    // output argument. The missing directory further down fails at opening, with another message.
    RunResult r = RunProgram("sinoshift_sides", {dir, "-", "1", "0", "0", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "/dev/full : file not stored.\n");
    r = RunProgram("sinoshift_sides", {dir, "-", "1", "0", "0", "-"}, "", "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "- : file not stored.\n");
    r = RunProgram("sinoshift_sides", {dir, "-", "1", "0", "0", tmp / "no/sg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "file not open.\n");
}

// The sinogram reaches cbpslice through a pipe exactly as through a file.
TEST(SinogramDriver, PipeIntoCbpsliceMatchesFile)
{
    TempDir tmp;
    const int W = 24, H = 4;
    const std::string dir = MakeStack(tmp, W, H, Views(W, H, 13, 0, 3));
    const std::string args = " " + dir + " - 2 3 3 3 ";
    const std::string cbp = Bin("cbpslice_chesler") + " ";
    const std::string sino = Bin("sinoatten_reffit");
    const RunResult viaFile = RunProgram("/bin/sh", {"-c", sino + args + tmp / "sg" + " && " + cbp + tmp / "sg" + " 1 -11.5 0 " + tmp / "file.tif"});
    // A pipeline returns the status of its last command, so a failure of the first program has to
    // show through the check for an empty err.
    const RunResult viaPipe = RunProgram("/bin/sh", {"-c", sino + args + "- | " + cbp + "- 1 -11.5 0 " + tmp / "pipe.tif"});
    EXPECT_EQ(viaFile.status, 0);
    EXPECT_EQ(viaPipe.status, 0);
    EXPECT_EQ(viaFile.err, "");
    EXPECT_EQ(viaPipe.err, "");
    EXPECT_EQ(viaPipe.out, viaFile.out);
    const std::string tomogram = ReadFile(tmp / "file.tif");
    // Equal files alone could both be empty, so one is parsed for its width.
    EXPECT_EQ(ParseFloatTiff(tomogram).width, W);
    EXPECT_EQ(ReadFile(tmp / "pipe.tif"), tomogram);
}

} // namespace
