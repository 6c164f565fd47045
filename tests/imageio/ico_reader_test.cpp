#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "platform/core/errors.h"
#include "platform/imageio/ico_reader.h"
#include "tests/imageio/fixtures.h"

namespace velaro::imageio {
namespace {

using namespace testing;

constexpr const char* kInvalid = "Ungültiges Symbol";

std::string IcoError(const Bytes& bytes) {
    return ErrorText<EInvalidGraphic>([&] { DecodeIco(bytes); });
}

// A PNG file made by libpng from straight ARGB pixels, rows top to bottom.
Bytes MakePng(int width, int height, const std::vector<std::uint32_t>& argb) {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t p : argb) {
        rgba.insert(rgba.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p), std::uint8_t(p >> 24)});
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    out.resize(size);
    return out;
}

TEST(DecodeIco, ThirtyTwoBitUsesAlphaAndComesOutTopDown) {
    // 3 x 2 so that rows are not a whole number of mask bytes; the AND mask marks
    // everything transparent, which 32-bit images with alpha ignore.
    std::vector<std::uint32_t> px = {0xFF102030, 0x80FF0000, 0x00123456,  // top row
                                     0x4000FF00, 0xFF0000FF, 0x01010101};
    auto icon = DecodeIco(IcoFile({IconDib(3, 2, 32, {}, px, std::vector<int>(6, 1))}));
    EXPECT_EQ(icon->Kind(), GraphicKind::Icon);
    EXPECT_EQ(icon->Width(), 3);
    EXPECT_EQ(icon->Height(), 2);
    EXPECT_EQ(icon->Argb(), px);
}

TEST(DecodeIco, ThirtyTwoBitWithoutAnyAlphaFallsBackToTheMask) {
    std::vector<std::uint32_t> px = {0x00112233, 0x00445566};
    auto icon = DecodeIco(IcoFile({IconDib(2, 1, 32, {}, px, {0, 1})}));
    EXPECT_EQ(icon->Argb(), (std::vector<std::uint32_t>{0xFF112233, 0x00445566}));
}

TEST(DecodeIco, PalettedAndTrueColourDepthsWithMask) {
    const std::vector<std::uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    // Top row: indexes 1 2 3 (4-bit: 3 pixels in 2 bytes), bottom row: 0 3 1.
    const std::vector<std::uint32_t> indexes = {1, 2, 3, 0, 3, 1};
    const std::vector<int> mask = {0, 1, 0, 0, 0, 1};
    const std::vector<std::uint32_t> expected = {0xFFFF0000, 0x0000FF00, 0xFF0000FF,
                                                 0xFF000000, 0xFF0000FF, 0x00FF0000};
    for (int bits : {4, 8}) {
        SCOPED_TRACE(bits);
        auto icon = DecodeIco(IcoFile({IconDib(3, 2, bits, palette, indexes, mask)}));
        EXPECT_EQ(icon->Argb(), expected);
    }
    {
        SCOPED_TRACE(1);
        auto icon = DecodeIco(IcoFile({IconDib(3, 2, 1, {0x000000, 0xFFFFFF}, {1, 0, 1, 0, 0, 1}, mask)}));
        EXPECT_EQ(icon->Argb(), (std::vector<std::uint32_t>{0xFFFFFFFF, 0x00000000, 0xFFFFFFFF,
                                                            0xFF000000, 0xFF000000, 0x00FFFFFF}));
    }
    {
        SCOPED_TRACE(24);
        auto icon = DecodeIco(IcoFile({IconDib(3, 2, 24, {}, {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0, 0xFFFFFF},
                                               mask)}));
        EXPECT_EQ(icon->Argb(), (std::vector<std::uint32_t>{0xFFFF0000, 0x0000FF00, 0xFF0000FF,
                                                            0xFF123456, 0xFF000000, 0x00FFFFFF}));
    }
}

