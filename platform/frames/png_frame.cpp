// PNG frames through libpng, from memory, at their full depth: 16-bit samples
// stay 16-bit. Palettes and grey below 8 bits are expanded, alpha dropped.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "platform/core/errors.h"
#include "platform/frames/raw_image.h"

namespace velaro::frames::detail {
namespace {

struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
    char error[200] = {};
};

void ReadBytes(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (n > r->bytes.size() - r->pos) png_error(png, "the data ends early");
    std::memcpy(out, r->bytes.data() + r->pos, n);
    r->pos += n;
}

void OnError(png_structp png, png_const_charp message) {
    auto* r = static_cast<Reader*>(png_get_error_ptr(png));
    std::strncpy(r->error, message ? message : "", sizeof r->error - 1);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

struct Layout {
    png_uint_32 width = 0, height = 0;
    int depth = 0, channels = 0;
    std::size_t rowBytes = 0;
};

// The two steps that can fail inside libpng, each behind its own setjmp with
// nothing to unwind in between.
bool ReadHeader(png_structp png, png_infop info, Layout* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_set_expand(png);       // palette to RGB, grey below 8 bits to 8
    png_set_strip_alpha(png);  // the light is in the colour samples
    if (png_get_bit_depth(png, info) == 16) png_set_swap(png);  // host order
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    out->depth = png_get_bit_depth(png, info);
    out->channels = png_get_channels(png, info);
    out->rowBytes = png_get_rowbytes(png, info);
    return true;
}

bool ReadRows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

}  // namespace

RawImage DecodePng(std::span<const std::uint8_t> bytes, std::uint64_t maxSamples) {
    Reader reader{bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, OnError, OnWarning);
    if (!png) throw EOutOfMemory();
    png_infop info = png_create_info_struct(png);
    struct Cleanup {
        png_structp* png;
        png_infop* info;
        ~Cleanup() { png_destroy_read_struct(png, info, nullptr); }
    } cleanup{&png, &info};
    if (!info) throw EOutOfMemory();
    png_set_read_fn(png, &reader, ReadBytes);
    png_set_user_limits(png, 1u << 20, 1u << 20);
    const auto fail = [&] { throw EInvalidGraphic(std::string("invalid PNG file: ") + reader.error); };

    Layout L;
    if (!ReadHeader(png, info, &L)) fail();
    if (L.depth != 8 && L.depth != 16) {
        std::strcpy(reader.error, "unsupported bit depth");
        fail();
    }
    const int channels = L.channels >= 3 ? 3 : 1;  // grey or RGB once alpha is gone
    CheckFrameSize(L.width, L.height, std::uint64_t(channels), "PNG", maxSamples);
    if (L.rowBytes != std::size_t(L.width) * std::size_t(L.channels) * std::size_t(L.depth / 8)) {
        std::strcpy(reader.error, "unexpected row size");
        fail();
    }

    std::vector<std::uint8_t> data(L.rowBytes * L.height);
    std::vector<png_bytep> rows(L.height);
    for (png_uint_32 y = 0; y < L.height; ++y) rows[y] = data.data() + std::size_t(y) * L.rowBytes;
    if (!ReadRows(png, rows.data())) fail();

    RawImage out;
    out.width = int(L.width);
    out.height = int(L.height);
    out.channels = channels;
    out.pixelStride = std::size_t(L.channels);
    out.planeStride = 1;
    out.saturation = L.depth == 16 ? 65535 : 255;
    const std::size_t n = std::size_t(L.width) * L.height * std::size_t(L.channels);
    out.samples.resize(n);
    if (L.depth == 16) {
        const auto* s = reinterpret_cast<const std::uint16_t*>(data.data());
        for (std::size_t i = 0; i < n; ++i) out.samples[i] = s[i];
    } else {
        for (std::size_t i = 0; i < n; ++i) out.samples[i] = data[i];
    }
    return out;
}

}  // namespace velaro::frames::detail
