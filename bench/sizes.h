// The frame sizes the benchmarks run at.
#pragma once

#include <string>
#include <vector>

namespace velaro::bench {

struct FrameSize {
    int w, h, bits;
    std::string Name() const { return std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(bits); }
    std::string Area() const { return std::to_string(w) + "x" + std::to_string(h); }
};

// A small webcam frame with a palette, full HD, 4K at both usual colour depths,
// and 4K grey with 8 bits (a mono astronomy camera, ffmpeg's gray output).
inline const std::vector<FrameSize> kDecodeSizes = {
    {640, 480, 8}, {1920, 1080, 24}, {3840, 2160, 24}, {3840, 2160, 32}, {3840, 2160, 8}};

inline const std::vector<FrameSize> kSearchSizes = {{1920, 1080, 24}, {3840, 2160, 24}};

// The tick cost against frame size, from a webcam's VGA up to a 61-megapixel
// camera sensor.
inline const std::vector<FrameSize> kTickSizes = {
    {640, 480, 24},   {1280, 960, 24},  {1920, 1080, 24}, {2560, 1440, 24},
    {3840, 2160, 24}, {5472, 3648, 24}, {7680, 4320, 24}, {9576, 6388, 24}};

}  // namespace velaro::bench
