#include "normalise/blank.h"

#include "imagefile/imagefile.h"
#include "imagefile/numtext.h"

#include <cstdlib>

namespace {

// Calls f(x) for the margin columns of a row: the left ones, then the right
// ones, each in ascending order. The sums below depend on this order.
template <typename F>
void ForMargins(int width, Margins mg, F f)
{
    for (int x = 0; x < mg.left; x++)
        f(x);
    for (int x = width - mg.right; x < width; x++)
        f(x);
}

double MarginColumns(Margins mg)
{
    return static_cast<double>(mg.left) + static_cast<double>(mg.right);
}

} // namespace

Margins ReadMargins(Model model, const char *const *args, int width, int height)
{
    const char *message = !HasSides(model) ? "bad top margin."
                          : !HasTop(model) ? "bad left and/or right margin."
                                           : "bad top, left and/or right margin.";
    Margins mg;
    if (HasTop(model)) {
        mg.top = ArgInt(*args++);
        if (mg.top <= 0 || mg.top >= height)
            Error(message);
    }
    if (HasSides(model)) {
        mg.left = ArgInt(args[0]);
        mg.right = ArgInt(args[1]);
        // A straight line needs two columns; a scale or a mean needs one.
        const long long least = model == Model::refline || model == Model::reffit ? 2 : 1;
        const long long m = static_cast<long long>(mg.left) + mg.right;
        if (mg.left < 0 || mg.right < 0 || m < least || m >= width)
            Error(message);
    }
    return mg;
}

double *NewProfile(Model model, int width)
{
    if (!HasProfile(model))
        return nullptr;
    auto *profile = static_cast<double *>(std::malloc(static_cast<std::size_t>(width) * sizeof(double)));
    if (profile == nullptr)
        Error("memory allocation error.");
    return profile;
}

void ReferenceProfile(const double *const *rows, int width, int top, double *profile)
{
    for (int x = 0; x < width; x++)
        profile[x] = 0.0;
    for (int y = 0; y < top; y++) {
        const double *row = rows[y];
        for (int x = 0; x < width; x++)
            profile[x] += row[x];
    }
}

double TopRowsMean(const double *const *rows, int x, int top)
{
    double sum = 0.0;
    for (int y = 0; y < top; y++)
        sum += rows[y][x];
    return sum / top;
}

Blank FitRefmean(const double *row, int width, Margins mg, const double *profile)
{
    double sum = 0;
    ForMargins(width, mg, [&](int x) { sum += row[x] / profile[x]; });
    return {sum / MarginColumns(mg), 0};
}

Blank FitRefscale(const double *row, int width, Margins mg, const double *profile)
{
    double sp = 0, ss = 0;
    ForMargins(width, mg, [&](int x) {
        sp += profile[x] * row[x];
        ss += profile[x] * profile[x];
    });
    return {sp / ss, 0};
}

// Least-squares line a + b x through the ratios row / profile.
Blank FitRefline(const double *row, int width, Margins mg, const double *profile)
{
    double X = 0, XX = 0, T = 0, XT = 0;
    ForMargins(width, mg, [&](int x) {
        const double dx = x;
        const double t = row[x] / profile[x];
        X += dx;
        XX += dx * dx;
        T += t;
        XT += dx * t;
    });
    const double m = MarginColumns(mg);
    const double D = m * XX - X * X;
    return {(XX * T - XT * X) / D, (m * XT - X * T) / D};
}

// The a, b minimising the sum of (row - (a + b x) profile)^2.
Blank FitReffit(const double *row, int width, Margins mg, const double *profile)
{
    double RR = 0, XRR = 0, XXRR = 0, RP = 0, XRP = 0;
    ForMargins(width, mg, [&](int x) {
        const double dx = x;
        const double s = profile[x];
        const double ss = s * s;
        RR += ss;
        XRR += dx * ss;
        XXRR += dx * dx * ss;
        RP += s * row[x];
        XRP += dx * s * row[x];
    });
    const double det = XXRR * RR - XRR * XRR;
    return {(RP * XXRR - XRP * XRR) / det, (RR * XRP - XRR * RP) / det};
}

// The line through the left margin's mean at its centre column and the
// right margin's mean at its centre; with one side empty, the other side's
// mean.
Blank FitSides(const double *row, int width, Margins mg)
{
    double L = 0, R = 0;
    for (int x = 0; x < mg.left; x++)
        L += row[x];
    for (int x = width - mg.right; x < width; x++)
        R += row[x];
    if (mg.left == 0 || mg.right == 0)
        return {(L + R) / MarginColumns(mg), 0};
    const double mL = L / mg.left;
    const double mR = R / mg.right;
    const double b = (mR - mL) / (width - 0.5 * MarginColumns(mg));
    return {mL - 0.5 * (mg.left - 1) * b, b};
}
