// One channel of a frame as the frame readers give it and the focus
// measurement sees it: brightness in the file's own units (0..255 for an 8-bit
// frame, 0..65535 for a 16-bit one, any value for a floating-point FITS frame),
// row-major, top row first.
//
// float holds every 8- and 16-bit level exactly, so nothing is rounded on the
// way from a deep frame to its figures; it also halves the memory a 4K frame of
// doubles would take.
#pragma once

#include <cstddef>
#include <vector>

namespace velaro {

struct Plane {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;  // width * height values
    // The level at which the camera or the format clips: a star whose peak
    // reaches it has a flattened core.
    double saturation = 255;
    // The step between the levels the file can hold (1 for integer samples),
    // or 0 when they are floating point and have no step. A sky with no noise
    // at all still has the rounding to its levels.
    double levelStep = 1;

    float At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    bool Empty() const { return width <= 0 || height <= 0; }
};

}  // namespace velaro
