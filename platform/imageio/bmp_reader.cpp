// The Windows bitmap (DIB) file reader.
//
// Header kinds: OS/2 1.x core (12 bytes, 3-byte colour table entries), the
// Windows info header (40) and its successors V2/V3 (52/56), V4 (108) and V5
// (124), and OS/2 2.x headers (16 to 64 bytes, fields beyond the stored size
// read as zero). Bit depths 1, 2, 4, 8 with colour tables, 16 and 32 with
// default or explicit bit masks, 24; BI_RLE8 and BI_RLE4.
//
// Which files fail, and how:
// - 0 bytes: an empty 0 x 0 bitmap. Fewer than 14 bytes: "Stream-Lesefehler".
// - No "BM" at the start, a plane count other than 1: "Bitmap ist ungültig".
// - The file ends inside the info header, its bit masks or its colour table:
//   "Stream-Lesefehler".
// - The pixel data ends early (the capture program is still writing the file):
//   no error; every pixel whose bytes are present is read, the others stay black.
//   Pixel data that starts past the end of the file is the extreme case of this:
//   a black picture of the declared size.
// Malformed headers, decided case by case:
// - unknown header size, bit depth or compression, a compression that does not
//   fit the bit depth (RLE8 needs 8 bits, RLE4 4 bits, bit fields 16 or 32),
//   width <= 0, height 0, a negative (top-down) height with RLE, more than
//   kMaxBitmapPixels pixels: "Bitmap ist ungültig", before any allocation.
// - bit masks: a mask with holes, a mask reaching beyond the bit depth, or all
//   three colour masks empty: "Bitmap ist ungültig". A single empty mask is
//   accepted and reads that channel as 0, as browsers do. Alpha is ignored.
// - biClrUsed above 2^bits: only the first 2^bits entries are read (browsers
//   clamp the same way). Indices beyond the table read as black.
// - bfOffBits inside the headers or the colour table (0 is common from some
//   writers): the pixel data is taken to start right after the colour table.
// - biSizeImage and bfSize are not trusted; the image size and the file's real
//   length decide.
// - RLE: runs and absolute blocks that run past the end of a row are clipped
//   there (as Windows does) instead of wrapping; a delta or end of line that
//   leaves the bitmap ends the decoding; data that ends without the end-of-
//   bitmap code leaves the rest black. Only the bytes a worst-case encoding of
//   the picture can take are read, however long the file is.
//
// Only the header block and the pixel data the headers declare are ever read,
// a block of rows at a time: a file that claims or has far more bytes costs no
// more memory or time than its picture.
//
// The rows of uncompressed files are turned into colour values, and carried from
// the file into the bitmap, by pixel_convert.cpp.

#include "platform/imageio/bmp_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/core/errors.h"
#include "platform/imageio/picture_file.h"
#include "platform/imageio/pixel_convert.h"

