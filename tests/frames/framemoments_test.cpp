#include "tests/common/progrun.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string Usage = "usage : framemoments HIS scans views darks {Wm Ws} RI/ RR/\n";

// Writes a frame-sequence file with the hiswrite tool from its command words.
void MakeHis(const std::string &path, const std::string &script, const RunLimits &limits = {})
{
    const RunResult r = RunProgram(Bin("../tools/hiswrite"), {path}, script, "", limits);
    ASSERT_EQ(r.status, 0) << r.err;
}

std::string Words(const std::vector<int> &values)
{
    std::string s;
    for (int v : values)
        s.append(" ").append(std::to_string(v));
    return s;
}

// A scratch folder with the frame file f.his and the output folders RI, RR.
struct Scan {
    TempDir dir;
    std::string his = dir / "f.his";
    std::string ri = dir / "RI";
    std::string rr = dir / "RR";
    Scan()
    {
        fs::create_directory(ri);
        fs::create_directory(rr);
    }
    // framemoments his <counts...> RI RR
    RunResult Moments(const std::vector<std::string> &counts, const std::string &input = "",
                      const std::string &from = "")
    {
        std::vector<std::string> args{from.empty() ? his : from};
        args.insert(args.end(), counts.begin(), counts.end());
        args.push_back(ri);
        args.push_back(rr);
        return RunProgram("framemoments", args, input);
    }
    std::set<std::string> Names(const std::string &folder) const
    {
        std::set<std::string> names;
        for (const auto &e : fs::directory_iterator(folder))
            names.insert(e.path().filename().string());
        return names;
    }
};

void ExpectImage(const std::string &path, int width, int height, const std::vector<double> &want)
{
    const FloatTiff t = ParseFloatTiff(ReadFile(path));
    ASSERT_EQ(t.width, width) << path;
    ASSERT_EQ(t.height, height) << path;
    for (std::size_t i = 0; i < want.size(); i++)
        EXPECT_FLOAT_EQ(t.pixels[i], static_cast<float>(want[i])) << path << " pixel " << i;
}

TEST(FrameMoments, WrongArgumentCountPrintsUsage)
{
    for (int n : {0, 1, 5, 7, 9}) {
        const RunResult r = RunProgram("framemoments", std::vector<std::string>(n, "1"));
        EXPECT_EQ(r.status, 1) << n;
        EXPECT_EQ(r.err, Usage) << n;
    }
}

TEST(FrameMoments, ArgumentsAreTestedInOrderAfterOpeningTheInput)
{
    Scan s;
    MakeHis(s.his, "size 2 1 fill 3 1");
    struct Case {
        std::vector<std::string> counts;
        std::string err;
        std::string from = "";
    };
    const std::vector<Case> cases = {
        {{"1", "0", "0"}, "file not found.\n", s.dir / "none.his"},
        {{"1", "0", "0"}, "bad number of scans.\n", "-"},
        {{"x", "1", "1"}, "bad number of scans.\n"},
        {{"2", "0", "0"}, "bad number of views.\n"},
        {{"2", "-3", "1"}, "bad number of views.\n"},
        {{"2", "1", "0"}, "bad number of darks.\n"},
        {{"2", "1", "1", "-1", "0"}, "bad mountain width.\n"},
        {{"2", "1", "1", "0", "1"}, "bad sampling width.\n"},
        {{"2", "1", "1", "0", "-5"}, "bad sampling width.\n"},
    };
    for (const Case &c : cases) {
        const RunResult r = s.Moments(c.counts, "", c.from);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(s.Names(s.ri).empty());
}

TEST(FrameMoments, OutputNamesArePaddedToTheDigitsOfTheLastView)
{
    struct Case {
        int views;
        std::string first, last;
    };
    for (const Case &c : std::vector<Case>{{1, "0.tif", "0.tif"},
                                           {10, "0.tif", "9.tif"},
                                           {11, "00.tif", "10.tif"},
                                           {100, "00.tif", "99.tif"},
                                           {101, "000.tif", "100.tif"}}) {
        Scan s;
        MakeHis(s.his, "size 1 1 fill 1 5 fill " + std::to_string(2 * c.views) + " 9");
        const RunResult r = s.Moments({"2", std::to_string(c.views), "1"});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string &folder : {s.ri, s.rr}) {
            const std::set<std::string> names = s.Names(folder);
            EXPECT_EQ(names.size(), static_cast<std::size_t>(c.views));
            EXPECT_EQ(*names.begin(), c.first);
            EXPECT_EQ(*names.rbegin(), c.last);
        }
        // One line per view, its index without leading zeros.
        std::string want;
        for (int v = 0; v < c.views; v++)
            want += std::to_string(v) + "\t4.000000\t4.000000\t0.000000\t0.000000\n";
        EXPECT_EQ(r.out, want);
    }
}

