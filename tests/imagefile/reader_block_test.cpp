// The reader's block path against its byte path: every committed TIFF
// fixture and uncompressed images cut every way a strip can end, read both
// ways, must give the same values, result, exit status and standard error.
#include "tests/imagefile/reader_tiff.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace readertest;

namespace {

using u32 = std::uint32_t;

struct Outcome {
    int status = -1;
    std::string err;
    std::string data; // result, size, description, then every value's bytes
};

// Reads the file in a child, so that a fatal message can be compared too.
Outcome ReadInChild(const std::string &path, bool plain)
{
    TempDir dir;
    const std::string errPath = dir / "err", dataPath = dir / "data";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        ReadImageFile_PlainPath(plain);
        int width = 0, height = 0;
        ImageRows rows = nullptr;
        char *desc = nullptr;
        const int result = ReadImageFile_Float(path.c_str(), &width, &height, &rows, &desc);
        std::string data = std::to_string(result) + " " + std::to_string(width) + "x" +
                           std::to_string(height) + " " + (desc ? desc : "(none)") + "\n";
        for (int j = 0; j < height; j++)
            data.append(reinterpret_cast<const char *>(rows[j]), sizeof(double) * width);
        WriteFile(dataPath, data);
        std::_Exit(0);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Outcome o;
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    o.err = ReadFile(errPath);
    if (FileExists(dataPath))
        o.data = ReadFile(dataPath);
    return o;
}

void ExpectSameBothWays(const std::string &path)
{
    const Outcome plain = ReadInChild(path, true);
    const Outcome block = ReadInChild(path, false);
    EXPECT_EQ(block.status, plain.status);
    EXPECT_EQ(block.err, plain.err);
    EXPECT_TRUE(block.data == plain.data) << "values differ";
}

TEST(ReaderBlockPath, CommittedFixturesReadTheSameBothWays)
{
    const std::string dir = std::string(FIXTURE_DIR) + "/tiff";
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    int files = 0;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() < 4 || name.substr(name.size() - 4) != ".tif")
            continue;
        SCOPED_TRACE(name);
        ExpectSameBothWays(dir + "/" + name);
        files++;
    }
    closedir(d);
    EXPECT_GT(files, 0);
}

