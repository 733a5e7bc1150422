#include "imagefile/wholefile.h"
#include "imagefile/datafile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// The folder of the in-place form, open for the run.
struct Folder {
    int fd = -1;
    const char *path = nullptr;
    std::size_t len = 0;
    struct stat st {};
    bool defaultAcl = false; // a new file there may get an ACL of its own
};
Folder Out;

// A folder that new images are made in: the in-place folder, and those
// that the images' links lead to. Each is examined once, before the first
// image is read.
struct NewFileFolder {
    dev_t dev = 0;
    ino_t ino = 0;
    gid_t newGid = 0;     // the group a new file gets there
    bool unnamed = false; // new files are made there without a name (O_TMPFILE)
};
std::vector<NewFileFolder> Folders;
std::uint64_t ImageBytes = 0; // the least one new image takes

// What every replacement asks of the process, read once.
pid_t Pid;
uid_t Uid;
mode_t Umask;
bool NamedOnly = false;

// The least size of a new image whose blocks are taken before it is written.
constexpr std::uint64_t ReserveFrom = 256 << 10;

// The name a new file has while it is not yet in place.
constexpr const char *TempForm = ".unfinished-%ld-%d";

// The one replacement under way: the folder holding the old file, its name,
// and the new file's name once it has one; what the new file is to keep.
struct Replacement {
    std::FILE *file = nullptr;
    int dir = -1;
    char name[NAME_MAX + 1] = {};
    char temp[64] = {};
    bool named = false;
    bool unnamed = false; // made without a name
    struct stat old {};
    gid_t newGid = 0;
    bool mayHaveAcl = false;
    std::string path; // reaches the old file, for its attributes
};
Replacement R;

// Read by the signal handler. Unfinished: a named new file may stand in
// R.dir as R.temp. Holding: an image is being put in place or logged, so a
// signal that would end the run waits in Pending for ImageLogged.
volatile std::sig_atomic_t Unfinished = 0;
volatile std::sig_atomic_t Holding = 0;
volatile std::sig_atomic_t Pending = 0;

void EndBySignal(int sig)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    raise(sig); // delivered, by default, once the handler returns
}

// The first signal that comes while an image is put in place waits for its
// log line; a second one, as from a user whose log has stopped taking
// lines, ends the run at once. A named new file goes first: where it is in
// place already, its temporary name is gone.
void OnSignal(int sig)
{
    if (Holding && !Pending) {
        Pending = sig;
        return;
    }
    if (Unfinished)
        unlinkat(R.dir, R.temp, 0);
    EndBySignal(sig);
}

// Every signal that others send and whose default ends the process; faults
// of the process itself keep their actions. A signal the caller ignores
// stays ignored, and one that already has a handler keeps it.
void CatchSignals()
{
    std::vector<int> signals = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2,
                                SIGIO, SIGPROF, SIGVTALRM, SIGXCPU};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        signals.push_back(sig);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : signals)
        sigaddset(&sa.sa_mask, sig);
    for (int sig : signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL)
            sigaction(sig, &sa, nullptr);
    }
}

// Whether the process may replace another user's file in a sticky folder;
// asked once.
bool MayReplaceOthersFiles()
{
    static const bool may = [] {
        constexpr unsigned long long fowner = 1ull << 3; // CAP_FOWNER
        std::FILE *f = std::fopen("/proc/self/status", "r");
        if (f == nullptr)
            return Uid == 0;
        bool capable = false;
        char line[256];
        unsigned long long caps;
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::sscanf(line, "CapEff: %llx", &caps) == 1)
                capable = (caps & fowner) != 0;
        std::fclose(f);
        return capable;
    }();
    return may;
}

// The part of path below the in-place folder; null when path is elsewhere.
const char *InFolder(const char *path)
{
    if (Out.fd < 0 || std::strncmp(path, Out.path, Out.len) != 0 || path[Out.len] != '/')
        return nullptr;
    path += Out.len;
    while (*path == '/')
        path++;
    return path;
}

// The file an output reaches from the folder, through subfolders and
// symbolic links: the folder holding it, open, its name there, and that
// folder as the user could spell it.
struct Place {
    int dir = -1;
    char name[NAME_MAX + 1] = {};
    struct stat st {};
    bool exists = false;
    std::string folder;
};

void Release(int dir)
{
    if (dir >= 0 && dir != Out.fd)
        close(dir);
}