// What common writers put out: 16-bit images (gdk-pixbuf, ffmpeg rgb555le),
// images whose AND mask is missing (PIL) or shorter than its padded rows
// (ffmpeg). A mask that is not all there is not used: the image is opaque,
// while 32-bit alpha still decides where any pixel has some.
TEST(DecodeIco, SixteenBitsAndMissingOrShortMasks) {
    auto withoutMask = [](Bytes dib, std::size_t keep) {
        const std::size_t maskBytes = 2 * 4;  // 3 x 2 pixels: two padded mask rows
        dib.resize(dib.size() - maskBytes + keep);
        return dib;
    };
    const std::vector<int> mask = {1, 0, 0, 0, 0, 1};
    const std::vector<std::uint32_t> rgb = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0, 0xFFFFFF};
    std::vector<std::uint32_t> opaque;
    for (std::uint32_t c : rgb) opaque.push_back(0xFF000000 | c);
    const Bytes dib24 = IconDib(3, 2, 24, {}, rgb, mask);
    EXPECT_EQ(DecodeIco(IcoFile({withoutMask(dib24, 0)}))->Argb(), opaque);
    EXPECT_EQ(DecodeIco(IcoFile({withoutMask(dib24, 2)}))->Argb(), opaque) << "rows of one byte, unpadded";
    EXPECT_EQ(DecodeIco(IcoFile({withoutMask(dib24, 7)}))->Argb(), opaque);
    EXPECT_EQ(DecodeIco(IcoFile({withoutMask(dib24, 8)}))->Argb()[0], 0x00FF0000u) << "the whole mask counts";

    std::vector<std::uint32_t> alpha = rgb;
    for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] |= std::uint32_t(i * 40) << 24;
    EXPECT_EQ(DecodeIco(IcoFile({withoutMask(IconDib(3, 2, 32, {}, alpha, mask), 0)}))->Argb(), alpha);

    // 16 bits, 5-5-5 with the high bit unused; channels scale by bit replication.
    const std::vector<std::uint32_t> words = {0x7C00, 0x03E0, 0x001F, 0x8000 | 0x4210, 0, 0x7FFF};
    const std::vector<std::uint32_t> expected = {0x00FF0000, 0xFF00FF00, 0xFF0000FF, 0xFF848484, 0xFF000000, 0x00FFFFFF};
    EXPECT_EQ(DecodeIco(IcoFile({IconDib(3, 2, 16, {}, words, mask)}))->Argb(), expected);
    std::vector<std::uint32_t> unmasked = expected;
    for (std::uint32_t& c : unmasked) c |= 0xFF000000;
    EXPECT_EQ(DecodeIco(IcoFile({withoutMask(IconDib(3, 2, 16, {}, words, mask), 0)}))->Argb(), unmasked);
}

TEST(DecodeIco, IndexPastTheColourTableIsBlack) {
    auto icon = DecodeIco(IcoFile({IconDib(2, 1, 8, {0xFFFFFF}, {0, 7})}));
    EXPECT_EQ(icon->Argb(), (std::vector<std::uint32_t>{0xFFFFFFFF, 0xFF000000}));
}

TEST(DecodeIco, PngEntryKeepsStraightAlpha) {
    std::vector<std::uint32_t> px = {0xFFFF0000, 0x8000FF00, 0x000000FF, 0x40123456};
    auto icon = DecodeIco(IcoFile({MakePng(2, 2, px)}));
    EXPECT_EQ(icon->Width(), 2);
    EXPECT_EQ(icon->Height(), 2);
    EXPECT_EQ(icon->Argb()[0], 0xFFFF0000u);
    EXPECT_EQ(icon->Argb()[1], 0x8000FF00u);
    EXPECT_EQ(icon->Argb()[2] >> 24, 0u);
    EXPECT_EQ(icon->Argb()[3], 0x40123456u);
}

TEST(DecodeIco, ShowsTheLargestImageThenTheDeepestThenTheFirst) {
    const std::uint32_t a = 0xFF0000AA, b = 0xFF0000BB, c = 0xFF0000CC;
    auto pick = [](const Bytes& file) { return DecodeIco(file)->Argb().at(0); };
    auto eightBit = [](int side, std::uint32_t colour) {
        return IconDib(side, side, 8, {colour & 0xFFFFFF}, std::vector<std::uint32_t>(std::size_t(side) * side, 0));
    };
    // The most pixels wins, wherever it stands.
    EXPECT_EQ(pick(IcoFile({SolidIconDib(16, 16, a), eightBit(32, b), SolidIconDib(24, 24, c)})), b);
    // Same size: the deeper image.
    EXPECT_EQ(pick(IcoFile({eightBit(16, a), SolidIconDib(16, 16, b)})), b);
    // Same size and depth: the first. A PNG counts by its own size and depth.
    EXPECT_EQ(pick(IcoFile({SolidIconDib(16, 16, a), SolidIconDib(16, 16, b)})), a);
    EXPECT_EQ(pick(IcoFile({SolidIconDib(8, 8, a), MakePng(16, 16, std::vector<std::uint32_t>(256, c))})), c);
    // Pixels count, not width: 8 x 32 beats 15 x 15.
    EXPECT_EQ(pick(IcoFile({SolidIconDib(15, 15, a), SolidIconDib(8, 32, b)})), b);
}

