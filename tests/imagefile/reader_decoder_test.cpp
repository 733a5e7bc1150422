// Strip decoders and byte-order readers, seen through ReadImageFile_Float.
#include "tests/imagefile/reader_tiff.h"

#include <map>
#include <utility>

using namespace readertest;

namespace {

// Turns strip bytes into the values the reader should return. The loop variable is unsigned, so a
// byte such as 0xFF counts as 255 and not as -1 where char is signed.
std::vector<double> Values(const std::string &bytes)
{
    std::vector<double> v;
    for (unsigned char c : bytes)
        v.push_back(c);
    return v;
}

// Takes ints so that zero bytes and values above 127 can be written plainly; a literal converted
// to a string would end at its first zero byte.
std::string Bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

// An early-change TIFF LZW encoder. It clears when its next free code
// reaches clearAt (4094 as libtiff does, or 4096 after filling the table),
// and writes the end code after widening (endWide) or at the old width.
std::string EncodeLZW(const std::string &data, unsigned clearAt, bool endWide)
{
    std::vector<Code> codes;
    // Maps a code and the byte after it to the code of the longer string, so the strings
    // themselves are never stored.
    std::map<std::pair<unsigned, unsigned char>, unsigned> table;
    // 256 is the clear code and 257 the end code, which leaves 258 as the first free one.
    unsigned next = 258;
    int w = 9;
    codes.push_back({256, 9});
    // Code of the longest match so far; a single byte is its own code. The data needs at least one
    // byte, since an empty string would be coded as one zero byte.
    unsigned prefix = static_cast<unsigned char>(data[0]);
    for (std::size_t i = 1; i < data.size(); i++) {
        const auto c = static_cast<unsigned char>(data[i]);
        const auto found = table.find({prefix, c});
        if (found != table.end()) {
            prefix = found->second;
            continue;
        }
        // The match cannot be extended, so its code goes out at the width in force before the new
        // entry is counted.
        codes.push_back({prefix, w});
        table[{prefix, c}] = next++;
        if (next == clearAt) {
            // The clear code still has the old width, because a decoder goes back to 9 bits only
            // after reading it.
            codes.push_back({256, w});
            table.clear();
            next = 258;
            w = 9;
        } else if (next > (1u << w) - 1 && w < 12) {
            // After 254 codes next is 512, above 511, and the following code takes 10 bits. A
            // decoder makes no entry for the first code after a clear, so it stands at 511 at the
            // same point.
            w++;
        }
        prefix = c;
    }
    // The last match is still pending when the data ends; no byte follows it, so it defines no
    // entry.
    codes.push_back({prefix, w});
    // next grows here only for endWide, as if the last code had made an entry too. With 254 codes
    // in all it goes from 511 to 512, and the end code takes 10 bits instead of 9.
    if (endWide && ++next > (1u << w) - 1 && w < 12)
        w++;
    codes.push_back({257, w});
    return PackLZW(codes);
}

// Reproducible bytes drawn from a small alphabet, so strings repeat.
std::string Noise(std::size_t n, unsigned alphabet, unsigned seed)
{
    std::string s;
    for (std::size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        // The bits from 16 up are used because the low bits of such a generator repeat after a few
        // steps. With an alphabet of 256 the sum can pass 255, and the cast wraps it around, so
        // every byte value remains possible.
        s += static_cast<char>('a' + (seed >> 16) % alphabet);
    }
    return s;
}

TEST(ReaderByteOrder, SixteenBitFieldInBothOrders)
{
    for (bool be : {false, true}) {
        Tiff t(be);
        // The same two bytes 1, 2 are 1 + 2 * 256 = 513 in little-endian order and 1 * 256 + 2 =
        // 258 in big-endian order.
        t.Entry(256, 3, 1, Bytes({1, 2, 0, 0})).Short(257, 1);
        const ReadResult r = ReadBytes(t.Bytes(), false, false);
        EXPECT_EQ(r.width, be ? 258 : 513);
        // There is no BitsPerSample entry, so the reader reports the default depth of 1.
        EXPECT_EQ(r.result, 1);
    }
}

TEST(ReaderByteOrder, FloatSamplesInBothOrders)
{
    for (bool be : {false, true}) {
        // 1.0 as a 32-bit float is 0x3F800000, written out here in each byte order.
        const std::string f32 = be ? Bytes({0x3F, 0x80, 0, 0}) : Bytes({0, 0, 0x80, 0x3F});
        Tiff t = StripImage(be, 1, 1, 32, {f32});
        // SampleFormat 3 marks the samples as floating point; without it they would be read as
        // 32-bit integers.
        t.Short(339, 3);
        EXPECT_EQ(Row0(t.Bytes()), std::vector<double>{1.0});

        // -0.1 has no exact float value, so the comparison below would fail if the reader passed
        // 64-bit samples through a float.
        std::string f64 = F64(-0.1);
        if (be)
            f64 = std::string(f64.rbegin(), f64.rend());
        Tiff d = StripImage(be, 1, 1, 64, {f64});
        d.Short(339, 3);
        EXPECT_EQ(Row0(d.Bytes()), std::vector<double>{-0.1});
    }
}

TEST(ReaderFillOrder, ReversesEveryStripByteButNoHeaderByte)
{
    // Uncompressed sample, PackBits header and LZW code bits alike.
    const auto rev = [](std::string s) {
        for (char &c : s) {
            unsigned v = static_cast<unsigned char>(c), r = 0;
            // Bit b moves to position 7 - b, so 0x03 becomes 0xC0, which is 192.
            for (int b = 0; b < 8; b++)
                r |= (v >> b & 1) << (7 - b);
            c = static_cast<char>(r);
        }
        return s;
    };
    // Once reversed back, 254 is a run of 257 - 254 = 3 bytes, and the LZW codes are clear, x, y,
    // then 258 for "xy", then the end.
    struct Case {
        unsigned compression;
        std::string strip;
        std::vector<double> want;
    } cases[] = {
        {1, Bytes({0x01, 0x80, 0x03}), {128, 1, 192}},
        {32773, rev(Bytes({254, 0x07})), {7, 7, 7}},
        {5, rev(PackLZW({256, 'x', 'y', 258, 257})), {'x', 'y', 'x', 'y'}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.compression);
        Tiff t = ByteRow(static_cast<std::uint32_t>(c.want.size()), c.strip, c.compression);
        // FillOrder 2 stores the lowest bit first. The directory is written as usual, so a reader
        // that reversed it as well would not find the image size.
        t.Short(266, 2);
        EXPECT_EQ(Row0(t.Bytes()), c.want);
    }
}

TEST(ReaderUncompressed, LongStripWarnsOnceAtItsEnd)
{
    // Two strips of two rows; the first has two bytes more than it needs.
    Tiff t = StripImage(false, 2, 4, 8, {Bytes({1, 2, 3, 4, 9, 9}), Bytes({5, 6, 7, 8})}, 2);
    TempDir dir;
    WriteFile(dir / "t.tif", t.Bytes());
    const ReadResult r = ReadPath(dir / "t.tif");
    // Comparing the whole error text shows that the two spare bytes give a single warning and that
    // the exact second strip gives none.
    EXPECT_EQ(r.err, dir / "t.tif" + " : too many codes (warning).\n");
    // The third row starts with 5 and not with the spare 9, so decoding starts afresh at the
    // second strip's offset.
    EXPECT_EQ(r.rows, (std::vector<std::vector<double>>{{1, 2}, {3, 4}, {5, 6}, {7, 8}}));
}

// A file whose only strip starts two bytes before the end of the file
// (the zero next-directory offset) but claims eight bytes.
std::string StripPastTheEnd(unsigned compression)
{
    // Built twice: the first pass, with offset 0, only measures the file. A LONG takes four bytes
    // whatever its value, so the second file has the same size.
    const auto file = [&](std::uint32_t stripAt) {
        Tiff t(false);
        t.Long(256, 8).Long(257, 1).Short(258, 8).Short(262, 1).Short(259, compression);
        t.Long(273, stripAt).Long(279, 8);
        return t.Bytes();
    };
    return file(static_cast<std::uint32_t>(file(0).size() - 2));
}

TEST(ReaderDecoders, FatalStripErrors)
{
    // In the PackBits cases, header 0 announces one literal and header 1 two, while 128 yields
    // nothing, so pixels are still missing when the bytes run out. In the last case 97 and 98
    // define 258, and 259 is the entry about to be made, which puts 260 out of reach.
    struct Case {
        const char *name;
        std::string file;
        const char *message;
    } cases[] = {
        {"nic short budget", ByteRow(3, "ab", 1).Bytes(), "too few codes."},
        {"nic past eof", StripPastTheEnd(1), "unexpected end of file."},
        {"mpb short budget", ByteRow(3, Bytes({1, 'a', 'b'}), 32773).Bytes(), "MPB too few codes."},
        {"mpb budget ends in header", ByteRow(2, Bytes({0, 'a', 128}), 32773).Bytes(),
         "MPB too few codes."},
        {"mpb past eof", StripPastTheEnd(32773), "unexpected end of file."},
        {"lzw past eof", StripPastTheEnd(5), "unexpected end of file."},
        {"lzw too few", ByteRow(2, PackLZW({97}), 5).Bytes(), "LZW too few codes."},
        {"lzw end code early", ByteRow(2, PackLZW({97, 257}), 5).Bytes(),
         "LZW unexpected end of code."},
        {"lzw table code after clear", ByteRow(2, PackLZW({256, 258}), 5).Bytes(),
         "LZW bad code after clear code."},
        {"lzw code beyond table", ByteRow(3, PackLZW({97, 98, 260}), 5).Bytes(), "LZW bad code."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectReadFails(c.file, c.message);
    }
}

TEST(ReaderDecoders, StripEndWarnings)
{
    // Each strip fills its row, and what is left over decides the warning. Header 255 repeats its
    // byte twice for a row of one pixel, and codes 97, 98, 258 give four bytes for a row of three.
    struct Case {
        const char *name;
        Tiff file;
        std::vector<double> want;
        const char *warning; // empty: none
    } cases[] = {
        {"nic exact", ByteRow(2, "ab", 1), {'a', 'b'}, ""},
        {"mpb trailing no-op header", ByteRow(1, Bytes({0, 'A', 128}), 32773), {'A'},
         "MPB too many code"},
        {"mpb run past the row, budget left", ByteRow(1, Bytes({255, 'y', 0, 'z'}), 32773),
         {'y'}, "MPB too many data"},
        {"lzw literal start", ByteRow(2, PackLZW({97, 98, 257}), 5), {97, 98}, ""},
        {"lzw padding after end code", ByteRow(1, PackLZW({97, 257}) + '\0', 5), {97},
         "LZW too many code"},
        {"lzw pixels end inside a string", ByteRow(3, PackLZW({97, 98, 258, 257}), 5),
         {97, 98, 97}, "LZW too many data"},
        {"lzw no end code", ByteRow(2, PackLZW({97, 98}), 5), {97, 98},
         "LZW missing end of code"},
        {"lzw clear before end code", ByteRow(1, PackLZW({97, 256, 257}), 5), {97},
         "LZW too many code"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "t.tif", c.file.Bytes());
        const ReadResult r = ReadPath(dir / "t.tif");
        // An assertion, because rows[0] is read next.
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0], c.want);
        const std::string want =
            *c.warning ? dir / "t.tif" + " : " + c.warning + " (warning).\n" : "";
        // The full text is compared, so a second warning would fail the case too.
        EXPECT_EQ(r.err, want);
    }
}

