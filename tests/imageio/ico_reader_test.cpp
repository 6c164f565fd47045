#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "platform/core/errors.h"
#include "platform/imageio/picture_file.h"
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
    auto patched16 = [&](std::size_t at, unsigned v) { Bytes b = good; Put16(b, at, v); return b; };
    auto patched32 = [&](std::size_t at, std::uint32_t v) { Bytes b = good; Put32(b, at, v); return b; };
    Bytes pngBroken = MakePng(2, 2, std::vector<std::uint32_t>(4, 0xFFFFFFFF));
    pngBroken.resize(pngBroken.size() - 20);  // image data and IEND cut away
    Bytes dibShort = SolidIconDib(2, 2, 0);
    dibShort.pop_back();
    Bytes pngBadHeader = MakePng(2, 2, std::vector<std::uint32_t>(4, 0xFFFFFFFF));
    pngBadHeader[25] = 5;  // no such colour type

    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"directory header cut", {0, 0, 1, 0}},
        {"reserved not 0", patched16(0, 1)},
        {"cursor", patched16(2, 2)},
        {"type 0", patched16(2, 0)},
        {"no images", patched16(4, 0)},
        {"directory longer than the file", patched16(4, 3)},
        {"image of 0 bytes", patched32(6 + 8, 0)},
        {"image past the end", patched32(6 + 8, static_cast<std::uint32_t>(good.size()))},
        {"image inside the directory", patched32(6 + 12, 6)},
        {"offset that wraps", patched32(6 + 12, 0xFFFFFFF0)},
        {"header size below 40", patched32(img, 12)},
        {"width 0", patched32(img + 4, 0)},
        {"height 0", patched32(img + 8, 0)},
        {"top-down height", patched32(img + 8, static_cast<std::uint32_t>(-4))},
        {"16 bits", patched16(img + 14, 16)},
        {"compressed", patched32(img + 16, 1)},
        {"colour table over 256", IcoFile({IconDib(1, 1, 8, std::vector<std::uint32_t>(257, 0), {0})})},
        {"pixel data short", IcoFile({dibShort})},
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