// Reproducible bytes of every value, so that floats include NaNs of every
// payload, infinities, subnormals and negative zeros.
std::string RandomBytes(std::size_t n, u32 seed)
{
    std::string s(n, '\0');
    for (auto &c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

struct SampleKind {
    const char *name;
    unsigned bps;
    bool isFloat;
};

// An uncompressed image cut into strips of rowsPerStrip rows. Each strip's
// byte count is its data's size plus `extra` (negative: the count stops
// short); the last strip may instead lie at the very end of the file and be
// cut to `keep` bytes of it.
struct Shape {
    const char *name;
    u32 width, height, rowsPerStrip;
    int extra = 0;          // bytes added to each strip's count
    int extraRows = 0;      // rows added to each strip's count
    std::size_t pad = 0;    // bytes before the first strip, to misalign it
    long keep = -1;         // >= 0: the last strip trails the file, cut there
    unsigned fillOrder = 1;
    bool predictor = false;
    bool offsetBeyondEnd = false;
};

std::string Image(const SampleKind &k, const Shape &s, bool be, u32 seed)
{
    const std::size_t rowBytes = std::size_t{s.width} * k.bps / 8;
    const u32 S = (s.height + s.rowsPerStrip - 1) / s.rowsPerStrip;
    // The file is built twice: the first pass tells where a trailing strip starts.
    std::string trailing;
    u32 trailingAt = 0;
    for (int pass = 0; pass < 2; pass++) {
        Tiff t(be);
        t.Put(std::string(s.pad, '\0'));
        std::string offsets, counts;
        for (u32 i = 0; i < S; i++) {
            const u32 rows = std::min(s.rowsPerStrip, s.height - i * s.rowsPerStrip);
            const std::string data = RandomBytes(rowBytes * rows, seed + i);
            const bool last = i + 1 == S;
            u32 at;
            if (last && s.keep >= 0) {
                trailing = data.substr(0, static_cast<std::size_t>(s.keep));
                at = trailingAt;
            } else {
                at = t.Put(data);
            }
            if (last && s.offsetBeyondEnd)
                at = 1u << 20;
            offsets += t.U32(at);
            const long count = static_cast<long>(data.size()) + s.extra +
                               s.extraRows * static_cast<long>(rowBytes);
            counts += t.U32(static_cast<u32>(count));
        }
        t.Long(256, s.width).Long(257, s.height).Short(258, k.bps).Short(262, 1);
        if (k.isFloat)
            t.Short(339, 3);
        t.Long(278, s.rowsPerStrip).Short(266, s.fillOrder);
        if (s.predictor)
            t.Short(317, 2);
        StripTables(t, S, offsets, counts);
        const std::string bytes = t.Bytes();
        if (pass == 1 || s.keep < 0)
            return bytes + trailing;
        trailingAt = static_cast<u32>(bytes.size());
    }
    return {};
}

TEST(ReaderBlockPath, UncompressedStripsEndingEveryWayReadTheSameBothWays)
{
    const SampleKind kinds[] = {
        {"u8", 8, false}, {"u16", 16, false}, {"u32", 32, false}, {"f32", 32, true}, {"f64", 64, true},
    };
    // Rows of 2500 samples outgrow the reader's buffer, so samples are
    // split by its refills; an odd pad misaligns every sample.
    const Shape shapes[] = {
        {.name = "one strip, odd width", .width = 7, .height = 5, .rowsPerStrip = 5},
        {.name = "rows per strip not dividing the height", .width = 3, .height = 5, .rowsPerStrip = 2},
        {.name = "long strips", .width = 5, .height = 3, .rowsPerStrip = 2, .extra = 3},
        {.name = "strip ending inside a row", .width = 5, .height = 4, .rowsPerStrip = 4, .extra = -7},
        {.name = "strip ending at a row's end", .width = 4, .height = 4, .rowsPerStrip = 4, .extraRows = -1},
        {.name = "empty strip", .width = 4, .height = 4, .rowsPerStrip = 2, .extraRows = -2},
        {.name = "wide rows, long strips, misaligned", .width = 2501, .height = 7, .rowsPerStrip = 3,
         .extra = 5, .pad = 3},
        {.name = "file cut inside a sample", .width = 6, .height = 3, .rowsPerStrip = 3, .keep = 13},
        {.name = "file cut between two samples", .width = 6, .height = 3, .rowsPerStrip = 3, .keep = 16},
        {.name = "file cut after refills", .width = 2500, .height = 40, .rowsPerStrip = 40, .pad = 1,
         .keep = 70001},
        {.name = "file cut before the strip", .width = 6, .height = 3, .rowsPerStrip = 3, .keep = 0},
        {.name = "strip beyond the end", .width = 6, .height = 4, .rowsPerStrip = 2, .offsetBeyondEnd = true},
        {.name = "fill order 2", .width = 9, .height = 3, .rowsPerStrip = 2, .pad = 1, .fillOrder = 2},
        {.name = "predictor", .width = 9, .height = 3, .rowsPerStrip = 2, .pad = 1, .predictor = true},
    };
    TempDir dir;
    u32 seed = 1;
    for (const SampleKind &k : kinds)
        for (const Shape &s : shapes)
            for (bool be : {false, true}) {
                if (s.predictor && k.isFloat)
                    continue;
                SCOPED_TRACE(std::string(k.name) + ", " + s.name + (be ? ", big-endian" : ""));
                const std::string path = dir / "t.tif";
                WriteFile(path, Image(k, s, be, seed++));
                ExpectSameBothWays(path);
            }
}

} // namespace