TEST(ReaderPackBits, HeaderKinds)
{
    // 128 bytes is the longest literal a header can announce: 127 + 1.
    const std::string lit128 = Noise(128, 26, 7);
    // Headers up to 127 copy that many bytes plus one, headers from 129 repeat one byte 257 - n
    // times (129 gives 128, 255 gives 2), and 128 is skipped.
    struct Case {
        std::string strip;
        std::string want;
    } cases[] = {
        {Bytes({0, 'A'}), "A"},
        {Bytes({127}) + lit128, lit128},
        {Bytes({129, 'x'}), std::string(128, 'x')},
        {Bytes({255, 'y'}), "yy"},
        {Bytes({128, 128, 1, 'p', 'q'}), "pq"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(Row0(ByteRow(static_cast<std::uint32_t>(c.want.size()), c.strip, 32773).Bytes()),
                  Values(c.want));
    }
}

TEST(ReaderPackBits, RunCrossesRowBoundary)
{
    // Rows of 3: "ab" + a run of four q, then one literal.
    Tiff t = StripImage(false, 3, 2, 8, {Bytes({1, 'a', 'b', 253, 'q'})});
    // Header 253 repeats q 257 - 253 = 4 times: one ends the first row and three fill the second,
    // so the decoder has to carry the rest of a run over to the next row.
    t.Short(259, 32773);
    const ReadResult r = ReadBytes(t.Bytes());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.rows, (std::vector<std::vector<double>>{{'a', 'b', 'q'}, {'q', 'q', 'q'}}));
}

