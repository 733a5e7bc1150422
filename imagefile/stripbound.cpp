#include "imagefile/stripbound.h"

#include <algorithm>
#include <array>

namespace {

using u64 = std::uint64_t;

// The k-th code after a strip's start or a clear code (k from 1) can give
// at most k bytes: the first must be a literal, and every later code is at
// most the next free one, whose string is one byte longer than the longest
// defined so far. Its width is set by the next free code when it is read,
// and so is the width of a clear code after it.
constexpr int CodesPerTable = 4096 - 258 + 1;

constexpr u64 Width(u64 nextFree)
{
    return nextFree < 511 ? 9 : nextFree < 1023 ? 10 : nextFree < 2047 ? 11 : 12;
}

constexpr u64 Bytes(u64 codes)
{
    return codes * (codes + 1) / 2;
}

// bits[k]: the first k codes of a table; cleared[k]: the same and a clear code.
struct Tables {
    std::array<u64, CodesPerTable + 1> bits{}, cleared{};
};

constexpr Tables MakeTables()
{
    Tables t;
    t.cleared[0] = 9;
    for (u64 k = 1; k <= CodesPerTable; k++) {
        t.bits[k] = t.bits[k - 1] + Width(k == 1 ? 258 : 256 + k);
        t.cleared[k] = t.bits[k] + Width(257 + k);
    }
    return t;
}

constexpr Tables T = MakeTables();
constexpr u64 FullBits = T.bits[CodesPerTable];
constexpr u64 FullCleared = T.cleared[CodesPerTable]; // a full table takes a 12-bit clear

// The most codes whose bits (of a table, or of a table and its clear code)
// fit in the given bits.
u64 CodesWithin(const std::array<u64, CodesPerTable + 1> &bits, u64 within)
{
    return static_cast<u64>(std::upper_bound(bits.begin(), bits.end(), within) - bits.begin() - 1);
}

} // namespace

u64 MostNICBytes(u64 count)
{
    return count;
}

// A repeat run: one header and one byte give 128 copies.
u64 MostMPBBytes(u64 count)
{
    return count / 2 * 128;
}

// Strings grow with the table, so full tables give the most per bit; the
// one table that is not full goes first, where its clear code is at its own
// width, and the last full table needs no clear code.
u64 MostLZWBytes(u64 count)
{
    const u64 bits = 8 * count;
    if (bits < FullBits)
        return Bytes(CodesWithin(T.bits, bits));
    const u64 full = (bits + 12) / FullCleared;
    const u64 rest = (bits + 12) % FullCleared;
    const u64 first = rest < T.cleared[0] ? 0 : CodesWithin(T.cleared, rest);
    return full * Bytes(CodesPerTable) + Bytes(first);
}
