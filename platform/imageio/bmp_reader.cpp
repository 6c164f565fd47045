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
// Channels of n bits scale to 8 bits by bit replication (5 bits v gives
// (v << 3) | (v >> 2)), so that full scale stays full scale.

#include "platform/imageio/bmp_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/core/errors.h"
#include "platform/imageio/picture_file.h"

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

// One channel of a bit-field pixel: value = lut[((pixel & mask) >> shift) >> down].
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int down = 0;
    std::array<std::uint8_t, 256> lut{};

    explicit Channel(std::uint32_t m) : mask(m) {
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
    std::uint32_t operator()(std::uint32_t v) const { return lut[((v & mask) >> shift) >> down]; }
};

using Palette = std::array<TColor, 256>;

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

// Turns one stored row of an uncompressed bitmap into colour values.
class RowDecoder {
public:
    RowDecoder(const Layout& L, const Palette& pal)
        : L_(L),
          pal_(pal),
          red_(L.masks[0]),
          green_(L.masks[1]),
          blue_(L.masks[2]),
          plain32_(L.bits == 32 && L.masks[0] == 0x00FF0000 && L.masks[1] == 0x0000FF00 && L.masks[2] == 0x000000FF),
          stride_(std::size_t((std::uint64_t(L.width) * std::uint64_t(L.bits) + 31) / 32 * 4)) {}

    std::size_t Stride() const { return stride_; }

    // `avail` bytes of the row are present (a file still being written may end
    // inside it): every pixel whose bytes are all there is read, the rest is black.
    void Decode(const std::uint8_t* s, std::size_t avail, TColor* dst) const {
        const std::size_t w = std::size_t(L_.width);
        const std::size_t n = std::min<std::size_t>(w, std::min(avail, stride_) * 8 / std::size_t(L_.bits));
        switch (L_.bits) {
            case 24:
                Decode24(s, n, dst);
                break;
            case 32:
                if (plain32_) {
                    // B, G, R, X in memory; the colour value wants R in the low byte.
                    for (std::size_t x = 0; x < n; ++x, s += 4)
                        dst[x] = TColor(s[2]) | (TColor(s[1]) << 8) | (TColor(s[0]) << 16);
                } else {
                    for (std::size_t x = 0; x < n; ++x, s += 4) {
                        const std::uint32_t v = U32(s);
                        dst[x] = red_(v) | (green_(v) << 8) | (blue_(v) << 16);
                    }
                }
                break;
            case 16:
                for (std::size_t x = 0; x < n; ++x, s += 2) {
                    const std::uint32_t v = U16(s);
                    dst[x] = red_(v) | (green_(v) << 8) | (blue_(v) << 16);
                }
                break;
            case 8:
                for (std::size_t x = 0; x < n; ++x) dst[x] = pal_[s[x]];
                break;
            default: {  // 1, 2 or 4 bits, the leftmost pixel in the high bits
                const unsigned bits = unsigned(L_.bits), valueMask = (1u << bits) - 1;
                for (std::size_t x = 0; x < n; ++x) {
                    const std::size_t bit = x * bits;
                    const unsigned shift = 8 - bits - unsigned(bit & 7);
                    dst[x] = pal_[(s[bit >> 3] >> shift) & valueMask];
                }
                break;
            }
        }
        std::fill(dst + n, dst + w, clBlack);
    }

private:
    // B, G, R triples to colour values (R in the low byte). The hot loop of every
    // webcam frame: four pixels are twelve bytes, read as three 32-bit words
    // whose bytes a byte swap puts in place, instead of twelve single loads.
    static void Decode24(const std::uint8_t* s, std::size_t n, TColor* dst) {
        std::size_t x = 0;
#if defined(__x86_64__)
        // Up to a 16-byte boundary one by one; from there whole blocks go to
        // memory in streaming stores, which skip reading the bitmap's old content
        // into the cache only to overwrite it: a frame is larger than the cache.
        for (; x < n && (reinterpret_cast<std::uintptr_t>(dst + x) & 15) != 0; ++x, s += 3)
            dst[x] = TColor(s[2]) | (TColor(s[1]) << 8) | (TColor(s[0]) << 16);
        static const bool shuffle = __builtin_cpu_supports("ssse3");
        if (shuffle) {
            const std::size_t done = Decode24Shuffled(s, n - x, dst + x);
            x += done;
            s += 3 * done;
        }
        for (; x + 4 <= n; x += 4, s += 12) {
            const std::uint32_t w0 = U32(s), w1 = U32(s + 4), w2 = U32(s + 8);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + x),
                             _mm_set_epi32(int(Swap(w2) & 0x00FFFFFFu), int(Swap(((w1 >> 16) | (w2 << 16)) << 8)),
                                           int(Swap(((w0 >> 24) | (w1 << 8)) << 8)), int(Swap(w0 << 8))));
        }
        _mm_sfence();
