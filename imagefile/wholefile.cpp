#include "imagefile/wholefile.h"

#include <cerrno>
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

// What every replacement asks of the process, read once.
pid_t Pid;
uid_t Uid;
gid_t Gid;
mode_t Umask;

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
void Prepare()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    Pid = getpid();
    Uid = geteuid();
    Gid = getegid();
    Umask = umask(0);
    umask(Umask);
    std::signal(SIGXFSZ, SIG_IGN);
    const int interruptions[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction sa{};
    sa.sa_handler = RemoveUnfinished;
    sigemptyset(&sa.sa_mask);
    for (int sig : interruptions)
        sigaddset(&sa.sa_mask, sig);
    for (int sig : interruptions) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(sig, &sa, nullptr);
    }
}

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

// A new file in OldPath's directory, named for this process so that no
// other can hold the name, noted before it exists so that an interruption
// cannot leave it behind.
int CreateNew(mode_t mode)
{
    const char *slash = std::strrchr(OldPath, '/');
    const int dirLen = slash != nullptr ? static_cast<int>(slash - OldPath) + 1 : 0;
    for (int k = 0; k < 100; k++) {
        std::snprintf(NewPath, sizeof NewPath, "%.*s.unfinished-%ld-%d", dirLen, OldPath,
                      static_cast<long>(Pid), k);
        Unfinished = 1;
        const int fd = open(NewPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        Unfinished = 0;
        if (errno != EEXIST)
            break;
    }
    return -1;
}

// The old file's owner and group, or its group alone, where this process
// may give them; otherwise the new file stays this process's.
void GiveOwner(int fd, const struct stat &old)
{
    if (old.st_uid == Uid && old.st_gid == Gid)
        return;
    if (fchown(fd, old.st_uid, old.st_gid) == 0)
        return;
    if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0)
        return;
}

// Files from this size on get their blocks before they are written: the
// rename then has no delayed allocation to flush, which on a file system
// that flushes a file renamed over another would hold the run until the
// disk has taken the data. Smaller files cost less without.
constexpr std::uint64_t ReserveFrom = std::uint64_t{1} << 20;

std::FILE *CreateBeside(const struct stat &old, std::uint64_t reserve)
{
    const mode_t mode = old.st_mode & 07777;
    const int fd = CreateNew(mode & 0777);
    if (fd < 0)
        return nullptr;
    GiveOwner(fd, old);
    bool ok = ((mode & 07000) == 0 && (mode & ~Umask) == mode) || fchmod(fd, mode) == 0;
    if (ok && reserve >= ReserveFrom && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(reserve)) != 0)
        ok = errno == EOPNOTSUPP || errno == ENOSYS; // a full disk shows here
    std::FILE *f = ok ? fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
        close(fd);
        unlink(NewPath);
        Unfinished = 0;
    }
    return f;
}

} // namespace

std::FILE *CreateOutput(const char *path, std::uint64_t reserve)
{
    Prepare();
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
    Replacing = CreateBeside(st, reserve);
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
