/*
 * Runs a program as a child process under set limits and captures what it prints, and makes and
 * reads the little-endian bytes the tests work with. RunProgram forks; the child wires up its
 * descriptors and limits and becomes the program through ExecProgram, while the parent moves bytes
 * until both streams end or one passes its cap, then reaps the child. The byte helpers build on
 * each other: 16-bit pieces make 32-bit ones, which carry the integers and floating-point bits of
 * the TIFF functions.
 */
#include "tests/common/progrun.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

std::string Bin(const std::string &program)
{
    return std::string(BIN_DIR) + "/" + program;
}

// Returns an empty string when the limit suffices, or cannot be read, and otherwise the reason for
// a skip message.
std::string LimitShortOf(int resource, std::uint64_t bytes, bool settable)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0)
        return "";
    // A limit the test will set for itself is bounded by the hard limit; one that its children
    // merely inherit acts at the soft limit.
    const rlim_t have = settable ? limit.rlim_max : limit.rlim_cur;
    if (have == RLIM_INFINITY || have >= bytes)
        return "";
    const std::string name = resource == RLIMIT_FSIZE ? "file-size limit (ulimit -f)"
                             : resource == RLIMIT_AS  ? "address-space limit (ulimit -v)"
                                                      : "resource limit " + std::to_string(resource);
    return "the " + name + " of " + std::to_string(have) + " bytes is below the " + std::to_string(bytes) +
           " bytes this test needs";
}

namespace {

// Keeps the start of a stream that passed its cap, so that an assertion on
// it prints a line, not megabytes.
void NoteOverCap(std::string &stream, const char *name, std::size_t cap)
{
    // Cuts the stream to 64 bytes before the note, so the result no longer shows how much arrived.
    stream = stream.substr(0, 64) + "[... " + name + " passed " + std::to_string(cap) +
             " bytes: the program was stopped]";
}

} // namespace

// Replaces the calling process and never returns. The argument pointers borrow from path and args,
// which must stay alive until execv has copied them.
void ExecProgram(const std::string &path, const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached when execv failed. _exit skips the exit handlers and stream buffers that the forked
    // child shares with the test process; 127 is the shell's status for a command not found.
    _exit(127);
}

RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::string &input, const std::string &stdoutPath, const RunLimits &limits)
{
    // A bare name is looked up in the build's program folder; anything with a slash, such as
    // /bin/sh, is taken as it stands.
    const std::string path = program.find('/') == std::string::npos ? Bin(program) : program;
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe))
        throw std::runtime_error("pipe failed");
    // Without this, writing input to a program that has already ended would kill the test process;
    // now the write fails and the loop handles it. The setting stays in force for the whole test
    // process.
    signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        if (stdoutPath.empty()) {
            dup2(outPipe[1], 1);
        } else {
            const int fd = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
        }
        dup2(errPipe[1], 2);
        // The child must drop its own copy of the input pipe's write end, or it would never see
        // the end of its standard input.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        // Ignored signals stay ignored across exec, so the defaults are restored for the program.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        // A file past the limit ends the program by SIGXFSZ, with no core file.
        const rlimit noCore{0, 0}, fileSize{limits.fileBytes, limits.fileBytes};
        setrlimit(RLIMIT_CORE, &noCore);
        setrlimit(RLIMIT_FSIZE, &fileSize);
        ExecProgram(path, args);
    }
    // While the parent held these write ends, its reads would never report end of file and the
    // loop below would not finish.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);

    RunResult result;
    std::size_t sent = 0;
    int inFd = inPipe[1];
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    bool outOpen = true, errOpen = true;
    char buf[65536];
    // It waits for the streams to close, not for the child to exit, so a grandchild that holds a
    // pipe is still read to its end.
    while ((outOpen || errOpen) && !result.overCap) {
        pollfd fds[3];
        int n = 0;
        if (outOpen)
            fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen)
            fds[n++] = {errPipe[0], POLLIN, 0};
        if (inFd >= 0)
            fds[n++] = {inFd, POLLOUT, 0};
        if (poll(fds, n, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n && !result.overCap; i++) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == inFd) {
                const ssize_t w = write(inFd, input.data() + sent, input.size() - sent);
                if (w > 0)
                    sent += static_cast<std::size_t>(w);
                // A failed write means the program stopped reading, which is not an error here.
                // Closing after the last byte gives it end of file.
                if (w < 0 || sent == input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            const bool isOut = fds[i].fd == outPipe[0];
            const ssize_t r = read(fds[i].fd, buf, sizeof buf);
            std::string &sink = isOut ? result.out : result.err;
            if (r > 0) {
                sink.append(buf, static_cast<std::size_t>(r));
                // Exactly keptBytes is allowed: with a cap of 65536, the 65537th byte stops the
                // program.
                if (sink.size() > limits.keptBytes) {
                    // Whatever it started holds the pipes' other ends; with
                    // the pipes closed, their next write ends them.
                    kill(pid, SIGKILL);
                    NoteOverCap(sink, isOut ? "standard output" : "standard error", limits.keptBytes);
                    result.overCap = true;
                }
            } else {
                (isOut ? outOpen : errOpen) = false;
            }
        }
    }
    if (inFd >= 0)
        close(inFd);
    close(outPipe[0]);
    close(errPipe[0]);
    // A sanitizer build announces each refused huge allocation; the
    // program's own message is what the tests look at.
    for (std::size_t at; (at = result.err.find("WARNING: AddressSanitizer failed to allocate")) != std::string::npos;) {
        // Removes the warning's whole line, line feed included; on the first line there is no
        // earlier line feed, so the cut starts at 0.
        const std::size_t start = result.err.rfind('\n', at);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        const std::size_t end = result.err.find('\n', at);
        result.err.erase(from, end == std::string::npos ? std::string::npos : end + 1 - from);
    }
    int status = 0;
    rusage usage{};
    // wait4 also reports the resource use of this one child, whose ru_maxrss Linux gives in KiB.
    wait4(pid, &status, 0, &usage);
    result.peakKiB = usage.ru_maxrss;
    // Follows the shell's convention: exit status 1 stays 1, while death by SIGKILL, signal 9,
    // becomes 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
        result.err += "[a file passed " + std::to_string(limits.fileBytes) + " bytes: the program was stopped]\n";
    return result;
}

