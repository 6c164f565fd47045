// Icon files: a directory of images, of which the one shown is decoded.
//
// Layout (all little-endian): ICONDIR { reserved 0, type 1, count } followed by
// count entries of 16 bytes { width, height, colours, reserved, planes, bit
// count, bytes in resource, image offset }. Each image is either a PNG file or a
// DIB: a BITMAPINFOHEADER whose height counts the colour (XOR) rows and the 1-bit
// AND mask rows together, its colour table, the XOR rows and the mask rows, both
// bottom-up with rows padded to 4 bytes.
//
// Choices made here:
// - Only type 1 is an icon. Cursor files (type 2) carry a hot spot where icons
//   keep planes and bit count; they are not icons and are refused.
// - The image shown is the one with the most pixels, then the most bits per
//   pixel; on a tie the first in the directory. Size and depth are taken from
//   each image's own header, not from the directory's one-byte sizes (0 meaning
//   256) and often-zero bit counts, which writers fill carelessly.
// - Every entry must be sound (inside the file, past the directory, with a
//   readable header); one broken entry makes the whole file invalid, so that the
//   same file never shows one image today and fails tomorrow.
// - Transparency: 32-bit images use their alpha channel, unless it is zero
//   throughout (old icons that leave it unset), in which case, like all other
//   depths, the AND mask decides: mask bit 1 is transparent (alpha 0), 0 opaque.
//   The colour of a pixel is kept as stored in either case.
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "platform/core/errors.h"
#include "platform/imageio/picture_file.h"
#include "platform/imageio/png_decoder.h"

namespace velaro::imageio {

namespace {

// Windows itself draws icons of up to 256 x 256; anything much larger is not an
// icon and would only cost memory.
constexpr std::uint32_t kMaxIconSide = 1024;

constexpr std::size_t kDirHeaderBytes = 6;
constexpr std::size_t kDirEntryBytes = 16;
constexpr std::uint32_t kBiRgb = 0;

[[noreturn]] void Invalid() { throw EInvalidGraphic(texts::kInvalidIcon); }

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::int32_t LeI32(const std::uint8_t* p) { return static_cast<std::int32_t>(Le32(p)); }

// What a DIB image's header says, checked against the bytes of its entry.
struct DibLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // of the picture, half the header's height
    int bits = 0;
    std::size_t headerSize = 0;
    std::size_t colours = 0;  // colour table entries
    std::size_t xorStride = 0;
    std::size_t maskStride = 0;
};

std::optional<DibLayout> ReadDibLayout(std::span<const std::uint8_t> image) {
    if (image.size() < 40) return std::nullopt;
    const std::uint8_t* p = image.data();
    DibLayout d;
    std::uint32_t headerSize = Le32(p);
    std::int32_t width = LeI32(p + 4);
    std::int32_t doubleHeight = LeI32(p + 8);
    d.bits = Le16(p + 14);
    std::uint32_t compression = Le32(p + 16);
    std::uint32_t clrUsed = Le32(p + 32);
    // Icons are always stored bottom-up, so a negative height is as wrong as zero.
    if (headerSize < 40 || headerSize > image.size()) return std::nullopt;
    if (width <= 0 || doubleHeight < 2) return std::nullopt;
    if (compression != kBiRgb) return std::nullopt;
    if (d.bits != 1 && d.bits != 4 && d.bits != 8 && d.bits != 24 && d.bits != 32) return std::nullopt;
    d.width = static_cast<std::uint32_t>(width);
    d.height = static_cast<std::uint32_t>(doubleHeight) / 2;
    if (d.width > kMaxIconSide || d.height > kMaxIconSide) return std::nullopt;
    d.headerSize = headerSize;
    if (d.bits <= 8) {
        std::size_t full = std::size_t(1) << d.bits;
        if (clrUsed > full) return std::nullopt;
        d.colours = clrUsed == 0 ? full : clrUsed;
    }
    d.xorStride = (std::size_t(d.width) * d.bits + 31) / 32 * 4;
    d.maskStride = (std::size_t(d.width) + 31) / 32 * 4;
    // Sizes are at most 1024 wide and high, so none of this can overflow.
    std::size_t need = d.headerSize + d.colours * 4 + (d.xorStride + d.maskStride) * d.height;
    if (need > image.size()) return std::nullopt;
    return d;
}

TIcon DecodeDib(std::span<const std::uint8_t> image, const DibLayout& d) {
    const std::uint8_t* table = image.data() + d.headerSize;
    const std::uint8_t* xorRows = table + d.colours * 4;
    const std::uint8_t* maskRows = xorRows + d.xorStride * d.height;
    std::vector<std::uint32_t> argb(std::size_t(d.width) * d.height);

    auto colourAt = [&](std::size_t index) -> std::uint32_t {
        if (index >= d.colours) return 0;  // past the table: black
        const std::uint8_t* c = table + index * 4;  // blue, green, red, unused
        return std::uint32_t(c[2]) << 16 | std::uint32_t(c[1]) << 8 | c[0];
    };

    bool anyAlpha = false;
    for (std::uint32_t y = 0; y < d.height; ++y) {
        const std::uint8_t* row = xorRows + (d.height - 1 - y) * d.xorStride;  // bottom-up
        std::uint32_t* out = &argb[std::size_t(y) * d.width];
        for (std::uint32_t x = 0; x < d.width; ++x) {
            std::uint32_t px;
            switch (d.bits) {
                case 1: px = colourAt(row[x / 8] >> (7 - x % 8) & 1); break;
                case 4: px = colourAt(row[x / 2] >> (x % 2 ? 0 : 4) & 0xF); break;
                case 8: px = colourAt(row[x]); break;
                case 24: {
                    const std::uint8_t* c = row + std::size_t(x) * 3;
                    px = std::uint32_t(c[2]) << 16 | std::uint32_t(c[1]) << 8 | c[0];
                    break;
                }
                default: {  // 32: blue, green, red, alpha
                    const std::uint8_t* c = row + std::size_t(x) * 4;
                    px = std::uint32_t(c[3]) << 24 | std::uint32_t(c[2]) << 16 | std::uint32_t(c[1]) << 8 | c[0];
                    anyAlpha = anyAlpha || c[3] != 0;
                    break;
                }
            }
            out[x] = px;
        }
    }
    if (d.bits == 32 && anyAlpha) return TIcon(static_cast<int>(d.width), static_cast<int>(d.height), std::move(argb));

    for (std::uint32_t y = 0; y < d.height; ++y) {
        const std::uint8_t* mask = maskRows + (d.height - 1 - y) * d.maskStride;
        std::uint32_t* out = &argb[std::size_t(y) * d.width];
        for (std::uint32_t x = 0; x < d.width; ++x) {
            bool transparent = (mask[x / 8] >> (7 - x % 8) & 1) != 0;
            out[x] = (out[x] & 0x00FFFFFFu) | (transparent ? 0u : 0xFF000000u);
        }
    }
    return TIcon(static_cast<int>(d.width), static_cast<int>(d.height), std::move(argb));
}

struct Candidate {
    std::span<const std::uint8_t> bytes;
    bool png = false;
    std::uint64_t pixels = 0;
    int bits = 0;
    DibLayout dib;
};

}  // namespace

