// Stacks, folder snapshots and runs inside a folder, for the tests of what
// a run does to the files around it.
#pragma once

#include "imagefile/imagefile.h"
#include "tests/common/progrun.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

// A float image of w x h values that differ from image to image.
inline void Image(const std::string &path, int w = 4, int h = 4, int seed = 0)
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
inline Snapshot Take(const std::string &dir)
{
    namespace fs = std::filesystem;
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
inline std::string Differences(const Snapshot &a, const Snapshot &b)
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

inline std::set<std::string> Names(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// The user a test runs a program as to meet a folder it may not change.
constexpr int Nobody = 65534;

// Runs program inside dir, so that paths read as a user types them, with
// standard input from the file stdinFrom when one is named; as user Nobody
// where asked (the test must run as root).
inline RunResult RunIn(const std::string &dir, const std::string &program, const std::vector<std::string> &args,
                       const std::string &stdinFrom = "", const RunLimits &limits = {}, bool asNobody = false)
{
    std::vector<std::string> sh = {"-c",
                                   "cd \"$0\" || exit 99; from=$1; shift; "
                                   "if [ -n \"$from\" ]; then exec \"$@\" < \"$from\"; fi; exec \"$@\"",
                                   dir, stdinFrom};
    if (asNobody)
        sh.insert(sh.end(), {"setpriv", "--reuid=" + std::to_string(Nobody), "--regid=" + std::to_string(Nobody),
                             "--clear-groups"});
    sh.push_back(Bin(program));
    sh.insert(sh.end(), args.begin(), args.end());
    return RunProgram("/bin/sh", sh, "", "", limits);
}
