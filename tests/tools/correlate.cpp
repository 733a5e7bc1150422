// correlate: the Pearson correlation of two images of one size, over the
// pixels of the circle inscribed in the image (where a reconstruction
// lives).
//
//   correlate A.tif B.tif
//
// Prints the correlation with four decimals; exits 2 on unusable input.
#include "imagefile/imagefile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage : correlate A.tif B.tif\n");
        return 2;
    }
    int w[2], h[2];
    ImageRows img[2];
    for (int i = 0; i < 2; i++)
        ReadImageFile_Float(argv[1 + i], &w[i], &h[i], &img[i], nullptr);
    if (w[0] != w[1] || h[0] != h[1]) {
        std::fprintf(stderr, "correlate: images differ in size\n");
        return 2;
    }
    const double gx = (w[0] - 1) / 2.0, gy = (h[0] - 1) / 2.0;
    const double r = std::fmin(gx, gy);
    double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int y = 0; y < h[0]; y++)
        for (int x = 0; x < w[0]; x++) {
            if ((x - gx) * (x - gx) + (y - gy) * (y - gy) > r * r)
                continue;
            const double a = img[0][y][x], b = img[1][y][x];
            n += 1;
            sa += a;
            sb += b;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
        }
    const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    if (!(va > 0 && vb > 0)) {
        std::fprintf(stderr, "correlate: an image is constant\n");
        return 2;
    }
    std::printf("%.4f\n", cov / std::sqrt(va * vb));
    for (int i = 0; i < 2; i++) {
        for (int y = 0; y < h[i]; y++)
            std::free(img[i][y]);
        std::free(img[i]);
    }
    return 0;
}