// False when the way to the file cannot be followed; a missing last name
// is a file that does not exist.
bool Locate(const char *rel, Place *p)
{
    char path[PATH_MAX], link[PATH_MAX];
    if (std::strlen(rel) >= sizeof path)
        return false;
    std::strcpy(path, rel);
    p->dir = Out.fd;
    p->folder = Out.path;
    for (int links = 0; links <= 40; links++) { // the kernel's own limit
        const char *base = path;
        if (char *slash = std::strrchr(path, '/')) {
            *slash = '\0';
            const char *sub = slash == path ? "/" : path;
            const int d = openat(p->dir, sub, O_PATH | O_DIRECTORY | O_CLOEXEC);
            Release(p->dir);
            p->dir = d;
            if (d < 0)
                return false;
            p->folder = sub[0] == '/' ? std::string(sub) : p->folder + "/" + sub;
            base = slash + 1;
        }
        if (std::strlen(base) > NAME_MAX)
            break;
        std::strcpy(p->name, base);
        if (fstatat(p->dir, base, &p->st, AT_SYMLINK_NOFOLLOW) != 0) {
            p->exists = false;
            return errno == ENOENT;
        }
        if (!S_ISLNK(p->st.st_mode)) {
            p->exists = true;
            return true;
        }
        const ssize_t n = readlinkat(p->dir, base, link, sizeof link - 1);
        if (n <= 0)
            break;
        link[n] = '\0';
        std::strcpy(path, link);
    }
    Release(p->dir);
    p->dir = -1;
    return false;
}

// Whether the file at dir/name (the folder itself for "") may only grow,
// or not change at all.
bool AppendOnlyOrImmutable(int dir, const char *name)
{
    struct statx sx;
    const int flags = name[0] == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
    return statx(dir, name, flags, STATX_TYPE, &sx) == 0 &&
           (sx.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
}

// 0 when the folder of dir has room for one more image by its free blocks,
// else ENOSPC; 0 too where the file system does not tell.
int RoomByCount(int dir)
{
    struct statvfs fs;
    if (fstatvfs(dir, &fs) != 0 || fs.f_frsize == 0)
        return 0;
    // Blocks kept for root are the runner's to use only when it is root.
    const std::uint64_t blocks = Uid == 0 ? fs.f_bfree : fs.f_bavail;
    return blocks < (ImageBytes + fs.f_frsize - 1) / fs.f_frsize ? ENOSPC : 0;
}

// 0 when a new file of the folder, fd, can take one more image; else the
// reason it cannot. The space is taken and freed with the file, which has
// no name.
int Room(int fd, int dir)
{
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(ImageBytes)) == 0)
        return 0;
    if (errno == ENOSPC || errno == EDQUOT)
        return errno;
    return errno == EOPNOTSUPP ? RoomByCount(dir) : 0;
}

// Ends the run, naming the folder, when it cannot take a new image: one
// new file without a name tells, where the file system makes them; a
// folder that cannot make them takes named files.
NewFileFolder Examine(int dir, const char *name, const struct stat &st)
{
    if (AppendOnlyOrImmutable(dir, ""))
        FileError(name, "folder append-only or immutable");
    NewFileFolder f;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.newGid = st.st_mode & S_ISGID ? st.st_gid : getegid();
    int error = 0;
    const int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char proc[32];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        f.unnamed = !NamedOnly && access(proc, F_OK) == 0;
        error = Room(fd, dir);
        close(fd);
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        error = faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0 ? errno : RoomByCount(dir);
    } else {
        error = errno;
    }
    switch (error) {
    case 0:
        return f;
    case EACCES:
    case EPERM:
        FileError(name, "folder not writable");
    case EROFS:
        FileError(name, "folder on a read-only file system");
    case ENOSPC:
    case EDQUOT:
        FileError(name, "no space left in folder");
    default:
        FileError(name, "folder cannot take a new file");
    }
}

// The folder dir as examined, examining it the first time.
NewFileFolder FolderOf(int dir, const std::string &name)
{
    struct stat st;
    if (fstat(dir, &st) != 0)
        FileError(name.c_str(), "folder cannot take a new file");
    for (const NewFileFolder &f : Folders)
        if (f.dev == st.st_dev && f.ino == st.st_ino)
            return f;
    Folders.push_back(Examine(dir, name.c_str(), st));
    return Folders.back();
}

