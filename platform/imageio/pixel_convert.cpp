#include "platform/imageio/pixel_convert.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/imageio/le_bytes.h"

namespace velaro::imageio {

namespace {

inline std::uint32_t Swap(std::uint32_t v) { return __builtin_bswap32(v); }

// The grey ramp ffmpeg's gray output and mono cameras write: index i is (i, i, i).
bool IsGreyRamp(const Palette& pal) {
    for (std::uint32_t i = 0; i < 256; ++i)
        if (pal[i] != i * 0x010101u) return false;
    return true;
}

// One channel computed straight from its mask, for the reference.
std::uint32_t PlainChannel(std::uint32_t v, std::uint32_t mask) {
    if (mask == 0) return 0;
    std::uint32_t x = (v & mask) >> std::countr_zero(mask);
    int n = std::popcount(mask);
    if (n > 8) {
        x >>= n - 8;
        n = 8;
    }
    std::uint32_t r = 0;
    int filled = 0;
    while (filled < 8) {
        r = (r << n) | x;
        filled += n;
    }
    return r >> (filled - 8);
}

// The reference: one pixel at a time, each field read in the plainest way.
void Reference(RowFormat format, const std::array<std::uint32_t, 3>& masks, const Palette& pal,
               const std::uint8_t* s, std::size_t n, TColor* dst) {
    const int bits = BitsPerPixel(format);
    for (std::size_t x = 0; x < n; ++x) {
        switch (format) {
            case RowFormat::Index1: case RowFormat::Index2: case RowFormat::Index4: {
                const std::size_t bit = x * std::size_t(bits);
                const unsigned byte = s[bit / 8];
                const unsigned index = (byte >> (8 - unsigned(bits) - bit % 8)) & ((1u << bits) - 1);
                dst[x] = pal[index];
                break;
            }
            case RowFormat::Index8: case RowFormat::Grey8: dst[x] = pal[s[x]]; break;
            case RowFormat::Bgr24: dst[x] = FromBgr(s + 3 * x); break;
            case RowFormat::Masked16: case RowFormat::Bgrx32: case RowFormat::Masked32: {
                const std::uint32_t v = bits == 16 ? LeU16(s + 2 * x) : LeU32(s + 4 * x);
                dst[x] = PlainChannel(v, masks[0]) | (PlainChannel(v, masks[1]) << 8) |
                         (PlainChannel(v, masks[2]) << 16);
                break;
            }
        }
    }
}

// The portable converters.

// 1, 2 or 4 bits, the leftmost pixel in the high bits.
template <unsigned kBits>
void Indexed(const RowPixels& d, const std::uint8_t* s, std::size_t n, TColor* dst) {
    constexpr unsigned kValueMask = (1u << kBits) - 1;
    for (std::size_t x = 0; x < n; ++x) {
        const std::size_t bit = x * kBits;
        const unsigned shift = 8 - kBits - unsigned(bit & 7);
        dst[x] = d.palette[(s[bit >> 3] >> shift) & kValueMask];
    }
}

void Indexed8(const RowPixels& d, const std::uint8_t* s, std::size_t n, TColor* dst) {
    for (std::size_t x = 0; x < n; ++x) dst[x] = d.palette[s[x]];
}

void Masked16(const RowPixels& d, const std::uint8_t* s, std::size_t n, TColor* dst) {
    for (std::size_t x = 0; x < n; ++x, s += 2) {
        const std::uint32_t v = LeU16(s);
        dst[x] = d.red(v) | (d.green(v) << 8) | (d.blue(v) << 16);
    }
}

void Masked32(const RowPixels& d, const std::uint8_t* s, std::size_t n, TColor* dst) {
    for (std::size_t x = 0; x < n; ++x, s += 4) {
        const std::uint32_t v = LeU32(s);
        dst[x] = d.red(v) | (d.green(v) << 8) | (d.blue(v) << 16);
    }
}

// B, G, R, X with the usual masks.
void Bgrx32(const RowPixels&, const std::uint8_t* s, std::size_t n, TColor* dst) {
    for (std::size_t x = 0; x < n; ++x, s += 4) dst[x] = FromBgr(s);
}

// Four pixels are twelve bytes, read as three 32-bit words whose bytes a byte
// swap puts in place, instead of twelve single loads.
void Bgr24(const RowPixels&, const std::uint8_t* s, std::size_t n, TColor* dst) {
    std::size_t x = 0;
    for (; x + 4 <= n; x += 4, s += 12) {
        const std::uint32_t w0 = LeU32(s), w1 = LeU32(s + 4), w2 = LeU32(s + 8);
        dst[x] = Swap(w0 << 8);
        dst[x + 1] = Swap(((w0 >> 24) | (w1 << 8)) << 8);
        dst[x + 2] = Swap(((w1 >> 16) | (w2 << 16)) << 8);
        dst[x + 3] = Swap(w2) & 0x00FFFFFFu;
    }
    for (; x < n; ++x, s += 3) dst[x] = FromBgr(s);
}

// The converters, by format and path: the vector kernel where there is one for
// that path, else the one of the next plainer path, down to the portable one.
using ConverterTable = std::array<std::array<Converter, kPixelPaths>, kRowFormats>;

ConverterTable MakeConverterTable() {
    const Converter portable[kRowFormats] = {Indexed<1>, Indexed<2>, Indexed<4>, Indexed8, Indexed8,
                                             Masked16,   Bgr24,      Bgrx32,     Masked32};
    ConverterTable table{};
    for (std::size_t f = 0; f < kRowFormats; ++f) {
        table[f][0] = portable[f];
        for (std::size_t p = 1; p < kPixelPaths; ++p) {
            const Converter kernel = VectorConverter(RowFormat(f), PixelPath(p));
            table[f][p] = kernel ? kernel : table[f][p - 1];
        }
    }
    return table;
}

Converter ConverterFor(RowFormat format, PixelPath path) {
    static const ConverterTable table = MakeConverterTable();
    return table[std::size_t(format)][std::size_t(path)];
}

}  // namespace

int BitsPerPixel(RowFormat format) {
    switch (format) {
        case RowFormat::Index1: return 1;
        case RowFormat::Index2: return 2;
        case RowFormat::Index4: return 4;
        case RowFormat::Index8: case RowFormat::Grey8: return 8;
        case RowFormat::Masked16: return 16;
        case RowFormat::Bgr24: return 24;
        case RowFormat::Bgrx32: case RowFormat::Masked32: return 32;
    }
    return 0;
}

RowFormat RowFormatOf(int bits, const std::array<std::uint32_t, 3>& masks, const Palette& palette) {
    switch (bits) {
        case 1: return RowFormat::Index1;
        case 2: return RowFormat::Index2;
        case 4: return RowFormat::Index4;
        case 8: return IsGreyRamp(palette) ? RowFormat::Grey8 : RowFormat::Index8;
        case 16: return RowFormat::Masked16;
        case 24: return RowFormat::Bgr24;
        default:
            return masks == std::array<std::uint32_t, 3>{0x00FF0000, 0x0000FF00, 0x000000FF} ? RowFormat::Bgrx32
                                                                                             : RowFormat::Masked32;
    }
}

Channel::Channel(std::uint32_t m) : mask(m) {
    if (m == 0) return;  // lut stays all zero
    shift = std::countr_zero(m);
    const int n = std::popcount(m);
    down = n > 8 ? n - 8 : 0;
    const int kept = n - down;  // 1..8 bits reach the table
    for (std::uint32_t x = 0; x < (1u << kept); ++x) {
        std::uint32_t r = 0;
        int filled = 0;
        while (filled < 8) {
            r = (r << kept) | x;
            filled += kept;
        }
        lut[x] = std::uint8_t(r >> (filled - 8));
    }
}

RowDecoder::RowDecoder(const RowLayout& layout, PixelPath path)
    : L_(layout),
      pixels_{{}, Channel(layout.masks[0]), Channel(layout.masks[1]), Channel(layout.masks[2])},
      bits_(BitsPerPixel(layout.format)),
      stride_(std::size_t(RowStride(std::uint64_t(layout.width), std::uint64_t(bits_)))),
      convert_(ConverterFor(layout.format, path)) {
    if (L_.palette) pixels_.palette = *L_.palette;  // entries beyond the table are black
    L_.palette = &pixels_.palette;
}

std::size_t RowDecoder::Available(std::size_t avail) const {
    return std::min<std::size_t>(std::size_t(L_.width), std::min(avail, stride_) * 8 / std::size_t(bits_));
}

void RowDecoder::Decode(const std::uint8_t* s, std::size_t avail, TColor* dst) const {
    const std::size_t n = Available(avail);
    convert_(pixels_, s, n, dst);
    std::fill(dst + n, dst + L_.width, clBlack);
}

void RowDecoder::DecodeReference(const std::uint8_t* s, std::size_t avail, TColor* dst) const {
    const std::size_t n = Available(avail);
    Reference(L_.format, L_.masks, pixels_.palette, s, n, dst);
    std::fill(dst + n, dst + L_.width, clBlack);
}

namespace {

// A reusable block for pixel data on its way from the source to the bitmap: small
// enough to stay in the processor's cache, so each byte is fetched from the file
// cache once and written to the bitmap once.
constexpr std::size_t kChunkBytes = std::size_t(256) << 10;

std::vector<std::uint8_t>& ChunkBuffer(std::size_t bytes) {
    thread_local std::vector<std::uint8_t> buffer;
    if (buffer.size() < bytes) buffer.resize(bytes);
    return buffer;
}

// Gives a very large chunk buffer (one row of an extremely wide picture) back.
void TrimChunkBuffer() {
    std::vector<std::uint8_t>& buffer = ChunkBuffer(0);
    if (buffer.size() > 4 * kChunkBytes) std::vector<std::uint8_t>().swap(buffer);
}

// Stored row r (in file order) of bitmap row y.
int StoredRow(const RowLayout& L, int y) { return L.topDown ? y : L.height - 1 - y; }

}  // namespace

namespace {

// The stored rows in file order, a block at a time: `visit` gets each row's
// bitmap row and the bytes of it that were read. A read that comes up short
// ends the reading there.
template <class Visit>
void ForEachStoredRow(ByteSource& source, const RowDecoder& rows, Visit&& visit) {
    const RowLayout& L = rows.Layout();
    const std::size_t stride = rows.Stride();
    const std::size_t perChunk = std::max<std::size_t>(1, kChunkBytes / stride);
    std::vector<std::uint8_t>& buffer = ChunkBuffer(perChunk * stride);
    bool ended = false;  // a read came up short: the data ends there
    for (std::size_t r0 = 0; r0 < std::size_t(L.height); r0 += perChunk) {
        const std::size_t count = std::min(perChunk, std::size_t(L.height) - r0);
        const std::size_t want = count * stride;
        const std::size_t got = ended ? 0 : source.ReadAt(L.pixelOffset + r0 * stride, buffer.data(), want);
        ended = got < want;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = i * stride;
            visit(StoredRow(L, int(r0 + i)), buffer.data() + std::min(at, got), got > at ? got - at : 0);
        }
    }
}

}  // namespace

