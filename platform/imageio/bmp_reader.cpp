// The Windows bitmap (DIB) reader: bitmap files, and the DIB images inside icon
// files, go through the same header, bit mask, colour table and pixel code.
//
// Header kinds: OS/2 1.x core (12 bytes, 3-byte colour table entries), the
// Windows info header (40) and its successors V2/V3 (52/56), V4 (108) and V5
// (124), and OS/2 2.x headers (16 to 64 bytes, fields beyond the stored size
// read as zero). Bit depths 1, 2, 4, 8 with colour tables, 16 and 32 with
// default or explicit bit masks, 24; BI_RLE8 and BI_RLE4.
//
// The headers are read in stages, each checking the length it needs before it
// reads: file header, info header, bit masks, size, colour table, pixel data.
//
// Which files fail, and how (every failure carries a detail for developers'
// tools, the message stays the system's text):
// - 0 bytes: an empty 0 x 0 bitmap. Fewer than 14 bytes: "Stream-Lesefehler".
// - No "BM" at the start, a plane count other than 1: "Bitmap ist ungültig".
// - The file ends inside the info header, its bit masks or the colour table the
//   header declares (biClrUsed entries at any bit depth, 16 to 32 included;
//   2^bits entries when it is 0 and the depth has a palette): "Stream-Lesefehler".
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
// - biClrUsed above 2^bits: the table must be in the file as declared, but only
//   its first 2^bits entries can be indexed and are read. Indices beyond the
//   table read as black.
// - An OS/2 1.x header has no colour count: its table holds 2^bits entries, or
//   fewer when bfOffBits points inside that: the table is then sized from
//   bfOffBits, as browsers do, and the pixels start there.
// - bfOffBits inside the headers or the colour table (0 is common from some
//   writers): the pixel data is taken to start right after the colour table as
//   declared, biClrUsed entries of it when that is above 2^bits.
// - biSizeImage and bfSize are not trusted; the image size and the file's real
//   length decide.
// - RLE: runs and absolute blocks that run past the end of a row are clipped
//   there (as Windows does) instead of wrapping; a delta or end of line that
//   leaves the bitmap ends the decoding; data that ends without the end-of-
//   bitmap code leaves the rest black. The stream is read a piece at a time up
//   to the end of the file or the end-of-bitmap code: writers spend bytes freely
//   (ImageMagick writes every row's padding as a run of its own; deltas and
//   empty runs add more), so no bound from the picture's size is safe. The read
//   stops only at kRleReadFactor times the worst-case encoding and 1 MiB more,
//   which no writer comes near; the decoding is linear in the bytes read.
//
// Uncompressed pixel data is read a block of rows at a time, and only the rows
// the headers declare: a file that claims or has far more bytes costs no more
// memory or time than its picture.
//
// Channels of n bits scale to 8 bits by bit replication (5 bits v gives
// (v << 3) | (v >> 2)), so that full scale stays full scale. This is a
// convention: ffmpeg and ImageMagick shift 4-bit channels left instead (v << 4),
// which keeps 15 at 240; files with such channels read brighter here.
//
// The rows of uncompressed files are turned into colour values, and carried from
// the file into the bitmap, by pixel_convert.cpp.

#include "platform/imageio/bmp_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "platform/core/errors.h"
#include "platform/imageio/le_bytes.h"
#include "platform/imageio/pixel_convert.h"

