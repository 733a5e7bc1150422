// TIFF reader: every byte of the file passes through the byte source Get1,
// raw file bytes while the header and the directory are parsed, the decoded
// bytes of one strip decoder while pixels are read.
#include "imagefile/datafile.h"
#include "imagefile/imagefile.h"
#include "imagefile/stripbound.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

std::FILE *file;
const char *Path;
int (*Get1)();
unsigned (*Get2)();
u32 (*Get4)();
const unsigned char *byte;
u32 bytes;
std::int32_t MPBlen;
int MPBrep;

// LZW decoder state; the table is indexed by code - 258.
constexpr int LZWring_size = 4096 - 258 + 1;
u32 LZWbuf;
std::int32_t LZWnum;
int LZWlen;
u32 LZWmask;
std::uint16_t LZWcode;
std::uint16_t LZWold;
std::uint16_t LZWHead[4096 - 258];
unsigned char LZWTail[4096 - 258];
unsigned char LZWring[LZWring_size];
int LZWbase;
int LZWsize;
int LZWrem;
unsigned char LZWlast;

struct FillTable {
    unsigned char v[256];
};

constexpr FillTable MakeFill(bool reverse)
{
    FillTable t{};
    for (int i = 0; i < 256; i++) {
        int r = i;
        if (reverse) {
            r = 0;
            for (int b = 0; b < 8; b++)
                if (i & (1 << b))
                    r |= 0x80 >> b;
        }
        t.v[i] = static_cast<unsigned char>(r);
    }
    return t;
}

constexpr FillTable bitNtable = MakeFill(false);
constexpr FillTable bitRtable = MakeFill(true);
const unsigned char *const bitN = bitNtable.v;
const unsigned char *const bitR = bitRtable.v;

[[noreturn]] void Error(const char *message)
{
    std::fprintf(stderr, "%s : %s\n", Path, message);
    std::exit(1);
}

bool quiet; // a read whose warnings the real read will give

void Warning(const char *text)
{
    if (quiet)
        return;
    std::fprintf(stderr, "%s : %s (warning).\n", Path, text);
}

bool plainOnly; // tests: small reads, every row through the byte source

// The file is read through this buffer, so taking a byte costs no lock
// and no call. Positions of 2^31 or more lie beyond every file we read.
constexpr u64 PositionLimit = u64{1} << 31;
constexpr std::size_t SmallChunk = 4096; // after a jump: directories are small
unsigned char fileBuf[1 << 16];
const unsigned char *bufNext, *bufEnd; // the buffered bytes not yet taken
std::size_t chunk;
u64 bufStart; // file position of fileBuf[0]
bool beyond;  // positioned at 2^31 or more, or the jump failed

void EmptyBuffer(u64 position)
{
    bufStart = position;
    bufNext = bufEnd = fileBuf;
    chunk = SmallChunk;
}

// The next raw file byte, after the buffered ones are gone; kept out of
// line so that the per-byte paths stay free of its register saves.
[[gnu::noinline, gnu::cold]] int Refill()
{
    if (beyond)
        Error("unexpected end of file.");
    bufStart += static_cast<u64>(bufEnd - fileBuf);
    bufNext = fileBuf;
    bufEnd = fileBuf + std::fread(fileBuf, 1, chunk, file);
    chunk = sizeof fileBuf;
    if (bufNext == bufEnd)
        Error("unexpected end of file.");
    return *bufNext++;
}

inline int FileByte()
{
    return bufNext < bufEnd ? *bufNext++ : Refill();
}

u64 Tell()
{
    return bufStart + static_cast<u64>(bufNext - fileBuf);
}

// Positions the file without checking it against the file's length: a
// position past the end shows as "unexpected end of file." at the next read.
void Seek(u64 position)
{
    const u64 held = static_cast<u64>(bufEnd - fileBuf);
    if (!beyond && position >= bufStart && position <= bufStart + held) {
        bufNext = fileBuf + (position - bufStart);
        return;
    }
    EmptyBuffer(position);
    beyond = position >= PositionLimit ||
             std::fseek(file, static_cast<long>(position), SEEK_SET) != 0;
}

