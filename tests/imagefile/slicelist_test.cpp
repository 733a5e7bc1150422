/*
 * Runs the slicelist tool on small image folders made in temporary directories and compares its
 * output, error text and exit status with exact values. A test lays out images with the helpers
 * below, then hands the tool's arguments to ExpectList for a run that must succeed or to
 * ExpectFailure for one that must stop with a message. The second argument picks the form: a plain
 * path is a name file, "-" alone or a word starting with "--" lists the folder, and "-" before
 * other text is an inline list. Two tests feed the name file through a pipe from a thread.
 */
#include "imagefile/imagefile.h"
#include "tests/common/progrun.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Names = std::vector<std::string>;

const std::string Tool = Bin("../tools/slicelist");

// A float image of w x h pixels.
void Image(const std::string &path, int w, int h)
{
    // The cast comes before the multiplication, so the product is formed in size_t and not in int.
    std::vector<double> values(static_cast<std::size_t>(w) * h, 1.0);
    std::vector<const double *> rows;
    for (int j = 0; j < h; j++)
        rows.push_back(values.data() + static_cast<std::size_t>(j) * w);
    StoreImageFile_Float(path.c_str(), w, h, rows.data(), SIF_F_desc);
}

// The header of an unsigned integer TIFF; the slice list reads no pixels.
void IntImage(const std::string &path, unsigned bits, unsigned long w, unsigned long h)
{
    // Header and directory take 50 bytes: 8 for the header, 2 for the entry count, 3 entries of 12
    // bytes, and 4 zero bytes for "no next directory". The 16-bit value of tag 258 fills half of
    // its 4-byte field, hence the LE16(0) behind it.
    WriteFile(path, std::string("II") + LE16(42) + LE32(8) + LE16(3) +
                        LE16(256) + LE16(4) + LE32(1) + LE32(w) +
                        LE16(257) + LE16(4) + LE32(1) + LE32(h) +
                        LE16(258) + LE16(3) + LE32(1) + LE16(bits) + LE16(0) + LE32(0));
}

void Images(const TempDir &dir, const Names &names)
{
    for (const auto &name : names)
        Image(dir / name, 1, 1);
}

// The tool's output for a list of 1 x 1 float images unless told otherwise.
std::string Listed(const std::string &dirArg, const Names &names, int w = 1, int h = 1,
                   int bits = 0)
{
    // The first line holds the image count, greatest width, greatest height and bits, with tabs
    // between; two default images give 2, 1, 1, 0. Float images count as 0 bits.
    std::string out = std::to_string(names.size()) + "\t" + std::to_string(w) + "\t" +
                      std::to_string(h) + "\t" + std::to_string(bits) + "\n";
    // The slash is added without a look at dirArg, so a folder given as "d/" is expected back as
    // "d//0001.tif".
    for (const auto &name : names)
        out += dirArg + "/" + name + "\n";
    return out;
}

void ExpectList(const std::vector<std::string> &args, const std::string &out)
{
    const RunResult r = RunProgram(Tool, args);
    // Compared first, so that a failed run shows the tool's own message before the mismatches that
    // follow from it.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out);
}

void ExpectFailure(const std::vector<std::string> &args, const std::string &line)
{
    const RunResult r = RunProgram(Tool, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, line);
    // A failing run may not print a partial list, so the tool has to hold back its output until
    // the whole list has passed.
    EXPECT_EQ(r.out, "");
}

struct ListCase {
    std::string arg; // name-file text, or name-file argument
    Names names;
};

TEST(SliceList, NameFileListsTheFirstTokenOfEveryLineInFileOrder)
{
    TempDir images, files;
    Images(images, {"0001.tif", "0002.tif"});
    std::filesystem::create_directory(images / "sub");
    Image(images / "sub/0003.tif", 1, 1);
    const std::string dirArg = images.path() + "/"; // the "/" is added all the same
    const std::string nf = files / "names";
    // A carriage return counts as white space, and a zero byte ends the text of its line: in the
    // third case "junk" is dropped and the second line is empty, which leaves 0001.tif twice, as
    // repeats are kept. A line of 8 + 2038 = 2046 characters is still taken, and the 3000 behind a
    // leading zero byte do not count towards the limit.
    const ListCase cases[] = {
        {"0001.tif\n\n   \n  0002.tif  comment", {"0001.tif", "0002.tif"}},
        {"0002.tif\r\n\t0001.tif\t0002.tif\r\n", {"0002.tif", "0001.tif"}},
        {std::string("0001.tif\0junk\n\0 0002.tif\n0001.tif\n", 34), {"0001.tif", "0001.tif"}},
        {"0001.tif" + std::string(2038, ' ') + "\n", {"0001.tif"}},
        {std::string(1, '\0') + std::string(3000, 'x') + "\nsub/0003.tif", {"sub/0003.tif"}},
    };
    for (const auto &c : cases) {
        // Cut to 40 characters, since two of the cases run to thousands.
        SCOPED_TRACE(c.arg.substr(0, 40));
        WriteFile(nf, c.arg);
        ExpectList({dirArg, nf}, Listed(dirArg, c.names));
    }
}