#else
        for (; x + 4 <= n; x += 4, s += 12) {
            const std::uint32_t w0 = U32(s), w1 = U32(s + 4), w2 = U32(s + 8);
            dst[x] = Swap(w0 << 8);
            dst[x + 1] = Swap(((w0 >> 24) | (w1 << 8)) << 8);
            dst[x + 2] = Swap(((w1 >> 16) | (w2 << 16)) << 8);
            dst[x + 3] = Swap(w2) & 0x00FFFFFFu;
        }
#endif
        for (; x < n; ++x, s += 3) dst[x] = TColor(s[2]) | (TColor(s[1]) << 8) | (TColor(s[0]) << 16);
    }

#if defined(__x86_64__)
    // Sixteen pixels (48 bytes) at a time with byte shuffles, on processors that
    // have them; `dst` is 16-byte aligned. Returns how many pixels it wrote.
    __attribute__((target("ssse3"))) static std::size_t Decode24Shuffled(const std::uint8_t* s, std::size_t n,
                                                                          TColor* dst) {
        // B, G, R of four pixels to R, G, B, 0.
        const __m128i order = _mm_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128);
        std::size_t x = 0;
        for (; x + 16 <= n; x += 16, s += 48) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
            __m128i* out = reinterpret_cast<__m128i*>(dst + x);
            _mm_stream_si128(out, _mm_shuffle_epi8(a, order));
            _mm_stream_si128(out + 1, _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), order));
            _mm_stream_si128(out + 2, _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), order));
            _mm_stream_si128(out + 3, _mm_shuffle_epi8(_mm_srli_si128(c, 4), order));
        }
        return x;
    }
#endif
    static std::uint32_t Swap(std::uint32_t v) { return __builtin_bswap32(v); }

    const Layout& L_;
    const Palette& pal_;
    const Channel red_, green_, blue_;
    const bool plain32_;
    const std::size_t stride_;
};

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
int StoredRow(const Layout& L, int y) { return L.topDown ? y : L.height - 1 - y; }

// Every row, a chunk of rows at a time.
void DecodeAllRows(ByteSource& source, const Layout& L, const RowDecoder& rows, TBitmap& bmp) {
    const std::size_t stride = rows.Stride();
    const std::size_t perChunk = std::max<std::size_t>(1, kChunkBytes / stride);
    std::vector<std::uint8_t>& buffer = ChunkBuffer(perChunk * stride);
    for (std::size_t r0 = 0; r0 < std::size_t(L.height); r0 += perChunk) {
        const std::size_t count = std::min(perChunk, std::size_t(L.height) - r0);
        const std::size_t got = source.ReadAt(L.pixelOffset + r0 * stride, buffer.data(), count * stride);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = i * stride;
            TColor* dst = bmp.ScanLine(StoredRow(L, int(r0 + i)));
            rows.Decode(buffer.data() + std::min(at, got), got > at ? got - at : 0, dst);
        }
    }
    TrimChunkBuffer();
}

// Only the given bitmap rows, each read on its own.
void DecodeSomeRows(ByteSource& source, const Layout& L, const RowDecoder& rows, TBitmap& bmp,
                    const std::vector<int>& wanted) {
    const std::size_t stride = rows.Stride();
    std::vector<std::uint8_t>& buffer = ChunkBuffer(stride);
    for (int y : wanted) {
        if (y < 0 || y >= L.height) continue;  // outside the picture: reads give clInvalid
        TColor* dst = bmp.ScanLine(y);
        const std::uint64_t at = L.pixelOffset + std::uint64_t(StoredRow(L, y)) * stride;
        rows.Decode(buffer.data(), source.ReadAt(at, buffer.data(), stride), dst);
    }
    TrimChunkBuffer();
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
    const RowDecoder rows(L, pal);
    if (onlyRows) {
        auto bmp = TBitmap::WithRows(L.width, L.height, *onlyRows);
        DecodeSomeRows(source, L, rows, *bmp, *onlyRows);
        return bmp;
    }
    auto bmp = TBitmap::ForDecoding(L.width, L.height);
    DecodeAllRows(source, L, rows, *bmp);
    return bmp;
}

std::unique_ptr<TBitmap> DecodeBmp(std::span<const std::uint8_t> bytes) {
    MemorySource source(bytes);
    return DecodeBmp(source);
}

}  // namespace velaro::imageio
