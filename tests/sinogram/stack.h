// Image stacks and sinogram files for the sinogram program tests.
#pragma once

#include "imagefile/imagefile.h"
#include "tests/common/progrun.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// Stores a w x h float TIFF, values row after row.
inline void StoreImage(const std::string &path, int w, int h, const std::vector<double> &v)
{
    std::vector<const double *> rows;
    for (int r = 0; r < h; r++)
        rows.push_back(v.data() + static_cast<std::size_t>(r) * w);
    StoreImageFile_Float(path.c_str(), w, h, rows.data(), SIF_F_desc);
}

// The directory of a stack whose images are named 0.tif, 1.tif, ...
inline std::string MakeStack(const TempDir &tmp, int w, int h, const std::vector<std::vector<double>> &images)
{
    const std::string dir = tmp / "stack";
    std::filesystem::create_directory(dir);
    for (std::size_t k = 0; k < images.size(); k++)
        StoreImage(dir + "/" + std::to_string(k) + ".tif", w, h, images[k]);
    return dir;
}

// What a value becomes once stored in a float TIFF and read back.
inline double AsStored(double v)
{
    return static_cast<double>(static_cast<float>(v));
}

inline std::string SinogramBytes(int n, int v, const std::vector<double> &values)
{
    std::string s = std::to_string(n) + "\t" + std::to_string(v) + "\n";
    for (double x : values)
        s += F64(x);
    return s;
}