void DecodeAllRows(ByteSource& source, const RowDecoder& rows, TBitmap& bmp) {
    ForEachStoredRow(source, rows, [&](int y, const std::uint8_t* s, std::size_t avail) {
        rows.Decode(s, avail, bmp.ScanLine(y));
    });
    RowDecoder::Fence();
    TrimChunkBuffer();
}

void DecodeRowByRow(ByteSource& source, const RowDecoder& rows, const std::function<void(int y, const TColor* row)>& take) {
    std::vector<TColor> row(std::size_t(std::max(0, rows.Layout().width)));
    ForEachStoredRow(source, rows, [&](int y, const std::uint8_t* s, std::size_t avail) {
        // The fast paths store past the cache; this thread reads its own
        // stores back, which needs no fence.
        rows.Decode(s, avail, row.data());
        take(y, row.data());
    });
    RowDecoder::Fence();
    TrimChunkBuffer();
}

void DecodeSomeRows(ByteSource& source, const RowDecoder& rows, TBitmap& bmp, const std::vector<int>& wanted) {
    const RowLayout& L = rows.Layout();
    const std::size_t stride = rows.Stride();
    // In file order, so that a short read ends the reading as it does for the
    // whole picture.
    std::vector<int> stored;
    for (int y : wanted)
        if (y >= 0 && y < L.height) stored.push_back(StoredRow(L, y));  // others read as clInvalid
    std::sort(stored.begin(), stored.end());
    stored.erase(std::unique(stored.begin(), stored.end()), stored.end());
    std::vector<std::uint8_t>& buffer = ChunkBuffer(stride);
    bool ended = false;
    for (int r : stored) {
        const std::size_t got =
            ended ? 0 : source.ReadAt(L.pixelOffset + std::uint64_t(r) * stride, buffer.data(), stride);
        ended = got < stride;
        rows.Decode(buffer.data(), got, bmp.ScanLine(StoredRow(L, r)));
    }
    RowDecoder::Fence();
    TrimChunkBuffer();
}

}  // namespace velaro::imageio
