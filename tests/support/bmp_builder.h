// Writes bitmap (DIB) files in memory for tests: a general builder that sets
// every header field on its own, so that tests can also write broken files, and
// short helpers for the common cases.
//
//   auto file = velaro::testbmp::MakeBmp24(640, 480, [](int x, int y) { return velaro::RGB(x, y, 0); });
//
// Header-only, no dependency besides the colour type.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/graphics/color.h"

namespace velaro::testbmp {

inline void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
inline void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Header sizes: 12 OS/2 1.x core, 40 info, 52 V2, 56 V3, 108 V4, 124 V5; other
// values from 16 to 64 write a (shortened) OS/2 2.x header.
enum HeaderSize : std::uint32_t { kCore = 12, kInfo = 40, kV2 = 52, kV3 = 56, kV4 = 108, kV5 = 124 };

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };

struct BmpSpec {
    std::uint32_t headerSize = kInfo;
    std::int32_t width = 1;
    std::int32_t height = 1;  // negative: rows top to bottom
    std::uint16_t planes = 1;
    std::uint16_t bits = 24;
    std::uint32_t compression = kRgb;
    // Colour table, written as B, G, R (and 0 unless core). biClrUsed is written
    // as clrUsed if set, else as the table's size.
    std::vector<TColor> table;
    std::optional<std::uint32_t> clrUsed;
    // Red, green, blue, alpha masks. With a 40-byte header they are written after
    // it for kBitfields (3) and kAlphaBitfields (4); larger headers hold them.
    std::uint32_t masks[4] = {0, 0, 0, 0};
    // Pixel data exactly as it stands in the file (see PackRows, and RLE streams).
    std::vector<std::uint8_t> pixels;
    std::optional<std::uint32_t> offBits;  // default: right after the table
    char magic[2] = {'B', 'M'};
};

// Where the pixel data starts in the file BuildBmp writes for this layout.
inline std::uint32_t PixelOffset(const BmpSpec& s) {
    if (s.offBits) return *s.offBits;
    std::uint32_t masks = 0;
    if (s.headerSize == kInfo && s.compression == kBitfields) masks = 12;
    if (s.headerSize == kInfo && s.compression == kAlphaBitfields) masks = 16;
    const std::uint32_t entry = s.headerSize == kCore ? 3 : 4;
    return 14 + s.headerSize + masks + entry * std::uint32_t(s.table.size());
}

inline std::vector<std::uint8_t> BuildBmp(const BmpSpec& s) {
    std::vector<std::uint8_t> out;
    out.push_back(std::uint8_t(s.magic[0]));
    out.push_back(std::uint8_t(s.magic[1]));
    Put32(out, 0);  // file size, patched below
    Put32(out, 0);
    Put32(out, PixelOffset(s));

    if (s.headerSize == kCore) {
        Put32(out, 12);
        Put16(out, std::uint16_t(s.width));
        Put16(out, std::uint16_t(s.height));
        Put16(out, s.planes);
        Put16(out, s.bits);
    } else {
        std::vector<std::uint8_t> h;
        Put32(h, s.headerSize);
        Put32(h, std::uint32_t(s.width));
        Put32(h, std::uint32_t(s.height));
        Put16(h, s.planes);
        Put16(h, s.bits);
        Put32(h, s.compression);
        Put32(h, std::uint32_t(s.pixels.size()));
        Put32(h, 2835);  // 72 dpi
        Put32(h, 2835);
        Put32(h, s.clrUsed.value_or(std::uint32_t(s.table.size())));
        Put32(h, 0);
        for (std::uint32_t m : s.masks) Put32(h, m);
        if (s.headerSize >= kV4) Put32(h, 0x73524742);  // colour space 'sRGB'
        // The rest (end points, gamma, V5 intent and profile) stays zero; the
        // same resize shortens OS/2 2.x headers.
        h.resize(s.headerSize, 0);
        out.insert(out.end(), h.begin(), h.end());
        if (s.headerSize == kInfo && (s.compression == kBitfields || s.compression == kAlphaBitfields))
            for (int i = 0; i < (s.compression == kBitfields ? 3 : 4); ++i) Put32(out, s.masks[i]);
    }
    for (TColor c : s.table) {
        out.push_back(GetBValue(c));
        out.push_back(GetGValue(c));
        out.push_back(GetRValue(c));
        if (s.headerSize != kCore) out.push_back(0);
    }
    if (out.size() < PixelOffset(s)) out.resize(PixelOffset(s), 0);
    out.insert(out.end(), s.pixels.begin(), s.pixels.end());
    const std::uint32_t total = std::uint32_t(out.size());
    for (int i = 0; i < 4; ++i) out[2 + i] = std::uint8_t(total >> (8 * i));
    return out;
}