std::unique_ptr<TIcon> DecodeIco(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kDirHeaderBytes) Invalid();
    const std::uint8_t* p = bytes.data();
    std::uint16_t reserved = Le16(p);
    std::uint16_t type = Le16(p + 2);
    std::uint16_t count = Le16(p + 4);
    if (reserved != 0 || type != 1 || count == 0) Invalid();
    std::size_t dirEnd = kDirHeaderBytes + kDirEntryBytes * count;
    if (dirEnd > bytes.size()) Invalid();

    std::optional<Candidate> best;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = p + kDirHeaderBytes + kDirEntryBytes * i;
        std::uint64_t size = Le32(entry + 8);
        std::uint64_t offset = Le32(entry + 12);
        if (size == 0 || offset < dirEnd || offset + size > bytes.size()) Invalid();
        Candidate c;
        c.bytes = bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
        if (IsPng(c.bytes)) {
            std::optional<PngHeader> h = ReadPngHeader(c.bytes);
            if (!h || h->width > kMaxIconSide || h->height > kMaxIconSide) Invalid();
            c.png = true;
            c.pixels = std::uint64_t(h->width) * h->height;
            c.bits = h->bitsPerPixel;
        } else {
            std::optional<DibLayout> d = ReadDibLayout(c.bytes);
            if (!d) Invalid();
            c.dib = *d;
            c.pixels = std::uint64_t(d->width) * d->height;
            c.bits = d->bits;
        }
        if (!best || c.pixels > best->pixels || (c.pixels == best->pixels && c.bits > best->bits)) best = c;
    }

    if (best->png) {
        std::optional<ArgbImage> img = DecodePng(best->bytes, kMaxIconSide);
        if (!img) Invalid();
        return std::make_unique<TIcon>(img->width, img->height, std::move(img->argb));
    }
    return std::make_unique<TIcon>(DecodeDib(best->bytes, best->dib));
}

}  // namespace velaro::imageio
