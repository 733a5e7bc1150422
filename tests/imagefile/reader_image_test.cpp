// ReadImageFile_Float: the accepted subset, its messages, and files from
// this library's writer and from libtiff.
#include "tests/imagefile/reader_tiff.h"

#include <climits>
#include <sys/resource.h>
#include <unistd.h>

using namespace readertest;

namespace {

using u32 = std::uint32_t;
using Rows = std::vector<std::vector<double>>;

TEST(ReaderImage, FloatTiffFromTheWriterReadsBackExactly)
{
    // 0.1 and 1e30 are rounded when stored as floats, and -1e-40 is below the smallest normal
    // float, so it also checks that subnormal values survive.
    const std::vector<std::vector<double>> image = {{0.1, -2.5, 1e30}, {7, 0, -1e-40}};
    TempDir dir;
    const std::string path = dir / "w.tif";
    // The writer takes row pointers; these point into image, which has to stay unchanged until the
    // call is done.
    std::vector<const double *> rows;
    for (const auto &r : image)
        rows.push_back(r.data());
    StoreImageFile_Float(path.c_str(), 3, 2, rows.data(), SIF_F_desc);
    const ReadResult r = ReadPath(path);
    // The result is 0 for floating-point samples and the bit depth for integers.
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.width, 3);
    EXPECT_EQ(r.height, 2);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.desc, SIF_F_desc);
    // The expected value goes through float as well, since the file holds 32-bit samples; 0.1
    // itself would not compare equal.
    for (int j = 0; j < 2; j++)
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(r.rows[j][i], static_cast<double>(static_cast<float>(image[j][i])));
}

// The formula the libtiff fixtures were made from (tests/fixtures/tiff/make.sh).
double Fixture(u32 x, u32 y, unsigned bps, bool isFloat)
{
    // The product is formed in 64 bits and then cut to 32, which gives the same hash as wrapping
    // 32-bit arithmetic.
    const std::uint64_t h = (std::uint64_t{x} * y + x + 3 * y) * 2654435761u % (1ull << 32);
    // The top six hash bits add 0 to 63 to a slope. Within 95 by 40 pixels f stays at or below
    // 11700 + 1880 + 63 = 13643, so it fits in 16 bits.
    const u32 f = 300 * y + 20 * x + static_cast<u32>(h >> 26);
    // Eighths of this size are exact in a 32-bit float, so the values can be compared with no
    // tolerance.
    if (isFloat)
        return f / 8.0 - 1000;
    // Depth 32 is taken apart because shifting a 32-bit value by 32 is undefined.
    return bps == 32 ? f : f % (1u << bps);
}

TEST(ReaderImage, LibtiffFixturesReadBackTheirValues)
{
    struct Case {
        const char *name;
        unsigned bps;
        bool isFloat;
    } cases[] = {
        {"u16_lzw", 16, false},      {"u16_lzw_pred_be", 16, false}, {"u16_packbits", 16, false},
        {"u16_none_be", 16, false},  {"u8_lzw_pred", 8, false},      {"u8_packbits_be", 8, false},
        {"u32_lzw_pred", 32, false}, {"u12_lzw_be", 12, false},      {"u1_packbits", 1, false},
        {"f32_lzw_be", 32, true},    {"f64_packbits", 64, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult r = ReadPath(std::string(FIXTURE_DIR) + "/tiff/" + c.name + ".tif");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.result, c.isFloat ? 0 : static_cast<int>(c.bps));
        // An odd width leaves padding in the packed rows: 95 samples of 12 bits take 142.5 bytes,
        // and 95 of 1 bit take 11.875. The three assertions guard the indexing below.
        ASSERT_EQ(r.width, 95);
        ASSERT_EQ(r.height, 40);
        ASSERT_EQ(r.rows.size(), 40u);
        // Mismatches are counted, so a broken decoder gives one failure per file and not up to
        // 3800.
        int wrong = 0;
        for (u32 y = 0; y < 40; y++)
            for (u32 x = 0; x < 95; x++)
                wrong += r.rows[y][x] != Fixture(x, y, c.bps, c.isFloat);
        EXPECT_EQ(wrong, 0);
    }
}