namespace velaro::imageio {

namespace {

constexpr std::uint64_t kFileHeaderSize = 14;

enum class Coding { Rgb, Rle8, Rle4, Bitfields };

[[noreturn]] void Invalid() { throw EInvalidGraphic(texts::kInvalidBitmap); }
[[noreturn]] void Truncated() { throw EReadError(texts::kReadError); }

inline std::uint16_t U16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t U32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// What the headers say, checked: enough to bound the file and to decode it.
struct Layout {
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bits = 0;
    Coding coding = Coding::Rgb;
    std::array<std::uint32_t, 3> masks{};  // red, green, blue; for 16 and 32 bits
    std::uint64_t tableOffset = 0;
    std::uint64_t tableEntries = 0;
    std::uint64_t tableEntrySize = 4;
    std::uint64_t pixelOffset = 0;
    std::uint64_t pixelBytes = 0;  // the most pixel data that can matter
};

// A mask must be one run of set bits that fits in the pixel.
void CheckMask(std::uint32_t mask, int bits) {
    if (mask == 0) return;
    if (bits < 32 && (mask >> bits) != 0) Invalid();
    const std::uint32_t run = mask >> std::countr_zero(mask);
    if ((run & (run + 1)) != 0) Invalid();
}

// Reads and checks the headers, the masks and the position of the colour table.
// Throws the reader's errors; never reads past `bytes`.
Layout ParseHeaders(std::span<const std::uint8_t> bytes) {
    const std::uint64_t size = bytes.size();
    if (size < kFileHeaderSize) Truncated();
    const std::uint8_t* d = bytes.data();
    if (d[0] != 'B' || d[1] != 'M') Invalid();
    const std::uint32_t offBits = U32(d + 10);

    if (size < kFileHeaderSize + 4) Truncated();
    const std::uint32_t headerSize = U32(d + 14);
    const bool core = headerSize == 12;
    const bool windowsInfo = headerSize == 40 || headerSize == 52 || headerSize == 56 ||
                             headerSize == 108 || headerSize == 124;
    const bool os2v2 = !windowsInfo && headerSize >= 16 && headerSize <= 64;
    if (!core && !windowsInfo && !os2v2) Invalid();
    if (size < kFileHeaderSize + headerSize) Truncated();

    // The header copied into a zeroed buffer: fields an OS/2 2.x header leaves
    // out read as zero.
    std::array<std::uint8_t, 124> h{};
    std::memcpy(h.data(), d + kFileHeaderSize, headerSize);

    Layout L;
    std::int64_t width, height;
    unsigned planes;
    std::uint32_t compression = 0, clrUsed = 0;
    if (core) {
        width = U16(h.data() + 4);
        height = U16(h.data() + 6);
        planes = U16(h.data() + 8);
        L.bits = U16(h.data() + 10);
        L.tableEntrySize = 3;
    } else {
        width = std::int32_t(U32(h.data() + 4));
        height = std::int32_t(U32(h.data() + 8));
        planes = U16(h.data() + 12);
        L.bits = U16(h.data() + 14);
        compression = U32(h.data() + 16);
        clrUsed = U32(h.data() + 32);
    }
    if (planes != 1) Invalid();

    switch (L.bits) {
        case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
        default: Invalid();
    }

    // Masks after a plain 40-byte info header (3, or 4 with alpha); inside the
    // larger Windows headers.
    std::uint64_t masksEnd = kFileHeaderSize + headerSize;
    bool explicitMasks = false;
    switch (compression) {
        case 0: L.coding = Coding::Rgb; break;
        case 1: L.coding = Coding::Rle8; if (L.bits != 8) Invalid(); break;
        case 2: L.coding = Coding::Rle4; if (L.bits != 4) Invalid(); break;
        case 3:  // BI_BITFIELDS; for OS/2 2.x headers this is Huffman 1D, not read
        case 6:  // BI_ALPHABITFIELDS
            if (!windowsInfo || (L.bits != 16 && L.bits != 32)) Invalid();
            L.coding = Coding::Bitfields;
            explicitMasks = true;
            if (headerSize == 40) {
                masksEnd += compression == 6 ? 16 : 12;
                if (size < masksEnd) Truncated();
                std::memcpy(h.data() + 40, d + kFileHeaderSize + 40, std::size_t(masksEnd - kFileHeaderSize - 40));
            }
            break;
        default: Invalid();
    }

    if (width <= 0 || height == 0) Invalid();
    if (height < 0) {
        if (L.coding == Coding::Rle8 || L.coding == Coding::Rle4) Invalid();
        L.topDown = true;
        height = -height;  // int32 origin, so INT32_MIN negates safely in 64 bits
    }
    if (std::uint64_t(width) * std::uint64_t(height) > kMaxBitmapPixels) Invalid();
    L.width = int(width);
    L.height = int(height);

    if (explicitMasks) {
        L.masks = {U32(h.data() + 40), U32(h.data() + 44), U32(h.data() + 48)};
        if (L.masks[0] == 0 && L.masks[1] == 0 && L.masks[2] == 0) Invalid();
        for (std::uint32_t m : L.masks) CheckMask(m, L.bits);
    } else if (L.bits == 16) {
        L.masks = {0x7C00, 0x03E0, 0x001F};
    } else if (L.bits == 32) {
        L.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    }

    L.tableOffset = masksEnd;
    if (L.bits <= 8) {
        const std::uint64_t full = std::uint64_t(1) << L.bits;
        L.tableEntries = (clrUsed == 0 || clrUsed > full) ? full : clrUsed;
    }
    // A colour table that may come with 16 to 32 bits is only a hint for
    // palette displays and is not read.
    const std::uint64_t tableEnd = L.tableOffset + L.tableEntries * L.tableEntrySize;
    if (size < tableEnd) Truncated();

    L.pixelOffset = std::max<std::uint64_t>(offBits, tableEnd);
    const std::uint64_t w = std::uint64_t(L.width), rows = std::uint64_t(L.height);
    if (L.coding == Coding::Rle8 || L.coding == Coding::Rle4) {
        // Worst case: every pixel a run of one (2 bytes), an end of line per row
        // and the end of the bitmap.
        L.pixelBytes = 2 * w * rows + 2 * rows + 2;
    } else {
        const std::uint64_t stride = (w * std::uint64_t(L.bits) + 31) / 32 * 4;
        L.pixelBytes = stride * rows;
    }
    return L;
}

Palette ReadPalette(std::span<const std::uint8_t> bytes, const Layout& L) {
    Palette pal{};  // entries beyond the table read as black
    const std::uint8_t* p = bytes.data() + L.tableOffset;
    for (std::uint64_t i = 0; i < L.tableEntries; ++i, p += L.tableEntrySize)
        pal[i] = RGB(p[2], p[1], p[0]);
    return pal;
}

// Appends up to `length` bytes from `offset` to `out`, in pieces, so that data
// that is declared long but ends early never costs more memory than it gave.
void ReadRange(ByteSource& source, std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& out) {
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    while (out.size() < length) {
        const std::size_t have = out.size();
        const std::size_t want = std::size_t(std::min<std::uint64_t>(length - have, kPiece));
        out.resize(have + want);
        const std::size_t got = source.ReadAt(offset + have, out.data() + have, want);
        out.resize(have + got);
        if (got < want) break;
    }
}

void DecodeRle(std::span<const std::uint8_t> px, const Layout& L, const Palette& pal, TBitmap& bmp) {
    const bool four = L.coding == Coding::Rle4;
    const long long w = L.width, h = L.height;
    long long x = 0, y = 0;  // y counts rows from the bottom
    std::size_t i = 0;
    const std::size_t end = px.size();
    TColor* row = bmp.ScanLine(int(h - 1));
    auto put = [&](unsigned index) {
        if (x < w) row[x] = pal[index];
        ++x;
    };
    auto nextRow = [&](long long rows) {
        y += rows;
        if (y < h) row = bmp.ScanLine(int(h - 1 - y));
    };
    while (i + 2 <= end && y < h) {
        const unsigned count = px[i], value = px[i + 1];
        i += 2;
        if (count > 0) {  // a run of `count` pixels, clipped at the row end
            const long long n = std::min<long long>(count, std::max<long long>(w - x, 0));
            if (four) {
                const TColor c[2] = {pal[value >> 4], pal[value & 0x0F]};
                for (long long k = 0; k < n; ++k) row[x + k] = c[k & 1];
            } else if (n > 0) {
                std::fill_n(row + x, n, pal[value]);
            }
            x += count;
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            nextRow(1);
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta: right and up
            if (i + 2 > end) break;
            x += px[i];
            const unsigned dy = px[i + 1];
            i += 2;
            if (dy) nextRow(dy);
        } else {  // absolute block of `value` pixels, padded to 16 bits
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            const std::size_t have = std::min(bytes, end - i);
            const std::size_t pixels = four ? std::min<std::size_t>(value, have * 2) : have;
            for (std::size_t k = 0; k < pixels; ++k) {
                const unsigned b = px[i + (four ? k / 2 : k)];
                put(four ? (k & 1 ? b & 0x0F : b >> 4) : b);
            }
            i += std::min(have + (bytes & 1), end - i);
        }
    }
}

}  // namespace

std::size_t MemorySource::ReadAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
    if (offset >= bytes_.size()) return 0;
    n = std::size_t(std::min<std::uint64_t>(n, bytes_.size() - offset));
    std::memcpy(dst, bytes_.data() + offset, n);
    return n;
}

