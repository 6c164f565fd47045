// The bitmap (DIB) reader's streaming interface: the file layer decodes straight
// from the open file through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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

// Decodes straight from the source, a block of rows at a time, without holding
// the whole file in memory. With `onlyRows`, only those rows of the picture
// (top to bottom) are read and the bitmap holds only them (TBitmap::WithRows);
// the headers and colour table are read and checked all the same, so the same
// files fail with the same errors. Run-length files are always read whole.
std::unique_ptr<TBitmap> DecodeBmp(ByteSource& source, const std::vector<int>* onlyRows = nullptr);

}  // namespace velaro::imageio
