// framemoments: per view, the intensity and centroid images of a detector
// frame-sequence file, after subtracting the averaged dark frames.
#include "imagefile/datafile.h"
#include "imagefile/imagefile.h"
#include "imagefile/inputfiles.h"
#include "imagefile/numtext.h"
#include "frames/rowsums.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

static_assert(sizeof(off_t) >= 8, "frame files beyond 2 GiB need 64-bit file positions");

namespace {

constexpr const char *Usage = "usage : framemoments HIS scans views darks {Wm Ws} RI/ RR/";
constexpr int FrameHeaderSize = 64;

// Frame-sequence reader state, one input per run.
std::uint32_t Image;          // 0-based index of the frame being read
std::int32_t Np;              // frame width
std::int32_t Nz;              // frame height
std::uint64_t Npz;            // pixels per frame
std::uint64_t SNpz;           // bytes per pixel block
std::uint32_t NumOfImages = 0; // headers left in the current frame block
std::uint16_t RemChannels = 1; // continuation field of the block's first header
bool SkipByReading = false;    // the named input turned out unable to seek

// "<inner text> at image <Image>.", the inner text given in two pieces.
[[noreturn]] void FrameError(const char *text, const char *more = "")
{
    char message[2048];
    std::snprintf(message, sizeof message, "%s%s at image %u.", text, more, Image);
    Error(message);
}

unsigned Get2(const unsigned char *p)
{
    return p[0] | unsigned{p[1]} << 8;
}

std::uint32_t Get4(const unsigned char *p)
{
    return Get2(p) | std::uint32_t{Get2(p + 2)} << 16;
}

// Moves the input n bytes forward: one relative seek on a named file,
// reading and discarding on standard input and on a named pipe or FIFO,
// which cannot seek (a failed seek leaves the stream where it was).
bool Skip(std::FILE *in, std::uint64_t n)
{
    if (in != stdin && !SkipByReading) {
        if (fseeko(in, static_cast<off_t>(n), SEEK_CUR) == 0)
            return true;
        if (errno != ESPIPE)
            return false;
        SkipByReading = true;
    }
    unsigned char sink[65536];
    while (n > 0) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof sink));
        if (std::fread(sink, 1, part, in) != part)
            return false;
        n -= part;
    }
    return true;
}

// Reads the next frame header and skips its comment; the input is left at
// the first byte of the pixel block.
void Header(std::FILE *in, const char *kind)
{
    if (NumOfImages == 0 && RemChannels == 0)
        FrameError("missing ", kind);
    const int first = std::getc(in);
    if (first == EOF)
        FrameError("missing ", kind);
    std::ungetc(first, in);

    unsigned char h[FrameHeaderSize];
    if (std::fread(h, 1, sizeof h, in) != sizeof h || h[0] != 0x49 || h[1] != 0x4D)
        FrameError("header read error");
    if (Get2(h + 12) != 2)
        FrameError("unsupported file type");

    const std::int32_t width = static_cast<std::int32_t>(Get2(h + 4));
    const std::int32_t height = static_cast<std::int32_t>(Get2(h + 6));
    if (Image != 0) {
        if (width != Np || height != Nz)
            FrameError("size not match");
    } else {
        if (width == 0 || height == 0)
            FrameError("bad size");
        Np = width;
        Nz = height;
        Npz = static_cast<std::uint64_t>(Np) * static_cast<std::uint64_t>(Nz);
        SNpz = 2 * Npz;
    }

    const unsigned comment = Get2(h + 2);
    if (comment != 0 && !Skip(in, comment))
        FrameError("comment", " skip error");

    if (NumOfImages == 0) {
        NumOfImages = Get4(h + 14);
        RemChannels = static_cast<std::uint16_t>(Get2(h + 18));
    }
    NumOfImages--;
}

void ReadPixels(std::FILE *in, unsigned char *buffer, const char *kind)
{
    if (std::fread(buffer, 1, SNpz, in) != SNpz)
        FrameError(kind, " read error");
}

