/*
 * Runs each program with an argument count it does not accept and checks exit status 1, the exact
 * usage text on standard error and nothing on standard output. AllPrograms builds the expected
 * texts, largely by crossing tables of program kinds and models, and the test runs through that
 * list.
 */
#include "tests/common/progrun.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Program {
    std::string name;
    std::string usage; // the whole usage text, without the final line feed
};

std::vector<Program> AllPrograms()
{
    std::vector<Program> all;
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"atten", "RI/ NF %s XP/"}, {"trans", "RI/ NF %s XT/"}, {"shift", "RR/ NF %s XR/"},
        {"sinoatten", "RI/ NF %s layer SG"}, {"sinoshift", "RR/ NF %s layer SG"}};
    const std::vector<std::pair<std::string, std::string>> models = {
        {"refmean", "top left right"}, {"refscale", "top left right"}, {"refline", "top left right"},
        {"reffit", "top left right"},   {"toprows", "top"},             {"sides", "left right"}};
    for (const auto &[kind, words] : kinds)
        for (const auto &[model, margins] : models) {
            const std::string name = kind + "_" + model;
            std::string rest = words;
            // Puts the model's margin words in place of the marker: sinoatten with toprows gives
            // "usage : sinoatten_toprows RI/ NF top layer SG".
            rest.replace(rest.find("%s"), 2, margins);
            all.push_back({name, "usage : " + name + " " + rest});
        }
    all.push_back({"sinocopy", "usage : sinocopy raw/ NF layer SG"});
    // Both slice programs print the shared name cbpslice, so the usage text cannot be derived from
    // the name of the executable.
    all.push_back({"cbpslice_chesler", "usage : cbpslice SG dr r0/dr ra TG"});
    all.push_back({"cbpslice_dpcr", "usage : cbpslice SG dr r0/dr ra TG"});
    all.push_back({"framemoments", "usage : framemoments HIS scans views darks {Wm Ws} RI/ RR/"});
    all.push_back({"dumpdoubles", "usage : dumpdoubles image.tif image.bin\n"
                                  "        dumpdoubles image/ nameFile image.bin"});
    all.push_back({"fromdoubles", "usage : fromdoubles image.bin TIFF_format"});
    all.push_back({"fromtext", "usage : fromtext image.txt TIFF_format"});
    return all;
}

TEST(EveryProgram, PrintsItsUsageOnAWrongArgumentCount)
{
    const std::vector<Program> all = AllPrograms();
    // 5 kinds times 6 models is 30, plus the 7 listed singly. A program added to or dropped from
    // the tables must change this count too.
    ASSERT_EQ(all.size(), 37u);
    // No program takes none or nine arguments.
    for (const Program &p : all)
        for (int count : {0, 9}) {
            const RunResult r = RunProgram(p.name, std::vector<std::string>(count, "x"));
            EXPECT_EQ(r.status, 1) << p.name;
            EXPECT_EQ(r.err, p.usage + "\n") << p.name;
            EXPECT_EQ(r.out, "") << p.name;
        }
}

} // namespace
