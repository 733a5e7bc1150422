// A centred disc, the phantom of the reconstruction tests: radius Rho
// samples, attenuation Mu per unit length, detector interval Dr, the axis
// at sample Axis of DiscN, DiscM views.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

constexpr int DiscN = 129, DiscM = 180;
constexpr double Rho = 40, Mu = 2, Dr = 0.5, Axis = 64;

// Mu times the chord at x samples from the centre.
inline double DiscProjection(double x)
{
    return std::abs(x) < Rho ? Mu * Dr * 2 * std::sqrt(Rho * Rho - x * x) : 0;
}

// The sinogram, view after view: the projection, or for a shift sinogram
// its difference over each detector interval.
inline std::vector<double> DiscSinogram(bool shift)
{
    std::vector<double> values;
    for (int j = 0; j < DiscM; j++)
        for (int k = 0; k < DiscN; k++)
            values.push_back(shift ? DiscProjection(k + 0.5 - Axis) - DiscProjection(k - 0.5 - Axis)
                                   : DiscProjection(k - Axis));
    return values;
}

struct DiscErrors {
    double inside = 0, outside = 0;
};

// Of a tomogram of DiscN x DiscN values: the largest deviation from Mu
// inside, the 3 samples next to the edge excluded, and from 0 outside,
// from 3 samples beyond the edge to 2 samples from the reconstruction
// circle.
template <class T>
DiscErrors MeasureDisc(const T *pixels)
{
    DiscErrors e;
    for (int i = 0; i < DiscN; i++)
        for (int col = 0; col < DiscN; col++) {
            const double d = std::hypot(col - Axis, Axis - i);
            const double v = pixels[i * DiscN + col];
            if (d <= Rho - 3)
                e.inside = std::max(e.inside, std::abs(v - Mu));
            else if (d >= Rho + 3 && d <= Axis - 2)
                e.outside = std::max(e.outside, std::abs(v));
        }
    return e;
}
