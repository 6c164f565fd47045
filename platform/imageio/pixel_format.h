// The pixel-format model of uncompressed bitmap rows: which stored layout a row
// has (decided once, from the headers, by the DIB reader), how long a stored row
// is, and the machine paths its converters come in. The converters themselves
// are one table indexed by format and path (pixel_convert.cpp); the x86 vector
// kernels of that table live in pixel_kernels_x86.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/graphics/color.h"

namespace velaro::imageio {

using Palette = std::array<TColor, 256>;

// The stored layouts of a row, by what a converter must do with them.
enum class RowFormat {
    Index1,    // palette indices, the leftmost pixel in the high bits
    Index2,
    Index4,
    Index8,
    Grey8,     // 8-bit indices into the grey ramp (i, i, i): no lookup needed
    Masked16,  // 16-bit words split by bit masks
    Bgr24,     // B, G, R
    Bgrx32,    // B, G, R and an unused byte: the usual 32-bit masks
    Masked32,  // 32-bit words split by any other bit masks
};
inline constexpr std::size_t kRowFormats = 9;

// Bits per stored pixel of a format.
int BitsPerPixel(RowFormat format);

// The format of rows with `bits` per pixel (1, 2, 4, 8, 16, 24 or 32), the bit
// masks for 16 and 32 (red, green, blue) and the palette for 8 and below.
RowFormat RowFormatOf(int bits, const std::array<std::uint32_t, 3>& masks, const Palette& palette);

// Bytes per stored row of an uncompressed bitmap, or of an icon's AND mask (1
// bit): the pixels' bits padded to a multiple of 4 bytes.
inline constexpr std::uint64_t RowStride(std::uint64_t width, std::uint64_t bits) { return (width * bits + 31) / 32 * 4; }

// The machine paths of the converters, plainest first: plain C++ on any
// processor; on x86, SSE2, then 16-byte shuffles where it has SSSE3, then
// 32-byte shuffles and stores where it has AVX2.
enum class PixelPath { Portable, Sse2, Ssse3, Avx2 };
inline constexpr std::size_t kPixelPaths = 4;

// The fastest path this processor runs.
PixelPath BestPixelPath();

// One bit-field channel: value = lut[((pixel & mask) >> shift) >> down], n-bit
// values scaled to 8 bits by bit replication (5 bits v gives (v << 3) | (v >> 2)),
// so that full scale stays full scale.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int down = 0;
    std::array<std::uint8_t, 256> lut{};

    explicit Channel(std::uint32_t m);
    std::uint32_t operator()(std::uint32_t v) const { return lut[((v & mask) >> shift) >> down]; }
};

// What a converter looks up: the palette of indexed formats, the channels of
// masked ones.
struct RowPixels {
    Palette palette{};
    Channel red, green, blue;
};

// n pixels from the stored row at s to dst; n is already cut to the pixels
// whose bytes are all present.
using Converter = void (*)(const RowPixels&, const std::uint8_t* s, std::size_t n, TColor* dst);

// The x86 kernel for a format on a vector path, or nullptr where there is none
// (on other processors, there is none at all).
Converter VectorConverter(RowFormat format, PixelPath path);

// Completes the streaming stores the vector kernels leave in flight, for all
// threads.
void FenceStreamingStores();

// B, G, R in memory; the colour value wants R in the low byte.
inline TColor FromBgr(const std::uint8_t* s) { return TColor(s[2]) | (TColor(s[1]) << 8) | (TColor(s[0]) << 16); }

}  // namespace velaro::imageio
