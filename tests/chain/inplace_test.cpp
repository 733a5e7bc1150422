// Only the in-place form replaces a file: there an image stays the user's
// file (its mode, attributes, ACL, owner, a link to it), a run that cannot
// replace says so before it changes anything, and the log names exactly
// the images stored. Every other output is written into the file it names,
// which stays that file. Arguments that would write where nobody asked are
// refused.
#include "tests/chain/files.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/mount.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool Root()
{
    return geteuid() == 0;
}

// A POSIX ACL as the kernel keeps it in an extended attribute.
struct AclEntry {
    unsigned tag, perm, id;
};
constexpr unsigned UserObj = 1, User = 2, GroupObj = 4, Mask = 0x10, Other = 0x20, NoId = 0xffffffffu;
std::string Acl(std::initializer_list<AclEntry> entries)
{
    std::string s = LE32(2);
    for (const AclEntry &e : entries)
        s += LE16(e.tag) + LE16(e.perm) + LE32(e.id);
    return s;
}

bool SetAttr(const std::string &path, const char *name, const std::string &value)
{
    return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// An attribute's value, or "none".
std::string Attr(const std::string &path, const char *name)
{
    char value[4096];
    const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "none" : std::string(value, static_cast<std::size_t>(n));
}

// The capability to use raw sockets, as the kernel keeps a file's
// capabilities in an extended attribute (revision 2, effective).
std::string NetRawCapability()
{
    return LE32(0x02000001) + LE32(1u << 13) + LE32(0) + LE32(0) + LE32(0);
}

// Everything below dir to the user the tests run programs as.
void GiveToNobody(const std::string &dir)
{
    lchown(dir.c_str(), Nobody, Nobody);
    for (const auto &e : fs::recursive_directory_iterator(dir))
        lchown(e.path().c_str(), Nobody, Nobody);
}

// Sets or clears an inode flag (append-only, immutable); false where the
// file system or the process cannot.
bool SetInodeFlag(const std::string &path, int flag, bool on)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | flag : flags & ~flag;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

struct stat StatOf(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

mode_t Mode(const std::string &path)
{
    return StatOf(path).st_mode & 07777;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line + "\n");
    return lines;
}

// A stack st/ of n images named 000.tif, 001.tif, ... and XP/, the images
// that normalising it into another folder gives, with that run's log.
std::string MakeStackAndExpected(const TempDir &dir, int n, int w = 6, int h = 5)
{
    fs::create_directory(dir / "st");
    fs::create_directory(dir / "XP");
    for (int i = 0; i < n; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d.tif", i);
        Image(dir / "st/" + name, w, h, i);
    }
    const RunResult across = RunIn(dir.path(), "atten_sides", {"st", "-", "1", "1", "XP"});
    EXPECT_EQ(across.status, 0) << across.err;
    return across.out;
}

// In place, each image is the one a run into another folder writes, and it
// keeps what makes it the user's file: its exact mode where a default ACL
// or the umask would give another, its extended attributes and access ACL,
// its owner and group, a link to it; also under a folder of 4,080
// characters.
TEST(InPlace, EachImageStaysTheUsersFile)
{
    struct Case {
        std::string what;
        bool needsRoot;
        // Changes the stack; false where the file system cannot.
        std::function<bool(const TempDir &)> prepare;
        std::function<void(const TempDir &)> check;
        std::string stack = "st"; // where the stack is, below the test's folder
        bool byOwner = false;     // run by the images' owner, unprivileged
    };
    const std::vector<Case> cases = {
        {"a mode the umask would narrow", false,
         [](const TempDir &d) {
             fs::permissions(d / "st/000.tif", fs::perms(0606));
             return true;
         },
         [](const TempDir &d) { EXPECT_EQ(Mode(d / "st/000.tif"), 0606u); }},
        {"a folder with a default ACL that gives others a say", false,
         [](const TempDir &d) {
             return SetAttr(d / "st", "system.posix_acl_default",
                            Acl({{UserObj, 7, NoId}, {User, 7, 1234}, {GroupObj, 5, NoId}, {Mask, 7, NoId},
                                 {Other, 0, NoId}}));
         },
         [](const TempDir &d) {
             EXPECT_EQ(Mode(d / "st/000.tif"), 0644u);
             EXPECT_EQ(Attr(d / "st/000.tif", "system.posix_acl_access"), "none");
         }},
        {"an extended attribute and an access ACL", false,
         [](const TempDir &d) {
             return SetAttr(d / "st/000.tif", "user.note", "hello") &&
                    SetAttr(d / "st/001.tif", "system.posix_acl_access",
                            Acl({{UserObj, 6, NoId}, {User, 4, 1234}, {GroupObj, 4, NoId}, {Mask, 4, NoId},
                                 {Other, 4, NoId}}));
         },
         [](const TempDir &d) {
             EXPECT_EQ(Attr(d / "st/000.tif", "user.note"), "hello");
             EXPECT_EQ(Attr(d / "st/001.tif", "system.posix_acl_access"),
                       Acl({{UserObj, 6, NoId}, {User, 4, 1234}, {GroupObj, 4, NoId}, {Mask, 4, NoId},
                            {Other, 4, NoId}}));
             EXPECT_EQ(Mode(d / "st/001.tif"), 0644u);
         }},
        {"another user's image in the user's folder", true,
         [](const TempDir &d) { return chown((d / "st/000.tif").c_str(), 1234, 5678) == 0; },
         [](const TempDir &d) {
             EXPECT_EQ(StatOf(d / "st/000.tif").st_uid, 1234u);
             EXPECT_EQ(StatOf(d / "st/000.tif").st_gid, 5678u);
         }},
        {"an image that is a link", false,
         [](const TempDir &d) {
             fs::create_directory(d / "other");
             fs::rename(d / "st/001.tif", d / "other/001.tif");
             fs::create_symlink("../other/001.tif", d / "st/001.tif");
             return true;
         },
         [](const TempDir &d) {
             ASSERT_TRUE(fs::is_symlink(d / "st/001.tif"));
             EXPECT_EQ(fs::read_symlink(d / "st/001.tif"), "../other/001.tif");
             EXPECT_EQ(Names(d / "other"), std::set<std::string>{"001.tif"});
         }},
        {"a folder of 4,080 characters", false,
         [](const TempDir &d) {
             // The stack's folder: the test's folder, folders of 200
             // characters and "st", 4,080 characters in all.
             std::string parent = d.path();
             while (parent.size() + 201 + 3 <= 4080)
                 parent += "/" + std::string(200, 'd');
             parent += "/" + std::string(4080 - 3 - 1 - parent.size(), 'e');
             fs::create_directories(parent);
             fs::rename(d / "st", parent + "/st");
             fs::create_directory_symlink(parent, d / "long");
             return true;
         },
         {},
         "long/st"},
        // A write, and a change of owner, clear these bits unless they are
        // given after it.
        {"set-id bits, the runner the images' unprivileged owner", false,
         [](const TempDir &d) {
             fs::permissions(d / "st/000.tif", fs::perms(04755));
             fs::permissions(d / "st/001.tif", fs::perms(02775));
             return true;
         },
         [](const TempDir &d) {
             EXPECT_EQ(Mode(d / "st/000.tif"), 04755u);
             EXPECT_EQ(Mode(d / "st/001.tif"), 02775u);
         },
         "st", true},
        {"a file capability, run by root", true,
         [](const TempDir &d) { return SetAttr(d / "st/000.tif", "security.capability", NetRawCapability()); },
         [](const TempDir &d) { EXPECT_EQ(Attr(d / "st/000.tif", "security.capability"), NetRawCapability()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !Root())
            continue;
        TempDir dir;
        const std::string across = MakeStackAndExpected(dir, 2);
        // A change of owner clears set-id bits: it comes first.
        if (c.byOwner && Root())
            GiveToNobody(dir.path());
        if (!c.prepare(dir)) {
            std::printf("[ skipped  ] %s: the file system takes no such attribute\n", c.what.c_str());
            continue;
        }
        // The run's working folder is the stack's own parent.
        const std::string at = fs::canonical(dir / c.stack).string();
        const std::set<std::string> names = Names(at);
        const RunResult r = RunIn(at + "/..", "atten_sides", {"st", "-", "1", "1", "st"}, "", {}, c.byOwner && Root());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, across);
        EXPECT_EQ(Names(at), names);
        for (const char *name : {"000.tif", "001.tif"})
            EXPECT_TRUE(ReadFile(at + "/" + name) == ReadFile(dir / "XP/" + name)) << name;
        if (c.check)
            c.check(dir);
    }
}

// A run in place that cannot replace every image, or whose output folder is
// an empty argument, or a framemoments run given one folder for both its
// stacks, ends before anything is written, naming what stops it. Images of
// another user need a run as root, which then runs the program as nobody.
TEST(InPlace, RunsThatCannotReplaceOrWouldWriteWhereNobodyAskedAreRefused)
{
    struct Case {
        std::string what;
        bool needsRoot;
        std::function<void(const TempDir &)> prepare;
        std::string program;
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<std::string> inPlace = {"st", "-", "1", "1", "st"};
    const std::vector<Case> cases = {
        {"a folder that is not writable", false,
         [](const TempDir &d) {
             if (!Root())
                 fs::permissions(d / "st", fs::perms(0555));
         },
         "atten_sides", inPlace, "st : folder not writable.\n"},
        {"an image that is not writable", false,
         [](const TempDir &d) {
             if (Root()) {
                 for (const char *f : {"st", "st/000.tif", "st/001.tif"})
                     ASSERT_EQ(chown((d / f).c_str(), Nobody, Nobody), 0);
             }
             fs::permissions(d / "st/001.tif", fs::perms(0444));
         },
         "atten_sides", inPlace, "st/001.tif : image not writable.\n"},
        {"another user's image in a sticky folder", true,
         [](const TempDir &d) {
             fs::permissions(d / "st", fs::perms(01777));
             ASSERT_EQ(chown((d / "st/000.tif").c_str(), Nobody, Nobody), 0);
             fs::permissions(d / "st/001.tif", fs::perms(0666));
         },
         "atten_sides", inPlace, "st/001.tif : image of another user in a sticky folder.\n"},
        {"an empty output folder", false, {}, "trans_refmean", {"st", "-", "1", "1", "1", ""},
         "empty output folder name.\n"},
        {"framemoments, an empty intensity folder", false, {}, "framemoments", {"scan.his", "2", "1", "1", "", "RR"},
         "empty output folder name.\n"},
        {"framemoments, an empty centroid folder", false, {}, "framemoments", {"scan.his", "2", "1", "1", "RI", ""},
         "empty output folder name.\n"},
        {"framemoments, one folder for both", false, {}, "framemoments", {"scan.his", "2", "1", "1", "RI", "RI"},
         "RI : one folder for both stacks.\n"},
        {"framemoments, one folder spelled twice", false, {}, "framemoments",
         {"scan.his", "2", "1", "1", "RI", "./RI/"}, "./RI/ : one folder for both stacks.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !Root())
            continue;
        TempDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        MakeStackAndExpected(dir, 2);
        fs::create_directory(dir / "RI");
        fs::create_directory(dir / "RR");
        const RunResult his = RunProgram(Bin("../tools/hiswrite"), {dir / "scan.his"}, "size 2 1 fill 5 1");
        ASSERT_EQ(his.status, 0) << his.err;
        if (c.prepare)
            c.prepare(dir);
        const Snapshot before = Take(dir.path());
        const RunResult r = RunIn(dir.path(), c.program, c.args, "", {}, Root());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Differences(before, Take(dir.path())), "");
        // Where an empty folder were taken as given, the images would land in /.
        for (const char *name : {"/000.tif", "/0.tif"})
            if (FileExists(name) && !before.count(name))
                ADD_FAILURE() << name << " was written";
    }
}

// What an in-place run cannot replace is refused before any image changes,
// naming the folder or the image and why: a link into a folder the runner
// may not write, a folder or an image that may only grow, a folder without
// room for one more image. As root, the run is the images' owner, nobody.
TEST(InPlace, WhatCannotBeReplacedIsRefusedBeforeAnyImageChanges)
{
    struct Case {
        std::string what;
        bool needsRoot;
        // Changes the stack; false where this file system or process cannot.
        std::function<bool(const TempDir &)> prepare;
        std::function<void(const TempDir &)> undo;
        std::string err;
    };
    const auto linkInto = [](const TempDir &d, const std::string &folder) {
        fs::copy_file(d / "st/001.tif", d / (folder + "/001.tif"));
        lchown((d / (folder + "/001.tif")).c_str(), StatOf(d / "st/001.tif").st_uid, StatOf(d / "st/001.tif").st_gid);
        fs::remove(d / "st/001.tif");
        fs::create_symlink("../" + folder + "/001.tif", d / "st/001.tif");
    };
    const std::vector<Case> cases = {
        {"a link into a folder the runner may not write", false,
         [&](const TempDir &d) {
             fs::create_directory(d / "other");
             linkInto(d, "other");
             if (!Root())
                 fs::permissions(d / "other", fs::perms(0555));
             return true;
         },
         [](const TempDir &d) { fs::permissions(d / "other", fs::perms(0755)); },
         "st/../other : folder not writable.\n"},
        {"an append-only folder", false, [](const TempDir &d) { return SetInodeFlag(d / "st", FS_APPEND_FL, true); },
         [](const TempDir &d) { SetInodeFlag(d / "st", FS_APPEND_FL, false); },
         "st : folder append-only or immutable.\n"},
        {"an append-only image", false,
         [](const TempDir &d) { return SetInodeFlag(d / "st/001.tif", FS_APPEND_FL, true); },
         [](const TempDir &d) { SetInodeFlag(d / "st/001.tif", FS_APPEND_FL, false); },
         "st/001.tif : image append-only or immutable.\n"},
        {"a link into a full file system", true,
         [&](const TempDir &d) {
             fs::create_directory(d / "small");
             if (mount("tmpfs", (d / "small").c_str(), "tmpfs", 0, "size=64k,mode=0755,uid=65534,gid=65534") != 0)
                 return false;
             linkInto(d, "small");
             const int fd = open((d / "small/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
             const std::string block(4096, 'x');
             while (write(fd, block.data(), block.size()) > 0) {
             }
             close(fd);
             return true;
         },
         [](const TempDir &d) { umount2((d / "small").c_str(), MNT_DETACH); },
         "st/../small : no space left in folder.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !Root())
            continue;
        TempDir dir;
        MakeStackAndExpected(dir, 3);
        if (Root())
            GiveToNobody(dir.path());
        if (!c.prepare(dir)) {
            std::printf("[ skipped  ] %s: not possible for this process or file system\n", c.what.c_str());
            continue;
        }
        const Snapshot before = Take(dir.path());
        const RunResult r = RunIn(dir.path(), "atten_sides", {"st", "-", "1", "1", "st"}, "", {}, Root());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Differences(before, Take(dir.path())), "");
        c.undo(dir);
    }
}

// An output that is no input is written into the file it names: the file
// keeps its identity, so a handle held on it and another name of it both
// see the new image, and its mode and attributes stay.
TEST(InPlace, AnOutputThatIsNoInputStaysTheSameFile)
{
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"cbpslice_chesler", {"sg.bin", "1", "-1.5", "0", "out.tif"}, "out.tif"},
        {"fromtext", {"t.txt", "out.tif"}, "out.tif"},
        {"atten_sides", {"st", "-", "1", "1", "XP"}, "XP/000.tif"},
        {"framemoments", {"scan.his", "2", "1", "1", "RI", "RR"}, "RI/0.tif"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        TempDir dir;
        MakeStackAndExpected(dir, 2);
        std::string sg = "4\t3\n";
        for (int i = 0; i < 12; i++)
            sg += F64(i % 5);
        WriteFile(dir / "sg.bin", sg);
        WriteFile(dir / "t.txt", "2 1\n5 6\n");
        for (const char *folder : {"RI", "RR"})
            fs::create_directory(dir / folder);
        ASSERT_EQ(RunProgram(Bin("../tools/hiswrite"), {dir / "scan.his"}, "size 2 1 fill 5 1").status, 0);

        const std::string out = dir / c.output;
        WriteFile(out, "old");
        fs::permissions(out, fs::perms(0640));
        const bool attr = SetAttr(out, "user.note", "kept");
        fs::create_hard_link(out, dir / "alias");
        const int held = open(out.c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        const ino_t ino = StatOf(out).st_ino;

        const RunResult r = RunIn(dir.path(), c.program, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string now = ReadFile(out);
        EXPECT_GT(now.size(), 8u);
        EXPECT_EQ(StatOf(out).st_ino, ino);
        EXPECT_TRUE(ReadFile(dir / "alias") == now);
        std::string seen(now.size() + 1, '\0');
        EXPECT_EQ(pread(held, seen.data(), seen.size(), 0), static_cast<ssize_t>(now.size()));
        EXPECT_TRUE(seen.substr(0, now.size()) == now);
        EXPECT_EQ(Mode(out), 0640u);
        if (attr) {
            EXPECT_EQ(Attr(out, "user.note"), "kept");
        }
        close(held);
    }
}

// An in-place run whose second image cannot be written (a file-size limit
// between the sizes of the two images) ends with the writer's message, its
// log holding the line of the first image, which is stored, and the second
// image as it was.
TEST(InPlace, TheLogOfARunEndedByAFailedWriteNamesTheImagesStored)
{
    TempDir dir;
    fs::create_directory(dir / "st");
    fs::create_directory(dir / "XP");
    // Shift values of a few units, then of about a thousand million: the
    // second image's range text, and so its file, is the longer.
    std::vector<double> small(30, 10.0), large(30, 10.0);
    small[14] = 12.5;
    large[14] = 1e9;
    for (const auto &[name, values] : {std::pair{"0.tif", &small}, std::pair{"1.tif", &large}}) {
        std::vector<const double *> rows;
        for (int r = 0; r < 5; r++)
            rows.push_back(values->data() + 6 * r);
        StoreImageFile_Float((dir / "st/" + name).c_str(), 6, 5, rows.data(), SIF_F_desc);
    }
    const RunResult across = RunIn(dir.path(), "shift_sides", {"st", "-", "1", "1", "XP"});
    ASSERT_EQ(across.status, 0) << across.err;
    const std::uint64_t first = ReadFile(dir / "XP/0.tif").size();
    ASSERT_LT(first, ReadFile(dir / "XP/1.tif").size());
    const std::string raw1 = ReadFile(dir / "st/1.tif");

    const RunResult r = RunIn(dir.path(), "shift_sides", {"st", "-", "1", "1", "st"}, "", {.fileBytes = first});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "st/1.tif : file not stored.\n");
    EXPECT_EQ(r.out, Lines(across.out).at(0));
    EXPECT_TRUE(ReadFile(dir / "st/0.tif") == ReadFile(dir / "XP/0.tif"));
    EXPECT_TRUE(ReadFile(dir / "st/1.tif") == raw1);
    EXPECT_EQ(Names(dir / "st"), (std::set<std::string>{"0.tif", "1.tif"}));
}

// Starts an in-place run in dir whose standard output is a pipe of one page
// that the test has not read yet, so that the run cannot finish; sig is
// ignored where asked. Gives the pipe's end to read.
pid_t StartHeldBack(const std::string &dir, int sig, bool ignored, int *readEnd)
{
    int p[2];
    if (pipe(p) != 0)
        return -1;
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(p[0]);
        close(p[1]);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        signal(sig, ignored ? SIG_IGN : SIG_DFL);
        if (chdir(dir.c_str()) != 0)
            _exit(99);
        ExecProgram(Bin("atten_sides"), {"st", "-", "1", "1", "st"});
    }
    close(p[1]);
    *readEnd = p[0];
    return pid;
}

// Whether the process is waiting in a write to its standard output, as
// /proc shows it; false also where /proc does not tell.
bool WritingItsLog(pid_t pid)
{
    const std::string call = ReadFile("/proc/" + std::to_string(pid) + "/syscall");
    return call.rfind("1 0x1 ", 0) == 0; // write(1, ...) on this machine's numbering
}

// A signal other than INT, TERM or HUP, sent once the run has logged its
// first image: caught by default, it ends the run with every image either
// normalised or as it was, no other file, and the log naming exactly the
// images normalised; ignored, it changes nothing. Sent while the run waits
// for its log to take a line, a signal waits too, and a second one ends the
// run at once, the image whose line could not be logged stored.
TEST(InPlace, ASignalLeavesEveryImageWholeAndTheLogTrue)
{
    constexpr int n = 300; // lines of more than a page
    struct Case {
        int sig;
        bool ignored = false;
        int second = 0; // sent while the first waits for the log
    };
    for (const Case &c : {Case{SIGUSR1}, Case{SIGQUIT}, Case{SIGALRM}, Case{SIGUSR1, true}, Case{SIGINT, false, SIGTERM}}) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.ignored ? ", ignored" : "") +
                     (c.second ? std::string(", then ") + strsignal(c.second) : ""));
        TempDir dir;
        const std::string across = MakeStackAndExpected(dir, n, 4, 4);
        const Snapshot raw = Take(dir / "st");
        const std::set<std::string> names = Names(dir / "st");

        int from = -1;
        const pid_t pid = StartHeldBack(dir.path(), c.sig, c.ignored, &from);
        ASSERT_GT(pid, 0);
        pollfd wait = {from, POLLIN, 0};
        ASSERT_EQ(poll(&wait, 1, 20000), 1) << "no first line";
        if (c.second) {
            for (int k = 0; k < 20000 && !WritingItsLog(pid); k++)
                usleep(1000);
            if (!WritingItsLog(pid)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                close(from);
                std::printf("[ skipped  ] /proc does not show the run waiting for its log\n");
                continue;
            }
        }
        kill(pid, c.sig);
        int status = 0;
        if (c.second) {
            // The second signal ends the run while its log still takes no
            // line.
            kill(pid, c.second);
            int k = 0;
            for (; k < 10000 && waitpid(pid, &status, WNOHANG) == 0; k++)
                usleep(1000);
            if (k == 10000) {
                kill(pid, SIGKILL);
                ADD_FAILURE() << "the second signal did not end the run";
            }
        }
        std::string out;
        char buf[4096];
        for (ssize_t k; (k = read(from, buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(k));
        close(from);
        if (!c.second)
            waitpid(pid, &status, 0);

        const std::vector<std::string> lines = Lines(out), all = Lines(across);
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            EXPECT_EQ(out, across);
        } else {
            const int endsBy = c.second ? c.second : c.sig;
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == endsBy) << "status " << status;
            EXPECT_GE(lines.size(), 1u);
            EXPECT_LT(lines.size(), static_cast<std::size_t>(n));
        }
        EXPECT_EQ(Names(dir / "st"), names);
        const std::size_t stored = lines.size() + (c.second ? 1 : 0);
        std::size_t i = 0;
        for (const auto &[name, bytes] : Take(dir / "st")) {
            if (i < lines.size()) {
                EXPECT_EQ(lines[i], all.at(i));
            }
            EXPECT_TRUE(bytes == (i < stored ? ReadFile(dir / ("XP/" + name)) : raw.at(name))) << name;
            i++;
        }
    }
}

} // namespace
