// Turning the stored rows of an uncompressed bitmap into colour values, and the
// loops that carry the rows from the file into the bitmap.
//
// The DIB reader names the rows' format once (pixel_format.h); a decoder takes
// that format's converter on the machine path it is given, from one table
// indexed by format and path. Every format has a plain one-pixel-at-a-time
// reference, which every path must match.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/imageio/byte_source.h"
#include "platform/imageio/pixel_format.h"

namespace velaro::imageio {

// What the converters need to know of the stored rows.
struct RowLayout {
    int width = 0;
    int height = 0;
    bool topDown = false;
    RowFormat format = RowFormat::Bgr24;
    std::array<std::uint32_t, 3> masks{};  // red, green, blue; for the masked formats
    const Palette* palette = nullptr;      // for the indexed formats; copied by the decoder
    std::uint64_t pixelOffset = 0;         // where the first stored row starts in the file
};

class RowDecoder {
public:
    // `path` chooses the machine path (tests and measurements run each); no
    // path beyond what the processor runs may be given.
    explicit RowDecoder(const RowLayout& layout, PixelPath path = BestPixelPath());
    RowDecoder(const RowDecoder&) = delete;  // Layout().palette points into the object
    RowDecoder& operator=(const RowDecoder&) = delete;

    const RowLayout& Layout() const { return L_; }
    std::size_t Stride() const { return stride_; }

    // `avail` bytes of the stored row at `s` are present (a file still being
    // written may end inside it): every pixel whose bytes are all there is read,
    // the rest of the row's width is black.
    // The fast paths write in streaming stores and leave them in flight: a fence
    // after each row would cost more than the row on small frames.
    void Decode(const std::uint8_t* s, std::size_t avail, TColor* dst) const;
    // Completes the streaming stores of every Decode before it, for all threads
    // (the thread that decoded sees its rows without it). The row loops below
    // call it when they are done.
    static void Fence() { FenceStreamingStores(); }
    // The same, one pixel at a time in the plainest way there is: what every path
    // of Decode must give.
    void DecodeReference(const std::uint8_t* s, std::size_t avail, TColor* dst) const;

private:
    std::size_t Available(std::size_t avail) const;

    RowLayout L_;
    RowPixels pixels_;
    int bits_;
    std::size_t stride_;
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

// Every row, in file order and with the same rule for a short read, handed to
// `take` with its bitmap row (counted from the top) as it is decoded, for a
// reader that keeps the pixels in a form of its own and need not hold the
// bitmap beside it. `take` sees each row in a buffer that the next row reuses.
void DecodeRowByRow(ByteSource& source, const RowDecoder& rows, const std::function<void(int y, const TColor* row)>& take);

}  // namespace velaro::imageio
