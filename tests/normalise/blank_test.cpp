/*
 * Tests six blank models and three output kinds, from the fit of one row to the normalising of a
 * whole image. Models and kinds are template parameters of the code under test, so the helpers
 * turn run-time values into instantiations: Normalised switches on the model, NormaliseKind on the
 * kind, and tables hold pointers to instantiated functions. The row-wise path builds the profile
 * from the top rows first, then normalises a row against it, and its values are compared with
 * those of the in-place pass. Normalised works on a copy, so one input image serves several runs.
 */
#include "normalise/blank.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

using Image = std::vector<std::vector<double>>;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Equal as stored values: same bits up to the NaN payload.
bool Same(double a, double b)
{
    // NaN compares unequal to itself, so it is tested apart; signbit separates 0.0 from -0.0,
    // which == takes as equal.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

std::vector<double *> Rows(Image &image)
{
    std::vector<double *> rows;
    for (auto &r : image)
        rows.push_back(r.data());
    return rows;
}

template <Model M, Kind K>
void NormaliseAs(Image &image, Margins mg)
{
    std::vector<double> profile(image[0].size());
    // The pointer vector from Rows is a temporary that lives to the end of this statement, long
    // enough for the call; the pixels are changed through it in place.
    NormaliseImage<M, K>(Rows(image).data(), static_cast<int>(image[0].size()),
                         static_cast<int>(image.size()), mg, profile.data());
}

template <Model M>
void NormaliseKind(Kind kind, Image &image, Margins mg)
{
    switch (kind) {
    case Kind::projection: return NormaliseAs<M, Kind::projection>(image, mg);
    case Kind::transmission: return NormaliseAs<M, Kind::transmission>(image, mg);
    case Kind::shift: return NormaliseAs<M, Kind::shift>(image, mg);
    }
}

// The image normalised in place by any model and kind chosen at run time.
Image Normalised(Model model, Kind kind, Image image, Margins mg)
{
    // image came in by value, so the caller's pixels stay as they were and the changed copy is
    // returned.
    switch (model) {
    case Model::refmean: NormaliseKind<Model::refmean>(kind, image, mg); break;
    case Model::refscale: NormaliseKind<Model::refscale>(kind, image, mg); break;
    case Model::refline: NormaliseKind<Model::refline>(kind, image, mg); break;
    case Model::reffit: NormaliseKind<Model::reffit>(kind, image, mg); break;
    case Model::toprows: NormaliseKind<Model::toprows>(kind, image, mg); break;
    case Model::sides: NormaliseKind<Model::sides>(kind, image, mg); break;
    }
    return image;
}

// Coefficients and the estimate of every column of one row.
struct RowFit {
    Blank c;
    std::vector<double> q;
};

// Gives the instantiations one common signature, FitFn, so a table can hold models side by side.
// The profile must have a value for each column of the row.
template <Model M>
RowFit FitOf(const std::vector<double> &row, Margins mg, const std::vector<double> &profile)
{
    RowFit f;
    const int W = static_cast<int>(row.size());
    f.c = FitRow<M>(row.data(), W, mg, profile.data());
    for (int x = 0; x < W; x++)
        f.q.push_back(Estimate<M>(f.c, x, profile.data()));
    return f;
}

using FitFn = RowFit (*)(const std::vector<double> &, Margins, const std::vector<double> &);

const char *Name(Model m)
{
    // Indexed by the enumerator's number, so the order has to be that of Model's enumerators,
    // counted from 0.
    static const char *names[] = {"refmean", "refscale", "refline", "reffit", "toprows", "sides"};
    return names[static_cast<int>(m)];
}

} // namespace

