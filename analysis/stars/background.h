// The sky behind the stars: its level and noise as a map over the frame (a mesh
// of robust estimates, interpolated between cell centres), so that a gradient
// or vignetting shifts no threshold, and robust statistics of a set of sky
// values for the local sky around one star.
#pragma once

#include <vector>

#include "analysis/stars/frame_view.h"
#include "analysis/stars/options.h"

namespace velaro::stars {

struct Robust {
    double median = 0;
    double sigma = 0;  // 1.4826 MAD
    int count = 0;
    bool clipped = false;  // see SkyStats
};

// Median and 1.4826 MAD of the values, which it reorders.
Robust RobustStats(std::vector<float>& values);

// The sky's level and noise from a sample of sky values, which it reorders. A
// camera whose black level sits at the sky clips its noise: the darkest value
// then holds far more of the samples than the one above it, and the median and
// MAD read the clip, not the sky. Such a sample (clipped) gives the level and
// noise of the Gaussian whose share below the clip is the darkest value's share
// and whose upper half agrees with the unclipped values; any other gives
// RobustStats. `levelStep` is the step between the frame's levels (0 for none).
Robust SkyStats(std::vector<float>& values, double levelStep);

// The least noise a sky is taken to have, so that a frame with none still has
// a scale: half the step between the frame's levels, or for floating-point
// values half the smallest difference between two of the values (reordered).
double NoiseFloor(std::vector<float>& values, double levelStep);

// Sky level and noise over a rectangle of the frame.
class Background {
public:
    Background(const FrameView& frame, int x0, int y0, int width, int height, const MeasureOptions& options);

    // The level and noise for the rectangle's columns of row y (either may be
    // nullptr).
    void Row(int y, float* level, float* noise) const;
    // level * a + noise * b along the row, in one pass: a detection threshold.
    void Threshold(int y, float a, float b, float* out) const;
    // The median noise of the cells: what "above the noise" means for the frame.
    double Noise() const { return noise_; }

private:
    void Interpolate(const std::vector<float>& grid, int y, float* out) const;
    mutable std::vector<float> combined_;  // the grid of the last Threshold
    mutable float combinedA_ = 0, combinedB_ = 0;

    int y0_, width_;
    int nx_ = 1, ny_ = 1;
    double cellW_ = 1, cellH_ = 1;
    std::vector<float> level_, sigma_;  // ny_ * nx_ cells
    double noise_ = 0;
    double floor_ = 0.5;
};

}  // namespace velaro::stars