TEST(ReaderLZW, StringsFromTheTable)
{
    struct Case {
        // Copying such a list does not copy its elements, so a Case must not outlive the array it
        // was initialised in.
        std::initializer_list<unsigned> codes;
        std::string want;
    } cases[] = {
        // The code being defined, twice over: a, aa, aaa.
        {{97, 258, 259, 257}, "aaaaaa"},
        // 260 and 261 extend the previous string in place, around the
        // ring's wrap-around: a b ab aba abaa.
        {{97, 98, 258, 260, 261, 257}, "abababaabaa"},
        // A clear code resets the table and the width.
        {{256, 97, 98, 258, 256, 99, 258, 257}, "ababccc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(Row0(ByteRow(static_cast<std::uint32_t>(c.want.size()), PackLZW(c.codes), 5)
                           .Bytes()),
                  Values(c.want));
    }
}

TEST(ReaderLZW, EndCodeAtEitherWidth)
{
    // 254 literals make the next free code 511: the width becomes 10 just
    // before the end code. With or without a leading clear code, the end
    // code's last bit falls at the end of a byte or before it.
    for (bool clear : {true, false})
        for (int width : {10, 9}) {
            SCOPED_TRACE(testing::Message() << clear << " " << width);
            std::vector<Code> codes;
            if (clear)
                codes.push_back({256});
            std::string want;
            for (int i = 0; i < 254; i++) {
                // Each literal after the first adds a table entry, even if no later code uses it.
                codes.push_back({static_cast<unsigned>(i)});
                want += static_cast<char>(i);
            }
            // Without the clear code the 254 literals take 2286 bits, and a 10-bit end code fills
            // exactly 287 bytes. With it they take 2295, and a 9-bit end code fills exactly 288.
            codes.push_back({257, width});
            EXPECT_EQ(Row0(ByteRow(254, PackLZW(codes), 5).Bytes()), Values(want));
        }
}

