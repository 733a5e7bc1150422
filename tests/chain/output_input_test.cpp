// No run destroys an input: an output that is one of the run's files is
// refused before anything is written, an existing image is replaced whole
// or not at all, and a closed standard stream leads into no file.
#include "imagefile/imagefile.h"
#include "tests/common/progrun.h"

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

// A float image of w x h values that differ from image to image.
void Image(const std::string &path, int w = 4, int h = 4, int seed = 0)
{
    std::vector<double> v(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (std::size_t i = 0; i < v.size(); i++)
        v[i] = 100 + static_cast<double>((i * 7 + static_cast<std::size_t>(seed) * 5) % 17);
    std::vector<const double *> rows;
    for (int r = 0; r < h; r++)
        rows.push_back(v.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(w));
    StoreImageFile_Float(path.c_str(), w, h, rows.data(), SIF_F_desc);
}

// Every entry below dir: a file's bytes, a link's text, or "folder".
using Snapshot = std::map<std::string, std::string>;
Snapshot Take(const std::string &dir)
{
    Snapshot s;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(e.path(), dir).string();
        if (e.is_symlink())
            s[name] = "link to " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            s[name] = "folder";
        else
            s[name] = ReadFile(e.path().string());
    }
    return s;
}

// The names whose entries differ, so that a failure prints a line.
std::string Differences(const Snapshot &a, const Snapshot &b)
{
    std::string d;
    for (const auto &[name, bytes] : a)
        if (!b.count(name) || b.at(name) != bytes)
            d += (b.count(name) ? " changed " : " gone ") + name;
    for (const auto &[name, bytes] : b)
        if (!a.count(name))
            d += " new " + name;
    return d;
}

// Runs program inside dir, so that paths read as a user types them, with
// standard input from the file stdinFrom when one is named.
RunResult RunIn(const std::string &dir, const std::string &program, const std::vector<std::string> &args,
                const std::string &stdinFrom = "", const RunLimits &limits = {})
{
    std::vector<std::string> sh = {"-c",
                                   "cd \"$0\" || exit 99; from=$1; shift; "
                                   "if [ -n \"$from\" ]; then exec \"$@\" < \"$from\"; fi; exec \"$@\"",
                                   dir, stdinFrom, Bin(program)};
    sh.insert(sh.end(), args.begin(), args.end());
    return RunProgram("/bin/sh", sh, "", "", limits);
}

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

// Where the output folder is the input folder, however it is spelled, each
// image is replaced by the image a run into another folder writes. An
// existing output keeps its permission bits, and a link stays a link. The
// sizes sit on both sides of the one from which a replaced file's space is
// taken before it is written, so both ways match a new file byte for byte.
TEST(InputsKept, ExistingImagesAreReplacedWhole)
{
    for (const auto &[w, h] : {std::pair{6, 5}, std::pair{511, 512}, std::pair{512, 512}}) {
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
// image and the folder stay as they were. The larger images are those whose
// blocks are taken before they are written.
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

std::set<std::string> Names(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// Starts program with args, its output streams thrown away and the three
// signals at their default actions.
pid_t Start(const std::string &program, const std::vector<std::string> &args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ})
            signal(sig, SIG_DFL);
        ExecProgram(Bin(program), args);
    }
    return pid;
}

// Stops the process while a file of its own stands in dir beside the
// known names, which is while it writes an image there. False when it
// ended first.
bool StopWhileWriting(pid_t pid, const std::string &dir, const std::set<std::string> &known)
{
    for (;;) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return false;
        std::string extra;
        for (const std::string &name : Names(dir))
            if (!known.count(name))
                extra = name;
        if (extra.empty())
            continue;
        kill(pid, SIGSTOP);
        waitpid(pid, &status, WUNTRACED);
        if (!WIFSTOPPED(status))
            return false;
        if (fs::exists(dir + "/" + extra))
            return true;
        kill(pid, SIGCONT);
    }
}

// A signal that ends an in-place run while it writes an image leaves that
// image as it was, the images before it normalised, and no other file.
TEST(InputsKept, InPlaceRunInterruptedWhileWritingKeepsEveryImage)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        fs::create_directory(dir / "st");
        fs::create_directory(dir / "XP");
        for (int i = 0; i < 4; i++)
            Image(dir / ("st/" + std::to_string(i) + ".tif"), 1024, 1024, i);
        ASSERT_EQ(RunProgram("atten_sides", {dir / "st", "-", "1", "1", dir / "XP"}).status, 0);
        const Snapshot raw = Take(dir / "st"), normalised = Take(dir / "XP");
        const std::set<std::string> known = Names(dir / "st");

        const pid_t pid = Start("atten_sides", {dir / "st", "-", "1", "1", dir / "st"});
        ASSERT_TRUE(StopWhileWriting(pid, dir / "st", known)) << "the run was never seen writing";
        kill(pid, sig);
        kill(pid, SIGCONT);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;

        EXPECT_EQ(Names(dir / "st"), known);
        int kept = 0;
        for (const auto &[name, bytes] : Take(dir / "st")) {
            EXPECT_TRUE(bytes == raw.at(name) || bytes == normalised.at(name)) << name;
            kept += bytes == raw.at(name);
        }
        EXPECT_GE(kept, 1);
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
