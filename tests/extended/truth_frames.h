// Extended targets of known truth: a cratered lunar surface filling the
// frame, a banded planet's disk on a dark sky, the Sun's limb-darkened disk
// with granulation and a spot. Each is drawn noise-free in floating point and
// then made into a camera's frame: blurred, scaled by a gain, raised by a sky
// pedestal, given read noise, rounded to 8 bits and clipped.
#pragma once

#include <vector>

#include "platform/graphics/plane.h"

namespace velaro::test {

struct Truth {
    int width = 0;
    int height = 0;
    std::vector<double> v;
    double At(int x, int y) const { return v[std::size_t(y) * width + x]; }
};

Truth MoonTruth(int width = 256, int height = 256, unsigned seed = 7);
// A disk of `radius` pixels centred in the frame; `bands` off for a
// featureless disk (Venus).
Truth PlanetTruth(int width = 256, int height = 256, double radius = 45, bool bands = true);
Truth SunTruth(int width = 256, int height = 256, double radius = 110, unsigned seed = 3);

struct Camera {
    double blur = 0;   // Gaussian sigma in pixels
    double gain = 1;   // the exposure's scale
    double sky = 10;   // pedestal
    double noise = 2;  // read noise deviation
    unsigned seed = 1;
    int dx = 0, dy = 0;  // the picture moved by whole pixels (seeing's shift)
};

velaro::Plane Expose(const Truth& truth, const Camera& camera);

// The truth blurred by a Gaussian of sigma pixels (none for 0).
Truth Blurred(const Truth& truth, double sigma);

}  // namespace velaro::test