TEST(SliceList, NameFileErrors)
{
    TempDir images, files;
    Images(images, {"0001.tif"});
    const std::string dir = images.path();
    const std::string nf = files / "names";
    const struct {
        std::string text;
        std::string line;
    } cases[] = {
        // Lengths are tested before any image is opened.
        {"missing.tif\n" + std::string(2047, 'x') + "\n", nf + " : too long line.\n"},
        {"0001.tif\n" + std::string(2047, 'y'), nf + " : too long line.\n"},
        {"", nf + " : no image file name.\n"},
        {" \n\t\n\r\n", nf + " : no image file name.\n"},
        {"0001.tif\nmissing.tif\n", dir + "/missing.tif : file not found.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        WriteFile(nf, c.text);
        ExpectFailure({dir, nf}, c.line);
    }
    ExpectFailure({dir, files / "none"}, files / "none" + " : name file not open.\n");

    // A pipe cannot be read twice: the second pass finds nothing.
    const std::string fifo = files / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for writing blocks until a reader opens it, so this has to run beside the
    // tool and not before it.
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        EXPECT_EQ(write(fd, "0001.tif\n", 9), 9);
        // Closing gives the reader its end of file; without it the first pass would wait for more
        // lines.
        close(fd);
    });
    // The first pass did find a name, so the message differs from the "no image file name" of an
    // empty file.
    ExpectFailure({dir, fifo}, fifo + " : missing image file name.\n");
    writer.join();
}

TEST(SliceList, NameFileLineThatNeverEndsIsRefusedAtItsLimit)
{
    TempDir images, files;
    Images(images, {"0001.tif"});
    const std::string fifo = files / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer sends 2047 characters and keeps the line open until the
    // reader goes, for at most 20 s, so a reader that waits for the line
    // feed ends the test instead of hanging it.
    bool readerLeft = false;
    std::thread writer([&] {
        int fd = -1;
        // A non-blocking open for writing fails while nobody has the pipe open for reading; 2000
        // tries 10 ms apart give the tool about 20 s to get there.
        for (int i = 0; i < 2000 && fd < 0; i++)
            if ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0)
                usleep(10000);
        // readerLeft stays false on this path, so the last check of the test fails.
        if (fd < 0)
            return;
        // One character more than a line may hold, and no line feed behind it.
        const std::string line(2047, 'x');
        EXPECT_EQ(write(fd, line.data(), line.size()), 2047);
        // No events are asked for, because poll reports POLLERR regardless; on the writing end of
        // a pipe it means that the reading end is closed.
        pollfd p{fd, 0, 0};
        readerLeft = poll(&p, 1, 20000) == 1 && (p.revents & POLLERR);
        close(fd);
    });
    ExpectFailure({images.path(), fifo}, fifo + " : too long line.\n");
    // The join comes before readerLeft is read, since the thread writes it without a lock.
    writer.join();
    EXPECT_TRUE(readerLeft);
}

