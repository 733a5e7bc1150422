#include "tests/common/progrun.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>

namespace {

// Correlations of the slices with their phantom from the last lines of
// the chain script's output: "<slice> correlation <r>".
std::map<std::string, double> Correlations(const std::string &out)
{
    std::map<std::string, double> r;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string slice, word, value;
        if (words >> slice >> word >> value && word == "correlation")
            r[slice] = std::strtod(value.c_str(), nullptr);
    }
    return r;
}

TEST(Chain, SyntheticScanReconstructsItsPhantom)
{
    TempDir dir;
    const std::string build = std::string(BIN_DIR) + "/..";
    const std::string script = std::string(SOURCE_DIR) + "/tests/chain/chain.sh";
    const RunResult r = RunProgram("/bin/bash", {script, build, "48", "60", dir / "out"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::map<std::string, double> c = Correlations(r.out);
    ASSERT_EQ(c.size(), 3u) << r.out;
    // Seen at this size: 0.985 for both attenuation slices, 0.995 for phase.
    EXPECT_GT(c.at("mu_stack"), 0.97);
    EXPECT_GT(c.at("mu"), 0.97);
    EXPECT_GT(c.at("phi"), 0.98);
}

} // namespace
