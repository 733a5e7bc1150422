#include "tests/common/progrun.h"

#include <filesystem>
#include <iterator>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Case {
    std::string program;
    std::vector<std::string> args; // {d} stands for the scratch folder
    std::string err;               // {d} likewise
    std::string stored = "";       // a file the run must store, in {d}
};

std::string Expand(std::string text, const std::string &dir)
{
    for (std::size_t at; (at = text.find("{d}")) != std::string::npos;)
        text.replace(at, 3, dir);
    return text;
}

std::vector<std::string> Expand(const std::vector<std::string> &args, const std::string &dir)
{
    std::vector<std::string> out;
    for (const auto &a : args)
        out.push_back(Expand(a, dir));
    return out;
}

// A directory opens for reading on this platform; each program refuses it
// with its own open-failure message and creates nothing.
TEST(EveryReader, RefusesADirectoryWhereAFileIsExpected)
{
    const Case cases[] = {
        {"cbpslice_chesler", {"{d}/sub", "1", "-1.5", "0", "{d}/out"}, "sinogram not found."},
        {"cbpslice_dpcr", {"{d}/sub", "1", "-1.5", "0", "{d}/out"}, "sinogram not found."},
        {"framemoments", {"{d}/sub", "3", "2", "1", "{d}", "{d}"}, "file not found."},
        {"fromdoubles", {"{d}/sub", "{d}/out"}, "file not found."},
        {"fromtext", {"{d}/sub", "{d}/out"}, "file not found."},
        {"dumpdoubles", {"{d}/sub", "{d}/out"}, "{d}/sub : file not found."},
        {"dumpdoubles", {"{d}", "-sub", "{d}/out"}, "{d}/sub : file not found."},
        {"dumpdoubles", {"{d}", "{d}/sub", "{d}/out"}, "{d}/sub : name file not open."},
        {"sinocopy", {"{d}", "-sub", "0", "{d}/out"}, "{d}/sub : file not found."},
    };
    for (const Case &c : cases) {
        TempDir dir;
        fs::create_directory(dir / "sub");
        const RunResult r = RunProgram(c.program, Expand(c.args, dir.path()));
        SCOPED_TRACE(c.program + " " + c.args[0] + " " + c.args[1]);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, Expand(c.err, dir.path()) + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(FileExists(dir / "out"));
    }
}

// A frame file of 1 x 1 frames: one dark frame and one view of a junk
// frame and a data frame.
std::string ThreeFrames()
{
    std::string his;
    for (int f = 0; f < 3; f++) {
        std::string h = "IM" + LE16(0) + LE16(1) + LE16(1) + std::string(4, '\0') + LE16(2) +
                        LE32(3) + LE16(0);
        his += h + std::string(64 - h.size(), '\0') + LE16(f == 0 ? 1 : 7);
    }
    return his;
}

// Standard output on a full device: when only the result or progress
// lines were lost, the files are stored as in a run whose lines arrive and
// the message says so; when the data itself went to standard output, that
// output was not stored.
TEST(EveryProgram, TellsALostStandardOutputFromALostFile)
{
    const std::string linesLost = "standard output not written.";
    const std::string dataLost = "- : file not stored.";
    const Case cases[] = {
        {"fromtext", {"{d}/in.txt", "{d}/new.tif"}, linesLost, "new.tif"},
        {"fromtext", {"{d}/in.txt", "-"}, dataLost},
        {"cbpslice_chesler", {"{d}/sg", "1", "-1.5", "0", "{d}/new.tif"}, linesLost, "new.tif"},
        {"cbpslice_dpcr", {"{d}/sg", "1", "-1.5", "0", "-"}, dataLost},
        {"dumpdoubles", {"{d}/st/a.tif", "{d}/new.bin"}, linesLost, "new.bin"},
        {"dumpdoubles", {"{d}/st/a.tif", "-"}, dataLost},
        {"atten_toprows", {"{d}/st", "-", "1", "{d}/xp"}, linesLost, "xp/a.tif"},
        {"framemoments", {"{d}/f.his", "2", "1", "1", "{d}/ri", "{d}/rr"}, linesLost, "rr/0.tif"},
        {"sinocopy", {"{d}/st", "-", "0", "-"}, dataLost},
    };
    const auto run = [](const Case &c, const TempDir &dir, const std::string &stdoutPath) {
        for (const char *sub : {"st", "xp", "ri", "rr"})
            fs::create_directory(dir / sub);
        WriteFile(dir / "in.txt", "4 2\n1 2 3 4\n5 6 7 8\n");
        RunProgram("fromtext", {dir / "in.txt", dir / "st/a.tif"});
        RunProgram("fromtext", {dir / "in.txt", dir / "st/b.tif"});
        WriteFile(dir / "sg", "4\t1\n" + F64(0) + F64(1) + F64(1) + F64(0));
        WriteFile(dir / "f.his", ThreeFrames());
        return RunProgram(c.program, Expand(c.args, dir.path()), "", stdoutPath);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program + " " + c.args.back());
        TempDir full;
        const RunResult r = run(c, full, "/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err + "\n");
        if (!c.stored.empty()) {
            TempDir plain;
            const RunResult p = run(c, plain, "");
            ASSERT_EQ(p.status, 0) << p.err;
            EXPECT_NE(p.out, "");
            ASSERT_TRUE(FileExists(plain / c.stored));
            EXPECT_EQ(ReadFile(full / c.stored), ReadFile(plain / c.stored));
        }
    }
}

