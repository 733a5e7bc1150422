// Reader throughput: "tiffbench make DIR" writes a 2048 x 2048 float32
// TIFF and an uncompressed uint16 TIFF to recompress; "tiffbench stack DIR
// N" writes N of each, with different noise, as DIR/f32/NN.tif and
// DIR/u16/NN.tif; "tiffbench read FILE N" reads FILE N times through
// ReadImageFile_Float and prints the decoded megabytes per second.
#include "imagefile/imagefile.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int Side = 2048;

// A smooth projection-like image with a few bits of noise.
double Pixel(int x, int y, std::uint32_t &seed)
{
    // The seed is passed by reference, so each call moves a generator that wraps modulo 2^32 one
    // step on, and the same starting seed repeats the same image. The top six bits add 0 to 63, so
    // values stay between 8000 and 32063 and fit a uint16.
    seed = seed * 1664525u + 1013904223u;
    return 20000 + 12000 * std::sin(x / 300.0) * std::cos(y / 200.0) + (seed >> 26);
}

void Put16(std::string &s, unsigned v)
{
    s += static_cast<char>(v & 255);
    s += static_cast<char>(v >> 8);
}

void Put32(std::string &s, std::uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

void Make(const std::string &f32, const std::string &u16path, std::uint32_t seed)
{
    std::vector<double> block(std::size_t{Side} * Side);
    std::vector<double *> rows(Side);
    std::string u16 = "II";
    Put16(u16, 42);
    // The directory follows the pixels: 8 header bytes plus 2 * 2048 * 2048 sample bytes put it at
    // offset 8388616.
    Put32(u16, 8 + 2 * Side * Side);
    for (int y = 0; y < Side; y++) {
        rows[y] = &block[std::size_t{Side} * y];
        for (int x = 0; x < Side; x++) {
            rows[y][x] = Pixel(x, y, seed);
            Put16(u16, static_cast<unsigned>(rows[y][x]));
        }
    }
    StoreImageFile_Float(f32.c_str(), Side, Side, rows.data(), SIF_F_desc);

    // Tag, field type (3 is a 16-bit value, 4 a 32-bit one) and value, in the ascending tag order
    // TIFF requires. One uncompressed strip of all Side rows starts at byte 8, right after the
    // header.
    const std::uint32_t entries[][3] = {
        {256, 4, Side}, {257, 4, Side}, {258, 3, 16},  {259, 3, 1}, {262, 3, 1},
        {273, 4, 8},    {277, 3, 1},    {278, 4, Side}, {279, 4, 2 * Side * Side}, {284, 3, 1}};
    Put16(u16, 10);
    for (const auto &e : entries) {
        Put16(u16, e[0]);
        Put16(u16, e[1]);
        Put32(u16, 1);
        // A single 16-bit value sits in the first two bytes of the field, so in little-endian
        // order one 32-bit write suits both types.
        Put32(u16, e[2]);
    }
    Put32(u16, 0);
    std::FILE *f = std::fopen(u16path.c_str(), "wb");
    // The result of fclose counts too, since buffered bytes may fail to be written only then.
    if (!f || std::fwrite(u16.data(), 1, u16.size(), f) != u16.size() || std::fclose(f) != 0) {
        std::perror(u16path.c_str());
        std::exit(1);
    }
}

void Read(const char *path, int n)
{
    double megabytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < n; k++) {
        int width, height;
        ImageRows rows;
        const int bps = ReadImageFile_Float(path, &width, &height, &rows, nullptr);
        // Zero bits counts as 4-byte floats; other depths round up to whole bytes, so 12 bits
        // count as (12 + 7) / 8 = 2.
        const double sampleBytes = bps == 0 ? 4 : (bps + 7) / 8;
        megabytes += sampleBytes * width * height / 1e6;
        for (int j = 0; j < height; j++)
            std::free(rows[j]);
        std::free(rows);
    }
    const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
    std::printf("%-40s %8.1f MB/s  (%d reads, %.2f s)\n", path, megabytes / t.count(), n,
                t.count());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "make") == 0) {
        Make(std::string(argv[2]) + "/f32.tif", std::string(argv[2]) + "/u16.tif", 1);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "stack") == 0) {
        const std::string dir = argv[2];
        for (int k = 0; k < std::atoi(argv[3]); k++) {
            char name[16];
            std::snprintf(name, sizeof name, "/%02d.tif", k);
            // Seeds start at 1, so image 0 repeats the pair that make writes.
            Make(dir + "/f32" + name, dir + "/u16" + name, static_cast<std::uint32_t>(k + 1));
        }
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "read") == 0) {
        Read(argv[2], std::atoi(argv[3]));
        return 0;
    }
    std::fprintf(stderr, "usage : tiffbench make DIR | tiffbench stack DIR N | tiffbench read FILE N\n");
    return 1;
}
