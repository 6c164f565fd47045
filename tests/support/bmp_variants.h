// One small valid file of each bitmap layout the reader knows, with the picture
// it must give. Shared by the decoder's tests and the cross-checks against other
// decoders.
#pragma once

#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"

namespace velaro::testbmp {

struct Variant {
    std::string name;
    BmpSpec layout;
    std::vector<std::uint8_t> file;
    int width = 0;
    int height = 0;
    std::vector<TColor> expected;  // rows top to bottom
    bool rle = false;
    int channelBits[3] = {8, 8, 8};  // red, green, blue; bit-field layouts only
    bool qt = true;   // Qt's reader decodes it (compared where true)
    bool stb = true;  // stb_image decodes it
};

// n-bit channel values to 8 bits by repeating the bits.
inline std::uint32_t Scale(std::uint32_t v, int n) {
    switch (n) {
        case 4: return v * 17;
        case 5: return (v << 3) | (v >> 2);
        case 6: return (v << 2) | (v >> 4);
        case 8: return v;
        case 10: return v >> 2;
    }
    return 0;
}

inline TColor PaletteColor(int i) { return RGB(std::uint8_t(i * 53 + 17), std::uint8_t(255 - i * 29), std::uint8_t(i * 101 + 3)); }

inline std::vector<TColor> TestPalette(int n) {
    std::vector<TColor> t;
    for (int i = 0; i < n; ++i) t.push_back(PaletteColor(i));
    return t;
}

inline Variant Finish(Variant v) {
    v.width = v.layout.width;
    v.height = v.layout.height < 0 ? -v.layout.height : v.layout.height;
    v.file = BuildBmp(v.layout);
    return v;
}

// Indices walk through all 2^bits values (and beyond a short table).
inline Variant Paletted(std::string name, std::uint32_t header, int bits, int w, int h, int tableSize,
                        bool topDown = false) {
    Variant v;
    v.name = std::move(name);
    v.layout.headerSize = header;
    v.layout.bits = std::uint16_t(bits);
    v.layout.width = w;
    v.layout.height = topDown ? -h : h;
    v.layout.table = TestPalette(tableSize);
    const int levels = 1 << bits;
    auto index = [=](int x, int y) { return std::uint32_t((x * 3 + y * 5) % levels); };
    v.layout.pixels = PackRows(w, h, bits, index, topDown);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = int(index(x, y));
            v.expected.push_back(i < tableSize ? PaletteColor(i) : clBlack);
        }
    return Finish(std::move(v));
}

// Channel values of rBits/gBits/bBits at the given shifts; bits 16, 24 or 32.
inline Variant Direct(std::string name, std::uint32_t header, int bits, std::uint32_t compression, int w, int h,
                      int rBits, int rShift, int gBits, int gShift, int bBits, int bShift, bool topDown = false,
                      std::uint32_t alphaMask = 0) {
    Variant v;
    v.name = std::move(name);
    v.layout.headerSize = header;
    v.layout.bits = std::uint16_t(bits);
    v.layout.compression = compression;
    v.channelBits[0] = rBits, v.channelBits[1] = gBits, v.channelBits[2] = bBits;
    v.layout.width = w;
    v.layout.height = topDown ? -h : h;
    auto mask = [](int n, int s) { return ((1u << n) - 1) << s; };
    if (compression == kBitfields || compression == kAlphaBitfields)
        v.layout.masks[0] = mask(rBits, rShift), v.layout.masks[1] = mask(gBits, gShift),
        v.layout.masks[2] = mask(bBits, bShift), v.layout.masks[3] = alphaMask;
    auto r = [=](int x, int y) { return std::uint32_t(x * 37 + y * 11 + 5) % (1u << rBits); };
    auto g = [=](int x, int y) { return std::uint32_t(x * 13 + y * 59 + 1) % (1u << gBits); };
    auto b = [=](int x, int y) { return std::uint32_t(x * 71 + y * 7 + 2) % (1u << bBits); };
    v.layout.pixels = PackRows(w, h, bits, [=](int x, int y) {
        // Alpha (or unused) bits get junk that must not matter.
        const std::uint32_t junk = alphaMask ? (std::uint32_t(x * 77 + y) * 0x01010101u) & alphaMask : 0;
        return (r(x, y) << rShift) | (g(x, y) << gShift) | (b(x, y) << bShift) | junk;
    }, topDown);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v.expected.push_back(RGB(std::uint8_t(Scale(r(x, y), rBits)), std::uint8_t(Scale(g(x, y), gBits)),
                                     std::uint8_t(Scale(b(x, y), bBits))));
    return Finish(std::move(v));
}