// Reads up to n bytes in one go; returns how many there were.
std::size_t ReadBlock(unsigned char *to, std::size_t n)
{
    const auto held = static_cast<std::size_t>(bufEnd - bufNext);
    std::size_t got = held < n ? held : n;
    std::memcpy(to, bufNext, got);
    bufNext += got;
    if (got < n && !beyond) {
        const std::size_t direct = std::fread(to + got, 1, n - got, file);
        EmptyBuffer(bufStart + static_cast<u64>(bufEnd - fileBuf) + direct);
        got += direct;
    }
    return got;
}

int GetChar()
{
    return FileByte();
}

unsigned Get2I()
{
    const unsigned b0 = Get1();
    const unsigned b1 = Get1();
    return b0 | b1 << 8;
}

unsigned Get2M()
{
    const unsigned b0 = Get1();
    const unsigned b1 = Get1();
    return b0 << 8 | b1;
}

u32 Get4I()
{
    const u32 b0 = Get1();
    const u32 b1 = Get1();
    const u32 b2 = Get1();
    const u32 b3 = Get1();
    return b0 | b1 << 8 | b2 << 16 | b3 << 24;
}

u32 Get4M()
{
    const u32 b0 = Get1();
    const u32 b1 = Get1();
    const u32 b2 = Get1();
    const u32 b3 = Get1();
    return b0 << 24 | b1 << 16 | b2 << 8 | b3;
}

