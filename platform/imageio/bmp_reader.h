// The bitmap (DIB) reader's streaming interface: the file layer decodes straight
// from the open file through it. The icon reader hands it the DIB images of
// icon files, which go through the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"

namespace velaro::imageio {

// Every header and colour table of a valid bitmap file lies within its first
// kBmpHeaderBytes; the decoder reads that block first and then only the pixel
// data the headers declare.
inline constexpr std::uint64_t kBmpHeaderBytes = std::uint64_t(64) << 10;

// Where a decoder takes its bytes from: a file being read, or bytes in memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Copies up to n bytes from `offset` on to dst and returns how many; fewer
    // only where the data ends.
    virtual std::size_t ReadAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override;

private:
    std::span<const std::uint8_t> bytes_;
};

// Appends the bytes from `offset + out.size()` on to `out`, a piece at a time,
// until the data ends or `out` holds `limit` bytes: memory grows with the bytes
// actually read, never with a length a header claims.
void ReadGrowing(ByteSource& source, std::uint64_t offset, std::uint64_t limit, std::vector<std::uint8_t>& out);

// What a read noticed without failing, for developers' tools: empty, or why
// part of the picture stayed black.
struct DecodeNotes {
    std::string note;
};

// Decodes straight from the source, a block of rows at a time, without holding
// the whole file in memory. With `onlyRows`, only those rows of the picture
// (top to bottom) are read and the bitmap holds only them (TBitmap::WithRows);
// the headers and colour table are read and checked all the same, so the same
// files fail with the same errors. Run-length files are always read whole.
std::unique_ptr<TBitmap> DecodeBmp(ByteSource& source, const std::vector<int>* onlyRows = nullptr,
                                   DecodeNotes* notes = nullptr);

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