void SkipPixels(std::FILE *in)
{
    if (!Skip(in, SNpz))
        FrameError("junk data", " skip error");
}

// Data frames reduced together: the dark row is fetched once for all of
// them, and their sums, each still adding its columns in increasing order,
// run side by side instead of waiting on each other.
constexpr int Group = RowSumsGroup;

// What the driver holds for the whole run, allocated at the first frame.
struct Buffers {
    double *dark = nullptr;       // Npz dark-average entries
    ImageRows intensity = nullptr; // Nz rows of scans - 1
    ImageRows centroid = nullptr;
    unsigned char *pixels = nullptr; // room for `group` pixel blocks
    int group = 1;
    double *profile = nullptr;       // Np values of the row being reduced
};

// Sizes beyond the address space fail like an exhausted heap.
void *Allocate(std::uint64_t count, std::uint64_t size)
{
    if (count > SIZE_MAX / size)
        return nullptr;
    return std::malloc(static_cast<std::size_t>(count * size));
}

ImageRows NewImage(std::uint64_t width)
{
    auto rows = static_cast<ImageRows>(Allocate(static_cast<std::uint64_t>(Nz), sizeof(double *)));
    if (rows == nullptr)
        Error("memory allocation error.");
    auto block = static_cast<double *>(Allocate(width * static_cast<std::uint64_t>(Nz), sizeof(double)));
    if (block == nullptr)
        Error("memory allocation error.");
    for (std::int32_t z = 0; z < Nz; z++)
        rows[z] = block + static_cast<std::uint64_t>(z) * width;
    return rows;
}

void FreeImage(ImageRows rows)
{
    std::free(rows[0]);
    std::free(rows);
}

Buffers AllocateBuffers(int scans)
{
    Buffers b;
    b.dark = static_cast<double *>(Allocate(Npz, sizeof(double)));
    if (b.dark == nullptr)
        Error("memory allocation error.");
    std::fill_n(b.dark, Npz, 0.0);
    b.intensity = NewImage(static_cast<std::uint64_t>(scans - 1));
    b.centroid = NewImage(static_cast<std::uint64_t>(scans - 1));
    // Several blocks where they fit, else one.
    b.group = std::min(Group, scans - 1);
    b.pixels = static_cast<unsigned char *>(Allocate(SNpz, static_cast<std::uint64_t>(b.group)));
    if (b.pixels == nullptr) {
        b.group = 1;
        b.pixels = static_cast<unsigned char *>(Allocate(SNpz, 1));
    }
    if (b.pixels == nullptr)
        Error("memory allocation error.");
    b.profile = static_cast<double *>(Allocate(static_cast<std::uint64_t>(Np), sizeof(double) * Group));
    if (b.profile == nullptr)
        Error("memory allocation error.");
    return b;
}

// Adds the columns [from, to) of the profile to the intensity sums.
void Count(const double *d, std::int64_t from, std::int64_t to, double *A, double *B)
{
    for (std::int64_t k = from; k < to; k++) {
        *A += d[k];
        *B += static_cast<double>(k) * d[k];
    }
}

// Adds the columns [from, to) of the profile to the baseline-fit sums.
void Fit(const double *d, std::int64_t from, std::int64_t to, double *n, double *Sx, double *Sy,
         double *Sxx, double *Sxy)
{
    for (std::int64_t k = from; k < to; k++) {
        const double x = static_cast<double>(k);
        *n += 1;
        *Sx += x;
        *Sy += d[k];
        *Sxx += x * x;
        *Sxy += x * d[k];
    }
}

