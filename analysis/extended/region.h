// The rectangle of a frame that an extended target's sharpness is measured on.
#pragma once

#include <optional>
#include <string>

namespace velaro::extended {

struct Region {
    int x = 0;  // left column and top row, in the frame's pixels
    int y = 0;
    int w = 0;
    int h = 0;

    bool Empty() const { return w <= 0 || h <= 0; }
    double CentreX() const { return x + (w - 1) / 2.0; }
    double CentreY() const { return y + (h - 1) / 2.0; }
    bool operator==(const Region&) const = default;
};

// The part of the region inside a frame of width x height; empty when none is.
Region ClipRegion(const Region& r, int width, int height);

// "X,Y,W,H" as --region takes it: four whole numbers, W and H positive.
std::optional<Region> ParseRegion(const std::string& text);

// The box around an object of the frame, widened on each side by a margin of
// a fifth of its larger side and at least 8 pixels, so the limb and the sky
// beyond it are measured too; clipped to the frame.
Region AroundObject(int x0, int y0, int x1, int y1, int width, int height);

}  // namespace velaro::extended
