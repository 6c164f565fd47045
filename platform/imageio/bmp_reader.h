// Helpers of the bitmap (DIB) reader that the file layer needs besides DecodeBmp.
#pragma once

#include <cstdint>
#include <span>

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

}  // namespace velaro::imageio
