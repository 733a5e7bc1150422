// The pages of docs/ against the programs as built. Every example of a
// page runs on the demo's data and prints what the page shows; every
// message a table of the reference quotes is printed by a run of the table
// below; every usage line quoted is a program's; every link between the
// pages lands on a file and a heading.
#include "tests/common/progrun.h"

#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string Source = SOURCE_DIR;
const std::string Tools = std::string(BIN_DIR) + "/../tools";

// A final newline adds no empty line, so "a" and "a\n" both give one line, while blank lines
// inside the text are kept. Empty text gives no lines at all, which is how an example without
// shown output comes to expect silence.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct Block {
    std::string info; // the words after the opening fence
    std::string text;
    int line;         // of the opening fence, from 1
};

// A fence counts only at the very start of a line: rfind with position 0 can match nowhere else.
// The info string is kept whole, so callers compare it exactly, as with "sh example".
std::vector<Block> FencedBlocks(const std::vector<std::string> &lines)
{
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < lines.size(); i++) {
        if (lines[i].rfind("```", 0) != 0)
            continue;
        Block b{lines[i].substr(3), "", static_cast<int>(i + 1)};
        // Stops on the closing fence, and the outer i++ then steps past it; otherwise the closing
        // fence would be read as the opening of another block. A block left open runs to the end
        // of the page.
        for (i++; i < lines.size() && lines[i].rfind("```", 0) != 0; i++)
            b.text += lines[i] + "\n";
        blocks.push_back(b);
    }
    return blocks;
}

// A heading's anchor as the pages' links write it: lower case, letters,
// digits, "_" and "-" kept, spaces made "-", the rest dropped.
std::string Slug(const std::string &heading)
{
    std::string slug;
    for (const char c : heading) {
        // The casts are needed because isalnum and tolower are undefined for negative char values,
        // which bytes outside ASCII can have. As an example of the whole mapping, "Image stacks:
        // the folder and NF" becomes "image-stacks-the-folder-and-nf", the colon being dropped.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')
            slug += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (c == ' ')
            slug += '-';
    }
    return slug;
}

// Headings outside fenced blocks: level and text.
std::vector<std::pair<int, std::string>> Headings(const std::vector<std::string> &lines)
{
    std::vector<std::pair<int, std::string>> headings;
    bool fenced = false;
    for (const std::string &line : lines) {
        // Each fence line flips the state, so a shell comment such as "# make it" inside a block
        // is not taken for a heading.
        if (line.rfind("```", 0) == 0)
            fenced = !fenced;
        // The index of the first character that is not "#" is also the number of leading "#": "##
        // Usage" gives level 2 and the text "Usage". It is npos for an empty line or one made of
        // "#" alone, which must be ruled out before line[level] is read.
        const std::size_t level = line.find_first_not_of('#');
        if (!fenced && level > 0 && level != std::string::npos && line[level] == ' ')
            headings.push_back({static_cast<int>(level), line.substr(level + 1)});
    }
    return headings;
}

// Runs a shell script in dir with the programs, and with tools when asked,
// on the path; standard error joins standard output when merged.
RunResult RunScript(const std::string &dir, const std::string &script, bool merged, bool tools)
{
    // The built programs go ahead of the inherited PATH, so they win over installed ones of the
    // same name.
    std::string path = std::string(BIN_DIR) + (tools ? ":" + Tools : "");
    // The redirection is made for the whole shell, so both streams arrive in the order they were
    // written. With -e and pipefail a failing command, even one early in a pipe, ends the script
    // with a failing status instead of being hidden by a later success. dir and the path stand
    // between single quotes and so may not contain one.
    return RunProgram("/bin/bash", {"-c", "cd '" + dir + "' && PATH='" + path + "':$PATH && " +
                                              (merged ? "exec 2>&1 && " : "") + "set -eo pipefail && " + script});
}

