#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "platform/imageio/bmp_reader.h"
#include "tests/support/bmp_variants.h"
#include "tests/support/byte_writer.h"

namespace velaro::testbmp {
namespace {


// Decodes a copy that ends exactly where the bytes end, so that the address
// sanitizer sees any read past them.
std::unique_ptr<TBitmap> Decode(const std::vector<std::uint8_t>& bytes, std::size_t len) {
    auto copy = std::make_unique<std::uint8_t[]>(len ? len : 1);
    if (len) std::memcpy(copy.get(), bytes.data(), len);
    return imageio::DecodeBmp(std::span<const std::uint8_t>(copy.get(), len));
}
std::unique_ptr<TBitmap> Decode(const std::vector<std::uint8_t>& bytes) { return Decode(bytes, bytes.size()); }

std::vector<TColor> Pixels(const TBitmap& b) {
    return std::vector<TColor>(b.Data(), b.Data() + std::size_t(b.Width()) * std::size_t(b.Height()));
}

enum class Outcome { Ok, ReadError, Invalid };

// "ok", or which error with its exact text.
Outcome Try(const std::vector<std::uint8_t>& bytes, std::size_t len, std::string* message = nullptr) {
    try {
        Decode(bytes, len);
        return Outcome::Ok;
    } catch (const EReadError& e) {
        if (message) *message = e.Message();
        EXPECT_EQ(e.Message(), "Stream-Lesefehler");
        return Outcome::ReadError;
    } catch (const EInvalidGraphic& e) {
        if (message) *message = e.Message();
        EXPECT_EQ(e.Message(), "Bitmap ist ungültig");
        return Outcome::Invalid;
    }
}
Outcome Try(const std::vector<std::uint8_t>& bytes) { return Try(bytes, bytes.size()); }

TEST(BmpReader, DecodesEveryLayout) {
    for (const Variant& v : AllVariants()) {
        SCOPED_TRACE(v.name);
        auto b = Decode(v.file);
        ASSERT_EQ(b->Width(), v.width);
        ASSERT_EQ(b->Height(), v.height);
        EXPECT_EQ(Pixels(*b), v.expected);
    }
}

TEST(BmpReader, EmptyFileIsAnEmptyPicture) {
    auto b = Decode({});
    EXPECT_EQ(b->Width(), 0);
    EXPECT_EQ(b->Height(), 0);
}

// Every prefix of every layout: nothing (empty picture), a cut file header or
// info header, masks or table (read error), or a cut in the pixels (a partial
// picture whose missing pixels are black).
TEST(BmpReader, FileCutAtEveryLength) {
    for (const Variant& v : AllVariants()) {
        SCOPED_TRACE(v.name);
        const std::size_t pixelStart = PixelOffset(v.layout);
        const std::size_t stride = (std::size_t(v.width) * v.layout.bits + 31) / 32 * 4;
        std::size_t lastShown = 0;
        for (std::size_t len = 0; len <= v.file.size(); ++len) {
            SCOPED_TRACE(len);
            if (len == 0) {
                EXPECT_EQ(Decode(v.file, 0)->Width(), 0);
                continue;
            }
            if (len < pixelStart) {
                ASSERT_EQ(Try(v.file, len), Outcome::ReadError);
                continue;
            }
            auto b = Decode(v.file, len);
            ASSERT_EQ(b->Width(), v.width);
            ASSERT_EQ(b->Height(), v.height);
            const auto got = Pixels(*b);
            std::size_t shown = 0;
            for (int y = 0; y < v.height; ++y)
                for (int x = 0; x < v.width; ++x) {
                    const std::size_t i = std::size_t(y) * v.width + x;
                    if (v.rle) {
                        // Runs give no fixed byte per pixel: each pixel is either
                        // already the final one or still black.
                        ASSERT_TRUE(got[i] == v.expected[i] || got[i] == clBlack) << x << "," << y;
                        shown += got[i] != clBlack;
                        continue;
                    }
                    const int fileRow = v.layout.height < 0 ? y : v.height - 1 - y;
                    const std::size_t lastByte =
                        pixelStart + fileRow * stride + (std::size_t(x + 1) * v.layout.bits + 7) / 8;
                    ASSERT_EQ(got[i], lastByte <= len ? v.expected[i] : clBlack) << x << "," << y;
                }
            if (v.rle) {
                EXPECT_GE(shown, lastShown);
                lastShown = shown;
            }
        }
    }
}

// A source that claims ten gigabytes: the file's bytes, then junk. It counts
// what the decoder asks of it.
class HugeSource final : public imageio::ByteSource {
public:
    explicit HugeSource(const std::vector<std::uint8_t>& file) : file_(file) {}
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override {
        const std::uint64_t kSize = 10'000'000'000ull;
        n = offset >= kSize ? 0 : std::size_t(std::min<std::uint64_t>(n, kSize - offset));
        for (std::size_t i = 0; i < n; ++i) dst[i] = offset + i < file_.size() ? file_[offset + i] : 0xAB;
        requested += n;
        end = std::max(end, offset + n);
        return n;
    }
    std::uint64_t requested = 0, end = 0;

private:
    const std::vector<std::uint8_t>& file_;
};

TEST(BmpReader, ReadsOnlyTheHeaderBlockAndTheDeclaredPixels) {
    for (const Variant& v : AllVariants()) {
        SCOPED_TRACE(v.name);
        HugeSource source(v.file);
        auto b = imageio::DecodeBmp(source);
        EXPECT_EQ(Pixels(*b), v.expected) << "junk behind the picture changes nothing";
        // The header block, then the pixel data; run-length data up to its end
        // code, a piece of 64 KiB at a time.
        const std::uint64_t bound = v.rle ? PixelOffset(v.layout) + (64 << 10) : v.file.size();
        EXPECT_LE(source.end, std::max<std::uint64_t>(imageio::kBmpHeaderBytes, bound));
        EXPECT_LE(source.requested, imageio::kBmpHeaderBytes + bound);
    }
    // Headers that fail: nothing past the header block is read.
    auto bad = MakeBmp24(4, 4, [](int, int) { return clWhite; });
    bad[14] = 99;  // no such header size
    HugeSource source(bad);
    EXPECT_THROW(imageio::DecodeBmp(source), EInvalidGraphic);
    EXPECT_EQ(source.end, imageio::kBmpHeaderBytes);
}

TEST(BmpReader, Failures) {
    auto spec8 = [] {
        BmpSpec s;
        s.width = 4;
        s.height = 2;
        s.bits = 8;
        s.table = TestPalette(4);
        s.pixels.assign(8, 1);
        return s;
    };
    auto spec16 = [](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        BmpSpec s;
        s.width = 2;
        s.height = 2;
        s.bits = 16;
        s.compression = kBitfields;
        s.masks[0] = r, s.masks[1] = g, s.masks[2] = b;
        s.pixels.assign(8, 0x55);
        return s;
    };
    auto with = [](BmpSpec s, auto change) {
        change(s);
        return BuildBmp(s);
    };
    const auto good = BuildBmp(spec8());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        Outcome outcome;
    };
    const Case cases[] = {
        {"one byte", {'B'}, Outcome::ReadError},
        {"13 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 13), Outcome::ReadError},
        {"13 bytes, no BM", std::vector<std::uint8_t>(13, 'x'), Outcome::ReadError},
        {"file header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 14), Outcome::ReadError},
        {"magic BA", with(spec8(), [](BmpSpec& s) { s.magic[1] = 'A'; }), Outcome::Invalid},
        {"magic bm", with(spec8(), [](BmpSpec& s) { s.magic[0] = 'b', s.magic[1] = 'm'; }), Outcome::Invalid},
        {"14 bytes of zeros", std::vector<std::uint8_t>(14, 0), Outcome::Invalid},
        {"planes 0", with(spec8(), [](BmpSpec& s) { s.planes = 0; }), Outcome::Invalid},
        {"planes 2", with(spec8(), [](BmpSpec& s) { s.planes = 2; }), Outcome::Invalid},
        {"planes 2, core", with(spec8(), [](BmpSpec& s) { s.headerSize = kCore, s.planes = 2; }), Outcome::Invalid},
        {"header size 0", velaro::testing::Patched(good, 14, 0, 4), Outcome::Invalid},
        {"header size 11", velaro::testing::Patched(good, 14, 11, 4), Outcome::Invalid},
        {"header size 65", velaro::testing::Patched(good, 14, 65, 4), Outcome::Invalid},
        {"header size 125", velaro::testing::Patched(good, 14, 125, 4), Outcome::Invalid},
        {"header size 2^32-1", velaro::testing::Patched(good, 14, 0xFFFFFFFF, 4), Outcome::Invalid},
        {"bits 0", with(spec8(), [](BmpSpec& s) { s.bits = 0; }), Outcome::Invalid},
        {"bits 3", with(spec8(), [](BmpSpec& s) { s.bits = 3; }), Outcome::Invalid},
        {"bits 64", with(spec8(), [](BmpSpec& s) { s.bits = 64; }), Outcome::Invalid},
        {"compression jpeg", with(spec8(), [](BmpSpec& s) { s.compression = 4; }), Outcome::Invalid},
        {"compression png", with(spec8(), [](BmpSpec& s) { s.compression = 5; }), Outcome::Invalid},
        {"compression 99", with(spec8(), [](BmpSpec& s) { s.compression = 99; }), Outcome::Invalid},
        {"rle8 with 4 bits", with(spec8(), [](BmpSpec& s) { s.compression = kRle8, s.bits = 4; }), Outcome::Invalid},
        {"rle4 with 8 bits", with(spec8(), [](BmpSpec& s) { s.compression = kRle4; }), Outcome::Invalid},
        {"rle8 top-down", with(spec8(), [](BmpSpec& s) { s.compression = kRle8, s.height = -2; }), Outcome::Invalid},
        {"bit fields with 8 bits", with(spec8(), [](BmpSpec& s) { s.compression = kBitfields; }), Outcome::Invalid},
        {"bit fields with 24 bits", with(spec16(0xFF0000, 0xFF00, 0xFF), [](BmpSpec& s) { s.bits = 24; }), Outcome::Invalid},
        {"huffman in an OS/2 header", with(spec16(0x7C00, 0x3E0, 0x1F), [](BmpSpec& s) { s.headerSize = 64; }), Outcome::Invalid},
        {"width 0", with(spec8(), [](BmpSpec& s) { s.width = 0; }), Outcome::Invalid},
        {"width -4", with(spec8(), [](BmpSpec& s) { s.width = -4; }), Outcome::Invalid},
        {"height 0", with(spec8(), [](BmpSpec& s) { s.height = 0; }), Outcome::Invalid},
        {"core width 0", with(spec8(), [](BmpSpec& s) { s.headerSize = kCore, s.width = 0; }), Outcome::Invalid},
        {"height -2^31", with(spec8(), [](BmpSpec& s) { s.height = INT32_MIN; }), Outcome::Invalid},
        {"2^28 + 1 pixels", with(spec8(), [](BmpSpec& s) { s.width = (1 << 28) + 1, s.height = 1; }), Outcome::Invalid},
        {"16385 x -16384", with(spec8(), [](BmpSpec& s) { s.width = 16385, s.height = -16384; }), Outcome::Invalid},
        {"2^31-1 x 2^31-1", with(spec8(), [](BmpSpec& s) { s.width = INT32_MAX, s.height = INT32_MAX; }), Outcome::Invalid},
        {"masks all empty", BuildBmp(spec16(0, 0, 0)), Outcome::Invalid},
        {"mask with a hole", BuildBmp(spec16(0x7C00, 0x0303, 0x1F)), Outcome::Invalid},
        {"mask beyond 16 bits", BuildBmp(spec16(0x1F0000, 0x7E0, 0x1F)), Outcome::Invalid},
        {"cut in the masks", [&] { auto f = BuildBmp(spec16(0xF800, 0x7E0, 0x1F)); f.resize(14 + 40 + 11); return f; }(),
         Outcome::ReadError},
        {"table shorter than declared", with(spec8(), [](BmpSpec& s) { s.clrUsed = 100, s.pixels.clear(); }),
         Outcome::ReadError},
        {"table declared beyond 2^bits, cut", with(spec8(), [](BmpSpec& s) { s.clrUsed = 0x7FFFFFFF; }),
         Outcome::ReadError},
        {"24 bits, table declared and cut",
         with(spec8(), [](BmpSpec& s) { s.bits = 24, s.table.clear(), s.clrUsed = 4, s.pixels.clear(); }),
         Outcome::ReadError},
        {"32 bits, table declared and cut",
         with(spec8(), [](BmpSpec& s) { s.bits = 32, s.table.clear(), s.clrUsed = 9, s.pixels.assign(24, 0); }),
         Outcome::ReadError},
    };
    for (const Case& c : cases) EXPECT_EQ(Try(c.file), c.outcome) << c.name;
}

// Files that common decoders read although they bend the format.
TEST(BmpReader, LenientReadings) {
    BmpSpec base;
    base.width = 3;
    base.height = 2;
    base.bits = 8;
    base.table = TestPalette(4);
    base.pixels = {1, 2, 3, 0, 3, 2, 1, 0};  // bottom row first
    const std::vector<TColor> picture = {PaletteColor(3), PaletteColor(2), PaletteColor(1),
                                         PaletteColor(1), PaletteColor(2), PaletteColor(3)};
    {
        SCOPED_TRACE("offset 0: pixels right after the table");
        BmpSpec s = base;
        s.offBits = 0;
        EXPECT_EQ(Pixels(*Decode(BuildBmp(s))), picture);
    }
    {
        SCOPED_TRACE("offset past the end: a black picture of the declared size");
        BmpSpec s = base;
        s.pixels.clear();
        auto f = BuildBmp(s);
        f[10] = 0xFF, f[11] = 0xFF, f[12] = 0xFF, f[13] = 0xFF;
        auto b = Decode(f);
        EXPECT_EQ(b->Width(), 3);
        EXPECT_EQ(Pixels(*b), std::vector<TColor>(6, clBlack));
    }
    {
        SCOPED_TRACE("offset past the table: the gap is skipped");
        BmpSpec s = base;
        s.offBits = 14 + 40 + 16 + 6;
        EXPECT_EQ(Pixels(*Decode(BuildBmp(s))), picture);
    }
    {
        SCOPED_TRACE("more colours used than the bits allow: all in the file, 2^bits of them are read");
        BmpSpec s = base;
        s.bits = 1;
        s.table = TestPalette(5);
        s.pixels = {0x40, 0, 0, 0, 0xA0, 0, 0, 0};
        const std::vector<TColor> want = {PaletteColor(1), PaletteColor(0), PaletteColor(1),
                                          PaletteColor(0), PaletteColor(1), PaletteColor(0)};
        EXPECT_EQ(Pixels(*Decode(BuildBmp(s))), want);
        s.offBits = 0;  // the pixels start after the table as declared, not after its first 2^bits entries
        EXPECT_EQ(Pixels(*Decode(BuildBmp(s))), want);
    }
    {
        SCOPED_TRACE("OS/2 1.x table shorter than 2^bits: sized from the pixel offset");
        BmpSpec s = base;
        s.headerSize = kCore;
        s.pixels = {1, 2, 3, 0, 3, 2, 1, 0};
        for (std::uint32_t entries : {4u, 3u}) {
            s.table = TestPalette(int(entries));
            std::vector<TColor> want = picture;
            for (TColor& c : want)
                if (entries == 3 && c == PaletteColor(3)) c = clBlack;
            EXPECT_EQ(Pixels(*Decode(BuildBmp(s))), want) << entries;
        }
    }
    {
        SCOPED_TRACE("one empty mask: that channel is 0");
        BmpSpec s;
        s.width = 1;
        s.height = 1;
        s.bits = 16;
        s.compression = kBitfields;
        s.masks[0] = 0xF800, s.masks[1] = 0, s.masks[2] = 0x1F;
        s.pixels = {0xFF, 0xFF, 0, 0};
        EXPECT_EQ(Pixels(*Decode(BuildBmp(s))), std::vector<TColor>{RGB(255, 0, 255)});
    }
    {
        SCOPED_TRACE("a 16-bit picture with a colour table in front of its pixels");
        BmpSpec s;
        s.width = 1;
        s.height = 1;
        s.bits = 16;
        s.table = TestPalette(3);
        s.pixels = {0x00, 0x7C, 0, 0};
        EXPECT_EQ(Pixels(*Decode(BuildBmp(s))), std::vector<TColor>{RGB(255, 0, 0)});
        s.offBits = 0;  // pixels right after the table, also at 16 bits
        EXPECT_EQ(Pixels(*Decode(BuildBmp(s))), std::vector<TColor>{RGB(255, 0, 0)});
    }
}

// Run-length streams (RLE8 unless the name says rle4) on a 4 x 3 picture,
// palette index i -> PaletteColor(i), -1 = never written (black). Streams list
// the bottom row first.
TEST(BmpReader, RunLengthEscapesAndDamage) {
    struct Case {
        const char* name;
        int bits;
        std::vector<std::uint8_t> stream;
        std::vector<int> picture;  // rows top to bottom
    };
    const Case cases[] = {
        {"delta skips pixels, which stay black", 8, {1, 1, 0, 2, 2, 1, 1, 2, 0, 1},
         {-1, -1, -1, -1, -1, -1, -1, 2, 1, -1, -1, -1}},
        {"end of line mid-row", 8, {2, 1, 0, 0, 1, 2, 0, 0, 4, 3, 0, 1}, {3, 3, 3, 3, 2, -1, -1, -1, 1, 1, -1, -1}},
        {"no end of bitmap", 8, {4, 1, 0, 0, 4, 2}, {-1, -1, -1, -1, 2, 2, 2, 2, 1, 1, 1, 1}},
        {"run past the row end is clipped", 8, {9, 1, 0, 0, 1, 2, 0, 1}, {-1, -1, -1, -1, 2, -1, -1, -1, 1, 1, 1, 1}},
        {"absolute block past the row end is clipped", 8, {0, 6, 1, 2, 3, 4, 5, 6, 1, 7, 0, 1},
         {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 3, 4}},
        {"delta past the top ends the picture", 8, {4, 1, 0, 2, 0, 200, 4, 2}, {-1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 1, 1}},
        {"delta far right, then a run", 8, {0, 2, 250, 0, 3, 5, 0, 0, 1, 6}, {-1, -1, -1, -1, 6, -1, -1, -1, -1, -1, -1, -1}},
        {"end of line past the top", 8, {0, 0, 0, 0, 0, 0, 0, 0, 4, 1}, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"absolute block cut by the end", 8, {0, 5, 1, 2}, {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, -1, -1}},
        {"lone escape byte at the end", 8, {2, 3, 0}, {-1, -1, -1, -1, -1, -1, -1, -1, 3, 3, -1, -1}},
        {"delta cut by the end", 8, {2, 3, 0, 2, 1}, {-1, -1, -1, -1, -1, -1, -1, -1, 3, 3, -1, -1}},
        {"rle4 odd run and odd absolute block", 4, {3, 0x12, 0, 1}, {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 1, -1}},
        {"rle4 absolute block of 3 nibbles in 2 bytes", 4, {0, 3, 0x45, 0x60, 1, 0x77, 0, 0, 4, 0x89, 0, 1},
         {-1, -1, -1, -1, 8, 9, 8, 9, 4, 5, 6, 7}},
        {"rle4 run past the row end", 4, {7, 0xAB, 0, 1}, {-1, -1, -1, -1, -1, -1, -1, -1, 10, 11, 10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpSpec s;
        s.width = 4;
        s.height = 3;
        s.bits = std::uint16_t(c.bits);
        s.compression = c.bits == 8 ? kRle8 : kRle4;
        s.table = TestPalette(16);
        s.pixels = c.stream;
        std::vector<TColor> want;
        for (int i : c.picture) want.push_back(i < 0 ? clBlack : PaletteColor(i));
        EXPECT_EQ(Pixels(*Decode(BuildBmp(s))), want);
    }
}

// An RLE8 picture of w x h with a table of four colours; its stream is the
// test's own.
BmpSpec Rle8Spec(int w, int h) {
    BmpSpec s;
    s.width = w;
    s.height = h;
    s.bits = 8;
    s.compression = kRle8;
    s.table = TestPalette(4);
    return s;
}

// Valid streams may be far longer than the picture's worst-case encoding: a
// writer may spend a run on each row's padding (ImageMagick does), empty deltas
// and more. All of it is read, up to the end-of-bitmap code.
TEST(BmpReader, RunLengthStreamsLongerThanTheirWorstCase) {
    BmpSpec s = Rle8Spec(3, 2);
    for (int i = 0; i < 500; ++i) s.pixels.insert(s.pixels.end(), {0, 2, 0, 0});  // deltas that move nowhere
    s.pixels.insert(s.pixels.end(), {3, 1, 1, 0, 0, 0,    // bottom row, then a run over the padding
                                     2, 2, 1, 3, 0, 0, 0, 1});
    EXPECT_EQ(Pixels(*Decode(BuildBmp(s))),
              (std::vector<TColor>{PaletteColor(2), PaletteColor(2), PaletteColor(3),
                                   PaletteColor(1), PaletteColor(1), PaletteColor(1)}));
}

// Bytes in memory handed out as a file being written: up to `visible` of them
// at first, all of them once a read from `growAt` on has come up short.
class GrowingSource final : public imageio::ByteSource {
public:
    GrowingSource(std::span<const std::uint8_t> bytes, std::size_t visible, std::uint64_t growAt)
        : bytes_(bytes), visible_(visible), growAt_(growAt) {}
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override {
        imageio::MemorySource source(bytes_.first(visible_));
        const std::size_t got = source.ReadAt(offset, dst, n);
        if (got < n && offset >= growAt_) visible_ = bytes_.size();
        end = std::max<std::uint64_t>(end, offset + got);
        return got;
    }
    std::uint64_t end = 0;  // how far the data was read

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t visible_;
    const std::uint64_t growAt_;
};

// A run-length stream without its end code is read up to its cap, far past
// anything its picture needs, and no further however long the file is; and
// once a read of it comes up short, the stream has ended, even if the file has
// grown by the next read.
TEST(BmpReader, RunLengthReadsStopAtTheCapAndAtAShortRead) {
    BmpSpec s = Rle8Spec(4, 3);
    {
        SCOPED_TRACE("no end code in 2 MiB");
        BmpSpec endless = s;
        for (int i = 0; i < (1 << 20); ++i) endless.pixels.insert(endless.pixels.end(), {1, 2});  // runs off the row end
        const auto file = BuildBmp(endless);
        GrowingSource source(file, file.size(), file.size());
        imageio::DecodeNotes notes;
        const auto b = imageio::DecodeBmp(source, nullptr, &notes);
        EXPECT_EQ(b->ScanLine(2)[0], PaletteColor(2));
        EXPECT_EQ(notes.note, "the run-length data ends before its end-of-bitmap code");
        const std::uint64_t cap = 4 * (2 * 4 * 3 + 2 * 3 + 2) + (1 << 20);
        EXPECT_LE(source.end, PixelOffset(endless) + cap);
        EXPECT_GE(source.end, PixelOffset(endless) + (1 << 20));
    }
    {
        SCOPED_TRACE("the file grows after a short read");
        s.pixels = {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1};
        const auto file = BuildBmp(s);
        GrowingSource source(file, PixelOffset(s) + 4, PixelOffset(s));
        const auto b = imageio::DecodeBmp(source);
        std::vector<TColor> want(12, clBlack);
        std::fill(want.begin() + 8, want.end(), PaletteColor(1));
        EXPECT_EQ(Pixels(*b), want);
    }
}

TEST(BmpReader, BuilderShortcutsMatchTheDecoder) {
    auto pixel = [](int x, int y) { return RGB(std::uint8_t(x * 40), std::uint8_t(y * 50), std::uint8_t(x + y)); };
    for (const auto& file : {MakeBmp24(5, 4, pixel), MakeBmp32(5, 4, pixel)}) {
        auto b = Decode(file);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) EXPECT_EQ(b->ScanLine(y)[x], pixel(x, y));
    }
    auto b = Decode(MakeBmp8(3, 2, {clRed, clBlue}, [](int x, int y) { return std::uint8_t((x + y) % 3); }));
    EXPECT_EQ(Pixels(*b), (std::vector<TColor>{clRed, clBlue, clBlack, clBlue, clBlack, clRed}));
}

}  // namespace
}  // namespace velaro::testbmp

namespace velaro::testbmp {
namespace {

// A read of a few rows must see exactly what the full decode sees on them, with
// the same errors, at every length a file being written can have.
TEST(BmpReader, RowsOnlyReadMatchesTheFullDecodeOnThoseRows) {
    for (const Variant& v : AllVariants()) {
        SCOPED_TRACE(v.name);
        const std::vector<int> rows = {v.height - 1, -1, 0, v.height / 2, v.height, 8};
        for (std::size_t len = 0; len <= v.file.size(); ++len) {
            SCOPED_TRACE(len);
            std::unique_ptr<TBitmap> full;
            std::string fullError, rowsError;
            try {
                full = Decode(v.file, len);
            } catch (const Exception& e) {
                fullError = e.Message();
            }
            std::unique_ptr<TBitmap> some;
            try {
                imageio::MemorySource source(std::span(v.file).first(len));
                some = imageio::DecodeBmp(source, &rows);
            } catch (const Exception& e) {
                rowsError = e.Message();
            }
            ASSERT_EQ(rowsError, fullError);
            if (!full) continue;
            ASSERT_EQ(some->Width(), full->Width());
            ASSERT_EQ(some->Height(), full->Height());
            for (int y : rows)
                for (int x = -1; x <= full->Width(); ++x)
                    ASSERT_EQ(some->Canvas().Pixels(x, y), full->Canvas().Pixels(x, y)) << x << "," << y;
        }
    }
}

// A reader that keeps the pixels in its own form takes them row by row: it must
// get exactly the full decode's pixels, note and error, at every length.
TEST(BmpReader, RowByRowReadMatchesTheFullDecode) {
    for (const Variant& v : AllVariants()) {
        SCOPED_TRACE(v.name);
        for (std::size_t len = 0; len <= v.file.size(); ++len) {
            SCOPED_TRACE(len);
            std::unique_ptr<TBitmap> full;
            std::string fullError, rowsError;
            imageio::DecodeNotes fullNotes, rowsNotes;
            try {
                imageio::MemorySource source(std::span(v.file).first(len));
                full = imageio::DecodeBmp(source, nullptr, &fullNotes);
            } catch (const Exception& e) {
                fullError = e.Message();
            }
            int width = -1, height = -1;
            std::vector<TColor> pixels;
            std::vector<int> order;
            try {
                imageio::MemorySource source(std::span(v.file).first(len));
                imageio::DecodeBmpRows(
                    source,
                    [&](int w, int h) {
                        width = w;
                        height = h;
                        pixels.assign(std::size_t(w) * std::size_t(h), clInvalid);
                    },
                    [&](int y, const TColor* row) {
                        order.push_back(y);
                        std::copy(row, row + width, pixels.begin() + std::ptrdiff_t(y) * width);
                    },
                    &rowsNotes);
            } catch (const Exception& e) {
                rowsError = e.Message();
            }
            ASSERT_EQ(rowsError, fullError);
            if (!full) continue;
            ASSERT_EQ(width, full->Width());
            ASSERT_EQ(height, full->Height());
            EXPECT_EQ(order.size(), std::size_t(height));  // every row once
            EXPECT_EQ(pixels, Pixels(*full));
            EXPECT_EQ(rowsNotes.note, fullNotes.note);
        }
    }
}

}  // namespace
}  // namespace velaro::testbmp

namespace velaro::testbmp {
namespace {

// The 24-bit rows take a block path for runs of pixels and a plain one for the
// rest; every width and every cut inside a row must give the same pixels.
TEST(BmpReader, TwentyFourBitRowsOfEveryWidth) {
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int w = 1; w <= 70; ++w) {
        std::vector<TColor> expected;
        const int h = 3;
        for (int i = 0; i < w * h; ++i) expected.push_back(next() & 0xFFFFFF);
        const auto file = MakeBmp24(w, h, [&](int x, int y) { return expected[std::size_t(y) * w + x]; });
        auto b = Decode(file);
        ASSERT_EQ(Pixels(*b), expected) << "width " << w;
        // Cut inside the top row (stored last): its missing pixels are black.
        const std::size_t stride = (std::size_t(w) * 3 + 3) / 4 * 4;
        const std::size_t keep = (std::size_t(w) * 3) / 2;
        auto cut = Decode(file, file.size() - stride + keep);
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(cut->Canvas().Pixels(x, 0), std::size_t(x + 1) * 3 <= keep ? expected[std::size_t(x)] : clBlack)
                << "width " << w << " x " << x;
    }
}

}  // namespace
}  // namespace velaro::testbmp
