// Rows of a frame as the measurement reads them: floating-point brightness in
// the file's own units. A Plane is read in place; a bitmap's red bytes are
// converted a row piece at a time, so a tracked star costs only the rows and
// columns around it, whatever the frame's size.
#pragma once

#include <algorithm>

#include "platform/graphics/plane.h"
#include "platform/graphics/bitmap.h"

namespace velaro::stars {

class FrameView {
public:
    FrameView(int width, int height, double saturation, double levelStep = 1)
        : width_(width), height_(height), saturation_(saturation), levelStep_(levelStep) {}
    virtual ~FrameView() = default;

    int Width() const { return width_; }
    int Height() const { return height_; }
    double Saturation() const { return saturation_; }
    // The step between the file's levels; 0 for floating point (Plane::levelStep).
    double LevelStep() const { return levelStep_; }
    bool Inside(int x, int y) const { return unsigned(x) < unsigned(width_) && unsigned(y) < unsigned(height_); }

    // n values of row y from column x0 on (all inside the frame); `scratch`
    // holds at least n floats and may be where they are put.
    virtual const float* Row(int y, int x0, int n, float* scratch) const = 0;

private:
    int width_, height_;
    double saturation_;
    double levelStep_;
};

class PlaneView final : public FrameView {
public:
    explicit PlaneView(const Plane& p) : FrameView(p.width, p.height, p.saturation, p.levelStep), p_(p) {}
    const float* Row(int y, int x0, int, float*) const override {
        return p_.pixels.data() + static_cast<std::size_t>(y) * p_.width + x0;
    }

private:
    const Plane& p_;
};

// The red bytes of a bitmap, clipping at 255; rows a partial bitmap does not
// hold read as 0.
class RedView final : public FrameView {
public:
    explicit RedView(const TBitmap& b) : FrameView(b.Width(), b.Height(), 255), b_(b) {}
    const float* Row(int y, int x0, int n, float* scratch) const override {
        const TColor* row = b_.ScanLine(y);
        if (!row) {
            std::fill(scratch, scratch + n, 0.0f);
        } else {
            for (int i = 0; i < n; ++i) scratch[i] = float(Intensity(row[x0 + i]));
        }
        return scratch;
    }

private:
    const TBitmap& b_;
};

}  // namespace velaro::stars
