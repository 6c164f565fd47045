// Helpers of the bitmap (DIB) reader that the file layer needs besides DecodeBmp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/graphics/bitmap.h"

namespace velaro::imageio {

// How many bytes from the start of a bitmap file can matter to DecodeBmp, given
// the file's first bytes (up to 64 KiB, or the whole file when it is shorter):
// the file header, the info header, masks and colour table, and the pixel data
// the header declares or, for run-length data, the most a worst-case encoding of
// the picture can take. Every header and table of a valid file lies within the
// first kBmpHeaderBytes, so a prefix that long whose headers fail needs nothing
// more (the decoder fails on it anyway); a shorter prefix that cannot tell gives
// fileSize. Never more than fileSize, so a reader may stop there and hand only
// those bytes to DecodeBmp.
inline constexpr std::uint64_t kBmpHeaderBytes = std::uint64_t(64) << 10;
std::uint64_t BmpBytesNeeded(std::span<const std::uint8_t> prefix, std::uint64_t fileSize);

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
