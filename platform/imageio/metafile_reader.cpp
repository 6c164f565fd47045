// Windows metafiles (WMF) and enhanced metafiles (EMF): the headers are checked,
// the size in pixels is worked out and the bytes are kept. The records are not
// drawn; the program only needs a metafile to load and to have a size.
//
// EMF: the file starts with the EMR_HEADER record { type 1, size, rclBounds
// (device pixels, inclusive), rclFrame (0.01 mm, inclusive), signature " EMF",
// version 0x10000, total bytes, record count, handles, reserved, description
// length and offset, palette entries, szlDevice (pixels), szlMillimeters }. The
// size is the frame converted at the reference device's resolution
// (szlDevice / szlMillimeters); without a usable frame or device, the bounds.
// This is a convention kept on purpose: the frame is what the picture's author
// meant, in physical units, and the reference device is the one it was made
// on, so the size does not depend on the screen that shows it (the bounds, in
// that device's pixels, can be off by the pen width or empty). The records
// after the header must chain up to the total bytes.
//
// WMF: an optional placeable header { key 0x9AC6CDD7, handle, bounding box,
// units per inch, reserved, checksum } in front of the METAHEADER { type 1 or 2,
// header size 9 words, version 0x100 or 0x300, total size in words, objects,
// largest record, 0 }. With the placeable header the size is the bounding box at
// 96 pixels per inch. Its checksum is not checked: writers often get it wrong and
// nothing here depends on it. Without it, the size is the window extent of the
// first SETWINDOWEXT record, or 0 x 0 when there is none.
//
// Every failure gives "Metadatei ist ungültig".
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/core/errors.h"
#include "platform/imageio/le_bytes.h"
#include "platform/imageio/metafile_reader.h"

namespace velaro::imageio {

namespace {

// Larger sizes come only from broken headers, and a control that took them
// would be absurdly large.
constexpr std::int64_t kMaxMetafileSide = 65535;

constexpr std::uint32_t kEmrHeader = 1;
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr std::uint32_t kEmfVersion = 0x10000;
constexpr std::size_t kEmfMinHeader = 88;  // up to and including szlMillimeters
constexpr std::uint32_t kEmrEof = 14;

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kPlaceableBytes = 22;
constexpr std::size_t kMetaHeaderBytes = 18;
constexpr std::uint16_t kMetaEof = 0x0000;
constexpr std::uint16_t kMetaSetWindowExt = 0x020C;
constexpr int kScreenDpi = 96;

[[noreturn]] void Invalid(const char* why) { throw EInvalidGraphic(texts::kInvalidMetafile, why); }

// a * b / c rounded to the nearest integer, for c > 0; all values fit in 64 bits
// since a and b come from 32-bit fields.
std::int64_t MulDivRound(std::int64_t a, std::int64_t b, std::int64_t c) {
    std::int64_t n = a * b;
    return n >= 0 ? (n + c / 2) / c : -((-n + c / 2) / c);
}

int CheckedSide(std::int64_t side) {
    if (side < 0) side = 0;
    if (side > kMaxMetafileSide) Invalid("size beyond 65535 pixels");
    return static_cast<int>(side);
}

std::unique_ptr<TMetafile> DecodeEmf(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kEmfMinHeader) Invalid("EMF header cut short");
    const std::uint8_t* p = bytes.data();
    std::uint32_t type = LeU32(p);
    std::uint32_t headerSize = LeU32(p + 4);
    std::uint32_t signature = LeU32(p + 40);
    std::uint32_t version = LeU32(p + 44);
    std::uint32_t totalBytes = LeU32(p + 48);
    std::uint32_t records = LeU32(p + 52);
    std::uint32_t descLength = LeU32(p + 60);  // in UTF-16 characters
    std::uint32_t descOffset = LeU32(p + 64);
    if (type != kEmrHeader || signature != kEmfSignature || version != kEmfVersion) Invalid("no EMF header record");
    if (headerSize < kEmfMinHeader || headerSize % 4 != 0 || headerSize > totalBytes) Invalid("bad EMF header size");
    if (totalBytes > bytes.size() || records == 0) Invalid("EMF longer than the file or without records");
    if (descLength != 0 &&
        (descOffset < kEmfMinHeader || std::uint64_t(descOffset) + std::uint64_t(descLength) * 2 > headerSize)) {
        Invalid("description outside the header");
    }

    // The records after the header must each be whole and fill the file up to the
    // total; one that claims to run past it is a broken or cut-off file.
    std::uint64_t pos = headerSize;
    while (pos < totalBytes) {
        if (totalBytes - pos < 8) Invalid("EMF record cut short");
        std::uint32_t recType = LeU32(p + pos);
        std::uint32_t recSize = LeU32(p + pos + 4);
        if (recSize < 8 || recSize % 4 != 0 || recSize > totalBytes - pos) Invalid("bad EMF record size");
        pos += recSize;
        if (recType == kEmrEof) break;
    }