// The first column of the largest profile value. Four interleaved scans,
// each keeping its first strictly larger value, keep the work off one long
// dependency chain; of equal lane maxima the smallest column wins.
std::int64_t PeakColumn(const double *d)
{
    double top[4] = {d[0], d[0], d[0], d[0]};
    std::int64_t at[4] = {0, 0, 0, 0};
    std::int64_t k = 0;
    // Most steps raise no lane: none does when the step's largest value is
    // not above the smallest lane maximum.
    double lowest = d[0];
    for (; k + 4 <= Np; k += 4) {
        const double m01 = d[k] > d[k + 1] ? d[k] : d[k + 1];
        const double m23 = d[k + 2] > d[k + 3] ? d[k + 2] : d[k + 3];
        if (!((m01 > m23 ? m01 : m23) > lowest))
            continue;
        for (int i = 0; i < 4; i++)
            if (d[k + i] > top[i]) {
                top[i] = d[k + i];
                at[i] = k + i;
            }
        lowest = std::min({top[0], top[1], top[2], top[3]});
    }
    for (; k < Np; k++)
        if (d[k] > top[0]) {
            top[0] = d[k];
            at[0] = k;
        }
    std::int64_t u = at[0];
    double best = top[0];
    for (int i = 1; i < 4; i++)
        if (top[i] > best || (top[i] == best && at[i] < u)) {
            best = top[i];
            u = at[i];
        }
    return u;
}

// Intensity and centroid from the row sums: 0 and 0 unless the sum is
// positive.
void Values(double A, double B, double c, double *intensity, double *centroid)
{
    if (A <= 0) {
        *intensity = 0;
        *centroid = 0;
    } else {
        *intensity = A / c;
        *centroid = B / A;
    }
}

// The peak region [lo, hi) of a row's profile, the least-squares line
// a + b k through the Ws columns on each side of it (n fit columns), and c,
// the count of columns outside the region.
struct Region {
    std::int64_t lo, hi;
    double n, a, b, c;
};

// Fills d with the profile p(k) - dark(k) of a row of pixels p and finds
// its peak region.
Region PeakRegion(const unsigned char *p, const double *dark, double *d, int Wm, int Ws)
{
    for (std::int64_t k = 0; k < Np; k++)
        d[k] = Get2(p + 2 * k) - dark[k];
    const std::int64_t u = PeakColumn(d);
    // Peak region and fit band, clipped to the profile; 64-bit because
    // u + Wm + Ws may exceed the int range.
    const auto clip = [](std::int64_t k) { return std::clamp<std::int64_t>(k, 0, Np); };
    Region r{clip(u - Wm), clip(u + Wm + 1), 0, 0, 0, 0};
    const std::int64_t fitLo = clip(u - Wm - std::int64_t{Ws});
    const std::int64_t fitHi = clip(u + Wm + std::int64_t{Ws} + 1);
    double Sx = 0, Sy = 0, Sxx = 0, Sxy = 0;
    Fit(d, fitLo, r.lo, &r.n, &Sx, &Sy, &Sxx, &Sxy);
    Fit(d, r.hi, fitHi, &r.n, &Sx, &Sy, &Sxx, &Sxy);
    if (r.n >= 2) {
        const double h = r.n * Sxx - Sx * Sx;
        r.b = (r.n * Sxy - Sx * Sy) / h;
        r.a = (Sy * Sxx - Sxy * Sx) / h;
    }
    if (r.lo > 0)
        r.c += static_cast<double>(r.lo);
    if (Np > r.hi)
        r.c += static_cast<double>(Np - r.hi);
    return r;
}

// Intensity and centroid from the sums A, B of the columns outside the
// region, with the region's columns counted at the baseline.
void FittedValues(const Region &r, double A, double B, double *intensity, double *centroid)
{
    double c = r.c;
    if (r.n >= 2) {
        for (std::int64_t k = r.lo; k < r.hi; k++) {
            const double x = static_cast<double>(k), y = r.a + r.b * x;
            A += y;
            B += x * y;
            c += 1;
        }
    }
    Values(A, B, c, intensity, centroid);
}

