// Every machine path of every row converter against the plain reference: all row
// widths from 1 to 70, source rows at odd addresses, destinations at every
// alignment a bitmap row can have, whole rows and rows cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/imageio/pixel_convert.h"

namespace velaro::imageio {
namespace {

struct Case {
    std::string name;
    RowFormat format;
    std::array<std::uint32_t, 3> masks{};
};

TEST(PixelConvert, EveryPathMatchesTheReference) {
    const std::vector<Case> cases = {
        {"1 bit", RowFormat::Index1},
        {"2 bits", RowFormat::Index2},
        {"4 bits", RowFormat::Index4},
        {"8 bits, any palette", RowFormat::Index8},
        {"8 bits, grey ramp", RowFormat::Grey8},
        {"16 bits 5-5-5", RowFormat::Masked16, {0x7C00, 0x03E0, 0x001F}},
        {"16 bits 5-6-5", RowFormat::Masked16, {0xF800, 0x07E0, 0x001F}},
        {"24 bits", RowFormat::Bgr24},
        {"32 bits B-G-R-X", RowFormat::Bgrx32, {0x00FF0000, 0x0000FF00, 0x000000FF}},
        {"32 bits 10-10-10", RowFormat::Masked32, {0x3FF00000, 0x000FFC00, 0x000003FF}},
        {"32 bits R-G-B-X", RowFormat::Masked32, {0x000000FF, 0x0000FF00, 0x00FF0000}},
    };
    Palette random{}, grey{};
    std::uint32_t seed = 99;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (std::uint32_t i = 0; i < 256; ++i) {
        random[i] = next() & 0xFFFFFF;
        grey[i] = i * 0x010101u;
    }
    std::vector<PixelPath> paths = {PixelPath::Portable};
    if (BestPixelPath() >= PixelPath::Sse2) paths.push_back(PixelPath::Sse2);
    if (BestPixelPath() >= PixelPath::Ssse3) paths.push_back(PixelPath::Ssse3);
    if (BestPixelPath() >= PixelPath::Avx2) paths.push_back(PixelPath::Avx2);
    if (BestPixelPath() != PixelPath::Avx2) std::printf("this processor lacks the AVX2 path; not tested\n");

    for (const PixelPath path : paths) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + ", path " + std::to_string(int(path)));
            for (int w = 1; w <= 70; ++w) {
                RowLayout L;
                L.width = w;
                L.height = 1;
                L.format = c.format;
                L.masks = c.masks;
                L.palette = c.format == RowFormat::Grey8 ? &grey : &random;
                const RowDecoder rows(L, path);
                const std::size_t stride = rows.Stride();
                std::vector<std::uint8_t> src(stride + 8);
                for (auto& b : src) b = std::uint8_t(next() >> 24);
                std::vector<TColor> got(std::size_t(w) + 8), want(std::size_t(w) + 8);
                // Source rows at every offset in a word, odd ones included;
                // destinations at every 4-byte step of a 32-byte block.
                for (std::size_t from = 0; from < 4; ++from) {
                    const std::uint8_t* s = src.data() + from;
                    for (std::size_t to = 0; to < 8; ++to) {
                        for (const std::size_t avail : {stride, stride / 2 + 1, std::size_t(0)}) {
                            std::fill(got.begin(), got.end(), 0xABABABABu);
                            std::fill(want.begin(), want.end(), 0xABABABABu);
                            rows.Decode(s, avail, got.data() + to);
                            rows.DecodeReference(s, avail, want.data() + to);
                            ASSERT_EQ(got, want) << "width " << w << " from " << from << " to " << to << " avail "
                                                 << avail;
                        }
                    }
                }
            }
        }
    }
}

// The reference itself, on pixels written out by hand.
TEST(PixelConvert, ReferenceReadsTheLayoutsAsStored) {
    Palette pal{};
    pal[1] = RGB(10, 20, 30);
    pal[2] = RGB(40, 50, 60);
    pal[3] = RGB(70, 80, 90);
    struct Row {
        const char* name;
        RowFormat format;
        std::array<std::uint32_t, 3> masks;
        std::vector<std::uint8_t> bytes;
        std::vector<TColor> pixels;
    };
    const std::vector<Row> rows = {
        {"1 bit", RowFormat::Index1, {}, {0b10100000}, {pal[1], pal[0], pal[1]}},
        {"2 bits", RowFormat::Index2, {}, {0b01101100}, {pal[1], pal[2], pal[3]}},
        {"4 bits", RowFormat::Index4, {}, {0x31, 0x20}, {pal[3], pal[1], pal[2]}},
        {"8 bits", RowFormat::Index8, {}, {2, 0, 3}, {pal[2], pal[0], pal[3]}},
        {"16 bits 5-5-5", RowFormat::Masked16, {0x7C00, 0x03E0, 0x001F}, {0x1F, 0x7C, 0xE0, 0x03}, {RGB(255, 0, 255), RGB(0, 255, 0)}},
        {"16 bits 5-6-5", RowFormat::Masked16, {0xF800, 0x07E0, 0x001F}, {0x20, 0x00}, {RGB(0, 4, 0)}},
        {"24 bits", RowFormat::Bgr24, {}, {1, 2, 3, 4, 5, 6}, {RGB(3, 2, 1), RGB(6, 5, 4)}},
        {"32 bits", RowFormat::Bgrx32, {0x00FF0000, 0x0000FF00, 0x000000FF}, {1, 2, 3, 9}, {RGB(3, 2, 1)}},
        {"32 bits 10-10-10", RowFormat::Masked32, {0x3FF00000, 0x000FFC00, 0x000003FF}, {0xFF, 0x03, 0xF0, 0x3F},
         {RGB(0xFF, 0, 0xFF)}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RowLayout L;
        L.width = int(r.pixels.size());
        L.height = 1;
        L.format = r.format;
        L.masks = r.masks;
        L.palette = &pal;
        const RowDecoder decoder(L);
        std::vector<std::uint8_t> bytes = r.bytes;
        bytes.resize(decoder.Stride());
        std::vector<TColor> out(r.pixels.size());
        decoder.DecodeReference(bytes.data(), bytes.size(), out.data());
        EXPECT_EQ(out, r.pixels);
    }
}

}  // namespace
}  // namespace velaro::imageio