TEST(SliceList, DirectoryListingsAreSortedByTheOption)
{
    // Without n the order goes by bytes, so 10.tif precedes 2.tif. With n, names without a number
    // come before all numbers, even negative ones: a.tif and b.tif precede x-1.tif, which counts
    // as -1. In the last set 0x10.tif counts as 0, 2.5e-1.tif as 0.25 and nan5.tif as 5, while the
    // "-" of x-y7.tif has no digit after it and leaves that name without a number.
    const struct {
        Names files;
        std::vector<ListCase> cases;
    } sets[] = {
        {{"2.tif", "10.tif"},
         {{"-", {"10.tif", "2.tif"}},
          {"--n", {"2.tif", "10.tif"}},
          {"--rn", {"10.tif", "2.tif"}},
          {"--r", {"2.tif", "10.tif"}}}},
        {{"b.tif", "a.tif", "3.tif", "x-1.tif"},
         {{"-", {"3.tif", "a.tif", "b.tif", "x-1.tif"}},
          {"--r", {"x-1.tif", "b.tif", "a.tif", "3.tif"}},
          {"--n", {"a.tif", "b.tif", "x-1.tif", "3.tif"}},
          {"--rn", {"3.tif", "x-1.tif", "b.tif", "a.tif"}},
          {"--nr", {"3.tif", "x-1.tif", "b.tif", "a.tif"}},
          {"--rnz", {"3.tif", "x-1.tif", "b.tif", "a.tif"}},
          {"--nrz", {"3.tif", "x-1.tif", "b.tif", "a.tif"}}}},
        // The number starts at the first sign or digit; words and
        // hexadecimal forms are no numbers; equal numbers go by byte order.
        {{"s1e3.tif", "01.tif", "-inf.tif", "1e999.tif", "x-y7.tif", "0001.tif", "readme",
          "img-5.tif", "nan5.tif", "0x10.tif", "a1b2.tif", "1e.tif", "2.5e-1.tif", "+.5x"},
         {{"--n",
           {"-inf.tif", "readme", "x-y7.tif", "img-5.tif", "0x10.tif", "2.5e-1.tif", "+.5x",
            "0001.tif", "01.tif", "1e.tif", "a1b2.tif", "nan5.tif", "s1e3.tif", "1e999.tif"}}}},
    };
    for (const auto &set : sets) {
        // Each set gets a fresh folder, as files of an earlier set would be listed too.
        TempDir dir;
        Images(dir, set.files);
        std::vector<ListCase> cases = set.cases;
        // This holds for the last set alone. Reversing the whole list also turns round names with
        // equal numbers, so ties must come out backwards under rn.
        if (cases.size() == 1) { // the exact reverse under rn
            Names reversed = cases[0].names;
            std::reverse(reversed.begin(), reversed.end());
            cases.push_back({"--rn", reversed});
        }
        for (const auto &c : cases) {
            SCOPED_TRACE(c.arg);
            ExpectList({dir.path(), c.arg}, Listed(dir.path(), c.names));
        }
    }
}

