#include "platform/imageio/png_decoder.h"

#include <png.h>

#include <cstring>

namespace velaro::imageio {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Frees what libpng keeps in the image on every way out; safe to repeat.
struct ImageGuard {
    png_image& image;
    ~ImageGuard() { png_image_free(&image); }
};

}  // namespace

bool IsPng(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= sizeof kSignature && std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

std::optional<PngHeader> ReadPngHeader(std::span<const std::uint8_t> bytes) {
    // Signature (8), chunk length (4), "IHDR" (4), then width, height, bit depth
    // and colour type.
    if (!IsPng(bytes) || bytes.size() < 26) return std::nullopt;
    const std::uint8_t* p = bytes.data();
    if (Be32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) return std::nullopt;
    PngHeader h;
    h.width = Be32(p + 16);
    h.height = Be32(p + 20);
    int depth = p[24];
    int channels;
    switch (p[25]) {
        case 0: channels = 1; break;  // grey
        case 2: channels = 3; break;  // RGB
        case 3: channels = 1; break;  // palette
        case 4: channels = 2; break;  // grey + alpha
        case 6: channels = 4; break;  // RGBA
        default: return std::nullopt;
    }
    if (h.width == 0 || h.height == 0 || depth == 0 || depth > 16) return std::nullopt;
    h.bitsPerPixel = depth * channels;
    return h;
}

std::optional<ArgbImage> DecodePng(std::span<const std::uint8_t> bytes, std::uint32_t maxSide) {
    if (!IsPng(bytes)) return std::nullopt;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ImageGuard guard{image};
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    if (image.width == 0 || image.height == 0 || image.width > maxSide || image.height > maxSide) {
        return std::nullopt;
    }
    // BGRA in memory is one little-endian 0xAARRGGBB word per pixel; 8-bit output
    // of the simplified interface is not premultiplied.
    image.format = PNG_FORMAT_BGRA;
    ArgbImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.argb.resize(std::size_t(image.width) * image.height);
    std::vector<std::uint8_t> buffer(out.argb.size() * 4);
    if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) return std::nullopt;
    for (std::size_t i = 0; i < out.argb.size(); ++i) {
        const std::uint8_t* px = &buffer[i * 4];
        out.argb[i] = std::uint32_t(px[3]) << 24 | std::uint32_t(px[2]) << 16 | std::uint32_t(px[1]) << 8 | px[0];
    }
    return out;
}

}  // namespace velaro::imageio