namespace velaro::imageio {

namespace {

constexpr std::uint64_t kFileHeaderSize = 14;
// Run-length data is read up to this many times its worst-case encoding, plus
// kRleReadSlack bytes, so that small pictures get room too.
constexpr std::uint64_t kRleReadFactor = 4;
constexpr std::uint64_t kRleReadSlack = std::uint64_t(1) << 20;

enum class Coding { Rgb, Rle8, Rle4, Bitfields };

// Where a DIB stands: in a bitmap file, behind its file header, or as one image
// of an icon file, whose height counts the colour rows and the AND mask rows.
enum class Container { BmpFile, IconImage };

[[noreturn]] void Invalid(const char* why) { throw EInvalidGraphic(texts::kInvalidBitmap, why); }
[[noreturn]] void Truncated(const char* why) { throw EReadError(texts::kReadError, why); }

// The first bytes of the data, where every header lies, and the means to ask
// whether the data goes on past them.
class Head {
public:
    Head(ByteSource& source, std::span<const std::uint8_t> bytes, bool whole)
        : source_(source), bytes_(bytes), whole_(whole) {}
    const std::uint8_t* At(std::uint64_t offset) const { return bytes_.data() + offset; }
    std::uint64_t Size() const { return bytes_.size(); }

    // Fails with the read error unless the data holds its first `end` bytes.
    void Need(std::uint64_t end, const char* what) const {
        if (end <= bytes_.size()) return;
        std::uint8_t last;
        if (!whole_ && source_.ReadAt(end - 1, &last, 1) == 1) return;
        Truncated(what);
    }

private:
    ByteSource& source_;
    std::span<const std::uint8_t> bytes_;
    bool whole_;
};

// What the headers say, checked: enough to bound the file and to decode it.
struct Layout {
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bits = 0;
    Coding coding = Coding::Rgb;
    std::array<std::uint32_t, 3> masks{};  // red, green, blue; for 16 and 32 bits
    std::uint64_t tableOffset = 0;
    std::uint64_t tableEntries = 0;  // the entries read: at most 2^bits
    std::uint64_t tableEntrySize = 4;
    std::uint64_t pixelOffset = 0;
    std::uint64_t pixelBytes = 0;  // the most pixel data that is read
};

// The info header's fields as stored.
struct InfoHeader {
    std::uint32_t size = 0;
    bool core = false;     // OS/2 1.x
    bool windows = false;  // 40, 52, 56, 108 or 124 bytes
    std::int64_t width = 0, height = 0;
    unsigned planes = 0;
    int bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t clrUsed = 0;
    std::uint64_t end = 0;  // where the header, and bit masks stored behind it, end
    std::array<std::uint8_t, 124> raw{};  // zero beyond what the file holds
};

// Stage 1: the info header at `at`.
InfoHeader ReadInfoHeader(const Head& head, std::uint64_t at) {
    head.Need(at + 4, "info header cut short");
    InfoHeader h;
    h.size = LeU32(head.At(at));
    h.core = h.size == 12;
    h.windows = h.size == 40 || h.size == 52 || h.size == 56 || h.size == 108 || h.size == 124;
    const bool os2v2 = !h.windows && h.size >= 16 && h.size <= 64;
    if (!h.core && !h.windows && !os2v2) Invalid("unknown info header size");
    head.Need(at + h.size, "info header cut short");
    h.end = at + h.size;
    // Fields an OS/2 2.x header leaves out read as zero.
    std::memcpy(h.raw.data(), head.At(at), h.size);
    const std::uint8_t* r = h.raw.data();
    if (h.core) {
        h.width = LeU16(r + 4);
        h.height = LeU16(r + 6);
        h.planes = LeU16(r + 8);
        h.bits = LeU16(r + 10);
    } else {
        h.width = LeI32(r + 4);
        h.height = LeI32(r + 8);
        h.planes = LeU16(r + 12);
        h.bits = LeU16(r + 14);
        h.compression = LeU32(r + 16);
        h.clrUsed = LeU32(r + 32);
    }
    if (h.planes != 1) Invalid("plane count not 1");
    switch (h.bits) {
        case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
        default: Invalid("unknown bit depth");
    }
    return h;
}

// A mask must be one run of set bits that fits in the pixel.
void CheckMask(std::uint32_t mask, int bits) {
    if (mask == 0) return;
    if (bits < 32 && (mask >> bits) != 0) Invalid("bit mask wider than the pixel");
    const std::uint32_t run = mask >> std::countr_zero(mask);
    if ((run & (run + 1)) != 0) Invalid("bit mask with a hole");
}

// Stage 2: the compression and the bit masks, which follow a plain 40-byte info
// header (3, or 4 with alpha) and lie inside the larger Windows headers.
void ReadCoding(const Head& head, InfoHeader& h, Layout& L) {
    L.bits = h.bits;
    bool explicitMasks = false;
    switch (h.compression) {
        case 0: L.coding = Coding::Rgb; break;
        case 1: L.coding = Coding::Rle8; if (L.bits != 8) Invalid("RLE8 without 8 bits"); break;
        case 2: L.coding = Coding::Rle4; if (L.bits != 4) Invalid("RLE4 without 4 bits"); break;
        case 3:  // BI_BITFIELDS; for OS/2 2.x headers this is Huffman 1D, not read
        case 6:  // BI_ALPHABITFIELDS
            if (!h.windows) Invalid("Huffman coding");
            if (L.bits != 16 && L.bits != 32) Invalid("bit fields without 16 or 32 bits");
            L.coding = Coding::Bitfields;
            explicitMasks = true;
            if (h.size == 40) {
                const std::uint64_t masks = h.compression == 6 ? 16 : 12;
                head.Need(h.end + masks, "bit masks cut short");
                std::memcpy(h.raw.data() + 40, head.At(h.end), std::size_t(masks));
                h.end += masks;
            }
            break;
        default: Invalid("unknown compression");
    }
    if (explicitMasks) {
        const std::uint8_t* r = h.raw.data();
        L.masks = {LeU32(r + 40), LeU32(r + 44), LeU32(r + 48)};
        if (L.masks[0] == 0 && L.masks[1] == 0 && L.masks[2] == 0) Invalid("all bit masks empty");
        for (std::uint32_t m : L.masks) CheckMask(m, L.bits);
    } else if (L.bits == 16) {
        L.masks = {0x7C00, 0x03E0, 0x001F};
    } else if (L.bits == 32) {
        L.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    }
}

// Stage 3: the picture's size, refused before anything is allocated for it.
void ReadSize(const InfoHeader& h, Container container, Layout& L) {
    std::int64_t width = h.width, height = h.height;
    if (container == Container::IconImage) {
        // Icon images are stored bottom-up, the height counting the AND mask too.
        if (height <= 0) Invalid("icon image not stored bottom-up");
        height /= 2;
    }
    if (width <= 0) Invalid("width not above 0");
    if (height == 0) Invalid("height 0");
    if (height < 0) {
        if (L.coding == Coding::Rle8 || L.coding == Coding::Rle4) Invalid("top-down run-length bitmap");
        L.topDown = true;
        height = -height;  // int32 origin, so INT32_MIN negates safely in 64 bits
    }
    if (std::uint64_t(width) * std::uint64_t(height) > kMaxBitmapPixels) Invalid("too many pixels");
    L.width = int(width);
    L.height = int(height);
}

// Stage 4: the colour table. `offBits` is the file header's pixel offset, if any.
void PlaceColourTable(const Head& head, const InfoHeader& h, std::optional<std::uint64_t> offBits, Layout& L) {
    L.tableOffset = h.end;
    L.tableEntrySize = h.core ? 3 : 4;
    const std::uint64_t palette = L.bits <= 8 ? std::uint64_t(1) << L.bits : 0;
    std::uint64_t declared = h.clrUsed != 0 ? h.clrUsed : palette;
    if (h.core && offBits && *offBits >= L.tableOffset && *offBits < L.tableOffset + declared * 3)
        declared = (*offBits - L.tableOffset) / 3;  // a short OS/2 1.x table, sized from bfOffBits
    head.Need(L.tableOffset + declared * L.tableEntrySize, "colour table cut short");
    // Only 2^bits entries can be indexed; with 16 to 32 bits the table only
    // helps palette displays and is not read. Either way the pixels come after
    // the table as declared.
    L.tableEntries = std::min(declared, palette);
    const std::uint64_t tableEnd = L.tableOffset + declared * L.tableEntrySize;
    L.pixelOffset = std::max<std::uint64_t>(offBits.value_or(0), tableEnd);
}

// Bytes per stored row of an uncompressed bitmap.
std::uint64_t StrideOf(const Layout& L) { return RowStride(std::uint64_t(L.width), std::uint64_t(L.bits)); }

// Stage 5: how many pixel bytes are read.
void SizePixelData(Layout& L) {
    const std::uint64_t w = std::uint64_t(L.width), rows = std::uint64_t(L.height);
    if (L.coding == Coding::Rle8 || L.coding == Coding::Rle4) {
        // Worst case: every pixel a run of one (2 bytes), an end of line per row
        // and the end of the bitmap; writers may spend more (see the top).
        L.pixelBytes = kRleReadFactor * (2 * w * rows + 2 * rows + 2) + kRleReadSlack;
    } else {
        L.pixelBytes = StrideOf(L) * rows;
    }
}

// The DIB at `at`: info header, masks, size, colour table and pixel placement.
Layout ParseDib(const Head& head, std::uint64_t at, std::optional<std::uint64_t> offBits, Container container) {
    InfoHeader h = ReadInfoHeader(head, at);
    if (container == Container::IconImage && h.size < 40) Invalid("icon image with an OS/2 header");
    Layout L;
    ReadCoding(head, h, L);
    if (container == Container::IconImage && L.coding != Coding::Rgb && L.coding != Coding::Bitfields)
        Invalid("run-length icon image");
    ReadSize(h, container, L);
    PlaceColourTable(head, h, offBits, L);
    SizePixelData(L);
    return L;
}

// A bitmap file: the 14-byte file header, then the DIB.
Layout ParseBmpFile(const Head& head) {
    head.Need(kFileHeaderSize, "file header cut short");
    if (head.At(0)[0] != 'B' || head.At(0)[1] != 'M') Invalid("no BM signature");
    return ParseDib(head, kFileHeaderSize, LeU32(head.At(10)), Container::BmpFile);
}

// What the row converters need of the layout.
RowLayout RowsOf(const Layout& L, const Palette& pal) {
    RowLayout rows;
    rows.width = L.width;
    rows.height = L.height;
    rows.topDown = L.topDown;
    rows.format = RowFormatOf(L.bits, L.masks, pal);
    rows.masks = L.masks;
    rows.palette = &pal;
    rows.pixelOffset = L.pixelOffset;
    return rows;
}

// Bytes of a stream from `offset` on, fetched a piece at a time, at most `limit`
// of them. Once a read comes up short the stream has ended: a file that grows
// meanwhile is not read on.
class StreamReader {
public:
    StreamReader(ByteSource& source, std::uint64_t offset, std::uint64_t limit)
        : source_(source), offset_(offset), limit_(limit) {}
    // The next byte, or -1 at the end of the data.
    int Next() {
        if (pos_ == have_ && !Fill()) return -1;
        return buffer_[pos_++];
    }

private:
    bool Fill() {
        if (ended_ || read_ >= limit_) return false;
        const std::size_t want = std::size_t(std::min<std::uint64_t>(limit_ - read_, buffer_.size()));
        have_ = source_.ReadAt(offset_ + read_, buffer_.data(), want);
        pos_ = 0;
        read_ += have_;
        ended_ = have_ < want;
        return have_ > 0;
    }