TEST(ReaderLZW, FullTableWithoutClearCode)
{
    // After the first literal, 3838 more codes fill the table up to 4095.
    std::vector<Code> codes;
    // One literal, 3838 that fill entries 258 to 4095, and one more that finds no free entry. The
    // row is 3840 pixels wide, so that last code is still needed.
    for (int i = 0; i < 3840; i++)
        codes.push_back({0});
    ExpectReadFails(ByteRow(3840, PackLZW(codes), 5).Bytes(), "LZW missing clear code.");
}

TEST(ReaderLZW, RoundTripsOfEarlyChangeEncoders)
{
    // The run of z grows its string by one byte per code, so the decoder keeps meeting the code it
    // is just about to define.
    std::vector<std::string> data = {"a", "ab", Noise(300, 200, 1), Noise(20000, 4, 2),
                                     Noise(50000, 40, 3), Noise(200000, 2, 4), std::string(70000, 'z')};
    // With 256 byte values few pairs repeat, so these lengths give close to 254 codes and end
    // around the step from 9 to 10 bits.
    for (std::size_t n = 250; n < 262; n++)
        data.push_back(Noise(n, 256, static_cast<unsigned>(n)));
    for (unsigned clearAt : {4094u, 4096u})
        for (bool endWide : {true, false})
            for (const std::string &d : data) {
                // Traces the size and not the data, which can be 200000 bytes long.
                SCOPED_TRACE(testing::Message() << clearAt << " " << endWide << " " << d.size());
                EXPECT_EQ(Row0(ByteRow(static_cast<std::uint32_t>(d.size()),
                                       EncodeLZW(d, clearAt, endWide), 5)
                                   .Bytes()),
                          Values(d));
            }
}

} // namespace
