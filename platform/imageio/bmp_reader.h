// Helpers of the bitmap (DIB) reader that the file layer needs besides DecodeBmp.
#pragma once

#include <cstdint>
#include <span>

namespace velaro::imageio {

// How many bytes from the start of a bitmap file can matter to DecodeBmp, given
// the file's first bytes (up to 64 KiB, or the whole file when it is shorter):
// the file header, the info header, masks and colour table, and the pixel data
// the header declares or, for run-length data, the most a worst-case encoding of
// the picture can take. Returns fileSize when the prefix is too short or too
// malformed to tell (the decoder fails on such a file anyway). Never more than
// fileSize, so a reader may stop there and hand only those bytes to DecodeBmp.
std::uint64_t BmpBytesNeeded(std::span<const std::uint8_t> prefix, std::uint64_t fileSize);

}  // namespace velaro::imageio