    std::int64_t boundsLeft = LeI32(p + 8), boundsTop = LeI32(p + 12);
    std::int64_t boundsRight = LeI32(p + 16), boundsBottom = LeI32(p + 20);
    std::int64_t frameLeft = LeI32(p + 24), frameTop = LeI32(p + 28);
    std::int64_t frameRight = LeI32(p + 32), frameBottom = LeI32(p + 36);
    std::int64_t devicePxX = LeI32(p + 72), devicePxY = LeI32(p + 76);
    std::int64_t deviceMmX = LeI32(p + 80), deviceMmY = LeI32(p + 84);

    std::int64_t width, height;
    bool frameUsable = frameRight > frameLeft && frameBottom > frameTop && devicePxX > 0 && devicePxY > 0 &&
                       deviceMmX > 0 && deviceMmY > 0;
    if (frameUsable) {
        // The frame is in 0.01 mm; the reference device has devicePx pixels on
        // deviceMm millimetres.
        width = MulDivRound(frameRight - frameLeft, devicePxX, deviceMmX * 100);
        height = MulDivRound(frameBottom - frameTop, devicePxY, deviceMmY * 100);
    } else {
        // Bounds are inclusive; an empty metafile has right < left.
        width = boundsRight - boundsLeft + 1;
        height = boundsBottom - boundsTop + 1;
    }
    int w = CheckedSide(width), h = CheckedSide(height);
    return std::make_unique<TMetafile>(w, h, true, std::vector<std::uint8_t>(p, p + totalBytes));
}

std::unique_ptr<TMetafile> DecodeWmf(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t start = 0;
    bool placeable = bytes.size() >= 4 && LeU32(p) == kPlaceableKey;
    std::int64_t width = 0, height = 0;
    if (placeable) {
        if (bytes.size() < kPlaceableBytes) Invalid("placeable header cut short");
        std::int64_t left = LeI16(p + 6), top = LeI16(p + 8), right = LeI16(p + 10), bottom = LeI16(p + 12);
        std::int64_t unitsPerInch = LeU16(p + 14);
        if (unitsPerInch == 0) Invalid("0 units per inch");
        // Writers with a y axis pointing up give the box upside down.
        width = MulDivRound(std::llabs(right - left), kScreenDpi, unitsPerInch);
        height = MulDivRound(std::llabs(bottom - top), kScreenDpi, unitsPerInch);
        start = kPlaceableBytes;
    }

    if (bytes.size() - start < kMetaHeaderBytes) Invalid("metafile header cut short");
    const std::uint8_t* m = p + start;
    std::uint16_t type = LeU16(m);
    std::uint16_t headerWords = LeU16(m + 2);
    std::uint16_t version = LeU16(m + 4);
    std::uint64_t totalWords = LeU32(m + 6);
    if (type != 1 && type != 2) Invalid("unknown metafile type");
    if (headerWords != kMetaHeaderBytes / 2) Invalid("bad metafile header size");
    if (version != 0x300 && version != 0x100) Invalid("unknown metafile version");
    std::uint64_t total = totalWords * 2;
    if (total < kMetaHeaderBytes || total > bytes.size() - start) Invalid("metafile longer than the file");

    // Records: size in words (at least the 3 of size and function), function,
    // parameters. They must stay inside the declared total.
    std::uint64_t pos = kMetaHeaderBytes;
    bool haveExtent = false;
    while (pos < total) {
        if (total - pos < 6) Invalid("WMF record cut short");
        std::uint64_t recWords = LeU32(m + pos);
        std::uint16_t function = LeU16(m + pos + 4);
        if (recWords < 3 || recWords * 2 > total - pos) Invalid("bad WMF record size");
        if (function == kMetaSetWindowExt && !haveExtent && !placeable && recWords >= 5) {
            // Parameters are stored last to first: height, then width.
            height = std::abs(LeI16(m + pos + 6));
            width = std::abs(LeI16(m + pos + 8));
            haveExtent = true;
        }
        pos += recWords * 2;
        if (function == kMetaEof) break;
    }

    int w = CheckedSide(width), h = CheckedSide(height);
    return std::make_unique<TMetafile>(w, h, false, std::vector<std::uint8_t>(p, p + start + total));
}

}  // namespace

std::unique_ptr<TMetafile> DecodeMetafile(std::span<const std::uint8_t> bytes, bool enhanced) {
    return enhanced ? DecodeEmf(bytes) : DecodeWmf(bytes);
}

}  // namespace velaro::imageio
