/*
 * Builds EMF and WMF files in memory, decodes them with DecodeMetafile and checks the picture
 * size, the kept bytes and the error text. The failure tests cut a valid file, overwrite a field
 * at a fixed offset or ask for an absurd size, and MetafileError turns the result into a text to
 * compare with kInvalid. The last three tests put both formats through the same checks.
 */
#include <gtest/gtest.h>

#include "platform/core/errors.h"
#include "platform/imageio/metafile_reader.h"
#include "tests/imageio/fixtures.h"

namespace velaro::imageio {
namespace {

using namespace testing;

constexpr const char* kInvalid = "Metadatei ist ungültig";

// The flag picks the parser: true for EMF, false for WMF. A decode that succeeds gives "<no
// error>", which the test with changed bytes relies on.
std::string MetafileError(const Bytes& bytes, bool enhanced) {
    return ErrorText<EInvalidGraphic>([&] { DecodeMetafile(bytes, enhanced); });
}

TEST(DecodeEmf, SizeFromTheFrameAtTheDeviceResolution) {
    struct Case {
        const char* what;
        EmfHeader header;
        int width, height;
    };
    EmfHeader shifted;
    // Frame edges are in hundredths of a millimetre and may be negative: 11000 - 1000 is 100 mm
    // and 2000 - (-500) is 25 mm, so the size stays 400 x 100.
    shifted.frame[0] = 1000, shifted.frame[1] = -500, shifted.frame[2] = 11000, shifted.frame[3] = 2000;
    EmfHeader rounding;  // 0.12 mm at 4 px/mm is 0.48 px -> 0; 0.13 mm at 4 px/mm is 0.52 px -> 1
    rounding.frame[2] = 12, rounding.frame[3] = 13;
    EmfHeader noMillimetres;
    // One missing device dimension gives up the frame for both axes: the height becomes 50 from
    // the bounds, not 100 from the frame.
    noMillimetres.deviceMm[0] = 0;
    EmfHeader emptyFrame;
    emptyFrame.frame[2] = 0;
    EmfHeader empty;  // what an empty recording gives
    // Bounds include their right and bottom edges, so the width is -1 - 0 + 1 = 0. An empty
    // recording is therefore a valid 0 x 0 picture, not an error.
    empty.bounds[0] = 0, empty.bounds[1] = 0, empty.bounds[2] = -1, empty.bounds[3] = -1;
    empty.frame[2] = 0, empty.frame[3] = 0;
    const Case cases[] = {
        {"100 x 25 mm at 4 px/mm", EmfHeader{}, 400, 100},
        {"frame not at the origin", shifted, 400, 100},
        {"rounded to the nearest pixel", rounding, 0, 1},
        {"no device millimetres: the bounds", noMillimetres, 100, 50},
        {"empty frame: the bounds", emptyFrame, 100, 50},
        {"empty metafile", empty, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = DecodeMetafile(EmfFile(c.header), true);
        EXPECT_EQ(m->Kind(), GraphicKind::Metafile);
        EXPECT_TRUE(m->Enhanced());
        EXPECT_EQ(m->Width(), c.width);
        EXPECT_EQ(m->Height(), c.height);
    }
}

TEST(DecodeEmf, KeepsTheDeclaredBytesOnly) {
    Bytes file = EmfFile();
    // Must be taken before the rubbish is added, as this is the length the header declares.
    const std::size_t declared = file.size();
    file.insert(file.end(), 100, 0xEE);  // trailing rubbish after the last record
    auto m = DecodeMetafile(file, true);
    EXPECT_EQ(m->Records(), Bytes(file.begin(), file.begin() + declared));
}

TEST(DecodeEmf, BrokenHeadersFail) {
    const Bytes good = EmfFile();
    const std::uint32_t total = static_cast<std::uint32_t>(good.size());
    EmfHeader huge;
    // This is 20,000,000 mm, or 80,000,000 px at 4 px/mm, so the computed size is what gets
    // refused.
    huge.frame[2] = 2'000'000'000;
    // Offsets are bytes into the file; the fixed EMF header takes 88, and records start at 116 and
    // 116 + 12 with their size 4 bytes in. Values are picked to break one rule at a time: 84 is a
    // multiple of 4 but too small, 114 is large enough but not a multiple of 4.
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"shorter than the header", Bytes(good.begin(), good.begin() + 87)},
        {"not a header record", Patched(good, 0, 2)},
        {"header size below 88", Patched(good, 4, 84)},
        {"header size not a multiple of 4", Patched(good, 4, 114)},
        {"header size past the total", Patched(good, 4, total + 4)},
        {"signature", Patched(good, 40, 0x464D4521)},
        {"version", Patched(good, 44, 0x10001)},
        {"total past the end of the file", Patched(good, 48, total + 4)},
        {"no records", Patched(good, 52, 0)},
        {"description past the header", Patched(good, 60, 5)},
        {"description inside the fixed header", Patched(good, 64, 40)},
        {"record shorter than 8 bytes", Patched(good, 116 + 4, 4)},
        {"record size not a multiple of 4", Patched(good, 116 + 4, 13)},
        {"record past the total", Patched(good, 116 + 12 + 4, 24)},
        {"absurd size", EmfFile(huge)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MetafileError(c.file, true), kInvalid);
    }
}

TEST(DecodeWmf, SizeFromThePlaceableBoxOrTheWindowExtent) {
    struct Case {
        const char* what;
        Bytes file;
        int width, height;
    };
    Bytes badChecksum = PlaceableWmf(WmfBody(false), 0, 0, 1440, 720, 1440);
    // Byte 20 belongs to the checksum of the placeable header, so box and units stay intact.
    badChecksum[20] ^= 0xFF;
    // A placeable side is its length / units per inch * 96, so 720 / 1440 * 96 = 48; swapped edges
    // count by their distance. A plain file's extent is taken as pixels without its sign, and a
    // file with no extent is still valid.
    const Case cases[] = {
        {"one inch by half an inch", PlaceableWmf(WmfBody(false), 0, 0, 1440, 720, 1440), 96, 48},
        {"box upside down, not at the origin", PlaceableWmf(WmfBody(false), 100, 1000, 1100, 500, 1000), 96, 48},
        {"placeable box wins over the window extent", PlaceableWmf(WmfBody(true, 7, 9), 0, 0, 254, 127, 254), 96, 48},
        {"checksum is not checked", badChecksum, 96, 48},
        {"plain: the window extent", WmfBody(true, 400, 300), 400, 300},
        {"plain, negative extent", WmfBody(true, -400, -300), 400, 300},
        {"plain without an extent", WmfBody(false), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = DecodeMetafile(c.file, false);
        EXPECT_FALSE(m->Enhanced());
        EXPECT_EQ(m->Width(), c.width);
        EXPECT_EQ(m->Height(), c.height);
        EXPECT_EQ(m->Records(), c.file);
    }
}

TEST(DecodeWmf, BrokenHeadersFail) {
    const Bytes plain = WmfBody(true, 10, 10);
    const Bytes placeable = PlaceableWmf(plain, 0, 0, 10, 10, 96);
    // WMF sizes count 16-bit words, not bytes.
    const std::uint32_t words = static_cast<std::uint32_t>(plain.size() / 2);
    // The plain header is 18 bytes, with the first record right behind it. The placeable header
    // puts 22 bytes in front, so offset 22 hits the type of the inner header. The absurd box is
    // 30000 units at 1 per inch, or 2,880,000 px.
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"header cut", Bytes(plain.begin(), plain.begin() + 17)},
        {"type 3", Patched(plain, 0, 3, 2)},
        {"header size 8 words", Patched(plain, 2, 8, 2)},
        {"version 0x200", Patched(plain, 4, 0x200, 2)},
        {"size past the end of the file", Patched(plain, 6, words + 1)},
        {"size smaller than the header", Patched(plain, 6, 8)},
        {"record of 2 words", Patched(plain, 18, 2)},
        {"record past the declared size", Patched(plain, 18, 1000)},
        {"placeable header cut", Bytes(placeable.begin(), placeable.begin() + 21)},
        {"placeable with 0 units per inch", Patched(placeable, 14, 0, 2)},
        {"placeable with a broken header behind", Patched(placeable, 22, 7, 2)},
        {"absurd size", PlaceableWmf(plain, 0, 0, 30000, 10, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MetafileError(c.file, false), kInvalid);
    }
}

TEST(DecodeMetafile, EveryCutOfAValidFileFails) {
    const struct {
        const char* what;
        Bytes file;
        bool enhanced;
    } files[] = {
        {"EMF", EmfFile(), true},
        {"placeable WMF", PlaceableWmf(WmfBody(true, 5, 5), 0, 0, 96, 96, 96), false},
        {"plain WMF", WmfBody(true, 5, 5), false},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        // Without this check a fixture broken from the start would pass the loop below, since its
        // cuts would fail as well.
        ASSERT_NO_THROW(DecodeMetafile(f.file, f.enhanced));
        for (std::size_t n = 0; n < f.file.size(); ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(MetafileError(Bytes(f.file.begin(), f.file.begin() + n), f.enhanced), kInvalid);
        }
    }
}

// Hostile variants of valid files: every byte replaced by a few values. Each
// either reads or fails with the format's text; the sanitizer build catches any
// read outside the bytes.
TEST(DecodeMetafile, ChangedBytesNeverEscapeTheFailureText) {
    const struct {
        Bytes file;
        bool enhanced;
    } files[] = {
        {EmfFile(), true},
        {PlaceableWmf(WmfBody(true, 5, 5), 0, 0, 96, 96, 96), false},
        {WmfBody(true, 5, 5), false},
    };
    for (const auto& f : files) {
        for (std::size_t i = 0; i < f.file.size(); ++i) {
            // A value may equal the byte already there, which leaves the file valid, so success
            // has to be accepted too.
            for (std::uint8_t v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
                Bytes b = f.file;
                b[i] = v;
                std::string text = MetafileError(b, f.enhanced);
                if (text != "<no error>") {
                    EXPECT_EQ(text, kInvalid) << i;
                }
            }
        }
    }
}

TEST(DecodeMetafile, TheKindIsTheCallersNotTheContents) {
    // An EMF starts with the bytes 01 00 00 00. Read as a WMF that is type 1 with a header size of
    // 0 instead of 9 words, so it is refused rather than passed to the other parser.
    EXPECT_EQ(MetafileError(EmfFile(), false), kInvalid);
    EXPECT_EQ(MetafileError(WmfBody(false), true), kInvalid);
}

}  // namespace
}  // namespace velaro::imageio
