// Colour values as the program sees them: 32 bits laid out as 0x00BBGGRR.
#pragma once

#include <cstdint>

namespace velaro {

using TColor = std::uint32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clWhite = 0xFFFFFF;
// What a read outside a bitmap gives; its red byte is 255.
inline constexpr TColor clInvalid = 0xFFFFFFFF;

constexpr TColor RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
// Brightness as the focusing tool measures it: the red byte only.
constexpr int Intensity(TColor c) { return int(c & 0xFF); }
constexpr std::uint8_t GetRValue(TColor c) { return std::uint8_t(c); }
constexpr std::uint8_t GetGValue(TColor c) { return std::uint8_t(c >> 8); }
constexpr std::uint8_t GetBValue(TColor c) { return std::uint8_t(c >> 16); }

}  // namespace velaro
