// No run destroys an input: an output that is one of the run's files is
// refused before anything is written, an image normalised in place is
// replaced whole or not at all, and a closed standard stream leads into no
// file.
#include "tests/chain/files.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Link {
    bool hard;
    std::string target; // a symbolic link's text, or the file a hard link joins
    std::string at;
};

// One of every input the programs read: a stack st/ of three 4 x 4 images
// and its name file, a single image, a sinogram, a frame file of five
// frames, a text and a binary image file; empty folders XP, RI and RR.
void MakeInputs(const TempDir &dir)
{
    fs::create_directory(dir / "st");
    for (int i = 0; i < 3; i++)
        Image(dir / ("st/" + std::to_string(i) + ".tif"), 4, 4, i);
    Image(dir / "v.tif");
    WriteFile(dir / "names.txt", "0.tif\n1.tif\n2.tif\n");
    std::string sg = "4\t3\n";
    for (int i = 0; i < 12; i++)
        sg += F64(i % 5);
    WriteFile(dir / "sg.bin", sg);
    const RunResult his = RunProgram(Bin("../tools/hiswrite"), {dir / "scan.his"}, "size 2 1 fill 5 1");
    ASSERT_EQ(his.status, 0) << his.err;
    WriteFile(dir / "t.txt", "1 1\n5\n");
    WriteFile(dir / "d0.bin", "1\t1\n" + F64(5));
    WriteFile(dir / "d3.bin", "1\t1\t3\n" + F64(1) + F64(2) + F64(3));
    for (const char *folder : {"XP", "RI", "RR"})
        fs::create_directory(dir / folder);
}

// An output that is the same file as an input, under any name, through a
// link or as standard input, is refused before anything is written: every
// file stays as it was and no file is made.
TEST(InputsKept, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten)
{
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string output; // as the message names it
        std::vector<Link> links = {};
        std::string stdinFrom = "";
    };
    std::vector<Case> cases = {
        {"dumpdoubles", {"v.tif", "v.tif"}, "v.tif"},
        {"dumpdoubles", {"v.tif", "link.tif"}, "link.tif", {{false, "v.tif", "link.tif"}}},
        {"dumpdoubles", {"st", "-", "st/./0.tif"}, "st/./0.tif"},
        {"dumpdoubles", {"st", "-", "hard.bin"}, "hard.bin", {{true, "st/2.tif", "hard.bin"}}},
        {"dumpdoubles", {"st", "names.txt", "names.txt"}, "names.txt"},
        // The last listed image is no view, but it is read all the same.
        {"sinocopy", {"st", "-", "0", "st/2.tif"}, "st/2.tif"},
        {"sinocopy", {"st", "-0.tif 1.tif", "0", "st/1.tif"}, "st/1.tif"},
        {"fromtext", {"t.txt", "t.txt"}, "t.txt"},
        {"fromdoubles", {"d0.bin", "d%d.bin"}, "d0.bin"},
        {"fromtext", {"-", "t.txt"}, "t.txt", {}, "t.txt"},
        {"fromdoubles", {"-", "d%d.bin"}, "d0.bin", {}, "d0.bin"},
        // The last image's name is checked before the first is written.
        {"fromdoubles", {"d3.bin", "o%d.tif"}, "o2.tif", {{true, "d3.bin", "o2.tif"}}},
        {"cbpslice_chesler", {"sg.bin", "1", "-1.5", "0", "sg.bin"}, "sg.bin"},
        {"cbpslice_dpcr", {"-", "1", "-1.5", "0", "sl.tif"}, "sl.tif", {{false, "sg.bin", "sl.tif"}}, "sg.bin"},
        {"framemoments", {"scan.his", "2", "1", "1", "RI", "RR"}, "RR/0.tif", {{true, "scan.his", "RR/0.tif"}}},
        {"framemoments", {"-", "2", "1", "1", "RI", "RR"}, "RI/0.tif", {{false, "../scan.his", "RI/0.tif"}},
         "scan.his"},
        {"framemoments", {"scan.his", "2", "2", "1", "RI", "RR"}, "RI/1.tif", {{true, "scan.his", "RI/1.tif"}}},
        // Normalisation into another folder: no output may be an input,
        // an image's own file included.
        {"atten_sides", {"st", "-", "1", "1", "XP"}, "XP/0.tif", {{false, "../st/2.tif", "XP/0.tif"}}},
        {"trans_toprows", {"st", "-", "1", "XP"}, "XP/1.tif", {{true, "st/1.tif", "XP/1.tif"}}},
        {"shift_reffit", {"st", "names.txt", "1", "1", "1", "XP"}, "XP/2.tif", {{true, "names.txt", "XP/2.tif"}}},
        // In place, an image replaces its own file only where no other
        // entry of the list is that file.
        {"atten_refmean", {"st", "-0.tif ./0.tif", "1", "1", "1", "st"}, "st/0.tif"},
        {"trans_refline", {"st", "-", "1", "1", "1", "st/../st"}, "st/../st/1.tif", {{false, "1.tif", "st/3.tif"}}},
    };
    const std::vector<std::pair<std::string, std::vector<std::string>>> models = {
        {"refmean", {"1", "1", "1"}}, {"refscale", {"1", "1", "1"}}, {"refline", {"1", "1", "1"}},
        {"reffit", {"1", "1", "1"}},  {"toprows", {"1"}},            {"sides", {"1", "1"}}};
    for (const char *kind : {"sinoatten_", "sinoshift_"})
        for (const auto &[model, margins] : models) {
            std::vector<std::string> args = {"st", "-"};
            args.insert(args.end(), margins.begin(), margins.end());
            args.push_back("2");
            args.push_back("hard.bin");
            cases.push_back({kind + model, args, "hard.bin", {{true, "st/2.tif", "hard.bin"}}});
        }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.program + " -> " + c.output + (c.stdinFrom.empty() ? "" : " < " + c.stdinFrom));
        TempDir dir;
        MakeInputs(dir);
        for (const Link &l : c.links) {
            if (l.hard)
                fs::create_hard_link(dir / l.target, dir / l.at);
            else
                fs::create_symlink(l.target, dir / l.at);
        }
        const Snapshot before = Take(dir.path());
        const RunResult r = RunIn(dir.path(), c.program, c.args, c.stdinFrom);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.output + " : output is an input file.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Differences(before, Take(dir.path())), "");
    }
}