// The demo's data, made as demo.sh makes it, once per test program.
class Docs : public ::testing::Test {
protected:
    // Runs before the first test of the suite, and the tests then share one folder: what one of
    // them writes there is still present for the next. The folder object is made before the
    // assertion, so TearDownTestSuite has it to delete even when the script fails.
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        const RunResult r = RunProgram("/bin/bash", {Source + "/tests/chain/chain.sh",
                                                     std::string(BIN_DIR) + "/..", "96", "120",
                                                     *dir / "demo-out"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    // Valid only between SetUpTestSuite and TearDownTestSuite, as it dereferences dir.
    static std::string Demo() { return *dir / "demo-out"; }
    static TempDir *dir;
};

TempDir *Docs::dir = nullptr;

// Whether the lines of out are the expected lines, where a line "..."
// stands for any number of lines.
bool Matches(const std::vector<std::string> &want, std::size_t w, const std::vector<std::string> &got,
             std::size_t g)
{
    // With the expected lines used up, the match holds only if the printed lines are used up too,
    // so extra output fails.
    if (w == want.size())
        return g == got.size();
    if (want[w] == "...") {
        // Tries each possible end of the gap, starting with an empty one and going up to the whole
        // rest, hence <=. With a, ..., d expected and a, b, c, d printed, the gap starts at index
        // 1; k = 1 and k = 2 fail on b and c, and k = 3 finds d.
        for (std::size_t k = g; k <= got.size(); k++)
            if (Matches(want, w + 1, got, k))
                return true;
        return false;
    }
    return g < got.size() && want[w] == got[g] && Matches(want, w + 1, got, g + 1);
}

TEST_F(Docs, EveryExampleRunsAndPrintsWhatThePageShows)
{
    // Counted so that the test cannot pass by finding nothing, for instance after the info string
    // of the fences is changed in the pages.
    int examples = 0;
    for (const char *page : {"docs/reference.md", "docs/formats.md", "docs/geometry.md"}) {
        const std::vector<Block> blocks = FencedBlocks(Lines(ReadFile(Source + "/" + page)));
        for (std::size_t i = 0; i < blocks.size(); i++) {
            // Other blocks are not run. Those that are run follow page order in the same folder,
            // so an example may use files that an earlier one made.
            if (blocks[i].info != "sh example")
                continue;
            examples++;
            // The output shown is the next block, when it is one.
            std::string shown;
            // Only the block directly after the example counts. Without one, shown stays empty and
            // the example has to print nothing.
            if (i + 1 < blocks.size() && blocks[i + 1].info == "text output")
                shown = blocks[i + 1].text;
            SCOPED_TRACE(std::string(page) + ":" + std::to_string(blocks[i].line) + "\n" + blocks[i].text);
            // Merged, so messages on standard error must appear in the shown output as well. The
            // tools folder is left off the path: an example may not lean on a helper that only the
            // tests use.
            const RunResult r = RunScript(Demo(), blocks[i].text, true, false);
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(Matches(Lines(shown), 0, Lines(r.out), 0)) << "printed:\n" << r.out;
        }
    }
    EXPECT_GE(examples, 12);
}

// The message tables of the reference: "| message | when |" and rows whose
// first cell is the message in backquotes, keyed by their "## " section.
std::set<std::pair<std::string, std::string>> QuotedMessages()
{
    std::set<std::pair<std::string, std::string>> quoted;
    const std::vector<std::string> lines = Lines(ReadFile(Source + "/docs/reference.md"));
    std::string section;
    for (std::size_t i = 0; i < lines.size(); i++) {
        // Deeper headings such as "### " do not match, so a table below one is filed under the
        // enclosing "## " section.
        if (lines[i].rfind("## ", 0) == 0)
            section = lines[i].substr(3);
        if (lines[i].rfind("| message |", 0) != 0)
            continue;
        // The step of 2 passes over the header row and the separator row below it. The loop ends
        // on the first line that is not a message row, and the outer i++ then skips that line, so
        // a table needs a blank line between it and the next heading.
        for (i += 2; i < lines.size() && lines[i].rfind("| `", 0) == 0; i++) {
            const std::size_t end = lines[i].find("` |");
            // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
            // be used in a function that returns one.
            EXPECT_NE(end, std::string::npos) << lines[i];
            if (end != std::string::npos)
                quoted.insert({section, lines[i].substr(3, end - 3)});
        }
    }
    return quoted;
}

// A quoted message as a pattern: "<...>" stands for any text.
std::regex Pattern(const std::string &message)
{
    // Escaping has to come before the placeholders are replaced, or the ".*" put in for them would
    // be escaped too. "<" and ">" are not in the special set, so the placeholders survive the
    // first step: "<image> : file not found." ends as ".* : file not found\.", and "<image.bin>"
    // is still recognised with its dot escaped.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    static const std::regex placeholder("<[^>]*>");
    const std::string escaped = std::regex_replace(message, special, R"(\$&)");
    return std::regex(std::regex_replace(escaped, placeholder, ".*"));
}

// One row of the table below. A row either has a run, and then source and literal are ignored, or
// has a null run and must set both of them. The defaults let ordinary rows stop after the run.
struct Cause {
    const char *section; // the reference's section quoting the message
    const char *message; // as quoted
    const char *run;     // a run in the demo's folder that prints it
    // Where no cheap run can cause it: the source that prints it and the
    // text it holds there.
    const char *source = nullptr;
    const char *literal = nullptr;
};

// These names are compared with the text after "## " in the reference, character for character, so
// renaming a heading there means changing it here as well.
constexpr const char *Stack = "Image stacks: the folder and NF";
constexpr const char *Frames = "framemoments";
constexpr const char *Norm = "Normalisation programs";
constexpr const char *Sino = "Sinogram programs";
constexpr const char *Copy = "sinocopy";
constexpr const char *Slice = "cbpslice_chesler and cbpslice_dpcr";
constexpr const char *Dump = "dumpdoubles";
constexpr const char *From = "fromdoubles and fromtext";

// Files the runs below share, made once in the demo's folder: mixed/ holds
// two sizes, twice/ one image, loop/0.tif is the frame file under an image
// name, one.his three 1 x 1 frames of 66 bytes.
const char *const Prepare = R"(sinocopy XP - 5 mu.sg
mkdir -p A B empty mixed twice loop notes
cp RI/000.tif mixed/ && cp slices/mu.tif mixed/
cp RI/000.tif twice/a.tif
cp RI/000.tif notes/ && echo notes > notes/notes.txt
ln -s ../scan.his loop/0.tif
hiswrite one.his size 1 1 fill 3 5
)";

// Rows run from top to bottom in one folder, so files left by one row are seen by later ones. A
// message quoted in several sections needs a row for each. Long names come from printf: '%02047d'
// prints 2047 digits. The cuts of one.his rest on its 66-byte frames: 65, 131 and 197 bytes stop
// one byte short of the end of the first, second and third frame. Sending output to /dev/full
// makes the write fail.
const Cause Causes[] = {
    {Stack, "<folder> : directory not open.", "sinocopy nope - 5 x.sg"},
    {Stack, "<folder> : no image file name.", "sinocopy empty - 5 x.sg"},
    {Stack, "<option> : unknown sorting option.", "sinocopy RI --x 5 x.sg"},
    {Stack, "<name file> : name file not open.", "sinocopy RI nope.txt 5 x.sg"},
    {Stack, "<name file> : no image file name.", ": > none.txt; sinocopy RI none.txt 5 x.sg"},
    {Stack, "<name file> : too long line.", "printf '%02047d\\n' 0 > long.txt; sinocopy RI long.txt 5 x.sg"},
    {Stack, "<list> : no image file name.", "sinocopy RI '- ' 5 x.sg"},
    {Stack, "<list> : too long image file name.", "sinocopy RI \"-$(printf '%02048d' 0)\" 5 x.sg"},
    {Stack, "<folder> : too long directory name.", "sinocopy \"$(printf '%02047d' 0)\" - 5 x.sg"},
    {Stack, "<image> : file not found.", "sinocopy RI '-nope.tif 000.tif' 5 x.sg"},
    {Stack, "<image> : bad magic number.", "sinocopy notes - 5 x.sg"},
    {Stack, "<folder> : missing image file name.", nullptr, "imagefile/csi_f.cpp", "\"missing image file name\""},
    {Stack, "<folder> : no memory for paths.", nullptr, "imagefile/csi_f.cpp", "\"no memory for paths\""},

    {Frames, "file not found.", "framemoments nope.his 97 121 2 A B"},
    {Frames, "bad number of scans.", "framemoments scan.his 1 121 2 A B"},
    {Frames, "bad number of views.", "framemoments scan.his 97 0 2 A B"},
    {Frames, "bad number of darks.", "framemoments scan.his 97 121 0 A B"},
    {Frames, "bad mountain width.", "framemoments scan.his 97 121 2 -1 2 A B"},
    {Frames, "bad sampling width.", "framemoments scan.his 97 121 2 1 1 A B"},
    {Frames, "output name too long.", "framemoments scan.his 97 2 2 \"$(printf '%02047d' 0)\" B"},
    {Frames, "<image> : output is an input file.", "framemoments scan.his 97 1 2 loop B"},
    // An empty folder that were taken would put the images in /.
    {Frames, "empty output folder name.", nullptr, "frames/framemoments.cpp", "\"empty output folder name.\""},
    {Frames, "<RR> : one folder for both stacks.", "framemoments one.his 2 1 1 A ./A/"},
    {Frames, "missing <kind> at image <n>.", "framemoments one.his 2 2 1 A B > /dev/null"},
    {Frames, "header read error at image <n>.", "printf XX > bad.his; framemoments bad.his 2 1 1 A B"},
    {Frames, "unsupported file type at image <n>.",
     "hiswrite t1.his type 1 size 1 1 fill 3 5; framemoments t1.his 2 1 1 A B"},
    {Frames, "bad size at image <n>.", "hiswrite t2.his size 0 1 fill 3 5; framemoments t2.his 2 1 1 A B"},
    {Frames, "size not match at image <n>.",
     "hiswrite t3.his size 1 1 fill 1 5 size 2 1 fill 2 5; framemoments t3.his 2 1 1 A B"},
    {Frames, "comment skip error at image <n>.",
     "hiswrite t4.his size 1 1 comment 10 fill 3 5; head -c 70 t4.his | framemoments - 2 1 1 A B"},
    {Frames, "dark data read error at image <n>.", "head -c 65 one.his > t5.his; framemoments t5.his 2 1 1 A B"},
    {Frames, "data read error at image <n>.", "head -c 197 one.his > t6.his; framemoments t6.his 2 1 1 A B"},
    {Frames, "junk data skip error at image <n>.", "head -c 131 one.his | framemoments - 2 1 1 A B"},
    {Frames, "memory allocation error.", nullptr, "frames/framemoments.cpp", "\"memory allocation error.\""},
    {Frames, "<image> : file not stored.", "framemoments one.his 2 1 1 nodir B > /dev/null"},
    {Frames, "standard output not written.", "framemoments one.his 2 1 1 A B > /dev/full"},

    {Norm, "bad top, left and/or right margin.", "atten_reffit RI - 3 1 0 A"},
    {Norm, "bad top margin.", "trans_toprows RI - 8 A"},
    {Norm, "bad left and/or right margin.", "shift_sides RR - 0 0 A"},
    {Norm, "<output> : output is an input file.", "atten_refmean twice '-a.tif a.tif' 3 6 6 twice"},
    {Norm, "empty output folder name.", nullptr, "normalise/0e_rg.cpp", "\"empty output folder name.\""},
    // What the user may not change needs another user, or a file system
    // of its own; the in-place tests cause them.
    {Norm, "<folder> : folder not writable.", nullptr, "imagefile/wholefile.cpp", "\"folder not writable\""},
    {Norm, "<folder> : folder on a read-only file system.", nullptr, "imagefile/wholefile.cpp",
     "\"folder on a read-only file system\""},
    {Norm, "<folder> : folder append-only or immutable.", nullptr, "imagefile/wholefile.cpp",
     "\"folder append-only or immutable\""},
    {Norm, "<folder> : no space left in folder.", nullptr, "imagefile/wholefile.cpp", "\"no space left in folder\""},
    {Norm, "<folder> : folder cannot take a new file.", nullptr, "imagefile/wholefile.cpp",
     "\"folder cannot take a new file\""},
    {Norm, "<image> : image append-only or immutable.", nullptr, "imagefile/wholefile.cpp",
     "\"image append-only or immutable\""},
    {Norm, "<image> : image not writable.", nullptr, "imagefile/wholefile.cpp", "\"image not writable\""},
    {Norm, "<image> : image of another user in a sticky folder.", nullptr, "imagefile/wholefile.cpp",
     "\"image of another user in a sticky folder\""},
    {Norm, "output path too long.", "atten_refmean RI - 3 6 6 \"$(printf '%02045d' 0)\""},
    {Norm, "image size not match.", "atten_refmean mixed - 3 6 6 A"},
    {Norm, "memory allocation error.", nullptr, "normalise/blank.cpp", "\"memory allocation error.\""},
    {Norm, "<image> : file not stored.", "atten_refmean RI - 3 6 6 nodir"},
    {Norm, "standard output not written.", "atten_refmean RI '-000.tif 001.tif' 3 6 6 A > /dev/full"},

    {Sino, "too few views.", "sinoatten_reffit RI -000.tif 3 6 6 5 x.sg"},
    {Sino, "bad sinogram layer.", "sinoatten_reffit RI - 3 6 6 8 x.sg"},
    {Sino, "bad top, left and/or right margin.", "sinoatten_refline RI - 3 1 0 5 x.sg"},
    {Sino, "bad top margin.", "sinoshift_toprows RR - 0 5 x.sg"},
    {Sino, "bad left and/or right margin.", "sinoshift_sides RR - 96 0 5 x.sg"},
    {Sino, "memory allocation error.", nullptr, "normalise/blank.cpp", "\"memory allocation error.\""},
    {Sino, "file not open.", "sinoatten_reffit RI - 3 6 6 5 nodir/x.sg"},
    {Sino, "<SG> : output is an input file.", "sinoatten_reffit RI - 3 6 6 5 RI/000.tif"},
    {Sino, "image size not match.", "sinoatten_reffit mixed - 3 6 6 5 x.sg"},
    {Sino, "<SG> : file not stored.", "sinoatten_reffit RI - 3 6 6 5 /dev/full"},

    {Copy, "too few views.", "sinocopy RI -000.tif 5 x.sg"},
    {Copy, "bad sinogram layer.", "sinocopy RI - -1 x.sg"},
    {Copy, "file not open.", "sinocopy RI - 5 nodir/x.sg"},
    {Copy, "<SG> : output is an input file.", "sinocopy RI '-000.tif 001.tif' 5 RI/001.tif"},
    {Copy, "image size not match.", "sinocopy mixed - 5 x.sg"},
    {Copy, "<SG> : file not stored.", "sinocopy RI - 5 /dev/full"},

    {Slice, "sinogram not found.", "cbpslice_chesler nope.sg 1 -47.5 0 x.tif"},
    {Slice, "bad sinogram size.", "cbpslice_chesler scan.his 1 -47.5 0 x.tif"},
    {Slice, "bad detector interval.", "cbpslice_chesler mu.sg 0 -47.5 0 x.tif"},
    {Slice, "bad detector offset (unit in detector interval).", "cbpslice_dpcr mu.sg 1 0 0 x.tif"},
    {Slice, "memory allocation error.", nullptr, "recon/cbpslice.cpp", "\"memory allocation error.\""},
    {Slice, "sinogram read error", "head -c 1000 mu.sg | cbpslice_chesler - 1 -47.5 0 x.tif"},
    {Slice, "bad first view angle.", "cbpslice_chesler mu.sg 1 -47.5 inf x.tif"},
    {Slice, "<TG> : output is an input file.", "cbpslice_chesler mu.sg 1 -47.5 0 mu.sg"},
    {Slice, "<TG> : file not stored.", "cbpslice_chesler mu.sg 1 -47.5 0 nodir/x.tif"},
    {Slice, "standard output not written.", "cbpslice_dpcr mu.sg 1 -47.5 0 x.tif > /dev/full"},

    {Dump, "file not open.", "dumpdoubles slices/mu.tif nodir/x.bin"},
    {Dump, "<image.bin> : output is an input file.", "dumpdoubles RI --n RI/005.tif"},
    {Dump, "<image.bin> : file not stored.", "dumpdoubles slices/mu.tif /dev/full"},
    {Dump, "<image> : converting PV by TIFF image description tag (warning).", "dumpdoubles scaled.tif x.bin"},
    {Dump, "<image> : using integer PV as is floating-point PV (warning).", "dumpdoubles int.tif x.bin"},
    {Dump, "<image> : file not found.", "dumpdoubles nope.tif x.bin"},
    {Dump, "standard output not written.", "dumpdoubles slices/mu.tif x.bin > /dev/full"},

    {From, "file not found.", "fromdoubles nope.bin x.tif"},
    {From, "bad image size.", "printf '3 x\\n' | fromtext - x.tif"},
    {From, "more than one conversion in TIFF_format.", "fromdoubles mu.sg 'x%d%d.tif'"},
    {From, "bad conversion in TIFF_format.", "fromdoubles mu.sg 'x%f.tif'"},
    {From, "too long image file name.", "fromdoubles mu.sg 'x%3000d.tif'"},
    {From, "<name> : output is an input file.", "fromdoubles mu.sg mu.sg"},
    {From, "memory allocation error.", "printf '2000000000 2000000000\\n' | fromdoubles - x.tif"},
    {From, "data read error", "printf '3 2\\n1 2 x\\n' | fromtext - x.tif"},
    {From, "<name> : file not stored.", "fromdoubles mu.sg nodir/x.tif"},
    {From, "standard output not written.", "fromtext small.txt x.tif > /dev/full"},
};

TEST_F(Docs, EveryQuotedMessageIsPrintedByARunThatCausesIt)
{
    const auto quoted = QuotedMessages();
    std::set<std::pair<std::string, std::string>> caused;
    // Rows with the same section and message collapse into one entry; what counts is that a quoted
    // message has at least one row.
    for (const Cause &c : Causes)
        caused.insert({c.section, c.message});
    // Checked in both directions: this loop finds messages the reference quotes without a row to
    // cause them, the next one finds rows whose message has been reworded in the reference or
    // dropped from it.
    for (const auto &q : quoted)
        EXPECT_TRUE(caused.count(q))
            << "reference, " << q.first << ": no run in Causes prints \"" << q.second << "\"";
    for (const auto &c : caused)
        EXPECT_TRUE(quoted.count(c)) << "reference, " << c.first << ": \"" << c.second << "\" is not quoted";

    // The two images are made with the same arguments except the last. Without a description,
    // int.tif is to draw the warning that integers are used as they are; with "0.0 2.0",
    // scaled.tif is to draw the one about conversion by the description tag.
    WriteFile(Demo() + "/int.tif", IntTiff(2, 1, 8, {3, 200}, nullptr));
    WriteFile(Demo() + "/scaled.tif", IntTiff(2, 1, 8, {3, 200}, "0.0 2.0"));
    // Well-formed on purpose, three values in each of two rows, so that the run using it gets past
    // reading and fails only on its output.
    WriteFile(Demo() + "/small.txt", "3 2\n0 1 2\n3 4 5\n");
    // Needs the tools on the path for hiswrite. The rows depend on these files, so a failure here
    // ends the test instead of letting row after row fail for the same reason. ln -s refuses an
    // existing name, so this can run only once in a demo folder.
    const RunResult prepared = RunScript(Demo(), Prepare, false, true);
    ASSERT_EQ(prepared.status, 0) << prepared.err;

    for (const Cause &c : Causes) {
        SCOPED_TRACE(std::string(c.section) + ": " + c.message);
        if (c.run == nullptr) {
            // The literal includes its double quotes, so it has to appear in the source as a
            // complete string and not as part of a longer message. This shows that the text is
            // there, not that it is ever printed.
            EXPECT_NE(ReadFile(Source + "/" + c.source).find(c.literal), std::string::npos);
            continue;
        }
        // Not merged: r.err must hold the message alone, without the program's ordinary output.
        const RunResult r = RunScript(Demo(), c.run, false, true);
        // A warning lets the program finish, so its run must succeed; any other message has to
        // come with status 1. The wording decides which applies, so a warning's text must keep
        // "(warning)." in it.
        const bool warning = std::string(c.message).find("(warning).") != std::string::npos;
        EXPECT_EQ(r.status, warning ? 0 : 1) << c.run;
        // Standard error has to be exactly one line. The size test protects back() and the substr
        // after it, the final newline is cut off, and regex_match must cover all that remains.
        // Since "." does not match a newline, a second line cannot hide inside a placeholder.
        EXPECT_TRUE(r.err.size() > 0 && r.err.back() == '\n' &&
                    std::regex_match(r.err.substr(0, r.err.size() - 1), Pattern(c.message)))
            << c.run << "\nprinted: " << r.err;
    }
}

// Usage lines as the reference quotes them: "usage : " and the lines of
// the same block that continue it.
std::set<std::string> QuotedUsages()
{
    std::set<std::string> usages;
    // All blocks are searched, whatever their info string, so usage lines may be quoted next to
    // other text.
    for (const Block &b : FencedBlocks(Lines(ReadFile(Source + "/docs/reference.md")))) {
        std::string usage;
        for (const std::string &line : Lines(b.text)) {
            if (line.rfind("usage : ", 0) == 0) {
                // Usage lines can follow each other directly, so the one being collected is stored
                // before the next begins.
                if (!usage.empty())
                    usages.insert(usage);
                // The newline stays on each line because the result is compared with a program's
                // entire standard error, final newline included.
                usage = line + "\n";
            } else if (!usage.empty() && line.rfind("        ", 0) == 0) {
                // Eight leading spaces mark a continuation, and only once a usage line has been
                // seen; indented text before that is ignored.
                usage += line + "\n";
            } else if (!usage.empty()) {
                usages.insert(usage);
                usage.clear();
            }
        }
        // A usage that runs to the end of its block meets no closing line, so it is stored here.
        if (!usage.empty())
            usages.insert(usage);
    }
    return usages;
}

// Needs no demo data, so it is a plain test outside the Docs fixture. Programs are run without
// arguments, which each must answer with its usage on standard error and status 1.
TEST(DocsUsage, EveryProgramsUsageIsQuotedAndEveryQuotedUsageIsAPrograms)
{
    const std::set<std::string> quoted = QuotedUsages();
    std::set<std::string> printed;
    int programs = 0;
    // Each entry of the folder is run, so nothing but programs may be put there.
    for (const auto &entry : fs::directory_iterator(BIN_DIR)) {
        const RunResult r = RunProgram(entry.path().string(), {});
        EXPECT_EQ(r.status, 1) << entry.path();
        EXPECT_TRUE(quoted.count(r.err)) << entry.path() << " prints " << r.err;
        printed.insert(r.err);
        programs++;
    }
    // A floor, so that an empty or half-built folder does not pass unnoticed.
    EXPECT_GE(programs, 37);
    // The reverse check has to wait until all programs have run, as only then is printed complete.
    for (const std::string &u : quoted)
        EXPECT_TRUE(printed.count(u)) << "quoted but printed by no program: " << u;
}

TEST(DocsLinks, EveryLinkBetweenThePagesLandsOnAFileAndAHeading)
{
    const std::vector<std::string> pages = {"README.md", "docs/reference.md", "docs/formats.md",
                                            "docs/geometry.md"};
    // Captures what stands between "](" and ")", provided it has no space. The search goes over
    // the raw page, so a link written inside a fenced block is checked as well.
    const std::regex link(R"(\]\(([^)\s]+)\))");
    int links = 0;
    for (const std::string &page : pages) {
        // Kept in a named variable because the regex iterator points into it for the whole loop; a
        // temporary would be gone after the first statement.
        const std::string text = ReadFile(Source + "/" + page);
        const fs::path base = fs::path(page).parent_path();
        for (std::sregex_iterator m(text.begin(), text.end(), link), end; m != end; ++m) {
            const std::string target = (*m)[1];
            // Web addresses, http and https alike, are neither fetched nor counted.
            if (target.rfind("http", 0) == 0)
                continue;
            links++;
            // Without a "#" this is npos, and the substr below then takes the whole target as the
            // file.
            const std::size_t hash = target.find('#');
            const std::string file = target.substr(0, hash);
            // Links are relative to the folder of their page: "formats.md#x" in docs/reference.md
            // gives docs/formats.md, and "../README.md" there normalises to README.md. A bare "#x"
            // has no file part and means the page itself.
            const std::string path = file.empty() ? page : (base / file).lexically_normal().string();
            SCOPED_TRACE(page + ": " + target);
            // Fatal, because the headings of a missing file cannot be read; the first broken path
            // therefore ends the test, while a wrong anchor below is reported and the loop goes
            // on.
            ASSERT_TRUE(FileExists(Source + "/" + path));
            if (hash == std::string::npos)
                continue;
            // Equal headings share one slug in this set, so a link to either is accepted and a
            // numbered suffix for the second is not.
            std::set<std::string> anchors;
            for (const auto &h : Headings(Lines(ReadFile(Source + "/" + path))))
                anchors.insert(Slug(h.second));
            EXPECT_TRUE(anchors.count(target.substr(hash + 1)));
        }
    }
    // Guards the pattern itself: if it stopped matching the pages' links, the loops above would
    // check nothing and still pass.
    EXPECT_GE(links, 30);
}

} // namespace