// W = 8, left = right = 2, S = 1 2 3 4 4 3 2 1 and margins that lie on
// (1 + 0.5 x) S_x; the sides rows of width 10 (left 2, right 3) and with
// one side empty.
TEST(BlankModels, WorkedExamples)
{
    const std::vector<double> S = {1, 2, 3, 4, 4, 3, 2, 1};
    const std::vector<double> row = {1, 3, 0, -7, 99, 0, 8, 4.5};
    const std::vector<double> line = {1, 3, 6, 10, 12, 10.5, 8, 4.5};
    std::vector<double> scaled;
    for (double s : S)
        scaled.push_back(2.75 * s);
    const std::vector<double> none(10);
    // The left mean is (1 + 3) / 2 = 2 over columns 0 and 1, the right mean (5 + 6 + 7) / 3 = 6
    // over columns 7 to 9; the values between must not count.
    const std::vector<double> sidesRow = {1, 3, -50, 0, 1e9, 7, 7, 5, 6, 7};
    struct Case {
        const char *what;
        FitFn fit;
        std::vector<double> row, profile;
        Margins mg;
        double a, b;
        std::vector<double> q;
    } cases[] = {
        {"refline", FitOf<Model::refline>, row, S, {1, 2, 2}, 1, 0.5, line},
        {"reffit", FitOf<Model::reffit>, row, S, {1, 2, 2}, 1, 0.5, line},
        {"refmean", FitOf<Model::refmean>, row, S, {1, 2, 2}, 2.75, 0, scaled},
        {"refscale", FitOf<Model::refscale>, row, S, {1, 2, 2}, 2.75, 0, scaled},
        {"sides left only", FitOf<Model::sides>, sidesRow, none, {0, 2, 0}, 2, 0,
         std::vector<double>(10, 2.0)},
        {"sides right only", FitOf<Model::sides>, sidesRow, none, {0, 0, 3}, 6, 0,
         std::vector<double>(10, 6.0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RowFit f = c.fit(c.row, c.mg, c.profile);
        EXPECT_EQ(f.c.a, c.a);
        EXPECT_EQ(f.c.b, c.b);
        EXPECT_EQ(f.q, c.q);
    }

    // Both sides: the line through 2 at column 0.5 and 6 at column 8.
    const RowFit f = FitOf<Model::sides>(sidesRow, {0, 2, 3}, none);
    // The slope is (6 - 2) / (8 - 0.5); 4 / 7.5 has no exact binary form, so the checks at the two
    // centres allow for rounding.
    EXPECT_DOUBLE_EQ(f.c.b, 4 / 7.5);
    EXPECT_NEAR(f.c.a + 0.5 * f.c.b, 2.0, 1e-15);
    EXPECT_NEAR(f.c.a + 8 * f.c.b, 6.0, 1e-15);
    for (int x = 0; x < 10; x++)
        EXPECT_EQ(f.q[x], f.c.a + f.c.b * x);
}

TEST(OutputKinds, GuardsNaNsAndInfinities)
{
    // Projection is log(q / p) and gives 0 once p or q is 0 or less, even when the other is NaN; a
    // NaN that meets no such guard passes through. Transmission is p / q guarded on q alone, so p
    // = -1 with q = 2 gives -0.5. Shift is the plain difference p - q.
    struct Case {
        Kind kind;
        double p, q, out;
    } cases[] = {
        {Kind::projection, 2, 4, std::log(2.0)},
        {Kind::projection, 3, 3, 0},
        {Kind::projection, 5, 0, 0},
        {Kind::projection, 5, -0.0, 0},
        {Kind::projection, -1, -1, 0},
        {Kind::projection, 0, 4, 0},
        {Kind::projection, -0.0, 4, 0},
        {Kind::projection, -2, 4, 0},
        {Kind::projection, -1, NaN, 0},
        {Kind::projection, 1, NaN, NaN},
        {Kind::projection, NaN, 4, NaN},
        {Kind::projection, NaN, -4, 0},
        {Kind::projection, 2, Inf, Inf},
        {Kind::projection, 2, -Inf, 0},
        {Kind::projection, Inf, 2, -Inf},
        {Kind::projection, 1e300, 1e-300, -Inf}, // quotient rounds to 0
        {Kind::transmission, 2, 4, 0.5},
        {Kind::transmission, 2, 0, 0},
        {Kind::transmission, 2, -3, 0},
        {Kind::transmission, -1, 2, -0.5},
        {Kind::transmission, 0, 2, 0},
        {Kind::transmission, 2, NaN, NaN},
        {Kind::transmission, 2, Inf, 0},
        {Kind::transmission, 2, -Inf, 0},
        {Kind::shift, 2, 4, -2},
        {Kind::shift, 2, -1, 3},
        {Kind::shift, 2, NaN, NaN},
        {Kind::shift, 2, Inf, -Inf},
        {Kind::shift, -0.0, 0, -0.0},
    };
    for (const Case &c : cases) {
        const double out = c.kind == Kind::projection     ? OutputValue<Kind::projection>(c.p, c.q)
                           : c.kind == Kind::transmission ? OutputValue<Kind::transmission>(c.p, c.q)
                                                          : OutputValue<Kind::shift>(c.p, c.q);
        EXPECT_TRUE(Same(out, c.out)) << "kind " << static_cast<int>(c.kind) << " p " << c.p
                                      << " q " << c.q << " gave " << out;
    }
}

// A column whose top rows sum to 0 or less is 0 everywhere, its top rows
// included; the other columns are divided by their top-row mean.
TEST(BlankModels, ToprowsZeroesAColumnWithoutPositiveMean)
{
    const Image image = {{4, 1, 2}, {2, -1, -3}, {6, 5, 7}};
    const Margins mg{2, 0, 0};
    const Image proj = Normalised(Model::toprows, Kind::projection, image, mg);
    const Image trans = Normalised(Model::toprows, Kind::transmission, image, mg);
    const Image shift = Normalised(Model::toprows, Kind::shift, image, mg);
    // The top two rows give (4 + 2) / 2 = 3, (1 - 1) / 2 = 0 and (2 - 3) / 2 = -0.5. The last two
    // fail T > 0; shift has no such guard and still subtracts them.
    const double T[] = {3, 0, -0.5};
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 3; x++) {
            const double p = image[y][x];
            const double expectProj = T[x] > 0 && p > 0 ? std::log(T[x] / p) : 0.0;
            const double expectTrans = T[x] > 0 ? p / T[x] : 0.0;
            EXPECT_TRUE(Same(proj[y][x], expectProj)) << y << "," << x;
            EXPECT_TRUE(Same(trans[y][x], expectTrans)) << y << "," << x;
            EXPECT_TRUE(Same(shift[y][x], p - T[x])) << y << "," << x;
        }
    }
    EXPECT_TRUE(Same(proj[0][1], 0.0));
    EXPECT_TRUE(Same(trans[2][2], 0.0));
}