// The old file's extended attributes, its access ACL and file capabilities
// among them, as far as the process may set them. A new file in a folder
// with a default ACL gets an ACL of its own, which goes where the old file
// had none.
void CopyAttributes(const char *path, int fd, bool mayHaveAcl)
{
    static char names[XATTR_LIST_MAX];
    static char value[XATTR_SIZE_MAX];
    constexpr const char *acl = "system.posix_acl_access";
    bool aclCopied = false;
    const ssize_t n = listxattr(path, names, sizeof names);
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const char *name = names + at;
        const ssize_t v = getxattr(path, name, value, sizeof value);
        if (v >= 0 && fsetxattr(fd, name, value, static_cast<std::size_t>(v), 0) == 0)
            aclCopied = aclCopied || std::strcmp(name, acl) == 0;
    }
    if (mayHaveAcl && !aclCopied)
        fremovexattr(fd, acl);
}

// The old file's owner, group, attributes and permission bits on the new
// file, as far as the process may give them; false when the bits could not
// be set. A write or a change of owner clears set-id bits and
// capabilities, so this comes after the last byte, owner first.
bool GiveMetadata(int fd)
{
    const struct stat &old = R.old;
    if ((old.st_uid != Uid || old.st_gid != R.newGid) && fchown(fd, old.st_uid, old.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // the image then belongs to the user who ran, and to the group it got
    }
    CopyAttributes(R.path.c_str(), fd, R.mayHaveAcl);
    // open gives the bits less the umask, or what a default ACL allows.
    const mode_t mode = old.st_mode & 07777;
    if ((mode & 07000) == 0 && (mode & ~Umask) == mode && !R.mayHaveAcl)
        return true;
    return fchmod(fd, mode) == 0;
}

// The new image's data reaches the disk before its name does: a file
// system may commit the rename first, and a power cut would then leave an
// empty image in the old one's place.
bool DataOnDisk(int fd)
{
    if (sync_file_range(fd, 0, 0,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0)
        return true;
    if (errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
        return false;
    return fdatasync(fd) == 0 || errno == EINVAL;
}

// A new file beside the old one: without a name where the folder allows,
// else under a name of this process's, noted before it exists so that a
// signal cannot leave it behind.
int CreateNew(mode_t mode)
{
    if (R.unnamed)
        return openat(R.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    for (int k = 0; k < 100; k++) {
        std::snprintf(R.temp, sizeof R.temp, TempForm, static_cast<long>(Pid), k);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        Unfinished = 1;
        const int fd = openat(R.dir, R.temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            R.named = true;
            return fd;
        }
        Unfinished = 0;
        if (errno != EEXIST)
            break;
    }
    return -1;
}

// Gives a new file without a name its temporary name, once it is whole.
bool Name(int fd)
{
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    for (int k = 0; k < 100; k++) {
        std::snprintf(R.temp, sizeof R.temp, TempForm, static_cast<long>(Pid), k);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        Unfinished = 1;
        if (linkat(AT_FDCWD, proc, R.dir, R.temp, AT_SYMLINK_FOLLOW) == 0) {
            R.named = true;
            return true;
        }
        Unfinished = 0;
        if (errno != EEXIST)
            break;
    }
    return false;
}

// Puts the whole new image in the old one's place. A file without a name
// gets its temporary name only now, right before the rename, so that a
// listing of the folder meets it for as short a time as can be.
bool PutInPlace(int fd)
{
    if (!R.named && !Name(fd))
        return false;
    return renameat(R.dir, R.temp, R.dir, R.name) == 0;
}

std::FILE *Replace(const char *path, const Place &p, std::uint64_t reserve)
{
    const NewFileFolder folder = FolderOf(p.dir, p.folder);
    R.dir = p.dir;
    std::strcpy(R.name, p.name);
    R.named = false;
    R.unnamed = folder.unnamed;
    R.old = p.st;
    R.newGid = folder.newGid;
    R.mayHaveAcl = p.dir != Out.fd || Out.defaultAcl;
    R.path = path;
    const int fd = CreateNew(p.st.st_mode & 0777);
    bool ok = fd >= 0;
    // The blocks of a large image taken before its first byte cost less than
    // those its data would take when it is written out; a small image pays
    // for the extra call.
    if (ok && reserve >= ReserveFrom && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(reserve)) != 0)
        ok = errno == EOPNOTSUPP || errno == ENOSYS;
    R.file = ok ? fdopen(fd, "wb") : nullptr;
    if (R.file == nullptr) {
        if (fd >= 0)
            close(fd);
        if (R.named)
            unlinkat(R.dir, R.temp, 0);
        Unfinished = 0;
        Release(R.dir);
    }
    return R.file;
}

} // namespace

bool IsUnfinishedName(const char *name)
{
    constexpr char prefix[] = ".unfinished-";
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0)
        return false;
    const char *p = name + sizeof prefix - 1;
    for (int part = 0; part < 2; part++) {
        const char *digits = p;
        while (*p >= '0' && *p <= '9')
            p++;
        if (p == digits || (part == 0 && *p++ != '-'))
            return false;
    }
    return *p == '\0';
}

void ReplaceInFolder(const char *folder, std::uint64_t imageBytes)
{
    Out.fd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (Out.fd < 0 || fstat(Out.fd, &Out.st) != 0)
        FileError(folder, "folder cannot take a new file");
    Out.path = folder;
    Out.len = std::strlen(folder);
    Pid = getpid();
    Uid = geteuid();
    Umask = umask(0);
    umask(Umask);
    Out.defaultAcl = getxattr(folder, "system.posix_acl_default", nullptr, 0) > 0;
    ImageBytes = imageBytes;
    // A file-size limit makes the examining allocation fail, not end the run.
    IgnoreFileSizeLimit();
    Folders.push_back(Examine(Out.fd, folder, Out.st));
    CatchSignals();
}

bool CheckReplaceable(const char *path, FileId *id)
{
    const char *rel = InFolder(path);
    Place p;
    if (rel == nullptr || !Locate(rel, &p) || !p.exists) {
        Release(p.dir);
        return rel == nullptr && FileIdOf(path, id);
    }
    *id = {static_cast<std::uint64_t>(p.st.st_dev), static_cast<std::uint64_t>(p.st.st_ino)};
    if (S_ISREG(p.st.st_mode)) {
        // The folder the new image is made in, wherever a link leads.
        FolderOf(p.dir, p.folder);
        // Neither such a file nor its name can be replaced.
        if (AppendOnlyOrImmutable(p.dir, p.name))
            FileError(path, "image append-only or immutable");
        // A file the run could not have emptied is not replaced either.
        if (faccessat(p.dir, p.name, W_OK, AT_EACCESS) != 0)
            FileError(path, "image not writable");
        struct stat folder = Out.st;
        if ((p.dir == Out.fd || fstat(p.dir, &folder) == 0) && (folder.st_mode & S_ISVTX) &&
            p.st.st_uid != Uid && folder.st_uid != Uid && !MayReplaceOthersFiles())
            FileError(path, "image of another user in a sticky folder");
    }
    Release(p.dir);
    return true;
}

namespace {

std::FILE *Create(const char *path, std::uint64_t reserve)
{
    if (const char *rel = InFolder(path)) {
        Place p;
        if (!Locate(rel, &p))
            return nullptr;
        if (p.exists && S_ISREG(p.st.st_mode))
            return Replace(path, p, reserve);
        Release(p.dir);
    }
    return std::fopen(path, "wb");
}

} // namespace

std::FILE *CreateOutput(const char *path, std::uint64_t reserve)
{
    IgnoreFileSizeLimit();
    std::FILE *f = Create(path, reserve);
    // The writer keeps a buffer of its own.
    if (f != nullptr)
        std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

bool CloseOutput(std::FILE *f, bool ok)
{
    if (f != R.file)
        return std::fclose(f) == 0 && ok;
    R.file = nullptr;
    const int fd = fileno(f);
    ok = std::fflush(f) == 0 && !std::ferror(f) && ok;
    ok = ok && GiveMetadata(fd) && DataOnDisk(fd);
    Holding = 1; // from its name on, the image is stored before a signal counts
    ok = ok && PutInPlace(fd);
    ok = std::fclose(f) == 0 && ok;
    if (!ok && R.named)
        unlinkat(R.dir, R.temp, 0);
    Unfinished = 0;
    R.named = false;
    Release(R.dir);
    return ok;
}

void ImageLogged()
{
    Holding = 0;
    if (const int sig = Pending) {
        Pending = 0;
        EndBySignal(sig);
    }
}

void ReplaceWithNamedFiles(bool named)
{
    NamedOnly = named;
}
