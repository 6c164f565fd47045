// Icon files: a directory of images, of which the one shown is decoded.
//
// Layout (all little-endian): ICONDIR { reserved 0, type 1, count } followed by
// count entries of 16 bytes { width, height, colours, reserved, planes, bit
// count, bytes in resource, image offset }. Each image is either a PNG file or a
// DIB: an info header whose height counts the colour (XOR) rows and the 1-bit
// AND mask rows together, its bit masks and colour table, the colour rows and
// the mask rows, both bottom-up with rows padded to 4 bytes. The DIB goes
// through the bitmap reader's code (bmp_reader.h); here only the AND mask and
// alpha are added, and any failure inside an image becomes "Ungültiges Symbol".
//
// Choices made here:
// - Only type 1 is an icon. Cursor files (type 2) carry a hot spot where icons
//   keep planes and bit count; they are not icons and are refused.
// - The image shown is the one with the most pixels, then the most bits per
//   pixel; on a tie the first in the directory. Size and depth are taken from
//   each image's own header, not from the directory's one-byte sizes (0 meaning
//   256) and often-zero bit counts, which writers fill carelessly.
// - Every entry must be sound (inside the file, past the directory, with a
//   readable header, colour table and colour rows); one broken entry makes the
//   whole file invalid, so that the same file never shows one image today and
//   fails tomorrow.
// - Transparency: 32-bit images use their alpha channel, unless it is zero
//   throughout (old icons that leave it unset). Otherwise the AND mask decides:
//   mask bit 1 is transparent (alpha 0), 0 opaque. A mask that is missing or
//   shorter than its padded rows (PIL leaves it out of 32-bit images with alpha
//   and of some 24-bit ones; ffmpeg writes its rows unpadded) is not used: the
//   image is opaque. The colour of a pixel is kept as stored in every case.
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "platform/core/errors.h"
#include "platform/imageio/bmp_reader.h"
#include "platform/imageio/le_bytes.h"
#include "platform/imageio/ico_reader.h"
#include "platform/imageio/pixel_format.h"
#include "platform/imageio/png_decoder.h"

namespace velaro::imageio {

namespace {

// Windows itself draws icons of up to 256 x 256; anything much larger is not an
// icon and would only cost memory.
constexpr std::uint32_t kMaxIconSide = 1024;

constexpr std::size_t kDirHeaderBytes = 6;
constexpr std::size_t kDirEntryBytes = 16;

[[noreturn]] void Invalid(std::string why) { throw EInvalidGraphic(texts::kInvalidIcon, std::move(why)); }

// Runs a step of the bitmap reader on an icon image: its failures are the icon's.
template <class F>
auto AtIconEdge(F step) {
    try {
        return step();
    } catch (const EInvalidGraphic& e) {
        Invalid(e.Detail());
    } catch (const EReadError& e) {
        Invalid(e.Detail());
    }
}

// The AND mask pass: alpha from the mask where it is all there, else opaque;
// alpha from the 32-bit pixels where any of them has some.
std::vector<std::uint32_t> ToArgb(std::span<const std::uint8_t> image, const IconDib& dib) {
    const TBitmap& colours = *dib.colours;
    const std::size_t w = std::size_t(colours.Width()), h = std::size_t(colours.Height());
    std::vector<std::uint32_t> argb(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        const TColor* row = colours.ScanLine(int(y));
        for (std::size_t x = 0; x < w; ++x)  // 0x00BBGGRR to 0xFFRRGGBB
            argb[y * w + x] = 0xFF000000u | (GetRValue(row[x]) << 16) | (GetGValue(row[x]) << 8) | GetBValue(row[x]);
    }
    auto storedRow = [&](std::uint64_t offset, std::uint64_t stride, std::size_t y) {
        return image.data() + offset + (h - 1 - y) * stride;  // bottom-up
    };
    if (dib.alphaInTopByte) {
        bool anyAlpha = false;
        for (std::size_t y = 0; y < h && !anyAlpha; ++y) {
            const std::uint8_t* s = storedRow(dib.pixelOffset, dib.stride, y);
            for (std::size_t x = 0; x < w && !anyAlpha; ++x) anyAlpha = s[4 * x + 3] != 0;
        }
        if (anyAlpha) {
            for (std::size_t y = 0; y < h; ++y) {
                const std::uint8_t* s = storedRow(dib.pixelOffset, dib.stride, y);
                for (std::size_t x = 0; x < w; ++x)
                    argb[y * w + x] = (argb[y * w + x] & 0x00FFFFFFu) | (std::uint32_t(s[4 * x + 3]) << 24);
            }
            return argb;
        }
    }
    const std::uint64_t maskStride = RowStride(w, 1);
    if (dib.maskOffset + maskStride * h > image.size()) return argb;  // missing or short: opaque
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* m = storedRow(dib.maskOffset, maskStride, y);
        for (std::size_t x = 0; x < w; ++x)
            if ((m[x / 8] >> (7 - x % 8)) & 1) argb[y * w + x] &= 0x00FFFFFFu;
    }
    return argb;
}

struct Candidate {
    std::span<const std::uint8_t> bytes;
    bool png = false;
    std::uint64_t pixels = 0;
    int bits = 0;
};

}  // namespace

std::unique_ptr<TIcon> DecodeIco(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kDirHeaderBytes) Invalid("directory cut short");
    const std::uint8_t* p = bytes.data();
    std::uint16_t reserved = LeU16(p);
    std::uint16_t type = LeU16(p + 2);
    std::uint16_t count = LeU16(p + 4);
    if (reserved != 0 || type != 1) Invalid("not an icon directory");
    if (count == 0) Invalid("no images");
    std::size_t dirEnd = kDirHeaderBytes + kDirEntryBytes * count;
    if (dirEnd > bytes.size()) Invalid("directory cut short");

    std::optional<Candidate> best;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = p + kDirHeaderBytes + kDirEntryBytes * i;
        std::uint64_t size = LeU32(entry + 8);
        std::uint64_t offset = LeU32(entry + 12);
        if (size == 0 || offset < dirEnd || offset + size > bytes.size()) Invalid("image outside the file");
        Candidate c;
        c.bytes = bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
        std::uint64_t width, height;
        if (IsPng(c.bytes)) {
            std::optional<PngHeader> h = ReadPngHeader(c.bytes);
            if (!h) Invalid("bad PNG header");
            c.png = true;
            width = h->width, height = h->height;
            c.bits = h->bitsPerPixel;
        } else {
            const IconDibSize d = AtIconEdge([&] { return ReadIconDibSize(c.bytes); });
            width = std::uint64_t(d.width), height = std::uint64_t(d.height);
            c.bits = d.bits;
        }
        if (width > kMaxIconSide || height > kMaxIconSide) Invalid("image larger than 1024 pixels");
        c.pixels = width * height;
        if (!best || c.pixels > best->pixels || (c.pixels == best->pixels && c.bits > best->bits)) best = c;
    }

    if (best->png) {
        std::optional<ArgbImage> img = DecodePng(best->bytes, kMaxIconSide);
        if (!img) Invalid("bad PNG image");
        return std::make_unique<TIcon>(img->width, img->height, std::move(img->argb));
    }
    const IconDib dib = AtIconEdge([&] { return DecodeIconDib(best->bytes); });
    const int w = dib.colours->Width(), h = dib.colours->Height();
    return std::make_unique<TIcon>(w, h, ToArgb(best->bytes, dib));
}

}  // namespace velaro::imageio
