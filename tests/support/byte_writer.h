// Little-endian bytes appended one field after another, for writing picture
// files in tests, and fields of such files changed afterwards.
#pragma once

#include <cstdint>
#include <vector>

namespace velaro::testing {

using Bytes = std::vector<std::uint8_t>;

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

// Writes the `bytes`-byte little-endian value `v` over what stands at `at`: a
// field of a file already written, changed by hand.
inline void PutLe(Bytes& b, std::size_t at, std::uint32_t v, int bytes = 4) {
    for (int i = 0; i < bytes; ++i) b.at(at + std::size_t(i)) = static_cast<std::uint8_t>(v >> (8 * i));
}

// A copy of `b` with that field changed.
inline Bytes Patched(Bytes b, std::size_t at, std::uint32_t v, int bytes = 4) {
    PutLe(b, at, v, bytes);
    return b;
}

}  // namespace velaro::testing