// Packs raw pixel values (palette index or bit-field word, or 0x00RRGGBB for 24
// bits) into rows padded to 4 bytes, in file order: bottom row first unless
// topDown. value(x, y) is asked with y counted from the top of the picture.
inline std::vector<std::uint8_t> PackRows(int width, int height, int bits,
                                          const std::function<std::uint32_t(int, int)>& value,
                                          bool topDown = false) {
    const std::size_t stride = (std::size_t(width) * bits + 31) / 32 * 4;
    std::vector<std::uint8_t> out(stride * std::size_t(height), 0);
    for (int r = 0; r < height; ++r) {
        const int y = topDown ? r : height - 1 - r;
        std::uint8_t* row = out.data() + stride * std::size_t(r);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = value(x, y);
            switch (bits) {
                case 32: row[4 * x + 3] = std::uint8_t(v >> 24); [[fallthrough]];
                case 24:
                    row[(bits / 8) * x + 2] = std::uint8_t(v >> 16);
                    row[(bits / 8) * x + 1] = std::uint8_t(v >> 8);
                    row[(bits / 8) * x] = std::uint8_t(v);
                    break;
                case 16:
                    row[2 * x] = std::uint8_t(v);
                    row[2 * x + 1] = std::uint8_t(v >> 8);
                    break;
                case 8: row[x] = std::uint8_t(v); break;
                default: {
                    const int bit = x * bits;
                    row[bit / 8] |= std::uint8_t((v & ((1u << bits) - 1)) << (8 - bits - bit % 8));
                }
            }
        }
    }
    return out;
}

// A 24-bit (B, G, R) or 32-bit (B, G, R, 0) bottom-up file with a 40-byte header.
inline std::vector<std::uint8_t> MakeBmpBgr(int bits, int width, int height,
                                            const std::function<TColor(int, int)>& pixel) {
    BmpSpec s;
    s.width = width;
    s.height = height;
    s.bits = std::uint16_t(bits);
    s.pixels = PackRows(width, height, bits, [&](int x, int y) {
        const TColor c = pixel(x, y);  // 0x00BBGGRR to the file's B, G, R byte order
        return std::uint32_t(GetBValue(c)) | (std::uint32_t(GetGValue(c)) << 8) | (std::uint32_t(GetRValue(c)) << 16);
    });
    return BuildBmp(s);
}

inline std::vector<std::uint8_t> MakeBmp24(int width, int height, const std::function<TColor(int, int)>& pixel) {
    return MakeBmpBgr(24, width, height, pixel);
}

inline std::vector<std::uint8_t> MakeBmp32(int width, int height, const std::function<TColor(int, int)>& pixel) {
    return MakeBmpBgr(32, width, height, pixel);
}

// An 8-bit bottom-up file with the given colour table.
inline std::vector<std::uint8_t> MakeBmp8(int width, int height, std::vector<TColor> table,
                                          const std::function<std::uint8_t(int, int)>& index) {
    BmpSpec s;
    s.width = width;
    s.height = height;
    s.bits = 8;
    s.table = std::move(table);
    s.pixels = PackRows(width, height, 8, [&](int x, int y) { return std::uint32_t(index(x, y)); });
    return BuildBmp(s);
}

}  // namespace velaro::testbmp