// Intensity and centroid of one row of pixels p, with d room for its
// profile: the region around the peak is replaced by the least-squares
// line through Ws columns on each side of it. Every sum adds its columns
// in increasing order, as one pass skipping the region would.
void FittedMoments(const unsigned char *p, const double *dark, double *d, int Wm, int Ws,
                   double *intensity, double *centroid)
{
    const Region r = PeakRegion(p, dark, d, Wm, Ws);
    double A = 0, B = 0;
    Count(d, 0, r.lo, &A, &B);
    Count(d, r.hi, Np, &A, &B);
    FittedValues(r, A, B, intensity, centroid);
}

// FittedMoments of the same row of four frames, their sums outside the
// regions side by side. A region's columns are set to +0 and summed along:
// adding +0 leaves a sum as it is, as no sum of profile values is ever -0
// (a profile value is never -0, and x - x is +0).
void FittedMoments4(const unsigned char *p, const double *dark, double *d, int Wm, int Ws,
                    double *intensity, double *centroid, std::size_t column)
{
    Region r[Group];
    for (int g = 0; g < Group; g++) {
        double *dg = d + static_cast<std::uint64_t>(g) * static_cast<std::uint64_t>(Np);
        r[g] = PeakRegion(p + g * SNpz, dark, dg, Wm, Ws);
        std::fill(dg + r[g].lo, dg + r[g].hi, 0.0);
    }
    double A[Group], B[Group];
    ProfileSums4(d, static_cast<std::uint64_t>(Np), Np, A, B);
    for (int g = 0; g < Group; g++)
        FittedValues(r[g], A[g], B[g], intensity + column + g, centroid + column + g);
}

// Columns j .. j + n - 1 of both images from the n data frames in pixels.
// Without a peak region (Wm < 0) every column counts with its profile value.
void FrameMoments(const unsigned char *pixels, int n, const double *dark, double *profile, int Wm,
                  int Ws, ImageRows intensity, ImageRows centroid, int j)
{
    for (std::int32_t z = 0; z < Nz; z++) {
        const std::uint64_t row = static_cast<std::uint64_t>(z) * static_cast<std::uint64_t>(Np);
        if (Wm < 0) {
            double A[Group], B[Group];
            if (n == Group)
                RowSums4(pixels + 2 * row, SNpz, dark + row, Np, A, B);
            else
                for (int g = 0; g < n; g++)
                    RowSums(pixels + g * SNpz + 2 * row, dark + row, Np, A + g, B + g);
            for (int g = 0; g < n; g++)
                Values(A[g], B[g], static_cast<double>(Np), &intensity[z][j + g], &centroid[z][j + g]);
        } else if (n == Group) {
            FittedMoments4(pixels + 2 * row, dark + row, profile, Wm, Ws, intensity[z], centroid[z],
                           static_cast<std::size_t>(j));
        } else {
            for (int g = 0; g < n; g++)
                FittedMoments(pixels + g * SNpz + 2 * row, dark + row, profile, Wm, Ws,
                              &intensity[z][j + g], &centroid[z][j + g]);
        }
    }
}

// Name of view v: dir taken literally, "/", v with leading zeros to the
// given number of digits, ".tif". False when it does not fit the buffer.
bool ViewName(char (&name)[2048], const char *dir, int digits, int v)
{
    char number[16];
    number[digits] = '\0';
    for (int i = digits - 1; i >= 0; i--, v /= 10)
        number[i] = static_cast<char>('0' + v % 10);
    const int n = std::snprintf(name, sizeof name, "%s/%s.tif", dir, number);
    return n >= 0 && static_cast<std::size_t>(n) < sizeof name;
}

// Decimal digits of v >= 0 (at most 10 for an int).
int Digits(int v)
{
    int m = 1;
    for (; v >= 10; v /= 10)
        m++;
    return m;
}

