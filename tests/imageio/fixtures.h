// Small builders for picture files in memory, and a helper that tells which text
// an operation failed with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/byte_writer.h"
#include "tests/support/ico_writer.h"

namespace velaro::imageio::testing {

using velaro::testing::Bytes;
using velaro::testing::ByteWriter;
using velaro::testing::IcoFile;
using velaro::testing::IconDib;
using velaro::testing::SolidIconDib;

using velaro::testing::Patched;

// Put* patch a value already written.
inline void Put16(Bytes& b, std::size_t at, unsigned v) { velaro::testing::PutLe(b, at, v, 2); }
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) { velaro::testing::PutLe(b, at, v, 4); }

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