// A run-length file from its stream and the picture's palette indices (rows top
// to bottom, -1 for pixels the stream leaves out, which stay black).
inline Variant Rle(std::string name, int bits, int w, int h, std::vector<std::uint8_t> stream,
                   const std::vector<int>& indices) {
    Variant v;
    v.name = std::move(name);
    v.rle = true;
    v.layout.bits = std::uint16_t(bits);
    v.layout.compression = bits == 8 ? kRle8 : kRle4;
    v.layout.width = w;
    v.layout.height = h;
    v.layout.table = TestPalette(16);
    v.layout.pixels = std::move(stream);
    for (int i : indices) v.expected.push_back(i < 0 ? clBlack : PaletteColor(i));
    v.stb = false;  // stb_image has no RLE
    return Finish(std::move(v));
}

inline std::vector<Variant> AllVariants() {
    std::vector<Variant> all;
    // OS/2 1.x core headers, 3-byte table entries.
    all.push_back(Paletted("core1", kCore, 1, 19, 3, 2));
    all.push_back(Paletted("core4", kCore, 4, 9, 3, 16));
    all.push_back(Paletted("core8", kCore, 8, 7, 3, 256));
    // stb_image 2.27 sizes the colour table of a 12-byte header 2 bytes short.
    for (auto& v : all) v.stb = false;
    all.push_back(Direct("core24", kCore, 24, kRgb, 7, 3, 8, 16, 8, 8, 8, 0));
    // Windows info header.
    all.push_back(Paletted("info1", kInfo, 1, 19, 3, 2));
    all.push_back(Paletted("info2", kInfo, 2, 11, 3, 4));
    all.back().stb = false;  // 2 bits (Windows CE) are not in stb_image
    all.back().qt = false;  // no 2-bit pictures in Qt
    all.push_back(Paletted("info4", kInfo, 4, 9, 3, 16));
    all.push_back(Paletted("info4_short_table", kInfo, 4, 9, 3, 5));
    all.push_back(Paletted("info8", kInfo, 8, 7, 3, 256));
    all.push_back(Paletted("info8_short_table", kInfo, 8, 7, 3, 9));
    all.push_back(Paletted("info8_topdown", kInfo, 8, 7, 3, 256, true));
    all.push_back(Direct("info16_555", kInfo, 16, kRgb, 7, 3, 5, 10, 5, 5, 5, 0));
    all.push_back(Direct("info16_565", kInfo, 16, kBitfields, 7, 3, 5, 11, 6, 5, 5, 0));
    all.push_back(Direct("info16_4444_alpha", kInfo, 16, kAlphaBitfields, 5, 3, 4, 8, 4, 4, 4, 0, false, 0xF000));
    all.back().stb = false;  // no BI_ALPHABITFIELDS in stb_image
    all.back().qt = false;  // no BI_ALPHABITFIELDS in Qt
    all.push_back(Direct("info24", kInfo, 24, kRgb, 7, 3, 8, 16, 8, 8, 8, 0));
    all.push_back(Direct("info24_topdown", kInfo, 24, kRgb, 7, 3, 8, 16, 8, 8, 8, 0, true));
    all.push_back(Direct("info24_wide", kInfo, 24, kRgb, 61, 2, 8, 16, 8, 8, 8, 0));
    all.push_back(Direct("info32", kInfo, 32, kRgb, 7, 3, 8, 16, 8, 8, 8, 0));
    all.push_back(Direct("info32_rgbx", kInfo, 32, kBitfields, 7, 3, 8, 0, 8, 8, 8, 16));
    all.push_back(Direct("info32_101010", kInfo, 32, kBitfields, 7, 3, 10, 20, 10, 10, 10, 0));
    all.back().stb = false;  // stb_image refuses channels of more than 8 bits
    all.back().qt = false;  // Qt reads channels of more than 8 bits as 0
    all.push_back(Direct("info32_topdown", kInfo, 32, kRgb, 7, 3, 8, 16, 8, 8, 8, 0, true));
    // V2 to V5: masks inside the header.
    all.push_back(Direct("v2_16_565", kV2, 16, kBitfields, 7, 3, 5, 11, 6, 5, 5, 0));
    all.back().stb = false;  // no 52-byte headers in stb_image
    all.back().qt = false;  // no 52-byte headers in Qt
    all.push_back(Direct("v3_32_alpha", kV3, 32, kBitfields, 7, 3, 8, 16, 8, 8, 8, 0, false, 0xFF000000));
    all.back().stb = false;  // stb_image looks for the masks of a 56-byte header behind it
    all.back().qt = false;  // no 56-byte headers in Qt
    all.push_back(Direct("v4_16_565", kV4, 16, kBitfields, 7, 3, 5, 11, 6, 5, 5, 0));
    all.push_back(Direct("v4_24", kV4, 24, kRgb, 7, 3, 8, 16, 8, 8, 8, 0));
    all.push_back(Paletted("v5_8", kV5, 8, 7, 3, 256));
    all.push_back(Direct("v5_32_alpha", kV5, 32, kBitfields, 7, 3, 8, 16, 8, 8, 8, 0, false, 0xFF000000));
    all.push_back(Direct("v5_32_bgr", kV5, 32, kBitfields, 7, 3, 8, 0, 8, 8, 8, 16, true));
    // OS/2 2.x: the short 16-byte header and the full 64-byte one.
    all.push_back(Paletted("os2v2_16_8", 16, 8, 7, 3, 256));
    all.back().qt = false;  // Qt refuses the 16-byte OS/2 header
    all.push_back(Direct("os2v2_64_24", 64, 24, kRgb, 7, 3, 8, 16, 8, 8, 8, 0));
    all.end()[-1].stb = all.end()[-2].stb = false;  // no OS/2 2.x in stb_image
    // Run lengths: runs, absolute blocks (odd ones padded), end of line, end of
    // bitmap. Streams start with the bottom row.
    all.push_back(Rle("rle8", 8, 7, 3,
                      {3, 1, 0, 4, 2, 3, 4, 5, 0, 0,   // run of 1, absolute 2 3 4 5
                       0, 3, 6, 7, 8, 0, 4, 9, 0, 0,   // absolute 6 7 8 (padded), run of 9
                       7, 10, 0, 1},                   // run of 10; end of bitmap
                      {10, 10, 10, 10, 10, 10, 10, 6, 7, 8, 9, 9, 9, 9, 1, 1, 1, 2, 3, 4, 5}));
    all.push_back(Rle("rle4", 4, 9, 3,
                      {5, 0x12, 0, 4, 0x34, 0x56, 0, 0,                     // bottom: 1 2 1 2 1, absolute 3 4 5 6
                       0, 5, 0x78, 0x9A, 0xB0, 0, 4, 0xCD, 0, 0,            // absolute 7 8 9 10 11 (padded), run 12 13 12 13
                       9, 0xEF, 0, 1},                                       // top: 14 15 14 15 ...; end of bitmap
                      {14, 15, 14, 15, 14, 15, 14, 15, 14,
                       7, 8, 9, 10, 11, 12, 13, 12, 13,
                       1, 2, 1, 2, 1, 3, 4, 5, 6}));
    return all;
}

}  // namespace velaro::testbmp
