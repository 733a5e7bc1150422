#include "imagefile/wholefile.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The one unfinished replacement: the new file and the file it replaces.
// The signal handler reads only NewPath and Unfinished.
char NewPath[PATH_MAX + 32];
char OldPath[PATH_MAX];
volatile std::sig_atomic_t Unfinished = 0;
std::FILE *Replacing = nullptr;

constexpr int Interruptions[] = {SIGINT, SIGTERM, SIGHUP};

void RemoveUnfinished(int sig)
{
    if (Unfinished)
        unlink(NewPath);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    raise(sig); // delivered, by default, once the handler returns
}

// Once per process. A signal the caller ignores stays ignored.
void PrepareSignals()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction sa{};
    sa.sa_handler = RemoveUnfinished;
    sigemptyset(&sa.sa_mask);
    for (int sig : Interruptions)
        sigaddset(&sa.sa_mask, sig);
    for (int sig : Interruptions) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(sig, &sa, nullptr);
    }
}

// Holds back the interruptions, so that a new file and the note of it
// appear together.
class Held {
public:
    Held()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : Interruptions)
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~Held() { sigprocmask(SIG_SETMASK, &old, nullptr); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    sigset_t old;
};

enum class Existing { none, regular, unusable };

// Whether path names an existing regular file; where it does, OldPath is
// that file's path: a link stays a link, the file it leads to is replaced.
Existing Examine(const char *path, struct stat *st)
{
    if (lstat(path, st) != 0)
        return Existing::none;
    if (S_ISLNK(st->st_mode)) {
        if (stat(path, st) != 0 || !S_ISREG(st->st_mode))
            return Existing::none;
        return realpath(path, OldPath) != nullptr ? Existing::regular : Existing::unusable;
    }
    if (!S_ISREG(st->st_mode))
        return Existing::none;
    if (std::strlen(path) >= sizeof OldPath)
        return Existing::unusable;
    std::strcpy(OldPath, path);
    return Existing::regular;
}

// The old file's owner and group, or its group alone, where this process
// may give them; otherwise the new file stays this process's.
void GiveOwner(int fd, const struct stat &old)
{
    if (old.st_uid == geteuid() && old.st_gid == getegid())
        return;
    if (fchown(fd, old.st_uid, old.st_gid) == 0)
        return;
    if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0)
        return;
}

// A new file in OldPath's directory, with the old file's owner where that
// can be had and its permission bits.
std::FILE *CreateBeside(const struct stat &old)
{
    const char *slash = std::strrchr(OldPath, '/');
    const std::size_t dirLen = slash != nullptr ? static_cast<std::size_t>(slash - OldPath) + 1 : 0;
    std::memcpy(NewPath, OldPath, dirLen);
    std::strcpy(NewPath + dirLen, ".unfinished-XXXXXX");
    int fd;
    {
        Held held;
        fd = mkstemp(NewPath);
        Unfinished = fd >= 0;
    }
    if (fd < 0)
        return nullptr;
    GiveOwner(fd, old);
    std::FILE *f = fchmod(fd, old.st_mode & 07777) == 0 ? fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
        close(fd);
        unlink(NewPath);
        Unfinished = 0;
    }
    return f;
}

} // namespace

std::FILE *CreateOutput(const char *path)
{
    PrepareSignals();
    struct stat st;
    switch (Examine(path, &st)) {
    case Existing::none:
        return std::fopen(path, "wb");
    case Existing::unusable:
        return nullptr;
    case Existing::regular:
        break;
    }
    // A file the run could not have emptied is not replaced either.
    if (faccessat(AT_FDCWD, OldPath, W_OK, AT_EACCESS) != 0)
        return nullptr;
    Replacing = CreateBeside(st);
    return Replacing;
}

bool CloseOutput(std::FILE *f, bool ok)
{
    ok = std::fclose(f) == 0 && ok;
    if (f != Replacing)
        return ok;
    Replacing = nullptr;
    const bool stored = ok && rename(NewPath, OldPath) == 0;
    if (!stored)
        unlink(NewPath);
    Unfinished = 0;
    return stored;
}
