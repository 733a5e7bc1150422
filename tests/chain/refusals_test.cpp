#include "tests/common/progrun.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Case {
    std::string program;
    std::vector<std::string> args; // {d} stands for the scratch folder
    std::string err;               // {d} likewise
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

} // namespace