// Zero profile values: in every margin column refscale's estimates are all
// NaN; outside the margins a ref model's estimate is 0.
TEST(BlankModels, ZeroProfileGivesNaNOrZeroEstimates)
{
    const Image allZero = {{0, 5, 5, 0}, {1, -2, 3, 0}};
    const Image proj = Normalised(Model::refscale, Kind::projection, allZero, {1, 1, 1});
    // The profile is 0 in columns 0 and 3, the two margins, so the factor is 0 / 0 and the
    // estimates are NaN. In row 1 the values -2 and 0 are stopped by the guard on p and give 0; 1
    // and 3 are positive and come out as NaN.
    const double expect[] = {NaN, 0, NaN, 0};
    for (int x = 0; x < 4; x++)
        EXPECT_TRUE(Same(proj[1][x], expect[x])) << x << " gave " << proj[1][x];

    // Column 1 has profile 0 but lies outside the margins, so the margin ratios are 2 / 1 on both
    // sides and the estimate there is 2 x 0 = 0. Projection and transmission guard that, shift
    // gives 7 - 0, and column 0 gives 2 / 2 = 1.
    const Image inner = {{1, 0, 1, 1}, {2, 7, 2, 2}};
    const Margins mg{1, 1, 1};
    for (Model m : {Model::refmean, Model::refscale, Model::refline, Model::reffit}) {
        SCOPED_TRACE(Name(m));
        EXPECT_TRUE(Same(Normalised(m, Kind::projection, inner, mg)[1][1], 0.0));
        EXPECT_TRUE(Same(Normalised(m, Kind::transmission, inner, mg)[1][1], 0.0));
        EXPECT_TRUE(Same(Normalised(m, Kind::shift, inner, mg)[1][1], 7.0));
        EXPECT_TRUE(Same(Normalised(m, Kind::transmission, inner, mg)[1][0], 1.0));
    }
}

// Multiplying the top rows by a positive factor leaves the estimates of
// the ref models unchanged, up to rounding.
TEST(BlankModels, RefModelsIgnoreTheScaleOfTheTopRows)
{
    const Image image = {{3, 5, 2, 8, 7, 4}, {1, 2, 3, 5, 8, 13}, {2, 4, 5, 4, 3, 9}};
    Image scaled = image;
    for (double &v : scaled[0])
        v *= 7.3;
    const Margins mg{1, 2, 2};
    for (Model m : {Model::refmean, Model::refscale, Model::refline, Model::reffit}) {
        SCOPED_TRACE(Name(m));
        const Image a = Normalised(m, Kind::shift, image, mg);
        const Image b = Normalised(m, Kind::shift, scaled, mg);
        // Row 0 was itself multiplied, so the comparison starts below it. For the other rows the
        // factor divides the fitted coefficients and multiplies the profile, and so cancels.
        for (int y = 1; y < 3; y++)
            for (int x = 0; x < 6; x++)
                EXPECT_NEAR(a[y][x], b[y][x], 1e-12) << y << "," << x;
    }
}

