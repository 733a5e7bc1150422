// hiswrite: writes a detector frame-sequence file (the input of
// framemoments) for tests, benchmarks and demos.
//
//   hiswrite OUT [WORD ...]
//
// OUT is the file to write; "-" writes to standard output. The words are
// commands, taken from the arguments after OUT or, when there are none,
// read from standard input (white space and line feeds alike separate
// them). Commands run in order; a setting holds for every frame written
// after it. Numbers are unsigned decimals.
//
//   size W H      width and height of the frames, 0 to 65535 each
//   comment L     comment bytes after every header, 0 to 65535 (default 0)
//   type T        file type field, 0 to 65535 (default 2)
//   magic A B     the two magic bytes (default 73 77, "IM")
//   block K C     image count and continuation field written into every
//                 header (default 1 1: each frame a block of its own,
//                 always continued)
//   frame V ...   one frame with the W x H pixel values V, row after row
//   fill N V      N frames with every pixel V
//   again N       N more frames with the pixels of the last frame or fill
//                 command, which must have had the current size
//   zeros N       N frames of zero pixels, left as holes (sparse) where
//                 OUT can seek
//
// Every frame is a 64-byte header, the comment ("IM" repeated, so that a
// reader that forgets to skip it sees something frame-like) and W x H
// little-endian 16-bit pixels. Header bytes no field uses hold 0xA5.
// Example: 2 darks of 10, then 3 views of one junk and 2 data frames:
//   hiswrite scan.his size 4 2 fill 2 10 zeros 1 fill 2 500 zeros 1 ...
// Exits 0, or 2 after a message on standard error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace {

std::vector<std::string> Words;
std::size_t Next = 0;

std::FILE *Out;
const char *OutName;
unsigned Width = 0, Height = 0, CommentLength = 0, Type = 2, MagicA = 0x49, MagicB = 0x4D;
std::uint32_t Count = 1;
unsigned Continuation = 1;
std::vector<unsigned char> Block; // pixel block of the frame being written

[[noreturn]] void Fail(const std::string &why)
{
    std::fprintf(stderr, "hiswrite: %s\n", why.c_str());
    std::exit(2);
}

std::uint64_t Number(std::uint64_t max)
{
    if (Next == Words.size())
        Fail("a number is missing at the end");
    const std::string &w = Words[Next++];
    if (w.empty() || w.size() > 10 || w.find_first_not_of("0123456789") != std::string::npos)
        Fail("not a number: " + w);
    const std::uint64_t v = std::strtoull(w.c_str(), nullptr, 10);
    if (v > max)
        Fail("out of range: " + w);
    return v;
}

void Put(const void *data, std::size_t n)
{
    if (n > 0 && std::fwrite(data, 1, n, Out) != n)
        Fail(std::string(OutName) + ": write failed");
}

void Put2(unsigned char *p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void HeaderAndComment()
{
    unsigned char h[64];
    std::memset(h, 0xA5, sizeof h);
    h[0] = static_cast<unsigned char>(MagicA);
    h[1] = static_cast<unsigned char>(MagicB);
    Put2(h + 2, CommentLength);
    Put2(h + 4, Width);
    Put2(h + 6, Height);
    Put2(h + 12, Type);
    Put2(h + 14, Count & 0xffff);
    Put2(h + 16, Count >> 16);
    Put2(h + 18, Continuation);
    Put(h, sizeof h);
    std::string comment;
    while (comment.size() < CommentLength)
        comment += comment.size() + 1 < CommentLength ? "IM" : "I";
    Put(comment.data(), comment.size());
}

std::uint64_t BlockBytes()
{
    return std::uint64_t{2} * Width * Height;
}

void FillBlock(unsigned value)
{
    Block.resize(BlockBytes());
    for (std::size_t i = 0; i < Block.size(); i += 2)
        Put2(&Block[i], value);
}

// A block of zeros: one seek and its last byte where the output can seek.
void ZeroBlock()
{
    const std::uint64_t n = BlockBytes();
    if (n == 0)
        return;
    if (fseeko(Out, static_cast<off_t>(n - 1), SEEK_CUR) == 0) {
        const unsigned char zero = 0;
        Put(&zero, 1);
        return;
    }
    static const unsigned char zeros[65536] = {};
    for (std::uint64_t left = n; left > 0;) {
        const std::size_t part = left < sizeof zeros ? static_cast<std::size_t>(left) : sizeof zeros;
        Put(zeros, part);
        left -= part;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        Fail("usage : hiswrite OUT [WORD ...] (words on standard input when none)");
    OutName = argv[1];
    for (int i = 2; i < argc; i++)
        Words.push_back(argv[i]);
    if (argc == 2)
        for (std::string w; std::cin >> w;)
            Words.push_back(w);

    Out = std::strcmp(OutName, "-") == 0 ? stdout : std::fopen(OutName, "wb");
    if (Out == nullptr)
        Fail(std::string(OutName) + ": cannot create");

    while (Next < Words.size()) {
        const std::string &command = Words[Next++];
        if (command == "size") {
            Width = static_cast<unsigned>(Number(65535));
            Height = static_cast<unsigned>(Number(65535));
        } else if (command == "comment") {
            CommentLength = static_cast<unsigned>(Number(65535));
        } else if (command == "type") {
            Type = static_cast<unsigned>(Number(65535));
        } else if (command == "magic") {
            MagicA = static_cast<unsigned>(Number(255));
            MagicB = static_cast<unsigned>(Number(255));
        } else if (command == "block") {
            Count = static_cast<std::uint32_t>(Number(0xffffffff));
            Continuation = static_cast<unsigned>(Number(65535));
        } else if (command == "frame") {
            Block.resize(BlockBytes());
            for (std::size_t i = 0; i < Block.size(); i += 2)
                Put2(&Block[i], static_cast<unsigned>(Number(65535)));
            HeaderAndComment();
            Put(Block.data(), Block.size());
        } else if (command == "fill") {
            const std::uint64_t n = Number(0xffffffff);
            FillBlock(static_cast<unsigned>(Number(65535)));
            for (std::uint64_t i = 0; i < n; i++) {
                HeaderAndComment();
                Put(Block.data(), Block.size());
            }
        } else if (command == "again") {
            const std::uint64_t n = Number(0xffffffff);
            if (Block.size() != BlockBytes())
                Fail("again needs a frame of the current size before it");
            for (std::uint64_t i = 0; i < n; i++) {
                HeaderAndComment();
                Put(Block.data(), Block.size());
            }
        } else if (command == "zeros") {
            const std::uint64_t n = Number(0xffffffff);
            for (std::uint64_t i = 0; i < n; i++) {
                HeaderAndComment();
                ZeroBlock();
            }
        } else {
            Fail("unknown command: " + command);
        }
    }
    if (std::fflush(Out) != 0 || std::ferror(Out) || (Out != stdout && std::fclose(Out) != 0))
        Fail(std::string(OutName) + ": write failed");
    return 0;
}