std::unique_ptr<TBitmap> DecodeBmp(ByteSource& source, const std::vector<int>* onlyRows) {
    // Every header and table of a valid file lies in its first kBmpHeaderBytes;
    // a file shorter than that is read whole here.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(kBmpHeaderBytes));
    head.resize(source.ReadAt(0, head.data(), head.size()));
    if (head.empty()) return std::make_unique<TBitmap>(0, 0);
    const Layout L = ParseHeaders(head);
    const Palette pal = L.bits <= 8 ? ReadPalette(head, L) : Palette{};

    if (L.coding == Coding::Rle8 || L.coding == Coding::Rle4) {
        // Run-length data is read as a whole, as far as it can matter.
        auto bmp = std::make_unique<TBitmap>(L.width, L.height, clBlack);
        std::vector<std::uint8_t> px;
        ReadRange(source, L.pixelOffset, L.pixelBytes, px);
        DecodeRle(px, L, pal, *bmp);
        return bmp;
    }
    RowLayout rowLayout;
    rowLayout.width = L.width;
    rowLayout.height = L.height;
    rowLayout.topDown = L.topDown;
    rowLayout.bits = L.bits;
    rowLayout.masks = L.masks;
    rowLayout.palette = &pal;
    rowLayout.pixelOffset = L.pixelOffset;
    const RowDecoder rows(rowLayout);
    if (onlyRows) {
        auto bmp = TBitmap::WithRows(L.width, L.height, *onlyRows);
        DecodeSomeRows(source, rows, *bmp, *onlyRows);
        return bmp;
    }
    auto bmp = TBitmap::ForDecoding(L.width, L.height);
    DecodeAllRows(source, rows, *bmp);
    return bmp;
}

std::unique_ptr<TBitmap> DecodeBmp(std::span<const std::uint8_t> bytes) {
    MemorySource source(bytes);
    return DecodeBmp(source);
}

}  // namespace velaro::imageio
