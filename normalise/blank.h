// Blank models and output kinds. A blank model estimates, for every pixel
// of a row, the value q it would have with no object in the beam, from parts
// of the same image declared free of the object: the top rows and the margin
// columns. An output kind turns the pixel p and q into the stored value.
//
// The image normalisation and sinogram programs both go through this code;
// each program fixes one model and one kind at build time (template
// arguments), so the per-pixel loops carry no run-time choice.
#pragma once

#include <cmath>

enum class Model { refmean, refscale, refline, reffit, toprows, sides };
enum class Kind { projection, transmission, shift };

// The margin arguments a model takes, in command-line order: top, then
// left and right.
constexpr bool HasTop(Model m) { return m != Model::sides; }
constexpr bool HasSides(Model m) { return m != Model::toprows; }
constexpr int MarginCount(Model m) { return (HasTop(m) ? 1 : 0) + (HasSides(m) ? 2 : 0); }
// Models that scale the reference profile (column sums of the top rows).
constexpr bool HasProfile(Model m) { return HasTop(m) && HasSides(m); }

struct Margins {
    int top = 0;   // rows 0 .. top-1
    int left = 0;  // columns 0 .. left-1
    int right = 0; // columns width-right .. width-1
};

// Converts the model's MarginCount(model) arguments starting at args[0]
// and tests them against the image size; the first failed test ends the
// run with the model's message.
Margins ReadMargins(Model model, const char *const *args, int width, int height);

// Room for the reference profile of the ref models (W doubles; null for
// the other models). A failed allocation ends the run.
double *NewProfile(Model model, int width);

// Column sums of rows 0 .. top-1, added in row order starting from +0.
// Fill it for each image before any of its pixels is replaced.
void ReferenceProfile(const double *const *rows, int width, int top, double *profile);

// The toprows estimate of column x: the mean of rows 0 .. top-1 there.
double TopRowsMean(const double *const *rows, int x, int top);

// Coefficients of one row's estimate. refmean, refscale: q = a * S_x;
// refline, reffit: q = (a + b x) S_x; sides: q = a + b x.
struct Blank {
    double a = 0;
    double b = 0;
};

Blank FitRefmean(const double *row, int width, Margins mg, const double *profile);
Blank FitRefscale(const double *row, int width, Margins mg, const double *profile);
Blank FitRefline(const double *row, int width, Margins mg, const double *profile);
Blank FitReffit(const double *row, int width, Margins mg, const double *profile);
Blank FitSides(const double *row, int width, Margins mg);

// Coefficients of a row from its margin columns (toprows has none).
template <Model M>
Blank FitRow(const double *row, int width, Margins mg, const double *profile)
{
    if constexpr (M == Model::refmean)
        return FitRefmean(row, width, mg, profile);
    else if constexpr (M == Model::refscale)
        return FitRefscale(row, width, mg, profile);
    else if constexpr (M == Model::refline)
        return FitRefline(row, width, mg, profile);
    else if constexpr (M == Model::reffit)
        return FitReffit(row, width, mg, profile);
    else if constexpr (M == Model::sides)
        return FitSides(row, width, mg);
    else
        return Blank{};
}

// q at column x of a row fitted by FitRow (not toprows: see TopRowsMean).
template <Model M>
inline double Estimate(Blank c, int x, const double *profile)
{
    static_assert(M != Model::toprows);
    if constexpr (M == Model::refmean || M == Model::refscale)
        return c.a * profile[x];
    else if constexpr (M == Model::refline || M == Model::reffit)
        return (c.a + c.b * static_cast<double>(x)) * profile[x];
    else
        return c.a + c.b * static_cast<double>(x);
}

// The stored value of a pixel p with estimate q. The comparisons are
// ordered, so a NaN passes them and flows into the result.
template <Kind K>
inline double OutputValue(double p, double q)
{
    if constexpr (K == Kind::projection) {
        if (q <= 0 || p <= 0)
            return 0.0;
        const double ratio = q / p;
        return std::log(ratio);
    } else if constexpr (K == Kind::transmission) {
        if (q <= 0)
            return 0.0;
        return p / q;
    } else {
        return p - q;
    }
}

// Output values of row y, column by column in ascending order: put(x, v).
// The coefficients (and, for toprows, the column mean) are complete before
// put is called for their column, so put may overwrite rows[y][x] in place.
// Ref models read the profile, which the caller fills for the image first.
template <Model M, Kind K, typename Put>
void NormaliseRow(const double *const *rows, int width, int y, Margins mg,
                  const double *profile, Put put)
{
    const double *row = rows[y];
    if constexpr (M == Model::toprows) {
        for (int x = 0; x < width; x++)
            put(x, OutputValue<K>(row[x], TopRowsMean(rows, x, mg.top)));
    } else {
        const Blank c = FitRow<M>(row, width, mg, profile);
        for (int x = 0; x < width; x++)
            put(x, OutputValue<K>(row[x], Estimate<M>(c, x, profile)));
    }
}

// Normalises a whole image in place. toprows takes each column's mean
// before it replaces any pixel of that column; it works on blocks of
// columns so that the rows are walked along their memory.
template <Model M, Kind K>
void NormaliseImage(double *const *rows, int width, int height, Margins mg, double *profile)
{
    if constexpr (M == Model::toprows) {
        constexpr int Block = 256;
        double q[Block];
        for (int x0 = 0, n = 0; x0 < width; x0 += n) {
            n = width - x0 < Block ? width - x0 : Block;
            for (int j = 0; j < n; j++)
                q[j] = TopRowsMean(rows, x0 + j, mg.top);
            for (int y = 0; y < height; y++) {
                double *row = rows[y] + x0;
                for (int j = 0; j < n; j++)
                    row[j] = OutputValue<K>(row[j], q[j]);
            }
        }
    } else {
        if constexpr (HasProfile(M))
            ReferenceProfile(rows, width, mg.top, profile);
        for (int y = 0; y < height; y++) {
            double *row = rows[y];
            NormaliseRow<M, K>(rows, width, y, mg, profile, [row](int x, double v) { row[x] = v; });
        }
    }
}
