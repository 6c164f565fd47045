// The bitmap (DIB) reader's streaming interface: the file layer decodes straight
// from the open file through it. The icon reader hands it the DIB images of
// icon files, which go through the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/imageio/byte_source.h"

namespace velaro::imageio {

// The largest bitmap a file may declare, in pixels. Anything larger is refused
// before a byte of it is allocated.
inline constexpr std::uint64_t kMaxBitmapPixels = std::uint64_t(1) << 28;

// Every header and colour table of a valid bitmap file lies within its first
// kBmpHeaderBytes; the decoder reads that block first and then only the pixel
// data the headers declare.
inline constexpr std::uint64_t kBmpHeaderBytes = std::uint64_t(64) << 10;

// What a read noticed without failing, for developers' tools: empty, or why
// part of the picture stayed black.
struct DecodeNotes {
    std::string note;
};

// Decodes straight from the source, a block of rows at a time, without holding
// the whole file in memory. With `onlyRows`, only those rows of the picture
// (top to bottom) are read and the bitmap holds only them (TBitmap::WithRows);
// the headers and colour table are read and checked all the same, so the same
// files fail with the same errors. Run-length files are always read whole. A
// picture of more than `maxPixels` pixels is refused before it is allocated.
std::unique_ptr<TBitmap> DecodeBmp(ByteSource& source, const std::vector<int>* onlyRows = nullptr,
                                   DecodeNotes* notes = nullptr, std::uint64_t maxPixels = kMaxBitmapPixels);
// The whole picture a row at a time, for a reader that keeps the pixels in a
// form of its own (a frame of floats) and would otherwise hold the bitmap beside
// them: `size` is told the picture's size before any row, then `take` gets every
// row (counted from the top) in a buffer the next row reuses. The same files
// fail, with the same errors and notes, as with DecodeBmp.
void DecodeBmpRows(ByteSource& source, const std::function<void(int width, int height)>& size,
                   const std::function<void(int y, const TColor* row)>& take, DecodeNotes* notes = nullptr,
                   std::uint64_t maxPixels = kMaxBitmapPixels);
// The same over bytes already in memory, the whole picture.
std::unique_ptr<TBitmap> DecodeBmp(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels = kMaxBitmapPixels);

// The DIB image of an icon file: the info header (whose height counts the colour
// rows and the AND mask rows together), bit masks, colour table, the colour rows
// and the AND mask, both bottom-up. Only BI_RGB and bit fields; the colour rows
// must be complete. Failures throw the bitmap reader's errors, which the icon
// reader turns into its own.
struct IconDibSize {
    int width = 0;
    int height = 0;  // of the picture: half the header's height
    int bits = 0;
};
IconDibSize ReadIconDibSize(std::span<const std::uint8_t> image);

struct IconDib {
    std::unique_ptr<TBitmap> colours;
    int bits = 0;
    std::uint64_t pixelOffset = 0;  // where the colour rows start, bottom row first
    std::uint64_t stride = 0;       // bytes per colour row
    std::uint64_t maskOffset = 0;   // where the AND mask would start, right after them
    bool alphaInTopByte = false;    // 32 bits whose colour masks leave the top byte to alpha
};
IconDib DecodeIconDib(std::span<const std::uint8_t> image);

}  // namespace velaro::imageio
