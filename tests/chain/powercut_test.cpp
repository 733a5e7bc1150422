// A power cut after an in-place run that reported success, at the worst
// moment: once another file of the same file system has been synced, which
// commits every rename of the run to the journal. The file system is a
// loop mount, and the cut is a copy of its backing file taken then: what a
// disk would hold. Every image must be the normalised one.
#include "tests/chain/files.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The disk images are sparse: they take little of the room they declare.
constexpr std::uint64_t DiskBytes = std::uint64_t{1} << 30;

bool Sh(const std::string &command)
{
    return RunProgram("/bin/sh", {"-c", command}, "", "", {.fileBytes = DiskBytes}).status == 0;
}

// Unmounts what it mounted, however the test ends.
class LoopMount {
public:
    LoopMount(const std::string &image, const std::string &at) : at(at)
    {
        fs::create_directory(at);
        mounted = Sh("mount -o loop '" + image + "' '" + at + "' 2>/dev/null");
    }
    ~LoopMount() { Unmount(); }
    void Unmount()
    {
        if (mounted)
            mounted = umount(at.c_str()) != 0 && umount2(at.c_str(), MNT_DETACH) != 0;
    }
    bool ok() const { return mounted; }

private:
    std::string at;
    bool mounted = false;
};

TEST(PowerCut, AfterAnInPlaceRunEveryImageIsNormalised)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a loop file system needs root: a power cut is not tested";
    if (const std::string why = LimitShortOf(RLIMIT_FSIZE, DiskBytes, true); !why.empty())
        GTEST_SKIP() << why << ": a power cut is not tested";
    constexpr int n = 40;
    // Each file system at the least size its mkfs takes.
    for (const auto &[type, size] : {std::pair{"ext4", "64M"}, std::pair{"xfs", "320M"}}) {
        SCOPED_TRACE(type);
        TempDir dir;
        // The images and what a run into another folder makes of them.
        fs::create_directory(dir / "raw");
        fs::create_directory(dir / "XP");
        for (int i = 0; i < n; i++)
            Image(dir / ("raw/" + std::to_string(100 + i) + ".tif"), 64, 32, i);
        const RunResult across = RunIn(dir.path(), "atten_sides", {"raw", "-", "2", "2", "XP"});
        ASSERT_EQ(across.status, 0) << across.err;

        const std::string disk = dir / "disk", cut = dir / "cut";
        if (!Sh("command -v mkfs." + std::string(type) + " >/dev/null")) {
            std::printf("[ skipped  ] %s: no mkfs.%s here\n", type, type);
            continue;
        }
        ASSERT_TRUE(Sh("truncate -s " + std::string(size) + " '" + disk + "' && mkfs." + type + " -q '" + disk +
                       "' >/dev/null 2>&1"));
        LoopMount m(disk, dir / "m");
        if (!m.ok()) {
            std::printf("[ skipped  ] %s: no loop mount here\n", type);
            continue;
        }
        fs::copy(dir / "raw", dir / "m/st");
        ASSERT_TRUE(Sh("sync -f '" + (dir / "m/st") + "'"));

        const RunResult r = RunIn(dir / "m", "atten_sides", {"st", "-", "2", "2", "st"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out, across.out);
        const int other = open((dir / "m/other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(other, 0);
        ASSERT_EQ(write(other, "x", 1), 1);
        ASSERT_EQ(fsync(other), 0);
        close(other);
        ASSERT_TRUE(Sh("cp --sparse=always '" + disk + "' '" + cut + "'"));
        m.Unmount();

        LoopMount after(cut, dir / "after");
        ASSERT_TRUE(after.ok());
        EXPECT_EQ(Names(dir / "after/st"), Names(dir / "raw"));
        int normalised = 0;
        for (const std::string &name : Names(dir / "raw"))
            normalised += ReadFile(dir / ("after/st/" + name)) == ReadFile(dir / ("XP/" + name));
        EXPECT_EQ(normalised, n);
    }
}

} // namespace