// Rows that lie exactly on their model give 0 (projection), 1
// (transmission) and 0 (shift) everywhere, top rows and margins included.
TEST(BlankModels, RowOnItsModelGivesNeutralValues)
{
    const std::vector<double> S = {1, 2, 3, 4, 4, 3, 2, 1};
    auto times = [&](auto factor) {
        std::vector<double> r;
        for (int x = 0; x < 8; x++)
            r.push_back(factor(x) * S[x]);
        return r;
    };
    auto along = [](double a, double b) {
        std::vector<double> r;
        for (int x = 0; x < 8; x++)
            r.push_back(a + b * x);
        return r;
    };
    const Image scaledRows = {times([](int) { return 0.5; }), times([](int) { return 0.5; }),
                              times([](int) { return 3.0; }), times([](int) { return 0.25; })};
    // The factors are exact in binary, and the rows stay above 0 over columns 0 to 7 (2 - 0.25 x 7
    // = 0.25 is the lowest factor here), so the 0 expected of projection comes from log 1 and not
    // from a guard.
    const Image lineRows = {S, times([](int x) { return 1 + 0.5 * x; }),
                            times([](int x) { return 2 - 0.25 * x; })};
    const Image sidesRows = {along(1, 0.5), along(3, -0.25), along(2, 0)};
    const Image topRows = {S, S, S};
    struct Case {
        Model model;
        const Image &image;
        Margins mg;
    } cases[] = {
        {Model::refmean, scaledRows, {2, 2, 2}},  {Model::refscale, scaledRows, {2, 1, 3}},
        {Model::refline, lineRows, {1, 2, 2}},    {Model::reffit, lineRows, {1, 2, 2}},
        {Model::toprows, topRows, {3, 0, 0}},     {Model::sides, sidesRows, {0, 2, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Name(c.model));
        const Image proj = Normalised(c.model, Kind::projection, c.image, c.mg);
        const Image trans = Normalised(c.model, Kind::transmission, c.image, c.mg);
        const Image shift = Normalised(c.model, Kind::shift, c.image, c.mg);
        for (std::size_t y = 0; y < c.image.size(); y++)
            for (int x = 0; x < 8; x++) {
                EXPECT_TRUE(Same(proj[y][x], 0.0)) << y << "," << x << " " << proj[y][x];
                EXPECT_EQ(trans[y][x], 1.0) << y << "," << x;
                EXPECT_EQ(shift[y][x], 0.0) << y << "," << x;
            }
    }
}

// The sinogram programs normalise one row without touching the image: the
// values handed out equal those the whole-image pass stores in that row.
template <Model M>
std::vector<double> RowValues(Image &image, int y, Margins mg)
{
    const int W = static_cast<int>(image[0].size());
    const std::vector<double *> rows = Rows(image);
    std::vector<double> profile(W), out;
    ReferenceProfile(rows.data(), W, mg.top, profile.data());
    NormaliseRow<M, Kind::projection>(rows.data(), W, y, mg, profile.data(), [&](int x, double v) {
        // The next column expected is the count already taken, so a skipped, repeated or
        // out-of-order column shows up here.
        EXPECT_EQ(x, static_cast<int>(out.size()));
        out.push_back(v);
    });
    return out;
}

void ExpectRowsMatchImage(const Image &image, Margins mg)
{
    using RowFn = std::vector<double> (*)(Image &, int, Margins);
    const struct {
        Model model;
        RowFn row;
    } cases[] = {
        {Model::refmean, RowValues<Model::refmean>}, {Model::refscale, RowValues<Model::refscale>},
        {Model::refline, RowValues<Model::refline>}, {Model::reffit, RowValues<Model::reffit>},
        {Model::toprows, RowValues<Model::toprows>}, {Model::sides, RowValues<Model::sides>},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(Name(c.model));
        const Image whole = Normalised(c.model, Kind::projection, image, mg);
        for (int y = 0; y < static_cast<int>(image.size()); y++) {
            // A fresh copy for each row shows whether the row call wrote to its image, which it
            // must not.
            Image copy = image;
            EXPECT_EQ(c.row(copy, y, mg), whole[y]) << "row " << y;
            EXPECT_EQ(copy, image);
        }
    }
}

TEST(BlankModels, OneRowMatchesTheWholeImage)
{
    // 519 columns with values from 1 to 17: the profile has no zero, so no NaN arises, which would
    // make the vector comparison fail even on a match.
    Image wide(4, std::vector<double>(2 * 256 + 7));
    for (std::size_t y = 0; y < wide.size(); y++)
        for (std::size_t x = 0; x < wide[y].size(); x++)
            wide[y][x] = static_cast<double>((y * 7 + x * 13) % 17) + 1;
    const Image small = {{3, 5, 2, 8, 7, 4}, {1, 2, 3, 5, 8, 13}, {2, 4, 5, 4, 3, 9}};
    for (const Image &image : {small, wide})
        ExpectRowsMatchImage(image, {2, 1, 2});
}
