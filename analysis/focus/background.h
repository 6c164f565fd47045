// The sky behind the stars: its level and noise as a map over the frame (a mesh
// of robust estimates, interpolated between cell centres), so that a gradient
// or vignetting shifts no threshold, and robust statistics of a set of sky
// values for the local sky around one star.
#pragma once

#include <vector>

#include "analysis/focus/frame_view.h"
#include "analysis/focus/options.h"

namespace velaro::focus {

struct Robust {
    double median = 0;
    double sigma = 0;  // 1.4826 MAD
    int count = 0;
};

// Median and 1.4826 MAD of the values, which it reorders.
Robust RobustStats(std::vector<float>& values);

// Sky level and noise over a rectangle of the frame.
class Background {
public:
    Background(const FrameView& frame, int x0, int y0, int width, int height, const MeasureOptions& options);

    // The level and noise for `width` columns of row y, from column x0 of the
    // rectangle on.
    void Row(int y, float* level, float* noise) const;
    // The median noise of the cells: what "above the noise" means for the frame.
    double Noise() const { return noise_; }

private:
    void Interpolate(const std::vector<float>& grid, int y, float* out) const;

    int x0_, y0_, width_, height_;
    int nx_ = 1, ny_ = 1;
    double cellW_ = 1, cellH_ = 1;
    std::vector<float> level_, sigma_;  // ny_ * nx_ cells
    double noise_ = 0;
};

}  // namespace velaro::focus
