// Small builders for picture files in memory, and a helper that tells which text
// an operation failed with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/bmp/bmp_builder.h"

namespace velaro::imageio::testing {

using Bytes = std::vector<std::uint8_t>;

// Appends little-endian values; Put* patch a value already written.
class ByteWriter {
public:
    ByteWriter& U8(unsigned v) { bytes_.push_back(static_cast<std::uint8_t>(v)); return *this; }
    ByteWriter& U16(unsigned v) { return U8(v & 0xFF).U8(v >> 8 & 0xFF); }
    ByteWriter& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    ByteWriter& I16(int v) { return U16(static_cast<std::uint16_t>(v)); }
    ByteWriter& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
    ByteWriter& Append(const Bytes& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); return *this; }
    ByteWriter& Zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); return *this; }
    std::size_t Size() const { return bytes_.size(); }
    const Bytes& Get() const { return bytes_; }

private:
    Bytes bytes_;
};

inline void Put16(Bytes& b, std::size_t at, unsigned v) {
    b.at(at) = static_cast<std::uint8_t>(v);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// The message of the exception of type E that `f` raises, or a marker when it
// raises none; any other exception escapes and fails the test.
template <class E>
std::string ErrorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    }
    return "<no error>";
}

// A 24-bit bottom-up bitmap file, every pixel `rgb` (0xRRGGBB).
inline Bytes Bmp24(int width, int height, std::uint32_t rgb) {
    const TColor colour = RGB(std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb));
    return testbmp::MakeBmp24(width, height, [&](int, int) { return colour; });
}

// The DIB of one icon image: BITMAPINFOHEADER with the doubled height, colour
// table, XOR rows and AND mask, both bottom-up. `values` holds, top row first,
// palette indexes for 1/4/8 bits, 0xRRGGBB for 24 and 0xAARRGGBB for 32 bits;
// `mask` holds 1 for transparent (empty: all opaque).
inline Bytes IconDib(int width, int height, int bits, const std::vector<std::uint32_t>& palette,
                     const std::vector<std::uint32_t>& values, const std::vector<int>& mask = {}) {
    ByteWriter w;
    w.U32(40).I32(width).I32(height * 2).U16(1).U16(bits).U32(0).U32(0).I32(0).I32(0);
    w.U32(static_cast<std::uint32_t>(palette.size())).U32(0);
    for (std::uint32_t c : palette) w.U8(c & 0xFF).U8(c >> 8 & 0xFF).U8(c >> 16 & 0xFF).U8(0);
    std::size_t stride = (std::size_t(width) * bits + 31) / 32 * 4;
    for (int y = height - 1; y >= 0; --y) {
        Bytes row(stride, 0);
        for (int x = 0; x < width; ++x) {
            std::uint32_t v = values.at(std::size_t(y) * width + x);
            switch (bits) {
                case 1: row[x / 8] |= static_cast<std::uint8_t>((v & 1) << (7 - x % 8)); break;
                case 4: row[x / 2] |= static_cast<std::uint8_t>((v & 0xF) << (x % 2 ? 0 : 4)); break;
                case 8: row[x] = static_cast<std::uint8_t>(v); break;
                default:
                    for (int k = 0; k < bits / 8; ++k) row[x * (bits / 8) + k] = static_cast<std::uint8_t>(v >> (8 * k));
            }
        }
        w.Append(row);
    }
    std::size_t maskStride = (std::size_t(width) + 31) / 32 * 4;
    for (int y = height - 1; y >= 0; --y) {
        Bytes row(maskStride, 0);
        for (int x = 0; x < width; ++x) {
            if (!mask.empty() && mask.at(std::size_t(y) * width + x)) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        w.Append(row);
    }
    return w.Get();
}

// An icon file holding the images in this order, laid out one after the other
// behind the directory. The directory's size bytes are filled from nothing: the
// reader must not rely on them.
inline Bytes IcoFile(const std::vector<Bytes>& images, unsigned type = 1) {
    ByteWriter w;
    w.U16(0).U16(type).U16(static_cast<unsigned>(images.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const Bytes& image : images) {
        w.U8(0).U8(0).U8(0).U8(0).U16(1).U16(0).U32(static_cast<std::uint32_t>(image.size())).U32(offset);
        offset += static_cast<std::uint32_t>(image.size());
    }
    for (const Bytes& image : images) w.Append(image);
    return w.Get();
}

// One solid 32-bit icon image.
inline Bytes SolidIconDib(int width, int height, std::uint32_t argb) {
    return IconDib(width, height, 32, {}, std::vector<std::uint32_t>(std::size_t(width) * height, argb));
}

struct EmfHeader {
    std::int32_t bounds[4] = {0, 0, 99, 49};
    std::int32_t frame[4] = {0, 0, 10000, 2500};  // 0.01 mm
    std::int32_t devicePx[2] = {1000, 800};
    std::int32_t deviceMm[2] = {250, 200};  // 4 pixels per millimetre
};

// An enhanced metafile: the header record (108 bytes, with a description),
// one EMR_SETMAPMODE record and EMR_EOF.
inline Bytes EmfFile(const EmfHeader& h = {}) {
    const std::uint32_t headerSize = 108 + 8;  // header and a 4-character description
    const std::uint32_t total = headerSize + 12 + 20;
    ByteWriter w;
    w.U32(1).U32(headerSize);
    for (std::int32_t v : h.bounds) w.I32(v);
    for (std::int32_t v : h.frame) w.I32(v);
    w.U32(0x464D4520).U32(0x10000).U32(total).U32(3).U16(1).U16(0);
    w.U32(4).U32(108).U32(0);  // description: 4 UTF-16 characters at 108
    w.I32(h.devicePx[0]).I32(h.devicePx[1]).I32(h.deviceMm[0]).I32(h.deviceMm[1]);
    w.U32(0).U32(0).U32(0);                                      // no pixel format, no OpenGL
    w.I32(h.deviceMm[0] * 1000).I32(h.deviceMm[1] * 1000);        // micrometres
    w.U16('T').U16('e').U16('s').U16('t');
    w.U32(17).U32(12).U32(1);                                     // EMR_SETMAPMODE MM_TEXT
    w.U32(14).U32(20).U32(0).U32(16).U32(20);                     // EMR_EOF
    return w.Get();
}

// The records of a Windows metafile after its METAHEADER: optionally
// SETWINDOWEXT (width, height), then a LINETO and EOF.
inline Bytes WmfBody(bool windowExt, int width = 0, int height = 0) {
    ByteWriter records;
    if (windowExt) records.U32(5).U16(0x020C).I16(height).I16(width);
    records.U32(5).U16(0x0213).I16(10).I16(20);  // LINETO y, x
    records.U32(3).U16(0x0000);                  // EOF
    ByteWriter w;
    std::uint32_t words = static_cast<std::uint32_t>((18 + records.Size()) / 2);
    w.U16(1).U16(9).U16(0x300).U32(words).U16(0).U32(5).U16(0);
    w.Append(records.Get());
    return w.Get();
}

// A placeable header (with a correct checksum) in front of `body`.
inline Bytes PlaceableWmf(const Bytes& body, int left, int top, int right, int bottom, unsigned inch) {
    ByteWriter w;
    w.U32(0x9AC6CDD7).U16(0).I16(left).I16(top).I16(right).I16(bottom).U16(inch).U32(0);
    Bytes head = w.Get();
    unsigned sum = 0;
    for (std::size_t i = 0; i < head.size(); i += 2) sum ^= head[i] | head[i + 1] << 8;
    w.U16(sum);
    w.Append(body);
    return w.Get();
}

}  // namespace velaro::imageio::testing