// A new image an in-place run has not yet put in place, or one a killed
// run left (empty, or anything else), is no image of the stack for any
// folder form; names that only look like one are listed, and a name file or
// an inline list that names one reads it.
TEST(SliceList, FolderFormsSkipTheWritersTemporaryNames)
{
    TempDir dir;
    // The last name holds a valid image and is skipped all the same, so the name decides: prefix,
    // digits, hyphen, digits and nothing more. .unfinished-12 lacks the second number, and
    // .unfinished-1-2.tif has text after it.
    Images(dir, {"1.tif", "2.tif", ".unfinished-12", ".unfinished-1-2.tif", ".unfinished-5-5"});
    // This file and the empty one below would each stop the run with an error if they were opened
    // as images.
    WriteFile(dir / ".unfinished-123-0", "not an image");
    WriteFile(dir / ".unfinished-9-12", "");
    // Under n the hyphen is read as a sign, so the first two names count as -12 and -1. By bytes
    // they stand the other way round, because "-" sorts before "2".
    const ListCase cases[] = {
        {"-", {".unfinished-1-2.tif", ".unfinished-12", "1.tif", "2.tif"}},
        {"--r", {"2.tif", "1.tif", ".unfinished-12", ".unfinished-1-2.tif"}},
        {"--n", {".unfinished-12", ".unfinished-1-2.tif", "1.tif", "2.tif"}},
        {"--rn", {"2.tif", "1.tif", ".unfinished-1-2.tif", ".unfinished-12"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        ExpectList({dir.path(), c.arg}, Listed(dir.path(), c.names));
    }
    ExpectList({dir.path(), "-.unfinished-5-5 1.tif"}, Listed(dir.path(), {".unfinished-5-5", "1.tif"}));
    TempDir files;
    WriteFile(files / "names", ".unfinished-5-5\n");
    ExpectList({dir.path(), files / "names"}, Listed(dir.path(), {".unfinished-5-5"}));
}

TEST(SliceList, SortingOptionIsRefusedOnlyAfterEveryImageIsValid)
{
    TempDir dir;
    Images(dir, {"2.tif", "10.tif"});
    // The message quotes the option without its first "-", which only marks the folder form. A
    // doubled letter is refused like an unknown one.
    for (const std::string option : {"--", "--x", "--nn", "--rr", "--rx", "--n r"}) {
        SCOPED_TRACE(option);
        ExpectFailure({dir.path(), option}, option.substr(1) + " : unknown sorting option.\n");
    }
    // The error for this file now comes out in place of the one for the option.
    WriteFile(dir / "notes.txt", "not an image\n");
    ExpectFailure({dir.path(), "--x"}, dir / "notes.txt" + " : bad magic number.\n");
}

TEST(SliceList, DirectoryErrors)
{
    TempDir dir;
    ExpectFailure({dir.path(), "-"}, dir.path() + " : no image file name.\n");
    ExpectFailure({dir / "none", "-"}, dir / "none" + " : directory not open.\n");
    Images(dir, {"1.tif"});
    // A subfolder is not passed over: it is taken for an image name and reported as a file not
    // found.
    std::filesystem::create_directory(dir / "sub");
    ExpectFailure({dir.path(), "--n"}, dir / "sub" + " : file not found.\n");
}

TEST(SliceList, InlineListsKeepTheirOrder)
{
    TempDir dir;
    Images(dir, {"a.tif", "b.tif", "r"});
    // One hyphen and r means the image named r; reverse order needs "--r". Blanks, tabs and line
    // feeds separate names, and a name may come twice.
    const ListCase cases[] = {
        {"-r", {"r"}},
        {"-a.tif b.tif", {"a.tif", "b.tif"}},
        {"- a.tif", {"a.tif"}},
        {"-b.tif\ta.tif\n b.tif ", {"b.tif", "a.tif", "b.tif"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        ExpectList({dir.path(), c.arg}, Listed(dir.path(), c.names));
    }
    ExpectFailure({dir.path(), "-  \t "}, "  \t  : no image file name.\n");
    ExpectFailure({dir.path(), "-a.tif none.tif"}, dir / "none.tif" + " : file not found.\n");
}

TEST(SliceList, TextLimits)
{
    TempDir dir;
    // A name of 2047 characters passes the length test, and the run fails only because there is no
    // such file.
    const std::string name(2047, 'n');
    ExpectFailure({dir.path(), "-" + name}, dir / name + " : file not found.\n");
    // a.tif does not exist either, yet the length is what gets reported: names are measured before
    // any image is opened.
    const std::string list = "a.tif " + name + "n";
    ExpectFailure({dir.path(), "-" + list}, list + " : too long image file name.\n");

    // The limit for the folder is one lower than for a name: 2046 characters pass, 2047 do not.
    const std::string longest(2046, 'd');
    ExpectFailure({longest, "-x"}, longest + "/x : file not found.\n");
    ExpectFailure({longest + "d", "-x"}, longest + "d : too long directory name.\n");
}

TEST(SliceList, MaximaComeFromAnyImages)
{
    TempDir dir;
    Image(dir / "a.tif", 3, 2);
    Image(dir / "b.tif", 5, 1);
    Image(dir / "c.tif", 2, 4);
    IntImage(dir / "d.tif", 16, 1, 1);
    IntImage(dir / "e.tif", 8, 1, 1);
    // Width 5 comes from b.tif and height 4 from c.tif, so each maximum is taken on its own; 16
    // bits wins over 8 and over the 0 of the float images.
    ExpectList({dir.path(), "-"}, Listed(dir.path(), {"a.tif", "b.tif", "c.tif", "d.tif", "e.tif"},
                                         5, 4, 16));
    // Images that are in the folder but not in the list do not count.
    ExpectList({dir.path(), "-c.tif a.tif"}, Listed(dir.path(), {"c.tif", "a.tif"}, 3, 4, 0));
}

TEST(SliceList, NullOutputsStillBuildAndValidate)
{
    TempDir dir;
    Images(dir, {"2.tif", "10.tif", "1.tif"});
    // With "null" the line of count and sizes is gone, but the names still come in numeric order.
    ExpectList({dir.path(), "--n", "null"},
               dir / "1.tif" + "\n" + dir / "2.tif" + "\n" + dir / "10.tif" + "\n");
    // An empty file must still stop the run, though no sizes are asked for.
    WriteFile(dir / "bad.tif", "");
    ExpectFailure({dir.path(), "--n", "null"}, dir / "bad.tif" + " : unexpected end of file.\n");
}

} // namespace