// One row of integer samples as stored: 8, 16 and 32 bits in the file's
// byte order, other depths packed most significant bit first with the
// unused bits of the last byte set, which the reader must drop.
std::string PackRow(const std::vector<u32> &s, unsigned bps, bool be)
{
    std::string out;
    // Byte k of a big-endian sample comes from bit bps - 8 - 8 * k: for 32 bits the shifts are 24,
    // 16, 8, 0, and for little-endian 0, 8, 16, 24. A depth of 24 is not among these and is packed
    // like the odd depths, whatever the byte order.
    if (bps == 8 || bps == 16 || bps == 32) {
        for (u32 v : s)
            for (unsigned k = 0; k < bps / 8; k++)
                out += static_cast<char>(v >> (be ? bps - 8 - 8 * k : 8 * k));
        return out;
    }
    std::uint64_t acc = 0;
    unsigned have = 0;
    for (u32 v : s) {
        // At most 7 bits wait here before a sample of up to 31 joins them, so the bits that matter
        // fit. Older bits stay above them and are cut off by the cast. A 12-bit 0xABC sends out
        // 0xAB and leaves the four bits of 0xC waiting.
        acc = acc << bps | v;
        have += bps;
        while (have >= 8) {
            have -= 8;
            out += static_cast<char>(acc >> have);
        }
    }
    // The waiting bits move to the top of the last byte and ones fill the rest: with four bits 0xD
    // waiting, the byte is 0xD0 | 0x0F = 0xDF. A reader that let the filler into a sample would
    // return a wrong value.
    if (have)
        out += static_cast<char>(acc << (8 - have) | 0xFFu >> have);
    return out;
}

TEST(ReaderImage, EveryIntegerDepthInBothOrdersWithAndWithoutPredictor)
{
    // Five samples leave filler bits at most depths, and three rows at two per strip make the last
    // strip shorter than the first.
    const u32 width = 5, height = 3;
    for (unsigned bps = 1; bps <= 32; bps++)
        for (bool be : {false, true})
            for (bool predictor : {false, true}) {
                SCOPED_TRACE(testing::Message() << bps << " bits, be " << be << ", predictor "
                                                << predictor);
                // The mask for 32 bits is written out, since a shift by 32 would be undefined.
                const u32 mask = bps == 32 ? ~u32{0} : (u32{1} << bps) - 1;
                Rows want(height);
                std::string strips[2];
                u32 seed = bps;
                for (u32 y = 0; y < height; y++) {
                    std::vector<u32> s, stored;
                    for (u32 x = 0; x < width; x++) {
                        seed = seed * 1664525u + 1013904223u;
                        // The lowest bit of this generator just alternates, so higher bits are
                        // mixed in; otherwise the 1-bit images would be plain stripes.
                        s.push_back((seed ^ seed >> 13) & mask);
                        want[y].push_back(s.back());
                        // The first sample of a row is stored as it is, the others as differences
                        // modulo 2^bps. At 4 bits, 3 after 5 is stored as 14, and the reader gets
                        // back (5 + 14) mod 16 = 3.
                        stored.push_back(predictor && x ? (s[x] - s[x - 1]) & mask : s[x]);
                    }
                    // Rows 0 and 1 go to the first strip and row 2 to the second, matching the two
                    // rows per strip declared below.
                    strips[y / 2] += PackRow(stored, bps, be);
                }
                Tiff t = StripImage(be, width, height, bps, {strips[0], strips[1]}, 2);
                // Predictor 2 is horizontal differencing.
                if (predictor)
                    t.Short(317, 2);
                const ReadResult r = ReadBytes(t.Bytes());
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(r.result, static_cast<int>(bps));
                EXPECT_EQ(r.rows, want);
            }
}

