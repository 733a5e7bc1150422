// An image replaced in place, with new files made without a name and with
// named ones, under every signal that others may send: a signal while the
// new image is written leaves the old one and no other file; one that comes
// once the image is in place waits until its log line is out; an ignored
// one changes nothing.
#include "imagefile/wholefile.h"
#include "tests/common/progrun.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// stored: once the image is in place; twice: that, and again before the
// log line.
enum class When { writing, stored, twice };

std::set<std::string> Names(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// In a child: dir/0.tif replaced by "new image", sig raised while the new
// file is written or once it is in place (and then SIGTERM too), then
// "logged" written into dir/../log before ImageLogged. Returns the child's
// wait status.
int ReplaceInChild(const std::string &dir, bool named, int sig, When when, bool ignored)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        signal(sig, ignored ? SIG_IGN : SIG_DFL);
        ReplaceWithNamedFiles(named);
        ReplaceInFolder(dir.c_str(), 9);
        std::FILE *f = CreateOutput((dir + "/0.tif").c_str(), 9);
        if (f == nullptr)
            _exit(3);
        std::fputs("new image", f);
        if (when == When::writing)
            raise(sig);
        if (!CloseOutput(f, true))
            _exit(4);
        if (when != When::writing)
            raise(sig);
        if (when == When::twice)
            raise(SIGTERM);
        WriteFile(dir + "/../log", "logged");
        ImageLogged();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(InPlaceReplacement, EverySignalLeavesOneWholeImageAndNoOtherFile)
{
    std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGPIPE, SIGALRM, SIGTERM,
                                SIGUSR1, SIGUSR2,   SIGIO,   SIGPROF, SIGVTALRM, SIGXCPU, SIGRTMIN + 2};
    for (bool named : {false, true})
        for (int sig : signals)
            for (When when : {When::writing, When::stored, When::twice})
                for (bool ignored : {false, true}) {
                    if (when == When::twice && (ignored || sig == SIGTERM))
                        continue;
                    SCOPED_TRACE(std::string(named ? "named, " : "unnamed, ") + strsignal(sig) +
                                 (when == When::writing  ? ", while writing"
                                  : when == When::stored ? ", once stored"
                                                         : ", once stored, then SIGTERM") +
                                 (ignored ? ", ignored" : ""));
                    TempDir dir;
                    fs::create_directory(dir / "st");
                    WriteFile(dir / "st/0.tif", "old image");
                    const int status = ReplaceInChild(dir / "st", named, sig, when, ignored);

                    EXPECT_EQ(Names(dir / "st"), std::set<std::string>{"0.tif"});
                    const int endsBy = ignored ? 0 : when == When::twice ? SIGTERM : sig;
                    if (endsBy != 0) {
                        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == endsBy) << "status " << status;
                    } else {
                        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
                    }
                    const bool stored = ignored || when != When::writing;
                    EXPECT_EQ(ReadFile(dir / "st/0.tif"), stored ? "new image" : "old image");
                    // Logged exactly when stored, unless a second signal
                    // would not wait.
                    EXPECT_EQ(FileExists(dir / "log"), stored && when != When::twice);
                }
}

} // namespace