    ByteSource& source_;
    const std::uint64_t offset_, limit_;
    std::uint64_t read_ = 0;
    std::array<std::uint8_t, 64 << 10> buffer_;
    std::size_t pos_ = 0, have_ = 0;
    bool ended_ = false;
};

// Decodes a run-length stream into `bmp` (all black before). Every step takes at
// least one byte and writes at most 255 pixels, clipped at the row end, so the
// time is linear in the bytes read. True when the stream reached its end-of-
// bitmap code or the top of the picture, false when the data ended first.
bool DecodeRle(StreamReader& in, const Layout& L, const Palette& pal, TBitmap& bmp) {
    const bool four = L.coding == Coding::Rle4;
    const long long w = L.width, h = L.height;
    long long x = 0, y = 0;  // y counts rows from the bottom
    TColor* row = bmp.ScanLine(int(h - 1));
    auto put = [&](unsigned index) {
        if (x < w) row[x] = pal[index];
        ++x;
    };
    auto nextRow = [&](long long rows) {
        y += rows;
        if (y < h) row = bmp.ScanLine(int(h - 1 - y));
    };
    while (y < h) {
        const int count = in.Next();
        const int value = count < 0 ? -1 : in.Next();
        if (value < 0) return false;
        if (count > 0) {  // a run of `count` pixels, clipped at the row end
            const long long n = std::min<long long>(count, std::max<long long>(w - x, 0));
            if (four) {
                const TColor c[2] = {pal[unsigned(value) >> 4], pal[unsigned(value) & 0x0F]};
                for (long long k = 0; k < n; ++k) row[x + k] = c[k & 1];
            } else if (n > 0) {
                std::fill_n(row + x, n, pal[unsigned(value)]);
            }
            x += count;
        } else if (value == 0) {  // end of line
            x = 0;
            nextRow(1);
        } else if (value == 1) {  // end of bitmap
            return true;
        } else if (value == 2) {  // delta: right and up
            const int dx = in.Next();
            const int dy = dx < 0 ? -1 : in.Next();
            if (dy < 0) return false;
            x += dx;
            if (dy) nextRow(dy);
        } else {  // absolute block of `value` pixels, padded to 16 bits
            const int bytes = four ? (value + 1) / 2 : value;
            for (int k = 0; k < bytes; ++k) {
                const int b = in.Next();
                if (b < 0) return false;
                if (!four) {
                    put(unsigned(b));
                } else {
                    put(unsigned(b) >> 4);
                    if (2 * k + 1 < value) put(unsigned(b) & 0x0F);
                }
            }
            if ((bytes & 1) && in.Next() < 0) return false;
        }
    }
    return true;
}

Palette ReadPalette(const Head& head, const Layout& L) {
    Palette pal{};  // entries beyond the table read as black
    const std::uint8_t* p = head.At(L.tableOffset);
    for (std::uint64_t i = 0; i < L.tableEntries; ++i, p += L.tableEntrySize) pal[i] = RGB(p[2], p[1], p[0]);
    return pal;
}

// The offset just past the last byte that holds a pixel of an uncompressed bitmap.
std::uint64_t LastPixelByteEnd(const Layout& L) {
    return L.pixelOffset + StrideOf(L) * std::uint64_t(L.height - 1) +
           (std::uint64_t(L.width) * std::uint64_t(L.bits) + 7) / 8;
}

// A file's headers and colour table, checked, or nothing for an empty file
// (a bitmap of no pixels).
struct Headers {
    Layout L;
    Palette pal;
};
std::optional<Headers> ReadHeaders(ByteSource& source, std::uint64_t maxPixels) {
    // Every header and table of a valid file lies in its first kBmpHeaderBytes;
    // a file shorter than that is read whole here.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kBmpHeaderBytes));
    bytes.resize(source.ReadAt(0, bytes.data(), bytes.size()));
    if (bytes.empty()) return std::nullopt;
    const Head head(source, bytes, bytes.size() < kBmpHeaderBytes);
    const Layout L = ParseBmpFile(head);
    if (std::uint64_t(L.width) * std::uint64_t(L.height) > maxPixels) Invalid("too many pixels");
    return Headers{L, ReadPalette(head, L)};
}

// Run-length data has no fixed place per row: it is always read whole.
std::unique_ptr<TBitmap> DecodeRleBitmap(ByteSource& source, const Headers& h, DecodeNotes* notes) {
    auto bmp = std::make_unique<TBitmap>(h.L.width, h.L.height, clBlack);
    StreamReader in(source, h.L.pixelOffset, h.L.pixelBytes);
    if (!DecodeRle(in, h.L, h.pal, *bmp) && notes) notes->note = "the run-length data ends before its end-of-bitmap code";
    return bmp;
}

void NoteShortPixelData(ByteSource& source, const Layout& L, DecodeNotes* notes) {
    if (!notes) return;
    std::uint8_t last;
    if (source.ReadAt(LastPixelByteEnd(L) - 1, &last, 1) != 1)
        notes->note = "the pixel data ends early; the pixels missing stay black";
}

}  // namespace

std::unique_ptr<TBitmap> DecodeBmp(ByteSource& source, const std::vector<int>* onlyRows, DecodeNotes* notes,
                                   std::uint64_t maxPixels) {
    const std::optional<Headers> h = ReadHeaders(source, maxPixels);
    if (!h) return std::make_unique<TBitmap>(0, 0);
    const Layout& L = h->L;
    if (L.coding == Coding::Rle8 || L.coding == Coding::Rle4) return DecodeRleBitmap(source, *h, notes);
    const RowDecoder rows(RowsOf(L, h->pal));
    std::unique_ptr<TBitmap> bmp;
    if (onlyRows) {
        bmp = TBitmap::WithRows(L.width, L.height, *onlyRows);
        DecodeSomeRows(source, rows, *bmp, *onlyRows);
    } else {
        bmp = TBitmap::ForDecoding(L.width, L.height);
        DecodeAllRows(source, rows, *bmp);
    }
    NoteShortPixelData(source, L, notes);
    return bmp;
}

void DecodeBmpRows(ByteSource& source, const std::function<void(int width, int height)>& size,
                   const std::function<void(int y, const TColor* row)>& take, DecodeNotes* notes,
                   std::uint64_t maxPixels) {
    const std::optional<Headers> h = ReadHeaders(source, maxPixels);
    if (!h) {
        size(0, 0);
        return;
    }
    const Layout& L = h->L;
    if (L.coding == Coding::Rle8 || L.coding == Coding::Rle4) {
        const std::unique_ptr<TBitmap> bmp = DecodeRleBitmap(source, *h, notes);
        size(L.width, L.height);
        for (int y = 0; y < L.height; ++y) take(y, bmp->ScanLine(y));
        return;
    }
    size(L.width, L.height);
    DecodeRowByRow(source, RowDecoder(RowsOf(L, h->pal)), take);
    NoteShortPixelData(source, L, notes);
}

std::unique_ptr<TBitmap> DecodeBmp(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels) {
    MemorySource source(bytes);
    return DecodeBmp(source, nullptr, nullptr, maxPixels);
}

namespace {

// An icon image's DIB, checked up to the end of its colour rows.
Layout ParseIconDib(std::span<const std::uint8_t> image, MemorySource& source) {
    const Head head(source, image, true);
    const Layout L = ParseDib(head, 0, std::nullopt, Container::IconImage);
    head.Need(L.pixelOffset + L.pixelBytes, "colour rows cut short");
    return L;
}

}  // namespace

IconDibSize ReadIconDibSize(std::span<const std::uint8_t> image) {
    MemorySource source(image);
    const Layout L = ParseIconDib(image, source);
    return {L.width, L.height, L.bits};
}

IconDib DecodeIconDib(std::span<const std::uint8_t> image) {
    MemorySource source(image);
    const Layout L = ParseIconDib(image, source);
    const Palette pal = ReadPalette(Head(source, image, true), L);
    IconDib dib;
    dib.colours = TBitmap::ForDecoding(L.width, L.height);
    DecodeAllRows(source, RowDecoder(RowsOf(L, pal)), *dib.colours);
    dib.bits = L.bits;
    dib.pixelOffset = L.pixelOffset;
    dib.stride = StrideOf(L);
    dib.maskOffset = L.pixelOffset + L.pixelBytes;
    dib.alphaInTopByte = L.bits == 32 && ((L.masks[0] | L.masks[1] | L.masks[2]) & 0xFF000000u) == 0;
    return dib;
}

}  // namespace velaro::imageio
