#include "imagefile/imagefile.h"
#include "tests/common/progrun.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void Image(const std::string &path)
{
    const std::vector<double> v(16, 100);
    std::vector<const double *> rows;
    for (int r = 0; r < 4; r++)
        rows.push_back(v.data() + 4 * r);
    StoreImageFile_Float(path.c_str(), 4, 4, rows.data(), SIF_F_desc);
}

// An output that is the same file as an input, under any name, is refused
// before it is created or emptied, so the input stays as it was.
TEST(EveryProgram, RefusesAnOutputThatIsOneOfItsInputs)
{
    TempDir dir;
    const std::string st = dir / "st";
    fs::create_directory(st);
    for (const char *name : {"0.tif", "1.tif", "2.tif"})
        Image(st + "/" + name);
    Image(dir / "v.tif");
    fs::create_symlink(dir / "v.tif", dir / "link.tif");
    fs::create_hard_link(st + "/2.tif", dir / "hard.bin");
    WriteFile(dir / "t.txt", "1 1\n5\n");
    WriteFile(dir / "d0.bin", "1\t1\n" + F64(5));

    struct Case {
        std::string program;
        std::vector<std::string> args; // the output is the last one, or named below
        std::string output = "";
    };
    std::vector<Case> cases = {
        {"dumpdoubles", {dir / "v.tif", dir / "v.tif"}},
        {"dumpdoubles", {dir / "v.tif", dir / "link.tif"}},
        {"dumpdoubles", {st, "-", st + "/./0.tif"}},
        {"dumpdoubles", {st, "-", dir / "hard.bin"}},
        // The last listed image is no view, but it is read all the same.
        {"sinocopy", {st, "-", "0", st + "/2.tif"}},
        {"sinocopy", {st, "-0.tif 1.tif", "0", st + "/1.tif"}},
        {"fromtext", {dir / "t.txt", dir / "t.txt"}},
        {"fromdoubles", {dir / "d0.bin", dir / "d%d.bin"}, dir / "d0.bin"},
    };
    const std::vector<std::pair<std::string, std::vector<std::string>>> models = {
        {"refmean", {"1", "1", "1"}}, {"refscale", {"1", "1", "1"}}, {"refline", {"1", "1", "1"}},
        {"reffit", {"1", "1", "1"}},  {"toprows", {"1"}},            {"sides", {"1", "1"}}};
    for (const char *kind : {"sinoatten_", "sinoshift_"})
        for (const auto &[model, margins] : models) {
            std::vector<std::string> args = {st, "-"};
            args.insert(args.end(), margins.begin(), margins.end());
            args.push_back("2");
            args.push_back(dir / "hard.bin");
            cases.push_back({kind + model, args});
        }

    for (const Case &c : cases) {
        const std::string output = c.output.empty() ? c.args.back() : c.output;
        SCOPED_TRACE(c.program + " " + output);
        const std::string before = ReadFile(output);
        const RunResult r = RunProgram(c.program, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, output + " : output is an input file.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadFile(output), before);
    }
}

} // namespace