TEST(DecodeIco, BrokenFilesFail) {
    const Bytes good = IcoFile({SolidIconDib(2, 2, 0xFF000000)});
    const std::size_t img = 6 + 16;  // where the image starts
    Bytes pngBroken = MakePng(2, 2, std::vector<std::uint32_t>(4, 0xFFFFFFFF));
    pngBroken.resize(pngBroken.size() - 20);  // image data and IEND cut away
    Bytes colourRowsShort = SolidIconDib(2, 2, 0);
    colourRowsShort.resize(40 + 2 * 2 * 4 - 1);
    Bytes tableShort = IconDib(2, 1, 8, {0xFF0000, 0x00FF00}, {0, 1});
    Put32(tableShort, 32, 3);  // three colours declared, two there, then the rows
    tableShort.resize(40 + 3 * 4 - 1);
    Bytes pngBadHeader = MakePng(2, 2, std::vector<std::uint32_t>(4, 0xFFFFFFFF));
    pngBadHeader[25] = 5;  // no such colour type

    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"directory header cut", {0, 0, 1, 0}},
        {"reserved not 0", Patched(good, 0, 1, 2)},
        {"cursor", Patched(good, 2, 2, 2)},
        {"type 0", Patched(good, 2, 0, 2)},
        {"no images", Patched(good, 4, 0, 2)},
        {"directory longer than the file", Patched(good, 4, 3, 2)},
        {"image of 0 bytes", Patched(good, 6 + 8, 0)},
        {"image past the end", Patched(good, 6 + 8, static_cast<std::uint32_t>(good.size()))},
        {"image inside the directory", Patched(good, 6 + 12, 6)},
        {"offset that wraps", Patched(good, 6 + 12, 0xFFFFFFF0)},
        {"header size below 40", Patched(good, img, 12)},
        {"width 0", Patched(good, img + 4, 0)},
        {"height 0", Patched(good, img + 8, 0)},
        {"top-down height", Patched(good, img + 8, static_cast<std::uint32_t>(-4))},
        {"12 bits", Patched(good, img + 14, 12, 2)},
        {"run-length", Patched(good, img + 16, 1)},
        {"bit masks with a hole", [&] {
             Bytes b = IcoFile({SolidIconDib(2, 2, 0xFF000000)});
             Put32(b, img + 16, 3);  // bit fields: the masks are the first colour rows' bytes
             Put32(b, img + 40, 0x00FF00FF);
             return b;
         }()},
        {"colour table cut short", IcoFile({tableShort})},
        {"colour rows short", IcoFile({colourRowsShort})},
        {"wider than 1024", IcoFile({IconDib(1025, 1, 1, {0, 0xFFFFFF}, std::vector<std::uint32_t>(1025, 0))})},
        {"higher than 1024", IcoFile({IconDib(1, 1025, 1, {0, 0xFFFFFF}, std::vector<std::uint32_t>(1025, 0))})},
        {"PNG cut short", IcoFile({pngBroken})},
        {"PNG with a bad header", IcoFile({pngBadHeader})},
        {"PNG signature only", IcoFile({Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}})},
        {"one bad image among good ones", IcoFile({SolidIconDib(4, 4, 0), Bytes(40, 0)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IcoError(c.file), kInvalid);
    }
}

TEST(DecodeIco, EveryCutOfAValidFileFails) {
    const Bytes file = IcoFile({SolidIconDib(3, 3, 0xFF336699), MakePng(4, 4, std::vector<std::uint32_t>(16, 0xFF00FF00))});
    ASSERT_EQ(DecodeIco(file)->Width(), 4);
    for (std::size_t n = 0; n < file.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(IcoError(Bytes(file.begin(), file.begin() + n)), kInvalid);
    }
}

// Hostile variants: every byte of a small icon with a DIB and a PNG image
// replaced by a few values. Each reads or fails with the icon text; a read
// outside the bytes shows in the sanitizer build.
TEST(DecodeIco, ChangedBytesNeverEscapeTheFailureText) {
    const Bytes file = IcoFile({IconDib(3, 2, 4, {0, 0xFFFFFF}, {0, 1, 0, 1, 0, 1}, {1, 0, 0, 0, 0, 1}),
                                MakePng(2, 2, std::vector<std::uint32_t>(4, 0x80FF0000))});
    for (std::size_t i = 0; i < file.size(); ++i) {
        for (std::uint8_t v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            Bytes b = file;
            b[i] = v;
            std::string text = IcoError(b);
            if (text != "<no error>") {
                EXPECT_EQ(text, kInvalid) << i;
            }
        }
    }
}

}  // namespace
}  // namespace velaro::imageio