// Standard output opened on one of the run's input files, without
// emptying it, where the output argument is "-": refused before anything
// is written, as a named output is.
TEST(InputsKept, StandardOutputOnAnInputIsRefused)
{
    struct Case {
        std::string command; // run by sh in the folder of MakeInputs
        std::string output;  // as the message names it
    };
    const std::vector<Case> cases = {
        {"dumpdoubles st - - 1<>st/0.tif", "-"},
        {"dumpdoubles v.tif -x 1<>v.tif", "-x"},
        {"sinocopy st - 0 - >>st/1.tif", "-"},
        {"sinoatten_toprows st names.txt 1 0 - >>names.txt", "-"},
        {"cbpslice_chesler - 1 -1.5 0 - <>sg.bin >&0", "-"},
        {"fromtext t.txt - 1<>t.txt", "-"},
        {"fromdoubles - - <d0.bin >>d0.bin", "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        TempDir dir;
        MakeInputs(dir);
        const Snapshot before = Take(dir.path());
        const RunResult r =
            RunProgram("/bin/sh", {"-c", "cd \"$0\" && PATH=\"$1:$PATH\" && " + c.command, dir.path(), Bin("")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.output + " : output is an input file.\n");
        EXPECT_EQ(Differences(before, Take(dir.path())), "");
    }
}

// Where the output folder is the input folder, however it is spelled, each
// image is replaced by the image a run into another folder writes, a small
// one and one of 1 MiB alike. An existing output of a run into another
// folder keeps its permission bits, and a link stays a link.
TEST(InputsKept, ExistingImagesAreReplacedWhole)
{
    for (const auto &[w, h] : {std::pair{6, 5}, std::pair{512, 512}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        TempDir dir;
        for (const char *folder : {"st", "in", "XP", "other"})
            fs::create_directory(dir / folder);
        for (int i = 0; i < 3; i++) {
            const std::string name = std::to_string(i) + ".tif";
            Image(dir / ("st/" + name), w, h, i);
            fs::copy_file(dir / ("st/" + name), dir / ("in/" + name));
        }
        WriteFile(dir / "XP/0.tif", "old");
        const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
        fs::permissions(dir / "XP/0.tif", mode);
        WriteFile(dir / "other/1.tif", "old");
        fs::create_symlink("../other/1.tif", dir / "XP/1.tif");

        const RunResult across = RunIn(dir.path(), "atten_refmean", {"st", "-", "1", "1", "1", "XP"});
        const RunResult inPlace = RunIn(dir.path(), "atten_refmean", {"in", "-", "1", "1", "1", "in/../in"});
        ASSERT_EQ(across.status, 0) << across.err;
        ASSERT_EQ(inPlace.status, 0) << inPlace.err;
        EXPECT_EQ(inPlace.out, across.out);
        EXPECT_EQ(inPlace.err, "");
        const std::string image1 = ReadFile(dir / "in/1.tif");
        EXPECT_TRUE(ReadFile(dir / "in/0.tif") == ReadFile(dir / "XP/0.tif"));
        EXPECT_TRUE(image1 == ReadFile(dir / "other/1.tif"));
        EXPECT_TRUE(ReadFile(dir / "in/2.tif") == ReadFile(dir / "XP/2.tif"));
        EXPECT_TRUE(image1 != ReadFile(dir / "st/1.tif"));
        EXPECT_EQ(fs::status(dir / "XP/0.tif").permissions(), mode);
        ASSERT_TRUE(fs::is_symlink(dir / "XP/1.tif"));
        EXPECT_EQ(fs::read_symlink(dir / "XP/1.tif"), "../other/1.tif");
        EXPECT_EQ(Take(dir / "in").size(), 3u);
    }
}

// 16-bit images whose float images are twice their size, normalised in
// place under a file-size limit that the inputs meet and the outputs do
// not: the write fails, the run ends with the writer's message, and every
// image and the folder stay as they were.
TEST(InputsKept, InPlaceRunWhoseWriteFailsKeepsEveryImage)
{
    for (const auto &[w, h] : {std::pair{64, 32}, std::pair{1024, 512}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        TempDir dir;
        fs::create_directory(dir / "st");
        std::vector<unsigned> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (std::size_t i = 0; i < px.size(); i++)
            px[i] = 1000 + static_cast<unsigned>(i % 300);
        for (const char *name : {"0.tif", "1.tif"})
            WriteFile(dir / "st/" + name, IntTiff(w, h, 16, px, nullptr));
        const Snapshot before = Take(dir.path());
        const RunResult r = RunIn(dir.path(), "atten_reffit", {"st", "-", "10", "20", "20", "st"}, "",
                                  {.fileBytes = 3 * px.size()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "st/0.tif : file not stored.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Differences(before, Take(dir.path())), "");
    }
}

// A program started with descriptor 1 or 2 closed gives that descriptor
// to no file: its warning and its result line go nowhere, and the file it
// writes is the one a run with both streams open writes.
TEST(InputsKept, ClosedStandardStreamsLeadIntoNoFile)
{
    TempDir dir;
    WriteFile(dir / "I0.tif", IntTiff(4, 2, 16, {1, 2, 3, 4, 5, 6, 7, 8}, "0 100"));
    const RunResult ref = RunProgram("dumpdoubles", {dir / "I0.tif", dir / "ref.bin"});
    ASSERT_EQ(ref.status, 0);
    ASSERT_EQ(ref.err, dir / "I0.tif : converting PV by TIFF image description tag (warning).\n");
    for (const std::string closed : {"1>&-", "2>&-"}) {
        SCOPED_TRACE(closed);
        const RunResult r = RunProgram(
            "/bin/sh", {"-c", "exec \"$0\" \"$@\" " + closed, Bin("dumpdoubles"), dir / "I0.tif", dir / "out.bin"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(dir / "out.bin"), ReadFile(dir / "ref.bin"));
        EXPECT_EQ(r.out, closed[0] == '1' ? "" : ref.out);
        EXPECT_EQ(r.err, closed[0] == '2' ? "" : ref.err);
    }
}

} // namespace