// A file-size limit below what a run writes makes its writes fail: the
// run says which output was not stored, a data file or standard output
// alike, instead of ending by SIGXFSZ without a word.
TEST(EveryProgram, PastAFileSizeLimitSaysWhichOutputWasNotStored)
{
    const Case cases[] = {
        {"sinocopy", {"{d}/st", "-", "0", "{d}/sg.bin"}, "{d}/sg.bin : file not stored."},
        {"sinocopy", {"{d}/st", "-", "0", "-"}, "- : file not stored."},
        {"sinoatten_sides", {"{d}/st", "-", "1", "1", "0", "{d}/sg.bin"}, "{d}/sg.bin : file not stored."},
        {"sinoshift_reffit", {"{d}/st", "-", "1", "1", "1", "1", "-"}, "- : file not stored."},
        {"dumpdoubles", {"{d}/st", "-", "{d}/d.bin"}, "{d}/d.bin : file not stored."},
        {"dumpdoubles", {"{d}/st/a.tif", "-"}, "- : file not stored."},
        {"cbpslice_chesler", {"{d}/sg", "1", "-1.5", "0", "-"}, "- : file not stored."},
        {"fromtext", {"{d}/in.txt", "-"}, "- : file not stored."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program + " " + c.args.back());
        TempDir dir;
        fs::create_directory(dir / "st");
        WriteFile(dir / "in.txt", "4 2\n1 2 3 4\n5 6 7 8\n");
        RunProgram("fromtext", {dir / "in.txt", dir / "st/a.tif"});
        RunProgram("fromtext", {dir / "in.txt", dir / "st/b.tif"});
        WriteFile(dir / "sg", "4\t1\n" + F64(0) + F64(1) + F64(1) + F64(0));
        // Every output's header fits, its values do not.
        const RunResult r =
            RunProgram(c.program, Expand(c.args, dir.path()), "", dir / "stdout", {.fileBytes = 20});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, Expand(c.err, dir.path()) + "\n");
    }
}

// Headers that declare billions of values, or a view-row table far larger
// than the sinogram, ahead of a few bytes of data: memory is written only
// for what arrives, so each run ends with its read message at a small peak,
// from a file and from standard input. (These sizes can be allocated on
// this machine; one that cannot ends with "memory allocation error.".)
TEST(EveryReader, DeclaredSizesBeyondTheDataCostOnlyTheData)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer writes shadow memory for every allocated byte";
#else
    // The runs inherit the limit; cbpslice_dpcr of 2 x 500000000 asks for
    // about 27 GiB, and under less ends with "memory allocation error.".
    if (const std::string why = LimitShortOf(RLIMIT_AS, std::uint64_t{32} << 30, false); !why.empty())
        GTEST_SKIP() << why << ": allocations of declared sizes are not tested";
    const std::string dataError = "data read error", sinogramError = "sinogram read error";
    const struct {
        std::string program;
        std::vector<std::string> args; // {in}: the input, a file or "-"
        std::string input;
        std::string err;
    } cases[] = {
        {"fromdoubles", {"{in}", "{d}/o%d.tif"}, "1\t1000000000\n" + F64(1) + F64(2), dataError},
        {"fromdoubles", {"{in}", "{d}/o%d.tif"}, "1000000000\t1\t3\n" + F64(1), dataError},
        {"fromtext", {"{in}", "{d}/o%d.tif"}, "1\t1000000000\n1 2 3\n", dataError},
        {"fromtext", {"{in}", "{d}/o%d.tif"}, "100000 10000 1000\n1 2\n", dataError},
        {"cbpslice_chesler", {"{in}", "1", "-1.5", "0", "{d}/o.tif"}, "10\t100000000\n" + F64(1),
         sinogramError},
        {"cbpslice_dpcr", {"{in}", "1", "-0.5", "0", "{d}/o.tif"}, "2\t500000000\n" + F64(1),
         sinogramError},
        // A view-row table of 11 GB for a sinogram of 480 kB.
        {"cbpslice_chesler", {"{in}", "1", "-1.5", "0", "{d}/o.tif"}, "30000\t2\n" + F64(1),
         sinogramError},
    };
    for (const auto &c : cases) {
        ASSERT_LE(c.input.size(), 64u);
        for (const bool byFile : {true, false}) {
            TempDir dir;
            WriteFile(dir / "in", c.input);
            std::vector<std::string> args;
            for (const auto &a : c.args)
                args.push_back(a == "{in}" ? (byFile ? dir / "in" : "-") : Expand(a, dir.path()));
            const RunResult r = RunProgram(c.program, args, byFile ? "" : c.input);
            SCOPED_TRACE(c.program + (byFile ? " file " : " stdin ") +
                         c.input.substr(0, c.input.find('\n')));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.err + "\n");
            EXPECT_LT(r.peakKiB, 32 * 1024);
            // Nothing but the input: no image was stored.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
        }
    }
#endif
}

} // namespace
