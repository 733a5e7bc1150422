#include "tests/common/progrun.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

// Every refusal test leans on these bounds: a program that regresses into
// writing without end is stopped at once, and the result says why in a line.
TEST(RunProgram, StopsAProgramPastItsBounds)
{
    TempDir dir;
    const RunLimits limits{.keptBytes = 1 << 16, .fileBytes = 1 << 16};
    const std::string zeros = "head -c 67108864 /dev/zero";
    const std::string note = "[... standard output passed 65536 bytes: the program was stopped]";
    const struct {
        std::string script;
        int status;
        bool overCap;
        std::string out, err;
    } cases[] = {
        {"exec head -c 65536 /dev/zero", 0, false, std::string(65536, '\0'), ""},
        {"exec " + zeros, 128 + 9, true, std::string(64, '\0') + note, ""},
        {zeros + " | cat", 128 + 9, true, std::string(64, '\0') + note, ""}, // the pipe held by a grandchild
        {"exec " + zeros + " >&2", 128 + 9, true, "",
         std::string(64, '\0') + "[... standard error passed 65536 bytes: the program was stopped]"},
        {"exec " + zeros + " >" + dir / "f", 128 + 25, false, "",
         "[a file passed 65536 bytes: the program was stopped]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        const RunResult r = RunProgram("/bin/sh", {"-c", c.script}, "", "", limits);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.overCap, c.overCap);
        EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes on standard output";
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "f"), 65536u);
}

} // namespace