TEST(FrameMoments, SixArgumentsGiveProfileMeanAndCentroid)
{
    // Darks 8 and 12 average to 10. Rows of data frame A, as profiles:
    // a peak; flat; zero; negative values with a positive sum (centroid
    // beyond the last column); a negative sum. Frame B doubles A.
    const std::vector<std::vector<int>> profileA = {
        {0, 2, 10, 20, 10, 2, 0, 0}, {5, 5, 5, 5, 5, 5, 5, 5}, {0, 0, 0, 0, 0, 0, 0, 0},
        {-4, 0, 0, 0, 0, 0, 0, 6},   {-3, 1, 0, 0, 0, 0, 0, 0}};
    std::string a = " frame", b = " frame";
    for (const auto &row : profileA)
        for (int d : row) {
            a.append(" ").append(std::to_string(10 + d));
            b.append(" ").append(std::to_string(10 + 2 * d));
        }
    Scan s;
    MakeHis(s.his, "size 8 5 fill 1 8 fill 1 12 zeros 1" + a + b + " zeros 1" + b + a);
    const RunResult r = s.Moments({"3", "2", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "0\t0.000000\t11.000000\t0.000000\t21.000000\n"
                     "1\t0.000000\t11.000000\t0.000000\t21.000000\n");
    ExpectImage(s.ri + "/0.tif", 2, 5, {5.5, 11, 5, 10, 0, 0, 0.25, 0.5, 0, 0});
    ExpectImage(s.rr + "/0.tif", 2, 5, {3, 3, 3.5, 3.5, 0, 0, 21, 21, 0, 0});
    ExpectImage(s.ri + "/1.tif", 2, 5, {11, 5.5, 10, 5, 0, 0, 0.5, 0.25, 0, 0});
}

TEST(FrameMoments, PeakRegionIsReplacedByTheBaselineFit)
{
    struct Case {
        std::string what;
        int Wm, Ws;
        std::vector<int> profile;
        double intensity, centroid;
    };
    const std::vector<Case> cases = {
        // Columns 0..3 take the line through (4, 30) and (5, 20): 70 - 10k.
        {"peak at column 0", 3, 2, {100, 50, 40, 30, 30, 20, 5, 7}, 282.0 / 8, 579.0 / 282},
        {"flat profile peaks at 0", 3, 2, {5, 5, 5, 5, 5, 5, 5, 5}, 5, 3.5},
        // Region 0..6 leaves only column 7 in the fit band.
        {"one fit column", 3, 2, {1, 2, 3, 50, 3, 2, 1, 4}, 4, 7},
        // Fit columns 2, 3, 5, 6 lie on k + 1.
        {"single-column region", 0, 2, {1, 2, 3, 4, 40, 6, 7, 8}, 36.0 / 8, 168.0 / 36},
        // Columns 8 and 9 of the band are outside: line through (5, 3), (6, 5).
        {"peak at the last column", 0, 2, {0, 0, 0, 0, 0, 3, 5, 9}, 15.0 / 8, 94.0 / 15},
        {"region wider than the profile", 8, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0},
        {"largest widths", INT_MAX, INT_MAX, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0},
        // The line through (4, -5) and (5, -6) keeps the counted sum negative.
        {"negative counted sum", 3, 2, {40, 1, 1, 1, -5, -6, -5, -5}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> pixels;
        for (int d : c.profile)
            pixels.push_back(10 + d);
        // One data frame, and five: four reduced side by side, then one.
        for (int frames : {1, 5}) {
            Scan s;
            MakeHis(s.his, "size 8 1 fill 1 10 zeros 1 frame" + Words(pixels) +
                               " again " + std::to_string(frames - 1));
            const RunResult r = s.Moments({std::to_string(frames + 1), "1", "1", std::to_string(c.Wm),
                                           std::to_string(c.Ws)});
            ASSERT_EQ(r.status, 0) << r.err;
            ExpectImage(s.ri + "/0.tif", frames, 1, std::vector<double>(frames, c.intensity));
            ExpectImage(s.rr + "/0.tif", frames, 1, std::vector<double>(frames, c.centroid));
        }
    }
}

TEST(FrameMoments, NamedFileAndStandardInputGiveTheSameImages)
{
    // The same pixels twice: once plainly, once behind the longest comments
    // and in frame blocks of several frames.
    std::string frames;
    for (int v = 0; v < 3; v++)
        frames += " zeros 1 frame" + Words({10, 20, 90, 30 + v, 5, 7, 60, 20, 10, 11, 12, 13}) +
                  " frame" + Words({40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9});
    Scan plain, wrapped;
    MakeHis(plain.his, "size 6 2 fill 2 3" + frames);
    MakeHis(wrapped.his, "size 6 2 comment 65535 block 4 1 fill 2 3" +
                             frames.substr(0, frames.find(" zeros 1", 1)) +
                             " block 3 1" + frames.substr(frames.find(" zeros 1", 1)));
    const std::vector<std::string> counts = {"3", "3", "2", "1", "2"};
    const RunResult want = plain.Moments(counts);
    ASSERT_EQ(want.status, 0) << want.err;
    // A named pipe cannot seek: it is skipped by reading, as standard input is.
    Scan fromStdin, fromNamedPipe;
    const RunResult named = wrapped.Moments(counts);
    const RunResult piped = fromStdin.Moments(counts, ReadFile(wrapped.his), "-");
    const RunResult namedPipe = fromNamedPipe.Moments(counts, ReadFile(wrapped.his), "/dev/stdin");
    for (const RunResult *r : {&named, &piped, &namedPipe}) {
        EXPECT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(r->out, want.out);
    }
    for (const char *name : {"0.tif", "1.tif", "2.tif"})
        for (const Scan *s : {&wrapped, &fromStdin, &fromNamedPipe}) {
            EXPECT_EQ(ReadFile(s->ri + "/" + name), ReadFile(plain.ri + "/" + name));
            EXPECT_EQ(ReadFile(s->rr + "/" + name), ReadFile(plain.rr + "/" + name));
        }
}

TEST(FrameFile, FrameErrorsNameTheFrame)
{
    struct Case {
        std::string what, script;
        std::size_t keep; // bytes of the file kept
        std::vector<std::string> counts;
        std::string named, piped = ""; // standard error for a named file and for standard input
    };
    const std::size_t all = std::string::npos;
    const std::vector<std::string> one = {"2", "1", "1"}; // dark, junk, data
    const std::string plain3 = "size 2 1 fill 3 1";
    const std::vector<Case> cases = {
        {"empty input", "", all, one, "missing dark data at image 0."},
        {"one byte", plain3, 1, one, "header read error at image 0."},
        {"63 bytes", plain3, 63, one, "header read error at image 0."},
        {"swapped magic", "magic 77 73 " + plain3, all, one, "header read error at image 0."},
        {"file type 1 before the size", "type 1 size 0 0 fill 3 1", all, one,
         "unsupported file type at image 0."},
        {"file type 3 of a junk frame", "size 2 1 fill 1 1 type 3 fill 2 1", all, one,
         "unsupported file type at image 1."},
        {"width 0", "size 0 3 fill 3 1", all, one, "bad size at image 0."},
        {"height 0", "size 3 0 fill 3 1", all, one, "bad size at image 0."},
        {"same pixel count, other shape", "size 100 200 fill 1 1 size 200 100 fill 2 1", all,
         one, "size not match at image 1."},
        {"block of 3 not continued", "size 1 1 block 3 0 fill 5 1", all, {"3", "1", "1"},
         "missing data at image 3."},
        // Blocks of 2 and 2; the fields of the second and fourth header are ignored.
        {"block continued with a new count",
         "size 1 1 block 2 1 fill 1 1 block 0 0 fill 1 1 block 2 0 fill 1 1 block 0 0 fill 3 1",
         all, {"4", "1", "1"}, "missing data at image 4."},
        {"too few frames", plain3, all, {"2", "2", "1"}, "missing junk data at image 3."},
        {"dark frame cut short", "size 4 4 fill 3 1", 64 + 10, one,
         "dark data read error at image 0."},
        {"data frame cut short", "size 4 4 fill 3 1", 3 * (64 + 32) - 1, one,
         "data read error at image 2."},
        {"file ends inside a skipped block", "size 4 4 fill 3 1", 64 + 32 + 64 + 10, one,
         "missing data at image 2.", "junk data skip error at image 1."},
        {"file ends inside the comment of a data frame",
         "size 2 1 fill 2 1 comment 100 fill 1 1", 2 * (64 + 4) + 64 + 50, one,
         "data read error at image 2.", "comment skip error at image 2."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scan s;
        MakeHis(s.his, c.script);
        const std::string bytes = ReadFile(s.his).substr(0, c.keep);
        WriteFile(s.his, bytes);
        const RunResult named = s.Moments(c.counts);
        const RunResult piped = s.Moments(c.counts, bytes, "-");
        const RunResult namedPipe = s.Moments(c.counts, bytes, "/dev/stdin");
        EXPECT_EQ(named.status, 1);
        EXPECT_EQ(named.err, c.named + "\n");
        for (const RunResult *r : {&piped, &namedPipe}) {
            EXPECT_EQ(r->status, 1);
            EXPECT_EQ(r->err, (c.piped.empty() ? c.named : c.piped) + "\n");
        }
    }
}

TEST(FrameFile, FrameBlocksSupplyTheirFrames)
{
    struct Case {
        std::string what, script, scans;
    };
    const std::vector<Case> cases = {
        {"blocks of 2 and 2",
         "block 2 1 fill 1 1 block 0 0 fill 1 1 block 2 0 fill 1 1 block 0 0 fill 3 1", "3"},
        {"a block of 0 images never ends", "block 0 0 fill 9 1", "8"},
        {"frames past the needed ones are never read", "fill 3 1 type 9 fill 1 1", "2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scan s;
        MakeHis(s.his, "size 1 1 " + c.script);
        const RunResult r = s.Moments({c.scans, "1", "1"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

TEST(FrameMoments, CompleteViewsStayWhenFramesRunOut)
{
    Scan s;
    MakeHis(s.his, "size 1 2 fill 1 0 zeros 1 fill 1 3 zeros 1");
    const RunResult r = s.Moments({"2", "3", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "missing data at image 4.\n");
    EXPECT_EQ(r.out, "0\t3.000000\t3.000000\t0.000000\t0.000000\n");
    EXPECT_EQ(s.Names(s.ri), std::set<std::string>{"0.tif"});
    EXPECT_EQ(s.Names(s.rr), std::set<std::string>{"0.tif"});
}

TEST(FrameMoments, OutputDirectoryIsTakenLiterally)
{
    Scan s;
    MakeHis(s.his, "size 1 1 fill 3 4");
    const RunResult r =
        RunProgram("framemoments", {s.his, "2", "1", "1", s.ri + "/", s.dir / "missing/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, s.dir / "missing//0.tif : file not stored.\n");
    EXPECT_EQ(r.out, "0\t0.000000\t0.000000\t");
    EXPECT_TRUE(FileExists(s.ri + "/0.tif"));
}

TEST(FrameMoments, LostResultLinesFailTheRun)
{
    Scan s;
    MakeHis(s.his, "size 1 1 fill 3 4");
    const RunResult r = RunProgram("framemoments", {s.his, "2", "1", "1", s.ri, s.rr}, "", "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "standard output not written.\n");
}

TEST(FrameMoments, OutputNameBeyond2047CharactersIsRefused)
{
    Scan s;
    MakeHis(s.his, "size 1 1 fill 3 4");
    // "/0.tif" after 2042 characters makes 2048.
    const std::string longDir(2042, 'd');
    for (const auto &dirs : std::vector<std::vector<std::string>>{{longDir, s.rr}, {s.ri, longDir}}) {
        const RunResult r = RunProgram("framemoments", {s.his, "2", "1", "1", dirs[0], dirs[1]});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "output name too long.\n");
    }
    EXPECT_TRUE(s.Names(s.ri).empty());
}

// Frames past 4 GiB in a sparse file: 1 dark frame, then 130 views of a
// skipped junk frame and one data frame, 16 MiB each. Only the last data
// frame holds signal.
TEST(FrameFile, FramesBeyond4GiB)
{
    const std::uint64_t hisBytes = std::uint64_t{5} << 30;
    if (const std::string why = LimitShortOf(RLIMIT_FSIZE, hisBytes, true); !why.empty())
        GTEST_SKIP() << why << ": frames beyond 4 GiB are not tested";
    Scan s;
    MakeHis(s.his, "size 4096 2048 fill 1 1 zeros 259 fill 1 8", {.fileBytes = hisBytes});
    ASSERT_GT(fs::file_size(s.his), std::uintmax_t{4} << 30);
    const RunResult r = s.Moments({"2", "130", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(r.out.rfind("129\t")), "129\t7.000000\t7.000000\t2047.500000\t2047.500000\n");
    ExpectImage(s.ri + "/129.tif", 1, 2048, std::vector<double>(2048, 7));
    ExpectImage(s.ri + "/128.tif", 1, 2048, std::vector<double>(2048, 0));
}

} // namespace