TEST(ReaderImage, SmallIntegerExamples)
{
    // Strips with zero bytes are given with their length, which a plain literal would lose. In the
    // 24-bit cases the bytes 1, 2, 3 make 0x010203 = 66051 in either byte order. In the predictor
    // cases 1000 + 65535 wraps to 999, and 4294967295 + 2 wraps to 1.
    struct Case {
        const char *name;
        bool be;
        u32 width, height;
        unsigned bps; // 0: no BitsPerSample entry
        std::string strip;
        Rows want;
        bool predictor;
    } cases[] = {
        // Five bytes per row; the low four bits of the fifth are dropped.
        {"12-bit", false, 3, 2, 12, std::string("\xAB\xC1\x23\xFE\xD7\x00\x18\x00\xFF\xF5", 10),
         {{0xABC, 0x123, 0xFED}, {0x001, 0x800, 0xFFF}}, false},
        {"24-bit le", false, 1, 1, 24, "\x01\x02\x03", {{66051}}, false},
        {"24-bit be", true, 1, 1, 24, "\x01\x02\x03", {{66051}}, false},
        {"1-bit", false, 8, 1, 1, "\xA5", {{1, 0, 1, 0, 0, 1, 0, 1}}, false},
        {"no depth is 1-bit", true, 3, 2, 0, "\xA0\x5F", {{1, 0, 1}, {0, 1, 0}}, false},
        {"predictor mod 2^16", false, 2, 1, 16, std::string("\xE8\x03\xFF\xFF", 4), {{1000, 999}},
         true},
        {"predictor mod 2^32", true, 2, 1, 32, std::string("\xFF\xFF\xFF\xFF\x00\x00\x00\x02", 8),
         {{4294967295.0, 1}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tiff t = StripImage(c.be, c.width, c.height, c.bps ? c.bps : 1, {c.strip});
        // Entry 2 is BitsPerSample. The image is built with depth 1 and loses the entry
        // afterwards, so the reader has to fall back to its default of 1.
        if (!c.bps)
            t.entries.erase(t.entries.begin() + 2);
        if (c.predictor)
            t.Short(317, 2);
        const ReadResult r = ReadBytes(t.Bytes());
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.result, c.bps ? static_cast<int>(c.bps) : 1);
        EXPECT_EQ(r.rows, c.want);
    }
}

TEST(ReaderImage, StripLayouts)
{
    // Three rows of one byte; strip arrays of SHORT and LONG values, in the
    // value field or behind it; RowsPerStrip absent, SHORT, or too large.
    struct Case {
        const char *name;
        unsigned type;
        std::vector<std::string> strips;
        std::uint32_t rowsPerStrip; // 0: absent
    } cases[] = {
        {"one LONG strip, no rows per strip", 4, {"abc"}, 0},
        {"rows per strip 2^32-1", 4, {"abc"}, 0xFFFFFFFF},
        {"two SHORT strips in the field", 3, {"ab", "c"}, 2},
        {"three SHORT strips behind it", 3, {"a", "b", "c"}, 1},
        {"three LONG strips behind it", 4, {"a", "b", "c"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tiff t(false);
        std::string offsets, counts;
        for (const auto &s : c.strips) {
            const u32 at = t.Put(s);
            // The offset fits in a SHORT because the file is only a few bytes long at this point.
            offsets += c.type == 3 ? t.U16(at) : t.U32(at);
            counts += c.type == 3 ? t.U16(static_cast<unsigned>(s.size())) : t.U32(static_cast<u32>(s.size()));
        }
        const auto n = static_cast<u32>(c.strips.size());
        // The value field of an entry has four bytes, room for two SHORT values or one LONG.
        const u32 fits = c.type == 3 ? 2 : 1;
        // A longer array is stored elsewhere in the file and the field holds its offset, always as
        // a LONG: three SHORT values need six bytes.
        if (n > fits) {
            offsets = t.U32(t.Put(offsets));
            counts = t.U32(t.Put(counts));
        }
        // The field must have exactly four bytes. These cases already do; a single SHORT would
        // need the padding.
        offsets.resize(4, '\0');
        counts.resize(4, '\0');
        // Photometric 0 means that zero is white, yet the samples are expected back as stored, not
        // inverted.
        t.Short(256, 1).Short(257, 3).Short(258, 8).Short(262, 0);
        t.Entry(273, c.type, n, offsets).Entry(279, c.type, n, counts);
        // Absent, the tag means that one strip holds all rows, as in the first case.
        if (c.rowsPerStrip == 2)
            t.Short(278, 2);
        else if (c.rowsPerStrip)
            t.Long(278, c.rowsPerStrip);
        const ReadResult r = ReadBytes(t.Bytes());
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.rows, (Rows{{'a'}, {'b'}, {'c'}}));
    }
}

// A one-pixel 8-bit image whose directory ends with the given entries.
Tiff OnePixel()
{
    return StripImage(false, 1, 1, 8, {"x"});
}

TEST(ReaderImage, Descriptions)
{
    Tiff shortText = OnePixel();
    // The count of 3 includes the closing zero, and the text fits in the value field. The explicit
    // length of 4 keeps the zeros, which a plain literal would lose.
    shortText.Entry(270, 2, 3, std::string("ab\0\0", 4));
    ReadResult r = ReadBytes(shortText.Bytes());
    EXPECT_TRUE(r.hasDesc);
    EXPECT_EQ(r.desc, "ab");
    Tiff fourBytes = OnePixel();
    // Four bytes fill the field exactly, the longest text that is not stored behind an offset.
    fourBytes.Entry(270, 2, 4, std::string("abc\0", 4));
    EXPECT_EQ(ReadBytes(fourBytes.Bytes()).desc, "abc");

    Tiff unterminated = OnePixel();
    const u32 at = unterminated.Put("hello!");
    // The count covers six letters and no closing zero, so the reader has to end the string
    // itself.
    unterminated.Entry(270, 2, 6, unterminated.U32(at));
    r = ReadBytes(unterminated.Bytes());
    EXPECT_EQ(r.desc, "hello!");

    Tiff notAscii = OnePixel();
    // Type 7 is UNDEFINED, not ASCII, and such an entry counts as no description at all.
    notAscii.Entry(270, 7, 3, std::string("ab\0\0", 4));
    r = ReadBytes(notAscii.Bytes());
    EXPECT_FALSE(r.hasDesc);

    // Asked for the description alone, the reader needs no image size.
    Tiff noSize(false);
    noSize.Entry(270, 2, 2, std::string("z\0\0\0", 4));
    TempDir dir;
    WriteFile(dir / "d.tif", noSize.Bytes());
    char *desc = nullptr;
    // Null stands for each output that is not wanted. The result is still the depth, here the
    // default of 1.
    EXPECT_EQ(ReadImageFile_Float((dir / "d.tif").c_str(), nullptr, nullptr, nullptr, &desc), 1);
    // Stops the test before a null pointer reaches the string comparison.
    ASSERT_NE(desc, nullptr);
    EXPECT_STREQ(desc, "z");
    // The caller owns the description and releases it with free.
    std::free(desc);
}

TEST(ReaderImage, HeaderOnlyCallsStopBeforeTheLayoutTags)
{
    // An 8-bit RGB file: BitsPerSample has count 3, so it counts as absent.
    Tiff rgb(false);
    // Three SHORT values take six bytes and do not fit in the value field, so it gets their
    // offset.
    const u32 bpsAt = rgb.Put(rgb.U16(8) + rgb.U16(8) + rgb.U16(8));
    rgb.Long(256, 2).Long(257, 1).Entry(258, 3, 3, rgb.U32(bpsAt)).Short(262, 2).Short(277, 3);
    rgb.Long(273, rgb.Put("rgbrgb")).Long(279, 6);

    Tiff jpeg = OnePixel();
    jpeg.Short(259, 7);
    Tiff noPhotometric = OnePixel();
    // Entry 3 is the photometric interpretation.
    noPhotometric.entries.erase(noPhotometric.entries.begin() + 3);
    Tiff tiled(false);
    tiled.Long(256, 16).Long(257, 16).Short(258, 8).Short(262, 1);
    // These are the tile tags: width, length, offsets and byte counts. The file has no strip tags,
    // which is what the full read complains about.
    tiled.Long(322, 16).Long(323, 16).Long(324, tiled.Put(std::string(256, 'x'))).Long(325, 256);

    struct Case {
        const char *name;
        Tiff file;
        int result;
        const char *message;
    } cases[] = {
        {"rgb", rgb, 1, "bad photometric interpretation."},
        {"jpeg", jpeg, 8, "unknown image compression method."},
        {"no photometric", noPhotometric, 8, "bad photometric interpretation."},
        {"tiled", tiled, 8, "missing strip offset."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With neither description nor pixels asked for, the call succeeds in silence; the full
        // read of the same file further down has to fail. The RGB file is turned down for its
        // photometric value before its three samples per pixel are looked at.
        const ReadResult r = ReadBytes(c.file.Bytes(), false, false);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.err, "");
        ExpectReadFails(c.file.Bytes(), c.message);
    }
}

TEST(ReaderImage, FirstEntryOfATagCountsAndOtherTagsAreIgnored)
{
    Tiff t(true);
    // If the second width entry counted, the row would need five bytes and the strip of two would
    // be too short.
    t.Short(256, 2).Short(256, 5).Short(257, 1).Short(274, 3).Entry(340, 11, 1, t.U32(0));
    // Photometric 3 is a palette image; its samples come back as plain palette indices.
    t.Short(258, 8).Short(262, 3).Long(273, t.Put("pq")).Long(279, 2);
    const ReadResult r = ReadBytes(t.Bytes());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.rows, (Rows{{'p', 'q'}}));
}

TEST(ReaderImage, PathDashNamesAFile)
{
    TempDir dir;
    // A reader that took "-" for standard input would never see this pixel.
    WriteFile(dir / "-", OnePixel().Bytes());
    char here[4096];
    // The working directory belongs to the whole process, so it is saved here and restored before
    // the result is checked.
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const ReadResult r = ReadPath("-");
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(r.rows, (Rows{{'x'}}));
}

// The file with its k-th directory entry replaced (k < 0: appended).
std::string With(Tiff t, int k, const std::string &entry)
{
    // t is a copy, so the caller's file stays as it was. Since the first entry of a tag counts,
    // appending only works for tags the file does not have yet; the others must be replaced.
    if (k < 0)
        t.entries.push_back(entry);
    else
        t.entries[static_cast<std::size_t>(k)] = entry;
    return t.Bytes();
}

TEST(ReaderImage, EveryFailureMessage)
{
    // Entries of OnePixel: 0 width, 1 height, 2 depth, 3 photometric,
    // 4 strip offsets, 5 strip byte counts.
    const Tiff base = OnePixel();
    // Builds a raw 12-byte entry in the byte order of base. A SHORT value sits in the first two
    // bytes of the field and zeros fill the rest; any other type uses all four.
    const auto e = [&](unsigned tag, unsigned type, u32 count, u32 value) {
        return base.U16(tag) + base.U16(type) + base.U32(count) +
               (type == 3 ? base.U16(value) + base.U16(0) : base.U32(value));
    };
    Tiff farDir = base;
    farDir.dirAt = 100000;
    Tiff hugeDir = base;
    hugeDir.dirAt = 0x80000000u;
    Tiff noDir = base;
    noDir.entries.clear();
    const std::string noDirBytes = noDir.Bytes();
    // Bytes 4 to 7 of the header hold the offset of the first directory, and zero there means that
    // none exists.
    const std::string zeroDir = noDirBytes.substr(0, 4) + LE32(0) + noDirBytes.substr(8);
    // The size of the file once one more 12-byte entry is appended. A description placed at end -
    // 10 that claims 100 bytes therefore finds only ten.
    const u32 end = static_cast<u32>(base.Bytes().size() + 12);

    struct Case {
        const char *name;
        std::string file;
        const char *message;
        // True for errors that must show up even when only the header is read; the others need a
        // full read.
        bool headerOnly = false;
    } cases[] = {
        {"empty file", "", "unexpected end of file.", true},
        {"one byte", "I", "unexpected end of file.", true},
        {"directory beyond the end", farDir.Bytes(), "unexpected end of file.", true},
        {"directory at 2^31", hugeDir.Bytes(), "unexpected end of file.", true},
        {"mixed order bytes", "IM" + LE16(42) + LE32(8), "bad magic number.", true},
        {"other order byte", "XX" + LE16(42) + LE32(8), "bad magic number.", true},
        {"not 42", "II" + LE16(43) + LE32(8), "bad magic number.", true},
        {"no directory", zeroDir, "no image file directory.", true},
        {"signed samples", With(base, -1, e(339, 3, 1, 2)), "unknown sample format.", true},
        {"depth 0", With(base, 2, e(258, 3, 1, 0)), "bad bits per sample.", true},
        {"integer depth 64", With(base, 2, e(258, 3, 1, 64)), "bad bits per sample.", true},
        {"float depth 16", [&] {
             Tiff t = base;
             // The depth is replaced in place, while the sample format, which base lacks, is
             // appended.
             t.entries[2] = e(258, 3, 1, 16);
             t.entries.push_back(e(339, 3, 1, 3));
             return t.Bytes();
         }(),
         "bad bits per sample.", true},
        {"float without depth", [&] {
             Tiff t = base;
             // Without a depth entry the default of 1 applies, and that is no valid depth for
             // floats.
             t.entries.erase(t.entries.begin() + 2);
             t.entries.push_back(e(339, 3, 1, 3));
             return t.Bytes();
         }(),
         "bad bits per sample.", true},
        {"width count 2", With(base, 0, e(256, 4, 2, 1)), "missing image size.", true},
        {"no height", With(base, 1, e(999, 4, 1, 1)), "missing image size.", true},
        {"width 2^31", With(base, 0, e(256, 4, 1, 0x80000000u)), "too large image size.", true},
        {"height 2^31", With(base, 1, e(257, 4, 1, 0x80000000u)), "too large image size.", true},
        {"description count 2^32-1", With(base, -1, e(270, 2, 0xFFFFFFFFu, 8)),
         "no allocatable memory for image description."},
        {"description past the end", With(base, -1, e(270, 2, 100, end - 10)),
         "missing image description."},
        {"description at 2^31", With(base, -1, e(270, 2, 8, 0x80000000u)),
         "missing image description."},
        {"jpeg", With(base, -1, e(259, 3, 1, 7)), "unknown image compression method."},
        {"photometric rgb", With(base, 3, e(262, 3, 1, 2)), "bad photometric interpretation."},
        {"photometric 5", With(base, 3, e(262, 3, 1, 5)), "bad photometric interpretation."},
        {"fill order 3", With(base, -1, e(266, 3, 1, 3)), "unknown fill order."},
        {"three samples", With(base, -1, e(277, 3, 1, 3)), "bad samples per pixel."},
        {"zero rows per strip", With(base, -1, e(278, 4, 1, 0)), "bad rows per strip."},
        {"planar 2", With(base, -1, e(284, 3, 1, 2)), "bad planar configuration."},
        {"predictor 3", With(base, -1, e(317, 3, 1, 3)), "unknown differencing predictor."},
        {"predictor 2 on floats", [&] {
             Tiff t = StripImage(false, 1, 1, 32, {F32(1)});
             // Differencing is known to the reader but applies to integer samples only, hence a
             // message of its own.
             t.Short(339, 3).Short(317, 2);
             return t.Bytes();
         }(),
         "unapplicable differencing predictor."},
        {"no strip offsets", With(base, 4, e(999, 4, 1, 8)), "missing strip offset."},
        {"ascii strip offsets", With(base, 4, e(273, 2, 1, 8)), "missing strip offset."},
        {"one strip offset too few", [&] {
             Tiff t = StripImage(false, 1, 2, 8, {"a", "b"}, 1);
             // Two rows at one row per strip need two offsets; the entry now has one, while the
             // byte counts still have two.
             t.entries[4] = e(273, 4, 1, 8);
             return t.Bytes();
         }(),
         "bad number of strip offset."},
        {"no strip byte counts", With(base, 5, e(999, 4, 1, 1)), "missing strip bytes count."},
        {"two strip byte counts", With(base, 5, e(279, 3, 2, 1)),
         "bad number of strip bytes count."},
        {"strip at 2^31", With(base, 4, e(273, 4, 1, 0x80000000u)), "unexpected end of file."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectReadFails(c.file, c.message, !c.headerOnly);
    }

    TempDir dir;
    const std::string missing = dir / "none.tif";
    // The reader ends the process on failure, so the call runs in a child, where the exit status
    // and the whole error output are compared.
    EXPECT_EXIT(ReadEverything(missing, false), testing::ExitedWithCode(1),
                testing::Eq(missing + " : file not found.\n"));
}

#if !defined(__SANITIZE_ADDRESS__)
// Reads the whole image in a child whose address space is limited to 1 GiB
// and expects the reader's message.
void ExpectReadFailsWithinOneGiB(const Tiff &t, const std::string &message)
{
    // Under a lower hard limit the child keeps that one, and a read can
    // fail early for want of memory the test means it to have.
    if (const std::string why = LimitShortOf(RLIMIT_AS, rlim_t{1} << 30, true); !why.empty())
        GTEST_SKIP() << why << ": a read within 1 GiB is not tested";
    TempDir dir;
    const std::string path = dir / "limited.tif";
    WriteFile(path, t.Bytes());
    // Only the child started by EXPECT_EXIT runs this, so the test process keeps its own limit.
    const auto limitedRead = [&] {
        // Both the soft and the hard limit are set, so the child cannot raise its limit again
        // unless it is privileged.
        const rlimit limit = {rlim_t{1} << 30, rlim_t{1} << 30};
        setrlimit(RLIMIT_AS, &limit);
        ReadEverything(path, true);
    };
    EXPECT_EXIT(limitedRead(), testing::ExitedWithCode(1), testing::Eq(path + " : " + message + "\n"));
}
#endif

// Growing the address space limit is not allowed, so this runs only in a
// child; the sanitizers reserve more address space than any such limit.
TEST(ReaderImage, RowsThatCannotBeAllocated)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address space limits do not mix with AddressSanitizer";
#else
    Tiff t = OnePixel();
    // 2^31 - 1 is the largest size that passes the check for too large images. Even at one byte
    // per pixel, a single row would exceed 1 GiB.
    t.entries[0] = t.U16(256) + t.U16(4) + t.U32(1) + t.U32(0x7FFFFFFF);
    t.entries[1] = t.U16(257) + t.U16(4) + t.U32(1) + t.U32(0x7FFFFFFF);
    // Must stay the last statement: a skip inside the helper returns from the helper only, and the
    // test would go on.
    ExpectReadFailsWithinOneGiB(t, "no allocatable memory for cell.");
#endif
}

// A small file that declares far more rows than it holds fails on its data,
// within a memory limit that all the declared rows would exceed.
TEST(ReaderImage, DeclaredRowsBeyondTheDataFailOnTheData)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address space limits do not mix with AddressSanitizer";
#else
    // Two bytes fill two of the 50 million rows. A reader that allocated all rows first would stop
    // with the message about cell memory, so this one shows that the data is reached.
    Tiff t = StripImage(false, 1, 50000000, 8, {"ab"});
    ExpectReadFailsWithinOneGiB(t, "too few codes.");
#endif
}

} // namespace
