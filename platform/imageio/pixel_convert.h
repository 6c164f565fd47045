// Turning the stored rows of an uncompressed bitmap into colour values, and the
// loops that carry the rows from the file into the bitmap.
//
// One converter per pixel layout (1/2/4-bit indices, 8-bit indices, 16-bit bit
// fields, B-G-R triples, B-G-R-X quads, 32-bit bit fields), each with a plain
// one-pixel-at-a-time reference. The fast layouts have several machine paths
// (32-byte shuffles and stores where the processor has AVX2, 16-byte shuffles
// where it has SSSE3, SSE2 otherwise, plain C++ on any processor); tests cap the
// path to run each of them against the reference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/imageio/bmp_reader.h"

namespace velaro::imageio {

using Palette = std::array<TColor, 256>;

// The machine paths of the converters, plainest first.
enum class PixelPath { Portable, Sse2, Ssse3, Avx2 };

// The fastest path this processor runs.
PixelPath BestPixelPath();
// Converters made from now on take no path beyond `cap`; returns the cap before.
// For tests and measurements: the default is no cap.
PixelPath CapPixelPath(PixelPath cap);

// What the converters need to know of the stored rows.
struct RowLayout {
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bits = 0;                          // 1, 2, 4, 8, 16, 24 or 32
    std::array<std::uint32_t, 3> masks{};  // red, green, blue; for 16 and 32 bits
    const Palette* palette = nullptr;      // for 1 to 8 bits; must outlive the decoder
    std::uint64_t pixelOffset = 0;         // where the first stored row starts in the file
};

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

class RowDecoder {
public:
    explicit RowDecoder(const RowLayout& layout);
    RowDecoder(const RowDecoder&) = delete;  // Layout().palette points into the object
    RowDecoder& operator=(const RowDecoder&) = delete;

    const RowLayout& Layout() const { return L_; }
    std::size_t Stride() const { return stride_; }
    PixelPath Path() const { return path_; }

    // `avail` bytes of the stored row at `s` are present (a file still being
    // written may end inside it): every pixel whose bytes are all there is read,
    // the rest of the row's width is black.
    // The fast paths write in streaming stores and leave them in flight: a fence
    // after each row would cost more than the row on small frames.
    void Decode(const std::uint8_t* s, std::size_t avail, TColor* dst) const;
    // Completes the streaming stores of every Decode before it, for all threads
    // (the thread that decoded sees its rows without it). The row loops below
    // call it when they are done.
    static void Fence();
    // The same, one pixel at a time in the plainest way there is: what every path
    // of Decode must give.
    void DecodeReference(const std::uint8_t* s, std::size_t avail, TColor* dst) const;

    using Converter = void (*)(const RowDecoder&, const std::uint8_t*, std::size_t, TColor*);

private:
    std::size_t Available(std::size_t avail) const;

    friend struct Converters;
    RowLayout L_;
    Palette palette_{};
    Channel red_, green_, blue_;
    std::size_t stride_;
    PixelPath path_;
    Converter convert_;
};

// Every row, in file order, a block of rows at a time. A read that comes up short
// ends the reading there: the pixels from that point on stay black, as in a file
// that ends there, even if the file has grown again by the next block (a writer
// rewriting it; the next block would be of another frame).
void DecodeAllRows(ByteSource& source, const RowDecoder& rows, TBitmap& bmp);

// Only the given bitmap rows (the bitmap holds them, TBitmap::WithRows), each
// read on its own, in file order and with the same rule for a short read.
void DecodeSomeRows(ByteSource& source, const RowDecoder& rows, TBitmap& bmp, const std::vector<int>& wanted);

}  // namespace velaro::imageio
