// FITS stores every number big-endian: the tables' descriptors and the
// compressed tiles' own headers are read through this one helper.
#pragma once

#include <cstdint>

namespace velaro::frames::detail {

// The unsigned number in the `bytes` bytes (at most 8) at `p`, most
// significant first. The caller has checked that they lie in the file.
inline std::uint64_t ReadBigEndian(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace velaro::frames::detail
