// PNG images embedded in icon files, decoded with libpng.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velaro::imageio {

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitsPerPixel = 0;  // bit depth times channels, e.g. 32 for 8-bit RGBA
};

// True if the bytes start with the PNG signature.
bool IsPng(std::span<const std::uint8_t> bytes);

// The size and depth from the IHDR chunk that must follow the signature; nullopt
// when it is missing, cut short or holds impossible values.
std::optional<PngHeader> ReadPngHeader(std::span<const std::uint8_t> bytes);

struct ArgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;  // straight 0xAARRGGBB, rows top to bottom
};

// Decodes a whole PNG to straight 8-bit ARGB. Pictures wider or higher than
// maxSide are refused before any pixel memory is taken. nullopt on every failure:
// libpng's errors are caught inside its simplified reading interface, which
// returns instead of jumping out of our frames.
std::optional<ArgbImage> DecodePng(std::span<const std::uint8_t> bytes, std::uint32_t maxSide);

}  // namespace velaro::imageio