std::string ReadFile(const std::string &path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string &path)
{
    return std::filesystem::exists(path);
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "ctchain-XXXXXX").string();
    // mkdtemp writes the unique name over the X characters in place, so it needs a writable
    // buffer.
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
}

TempDir::~TempDir()
{
    // With an error code the removal reports failure without throwing, as a destructor must not.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::string LE16(unsigned v)
{
    return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}

std::string LE32(unsigned long v)
{
    return LE16(v & 0xffff) + LE16((v >> 16) & 0xffff);
}

// Lays out an 8-byte header, the pixels as one strip at offset 8, the directory, then the
// description. The directory entries stand in ascending tag order, as TIFF demands, which is why
// the description goes in the middle.
std::string IntTiff(int w, int h, int bits, const std::vector<unsigned> &px, const char *desc)
{
    std::string data;
    for (unsigned v : px)
        data += bits == 8 ? std::string(1, static_cast<char>(v)) : LE16(v);
    const std::string text = desc ? std::string(desc) + '\0' : "";
    const unsigned long ifd = 8 + data.size();
    const int n = desc ? 10 : 9;
    // Skips the 2-byte entry count, 12 bytes for each entry and the 4-byte next-directory offset.
    // For 2 x 2 pixels of 16 bits with a description, ifd is 16 and textAt is 16 + 2 + 120 + 4 =
    // 142.
    const unsigned long textAt = ifd + 2 + 12 * n + 4;
    // A 16-bit value fills the first half of the 4-byte value field, so the padding follows it.
    auto shortE = [](unsigned tag, unsigned v) { return LE16(tag) + LE16(3) + LE32(1) + LE16(v) + LE16(0); };
    auto longE = [](unsigned tag, unsigned long v) { return LE16(tag) + LE16(4) + LE32(1) + LE32(v); };
    std::string dir = LE16(n) + longE(256, w) + longE(257, h) + shortE(258, bits) + shortE(259, 1) +
                      shortE(262, 1);
    if (desc)
        dir += LE16(270) + LE16(2) + LE32(text.size()) + LE32(textAt);
    dir += longE(273, 8) + shortE(277, 1) + longE(278, h) + longE(279, data.size());
    return std::string("II") + LE16(42) + LE32(ifd) + data + dir + LE32(0) + text;
}

std::string F32(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return LE32(bits);
}

std::string F64(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    // The low half goes first: 1.0 has the bits 0x3ff0000000000000 and becomes six zero bytes,
    // then f0 3f.
    return LE32(bits & 0xffffffffu) + LE32(bits >> 32);
}

unsigned GetLE16(const std::string &s, std::size_t at)
{
    // The casts keep bytes above 0x7f from being sign-extended, and at() throws on an offset past
    // the end, so the readers built on this one reject truncated data.
    return static_cast<unsigned char>(s.at(at)) | static_cast<unsigned char>(s.at(at + 1)) << 8;
}

unsigned long GetLE32(const std::string &s, std::size_t at)
{
    return GetLE16(s, at) | static_cast<unsigned long>(GetLE16(s, at + 2)) << 16;
}

float GetF32(const std::string &s, std::size_t at)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(GetLE32(s, at));
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

double GetF64(const std::string &s, std::size_t at)
{
    const std::uint64_t bits = GetLE32(s, at) | static_cast<std::uint64_t>(GetLE32(s, at + 4)) << 32;
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// Expects 32-bit float pixels in a single strip and does not check the sample format; tags it does
// not know are passed over.
FloatTiff ParseFloatTiff(const std::string &b)
{
    FloatTiff t;
    // The explicit length keeps the zero byte of the signature in the comparison.
    if (b.size() < 8 || b.compare(0, 4, std::string("II*\0", 4)) != 0)
        throw std::runtime_error("not a little-endian TIFF");
    const std::size_t ifd = GetLE32(b, 4);
    t.entries = static_cast<int>(GetLE16(b, ifd));
    std::size_t strip = 0;
    for (int i = 0; i < t.entries; i++) {
        const std::size_t e = ifd + 2 + 12 * static_cast<std::size_t>(i);
        const unsigned tag = GetLE16(b, e);
        const unsigned long count = GetLE32(b, e + 4);
        switch (tag) {
        case 256: t.width = static_cast<int>(GetLE32(b, e + 8)); break;
        case 257: t.height = static_cast<int>(GetLE32(b, e + 8)); break;
        case 273: strip = GetLE32(b, e + 8); break;
        case 340: t.smin = GetF32(b, e + 8); break;
        case 341: t.smax = GetF32(b, e + 8); break;
        case 270: {
            t.hasDesc = true;
            // TIFF stores a value of up to 4 bytes in the entry itself; a longer one is reached
            // through an offset.
            const std::size_t at = count <= 4 ? e + 8 : GetLE32(b, e + 8);
            t.desc = std::string(b.c_str() + at);
            break;
        }
        default: break;
        }
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(t.width) * t.height; i++)
        t.pixels.push_back(GetF32(b, strip + 4 * i));
    return t;
}