// Ends the run before anything is written when an image name of a view
// the input can hold is the input itself: only a regular file can be
// overwritten, and each of a view's frames begins with a 64-byte header.
void CheckOutputs(std::FILE *in, int scans, int views, const char *dirI, const char *dirR, int digits)
{
    InputFiles inputs;
    const std::uint64_t held = inputs.AddOpen(in) / FrameHeaderSize / static_cast<std::uint64_t>(scans);
    char name[2048];
    for (int v = 0; v < views && static_cast<std::uint64_t>(v) < held; v++)
        for (const char *dir : {dirI, dirR}) {
            ViewName(name, dir, digits, v);
            inputs.CheckOutput(name);
        }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 7 && argc != 9)
        Error(Usage);
    std::FILE *in = OpenDataIn(argv[1]);
    if (in == nullptr)
        Error("file not found.");

    const int scans = ArgInt(argv[2]);
    if (scans < 2)
        Error("bad number of scans.");
    const int views = ArgInt(argv[3]);
    if (views <= 0)
        Error("bad number of views.");
    const int darks = ArgInt(argv[4]);
    if (darks <= 0)
        Error("bad number of darks.");
    int Wm = -1, Ws = 0;
    if (argc == 9) {
        Wm = ArgInt(argv[5]);
        if (Wm < 0)
            Error("bad mountain width.");
        Ws = ArgInt(argv[6]);
        if (Ws < 2)
            Error("bad sampling width.");
    }
    const char *dirI = argv[argc - 2];
    const char *dirR = argv[argc - 1];
    if (dirI[0] == '\0' || dirR[0] == '\0')
        Error("empty output folder name.");
    // One folder for both would get each view's centroid image over its
    // intensity image.
    FileId idI, idR;
    if (std::strcmp(dirI, dirR) == 0 || (FileIdOf(dirI, &idI) && FileIdOf(dirR, &idR) && idI == idR))
        FileError(dirR, "one folder for both stacks");

    // Every name of a directory has the same length: test the last one.
    const int digits = Digits(views - 1);
    char nameI[2048], nameR[2048];
    if (!ViewName(nameI, dirI, digits, views - 1) || !ViewName(nameR, dirR, digits, views - 1))
        Error("output name too long.");
    CheckOutputs(in, scans, views, dirI, dirR, digits);

    Image = 0;
    Buffers b;
    for (int i = 0; i < darks; i++) {
        Header(in, "dark data");
        if (Image == 0)
            b = AllocateBuffers(scans);
        ReadPixels(in, b.pixels, "dark data");
        for (std::uint64_t q = 0; q < Npz; q++)
            b.dark[q] += Get2(b.pixels + 2 * q);
        Image++;
    }
    for (std::uint64_t q = 0; q < Npz; q++)
        b.dark[q] /= darks;

    for (int v = 0; v < views; v++) {
        Header(in, "junk data");
        SkipPixels(in);
        Image++;
        for (int j = 0; j < scans - 1;) {
            const int n = std::min(b.group, scans - 1 - j);
            for (int g = 0; g < n; g++) {
                Header(in, "data");
                ReadPixels(in, b.pixels + static_cast<std::uint64_t>(g) * SNpz, "data");
                Image++;
            }
            FrameMoments(b.pixels, n, b.dark, b.profile, Wm, Ws, b.intensity, b.centroid, j);
            j += n;
        }
        ViewName(nameI, dirI, digits, v);
        ViewName(nameR, dirR, digits, v);
        std::printf("%d\t", v);
        StoreImageFile_Float(nameI, scans - 1, Nz, b.intensity, SIF_F_desc);
        std::printf("%s\t", SIF_F_desc);
        StoreImageFile_Float(nameR, scans - 1, Nz, b.centroid, SIF_F_desc);
        std::printf("%s\n", SIF_F_desc);
        std::fflush(stdout); // the log names every view stored, whenever the run ends
    }
    CheckStdout();

    std::free(b.profile);
    std::free(b.pixels);
    FreeImage(b.centroid);
    FreeImage(b.intensity);
    std::free(b.dark);
    CloseDataIn(in);
    return 0;
}