double FloatOf(u32 bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

double DoubleOf(u64 bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

double GetFI()
{
    return FloatOf(Get4I());
}

double GetFM()
{
    return FloatOf(Get4M());
}

double GetDI()
{
    const u64 lo = Get4I();
    const u64 hi = Get4I();
    return DoubleOf(hi << 32 | lo);
}

double GetDM()
{
    const u64 hi = Get4M();
    const u64 lo = Get4M();
    return DoubleOf(hi << 32 | lo);
}

// One strip byte, FillOrder applied; the caller has checked the budget.
inline int StripByte()
{
    bytes--;
    const int c = FileByte();
    return byte[c];
}

void InitNICDecode(u32 offset, u32 count)
{
    Seek(offset);
    bytes = count;
}

int NICDecode()
{
    if (bytes == 0)
        Error("too few codes.");
    return StripByte();
}

void TermNICDecode()
{
    if (bytes != 0)
        Warning("too many codes");
}

void InitMPBDecode(u32 offset, u32 count)
{
    Seek(offset);
    bytes = count;
    MPBlen = 0;
}

int MPBByte()
{
    if (bytes == 0)
        Error("MPB too few codes.");
    return StripByte();
}

int MPBDecode()
{
    if (MPBlen < 0) {
        MPBlen++;
        return MPBrep;
    }
    if (MPBlen > 0) {
        MPBlen--;
        return MPBByte();
    }
    int h;
    while ((h = MPBByte()) == 128) {
    }
    if (h < 128) {
        MPBlen = h;
        return MPBByte();
    }
    MPBlen = h - 256;
    MPBrep = MPBByte();
    return MPBrep;
}

void TermMPBDecode()
{
    if (MPBlen != 0)
        Warning("MPB too many data");
    else if (bytes != 0)
        Warning("MPB too many code");
}

void InitLZWDecode(u32 offset, u32 count)
{
    Seek(offset);
    bytes = count;
    LZWnum = 0;
    LZWlen = 9;
    LZWmask = 511;
    LZWrem = 0;
    LZWcode = 258;
    LZWold = 256;
}

void LZWLoad()
{
    const int c = FileByte();
    LZWbuf = LZWbuf << 8 | byte[c];
    LZWnum += 8;
    bytes--;
}

unsigned LZWReadCode()
{
    LZWnum -= LZWlen;
    while (LZWnum < 0) {
        if (bytes == 0)
            Error("LZW too few codes.");
        LZWLoad();
    }
    return LZWbuf >> LZWnum & LZWmask;
}

int LZWDecode()
{
    if (LZWrem <= 0) {
        unsigned code;
        while ((code = LZWReadCode()) == 256) {
            LZWlen = 9;
            LZWmask = 511;
            LZWold = 256;
        }
        if (code == 257)
            Error("LZW unexpected end of code.");
        if (LZWold == 256) {
            if (code > 255)
                Error("LZW bad code after clear code.");
            LZWring[0] = static_cast<unsigned char>(code);
            LZWbase = 0;
            LZWsize = 1;
            LZWlast = static_cast<unsigned char>(code);
            LZWcode = 258;
            LZWold = static_cast<std::uint16_t>(code);
            LZWrem = 1;
        } else {
            if (LZWcode == 4096)
                Error("LZW missing clear code.");
            if (code > LZWcode)
                Error("LZW bad code.");
            if (code < LZWcode) {
                // Walk from the string's last byte back to its first.
                int i = 0;
                unsigned c = code;
                while (c >= 258) {
                    LZWring[i++] = LZWTail[c - 258];
                    c = LZWHead[c - 258];
                }
                LZWring[i] = static_cast<unsigned char>(c);
                LZWbase = 0;
                LZWsize = i + 1;
                LZWlast = static_cast<unsigned char>(c);
            } else {
                // The code being defined: the previous string, still in
                // the ring, gains its own first byte.
                LZWbase = (LZWbase + LZWring_size - 1) % LZWring_size;
                LZWring[LZWbase] = LZWlast;
                LZWsize++;
            }
            LZWHead[LZWcode - 258] = LZWold;
            LZWTail[LZWcode - 258] = LZWlast;
            LZWcode++;
            if (LZWcode == LZWmask && LZWlen <= 11) {
                LZWlen++;
                LZWmask = 2 * LZWmask + 1;
            }
            LZWold = static_cast<std::uint16_t>(code);
            LZWrem = LZWsize;
        }
    }
    LZWrem--;
    int at = LZWbase + LZWrem;
    if (at >= LZWring_size)
        at -= LZWring_size;
    return LZWring[at];
}

void TermLZWDecode()
{
    if (LZWrem > 0) {
        Warning("LZW too many data");
        return;
    }
    LZWnum -= LZWlen;
    while (LZWnum < 0 && bytes > 0)
        LZWLoad();
    bool ended;
    if (LZWnum < 0) {
        ended = LZWnum == -1 && (LZWbuf & LZWmask >> 1) == 257;
    } else if (bytes > 0) {
        Warning("LZW too many code");
        return;
    } else {
        ended = (LZWbuf >> LZWnum & LZWmask) == 257 ||
                (LZWbuf >> (LZWnum + 1) & LZWmask >> 1) == 257;
    }
    if (!ended)
        Warning("LZW missing end of code");
}

// Positions the file at the wanted tag's type field and returns the type,
// or -1 when the directory has no entry with that tag.
int FindTag(u32 directory, unsigned tag)
{
    Seek(directory);
    const unsigned n = Get2();
    for (unsigned k = 0; k < n; k++) {
        if (Get2() == tag)
            return static_cast<int>(Get2());
        Seek(Tell() + 10);
    }
    return -1;
}

// The value of a SHORT entry of count 1, else the default.
u32 GetIFD2(u32 directory, unsigned tag, u32 deflt)
{
    if (FindTag(directory, tag) == 3 && Get4() == 1)
        return Get2();
    return deflt;
}

// The value of a SHORT or LONG entry of count 1, else the default.
u32 GetIFD4(u32 directory, unsigned tag, u32 deflt)
{
    const int type = FindTag(directory, tag);
    if (type == 3 && Get4() == 1)
        return Get2();
    if (type == 4 && Get4() == 1)
        return Get4();
    return deflt;
}

[[noreturn]] void StripError(const char *form, const char *name)
{
    char message[64];
    std::snprintf(message, sizeof message, form, name);
    Error(message);
}

u32 *GetStrip(u32 directory, unsigned tag, u32 S, const char *name)
{
    u32 *values = nullptr;
    if (S <= SIZE_MAX / sizeof(u32))
        values = static_cast<u32 *>(std::malloc(std::size_t{S} * sizeof(u32)));
    if (values == nullptr)
        StripError("no allocatable memory for strip %s.", name);
    const int type = FindTag(directory, tag);
    if (type != 3 && type != 4)
        StripError("missing strip %s.", name);
    if (Get4() != S)
        StripError("bad number of strip %s.", name);
    if (type == 3) {
        if (S > 2)
            Seek(Get4());
        for (u32 i = 0; i < S; i++)
            values[i] = Get2();
    } else {
        if (S > 1)
            Seek(Get4());
        for (u32 i = 0; i < S; i++)
            values[i] = Get4();
    }
    return values;
}

// Reads the ImageDescription into an allocated, terminated block.
void ReadDescription(u32 directory, char **desc)
{
    *desc = nullptr;
    if (FindTag(directory, 270) != 2)
        return;
    const u32 n = Get4();
    if (n > 4)
        Seek(Get4());
    // n + 1 must fit 32 bits as well as the platform's sizes.
    const u64 size = u64{n} + 1;
    char *text = nullptr;
    if (n < UINT32_MAX && static_cast<std::size_t>(size) == size)
        text = static_cast<char *>(std::malloc(static_cast<std::size_t>(size)));
    if (text == nullptr)
        Error("no allocatable memory for image description.");
    *desc = text;
    if (ReadBlock(reinterpret_cast<unsigned char *>(text), n) != n)
        Error("missing image description.");
    text[n] = 0;
}

// Samples are gathered as 32-bit values at the front of the row's own
// storage and widened to doubles in place at the end.
inline void PutSample(unsigned char *row, u32 i, u32 v)
{
    std::memcpy(row + std::size_t{i} * 4, &v, 4);
}

inline u32 GetSample(const unsigned char *row, u32 i)
{
    u32 v;
    std::memcpy(&v, row + std::size_t{i} * 4, 4);
    return v;
}

void ReadIntegerRow(unsigned char *row, u32 width, u32 bps)
{
    if (bps == 8) {
        for (u32 i = 0; i < width; i++)
            PutSample(row, i, static_cast<u32>(Get1()));
    } else if (bps == 16) {
        for (u32 i = 0; i < width; i++)
            PutSample(row, i, Get2());
    } else if (bps == 32) {
        for (u32 i = 0; i < width; i++)
            PutSample(row, i, Get4());
    } else {
        // Most significant bit first; leftover bits of the row's last
        // byte are dropped, so the next row starts on a byte.
        const u32 mask = (u32{1} << bps) - 1;
        u64 hand = 0;
        u32 have = 0;
        for (u32 i = 0; i < width; i++) {
            while (have < bps) {
                hand = hand << 8 | static_cast<u64>(Get1());
                have += 8;
            }
            have -= bps;
            PutSample(row, i, static_cast<u32>(hand >> have) & mask);
        }
    }
}

void FinishIntegerRow(unsigned char *row, u32 width, u32 bps, bool predictor)
{
    if (predictor) {
        const u32 mask = bps == 32 ? ~u32{0} : (u32{1} << bps) - 1;
        u32 s = GetSample(row, 0);
        for (u32 i = 1; i < width; i++) {
            s = (s + GetSample(row, i)) & mask;
            PutSample(row, i, s);
        }
    }
    // Backwards: each double covers the 32-bit samples at and after 2i.
    for (u32 i = width; i-- > 0;) {
        const double v = GetSample(row, i);
        std::memcpy(row + std::size_t{i} * 8, &v, 8);
    }
}

// A live block taken above the first image's rows and kept for the whole
// run: when a caller frees those rows, the allocator keeps their memory for
// the next image of the stack instead of returning it to the system, which
// made every image pay for faulting its pages in afresh. It is larger than
// the small blocks freed so far, so that it comes from above the rows.
constexpr std::size_t HeapGuardSize = 1 << 16;
void *heapGuard;

// Block path: whole samples of an uncompressed strip converted straight
// from the file buffer, with the byte path's bookkeeping (the budget and
// the buffer position) kept as it would have been.
enum class Sample { u8, u16, u32, f32, f64 };

template <typename T>
T Load(const unsigned char *p, bool swap)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    if (!swap)
        return v;
    if constexpr (sizeof v == 2)
        return __builtin_bswap16(v);
    else if constexpr (sizeof v == 4)
        return __builtin_bswap32(v);
    else
        return __builtin_bswap64(v);
}

template <Sample S>
constexpr std::size_t SampleSize = S == Sample::u8 ? 1 : S == Sample::u16 ? 2 : S == Sample::f64 ? 8 : 4;

template <Sample S, bool swap>
void Convert(const unsigned char *from, double *to, std::size_t n)
{
    for (std::size_t i = 0; i < n; i++) {
        const unsigned char *p = from + i * SampleSize<S>;
        if constexpr (S == Sample::u8)
            to[i] = *p;
        else if constexpr (S == Sample::u16)
            to[i] = Load<std::uint16_t>(p, swap);
        else if constexpr (S == Sample::u32)
            to[i] = Load<u32>(p, swap);
        else if constexpr (S == Sample::f32)
            to[i] = std::bit_cast<float>(Load<u32>(p, swap));
        else
            to[i] = std::bit_cast<double>(Load<u64>(p, swap));
    }
}

// One sample through the byte source, as the byte path reads it: for the
// sample that the buffer's end splits, and whenever the buffer is empty.
template <Sample S, bool bigEndian>
double ByteSample()
{
    if constexpr (S == Sample::u8)
        return Get1();
    else if constexpr (S == Sample::u16)
        return Get2();
    else if constexpr (S == Sample::u32)
        return Get4();
    else if constexpr (S == Sample::f32)
        return bigEndian ? GetFM() : GetFI();
    else
        return bigEndian ? GetDM() : GetDI();
}

template <Sample S, bool bigEndian>
void BlockRowOf(double *row, u32 width)
{
    constexpr bool swap = bigEndian != (std::endian::native == std::endian::big);
    constexpr std::size_t size = SampleSize<S>;
    u32 i = 0;
    while (i < width) {
        std::size_t n = static_cast<std::size_t>(bufEnd - bufNext) / size;
        if (n == 0) {
            row[i++] = ByteSample<S, bigEndian>();
            continue;
        }
        if (n > width - i)
            n = width - i;
        Convert<S, swap>(bufNext, row + i, n);
        bufNext += n * size;
        bytes -= static_cast<u32>(n * size);
        i += static_cast<u32>(n);
    }
}

using BlockRow = void (*)(double *row, u32 width);

template <Sample S>
BlockRow BlockRowFor(bool bigEndian)
{
    return bigEndian ? BlockRowOf<S, true> : BlockRowOf<S, false>;
}

struct Decoder {
    void (*Init)(u32 offset, u32 count);
    int (*Decode)();
    void (*Term)();
    u64 (*Most)(u64 count);   // the most bytes count strip bytes can give
    const char *tooFewCodes; // its message when the strip's budget runs out
};

constexpr Decoder NIC = {InitNICDecode, NICDecode, TermNICDecode, MostNICBytes, "too few codes."};
constexpr Decoder MPB = {InitMPBDecode, MPBDecode, TermMPBDecode, MostMPBBytes, "MPB too few codes."};
constexpr Decoder LZW = {InitLZWDecode, LZWDecode, TermLZWDecode, MostLZWBytes, "LZW too few codes."};

// Checks the tags that matter for the pixels, in their fixed order.
struct Layout {
    Decoder decoder;
    u32 rowsPerStrip;
    bool predictor;
};

Layout CheckLayout(u32 dir, bool isFloat, u32 height)
{
    Layout l{};
    switch (GetIFD2(dir, 259, 1)) {
    case 1: l.decoder = NIC; break;
    case 5: l.decoder = LZW; break;
    case 32773: l.decoder = MPB; break;
    default: Error("unknown image compression method.");
    }
    const u32 photometric = GetIFD2(dir, 262, 2);
    if (photometric == 2 || photometric > 4)
        Error("bad photometric interpretation.");
    switch (GetIFD2(dir, 266, 1)) {
    case 1: byte = bitN; break;
    case 2: byte = bitR; break;
    default: Error("unknown fill order.");
    }
    if (GetIFD2(dir, 277, 1) != 1)
        Error("bad samples per pixel.");
    l.rowsPerStrip = GetIFD4(dir, 278, height);
    if (l.rowsPerStrip > height)
        l.rowsPerStrip = height;
    if (l.rowsPerStrip == 0)
        Error("bad rows per strip.");
    if (GetIFD2(dir, 284, 1) != 1)
        Error("bad planar configuration.");
    switch (GetIFD2(dir, 317, 1)) {
    case 1: break;
    case 2:
        if (isFloat)
            Error("unapplicable differencing predictor.");
        l.predictor = true;
        break;
    default: Error("unknown differencing predictor.");
    }
    return l;
}

// The block path for the image, or null where only the byte path serves:
// a compressed strip, FillOrder 2, a predictor, samples that do not fill
// whole bytes.
BlockRow BlockPath(const Layout &l, bool isFloat, u32 bps, bool bigEndian)
{
    if (plainOnly || l.decoder.Decode != NICDecode || byte != bitN || l.predictor)
        return nullptr;
    if (isFloat)
        return bps == 32 ? BlockRowFor<Sample::f32>(bigEndian) : BlockRowFor<Sample::f64>(bigEndian);
    switch (bps) {
    case 8: return BlockRowFor<Sample::u8>(bigEndian);
    case 16: return BlockRowFor<Sample::u16>(bigEndian);
    case 32: return BlockRowFor<Sample::u32>(bigEndian);
    default: return nullptr;
    }
}

[[noreturn]] void NoCellMemory()
{
    Error("no allocatable memory for cell.");
}

ImageRows AllocateRowPointers(u32 width, u32 height, ImageRows *rows)
{
    if (height > SIZE_MAX / sizeof(double *) || width > SIZE_MAX / sizeof(double))
        NoCellMemory();
    ImageRows r = static_cast<ImageRows>(std::malloc(height * sizeof(double *)));
    *rows = r;
    if (r == nullptr)
        NoCellMemory();
    return r;
}

// Rows are taken as they are decoded, so a small file that declares a huge
// image fails on its missing data before it can exhaust the memory.
double *AllocateRow(u32 width)
{
    auto *row = static_cast<double *>(std::malloc(width * sizeof(double)));
    if (row == nullptr)
        NoCellMemory();
    return row;
}

// The strip offsets and byte counts of an image of ny rows.
void GetStrips(u32 dir, u32 ny, const Layout &l, u32 **offsets, u32 **counts)
{
    const u32 S = (l.rowsPerStrip + ny - 1) / l.rowsPerStrip;
    *offsets = GetStrip(dir, 273, S, "offset");
    *counts = GetStrip(dir, 279, S, "bytes count");
}

// What every call reads: the header, the sample format and depth, and the
// image size where it is wanted.
struct Header {
    u32 dir;
    bool isFloat;
    u32 bps;
    int result;
    u32 nx, ny;
    bool bigEndian;
    double (*GetF)();
    double (*GetD)();
};

u64 fileSize; // of the open file; UINT64_MAX where it cannot be told

// A file that fits the buffer is taken in one read, directory and strip
// tables included.
Header ReadHeader(const char *path, bool wantSize)
{
    Header h{};
    Path = path;
    file = OpenFileIn(path, &fileSize);
    if (file == nullptr)
        Error("file not found.");
    std::setvbuf(file, nullptr, _IONBF, 0);
    EmptyBuffer(0);
    beyond = false;
    if (!plainOnly && fileSize > 0 && fileSize <= sizeof fileBuf)
        chunk = fileSize;

    const int order = FileByte();
    if (order == 'I') {
        Get2 = Get2I, Get4 = Get4I, h.GetF = GetFI, h.GetD = GetDI;
    } else if (order == 'M') {
        Get2 = Get2M, Get4 = Get4M, h.GetF = GetFM, h.GetD = GetDM;
    } else {
        Error("bad magic number.");
    }
    h.bigEndian = order == 'M';
    Get1 = GetChar;
    if (FileByte() != order || Get2() != 42)
        Error("bad magic number.");
    h.dir = Get4();
    if (h.dir == 0)
        Error("no image file directory.");

    switch (GetIFD2(h.dir, 339, 1)) {
    case 1: break;
    case 3: h.isFloat = true; break;
    default: Error("unknown sample format.");
    }
    h.bps = GetIFD2(h.dir, 258, h.isFloat ? 0 : 1);
    if (h.bps == 0 || (h.isFloat && h.bps != 32 && h.bps != 64) || (!h.isFloat && h.bps > 32))
        Error("bad bits per sample.");
    h.result = h.isFloat ? 0 : static_cast<int>(h.bps);

    if (wantSize) {
        h.nx = GetIFD4(h.dir, 256, 0);
        if (h.nx == 0)
            Error("missing image size.");
        h.ny = GetIFD4(h.dir, 257, 0);
        if (h.ny == 0)
            Error("missing image size.");
        if (h.nx > INT32_MAX || h.ny > INT32_MAX)
            Error("too large image size.");
    }
    return h;
}

// Decoded bytes of one row: integer rows start on a byte.
u64 RowBytes(const Header &h)
{
    return (u64{h.nx} * h.bps + 7) / 8;
}

// Refuses the first strip whose bytes cannot give its rows even at the most
// its decoder can make of them: counted in full where the file holds them,
// else up to the file's end, where a read would stop with its own message.
void CheckStripBytes(const Header &h, const Layout &l, const u32 *offsets, const u32 *counts)
{
    const u64 size = fileSize;
    const u64 rowBytes = RowBytes(h);
    const u32 rps = l.rowsPerStrip;
    for (u32 k = 0, first = 0; first < h.ny; k++, first += rps) {
        const u32 rows = h.ny - first < rps ? h.ny - first : rps;
        u64 held = 0;
        if (offsets[k] < PositionLimit && offsets[k] < size)
            held = size - offsets[k] < counts[k] ? size - offsets[k] : counts[k];
        if (rows > l.decoder.Most(held) / rowBytes)
            Error(held < counts[k] ? "unexpected end of file." : l.decoder.tooFewCodes);
    }
}

int ReadImage(const char *path, int *width, int *height, ImageRows *rows, char **desc)
{
    const Header h = ReadHeader(path, width != nullptr || height != nullptr || rows != nullptr);
    const u32 nx = h.nx, ny = h.ny, bps = h.bps;
    const bool isFloat = h.isFloat;
    if (width != nullptr)
        *width = static_cast<int>(nx);
    if (height != nullptr)
        *height = static_cast<int>(ny);
    if (desc != nullptr)
        ReadDescription(h.dir, desc);
    if (rows == nullptr) {
        std::fclose(file);
        return h.result;
    }

    const Layout layout = CheckLayout(h.dir, isFloat, ny);
    const ImageRows image = AllocateRowPointers(nx, ny, rows);
    const u32 rps = layout.rowsPerStrip;
    u32 *offsets, *counts;
    GetStrips(h.dir, ny, layout, &offsets, &counts);

    // The block path needs a row's bytes within the strip's budget, so
    // that no decoder message can fall inside it.
    const BlockRow blockRow = BlockPath(layout, isFloat, bps, h.bigEndian);
    const u64 rowBytes = RowBytes(h);

    Get1 = layout.decoder.Decode;
    for (u32 j = 0; j < ny; j++) {
        if (j % rps == 0)
            layout.decoder.Init(offsets[j / rps], counts[j / rps]);
        double *row = image[j] = AllocateRow(nx);
        const bool block = blockRow != nullptr && bytes >= rowBytes;
        if (block) {
            blockRow(row, nx);
        } else if (isFloat) {
            double (*const GetValue)() = bps == 32 ? h.GetF : h.GetD;
            for (u32 i = 0; i < nx; i++)
                row[i] = GetValue();
        } else {
            ReadIntegerRow(reinterpret_cast<unsigned char *>(row), nx, bps);
        }
        if (j + 1 == ny || (j + 1) % rps == 0)
            layout.decoder.Term();
        if (!isFloat && !block)
            FinishIntegerRow(reinterpret_cast<unsigned char *>(row), nx, bps, layout.predictor);
    }

    if (heapGuard == nullptr)
        heapGuard = std::malloc(HeapGuardSize);
    std::free(counts);
    std::free(offsets);
    std::fclose(file);
    return h.result;
}

// Everything a full read with the description checks before its first
// pixel, in the same order, then the strips' bytes against their rows.
void CheckImage(const char *path, int *width, int *height)
{
    const Header h = ReadHeader(path, true);
    if (width != nullptr)
        *width = static_cast<int>(h.nx);
    if (height != nullptr)
        *height = static_cast<int>(h.ny);
    char *desc = nullptr;
    ReadDescription(h.dir, &desc);
    std::free(desc);
    const Layout layout = CheckLayout(h.dir, h.isFloat, h.ny);
    u32 *offsets, *counts;
    GetStrips(h.dir, h.ny, layout, &offsets, &counts);
    CheckStripBytes(h, layout, offsets, counts);
    std::free(counts);
    std::free(offsets);
    std::fclose(file);
}

} // namespace

void ReadImageFile_PlainPath(bool plain)
{
    plainOnly = plain;
}

int ReadImageFile_Float(const char *path, int *width, int *height, ImageRows *rows,
                        char **desc)
{
    return ReadImage(path, width, height, rows, desc);
}

void CheckImageFile_Float(const char *path, int *width, int *height)
{
    CheckImage(path, width, height);
}

void DecodeImageFile_Float(const char *path)
{
    int width, height;
    ImageRows rows = nullptr;
    char *desc = nullptr;
    quiet = true;
    ReadImage(path, &width, &height, &rows, &desc);
    quiet = false;
    for (int j = 0; j < height; j++)
        std::free(rows[j]);
    std::free(rows);
    std::free(desc);
}
