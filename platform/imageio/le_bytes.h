// Little-endian fields of the Windows picture formats (bitmaps, icons,
// metafiles), read from bytes the caller has checked are there.
#pragma once

#include <cstdint>

namespace velaro::imageio {

inline std::uint16_t LeU16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::int16_t LeI16(const std::uint8_t* p) { return std::int16_t(LeU16(p)); }
inline std::uint32_t LeU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline std::int32_t LeI32(const std::uint8_t* p) { return std::int32_t(LeU32(p)); }

}  // namespace velaro::imageio
