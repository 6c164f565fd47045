// Light around one star: the local sky as a plane fitted to a ring around it,
// a window of the light above that plane, centroids, the growth curve (the
// light within a circle of any radius, each pixel's light spread over its
// square) and the radius that holds a given share of it, and the mean radial
// profile that tells a star from a ring or a flat top.
#pragma once

#include <vector>

#include "analysis/stars/detection.h"
#include "analysis/stars/frame_view.h"
#include "analysis/stars/options.h"

namespace velaro::stars {

// The sky around a star: level + gx (x - cx) + gy (y - cy), and the noise of
// the pixels about it, from the ring rIn <= distance < rOut around (cx, cy).
// Stars in the ring are clipped away; count is how many pixels were left.
struct SkyPlane {
    double cx = 0, cy = 0;
    double level = 0, gx = 0, gy = 0;
    double noise = 0;
    int count = 0;
    double At(double x, double y) const { return level + gx * (x - cx) + gy * (y - cy); }
};
SkyPlane FitSky(const FrameView& frame, double cx, double cy, double rIn, double rOut);

// The square of side 2 half + 1 around (cx, cy), light above the sky, as
// floating point; what the centroids, the fit and the HFD work on.
struct Window {
    int x0 = 0, y0 = 0, size = 0;
    int inX0 = 0, inY0 = 0, inX1 = -1, inY1 = -1;  // the part inside the frame
    std::vector<float> light;                      // above the sky
    std::vector<unsigned char> use;                // 0 outside the frame, 1 inside, 2 saturated

    float At(int x, int y) const { return light[std::size_t(y - y0) * size + (x - x0)]; }
    float& At(int x, int y) { return light[std::size_t(y - y0) * size + (x - x0)]; }
    unsigned char Use(int x, int y) const { return use[std::size_t(y - y0) * size + (x - x0)]; }
    unsigned char& Use(int x, int y) { return use[std::size_t(y - y0) * size + (x - x0)]; }
    bool Holds(int x, int y) const { return x >= x0 && y >= y0 && x < x0 + size && y < y0 + size; }
};
Window CutWindow(const FrameView& frame, int cx, int cy, int half, const SkyPlane& sky);

// Replaces lone hot pixels inside the window by the mean of their neighbours,
// so that one near the star does not pull its centroid or widen its HFD.
void CleanHotPixels(Window& w, double noise, const MeasureOptions& options);
// Replaces the given pixels (a streak, a hot pixel) by the mean of their
// neighbours that are not among them.
void Patch(Window& w, const std::vector<Pixel>& pixels);

// The brightest pixel within `radius` of (cx, cy), and its light above the sky.
struct Brightest {
    bool found = false;
    int x = 0, y = 0;
    double light = 0;
};
Brightest BrightestNear(const Window& w, double cx, double cy, double radius);
// Whether a clipped pixel lies within `radius` of (cx, cy).
bool ClippedNear(const Window& w, double cx, double cy, double radius);

// The centroid of the light within `radius` of the estimate, moved until it
// stands still: the hole of a ring, the clipped core of a saturated star.
bool FluxCentroid(const Window& w, double radius, double& cx, double& cy);

// Centroid weighted by the light and by a Gaussian window of the star's own
// sigma around the estimate, moved until it stands still. The smooth window
// keeps the pixel grid from pulling the result towards pixel centres, as a
// hard-edged one would; a compact star's centre to a few hundredths of a pixel.
bool WindowedCentroid(const Window& w, double sigma, double& cx, double& cy);

// Light of the window within the circle of radius r around (cx, cy), each
// pixel's light taken as spread evenly over its square. The pixels are kept
// grouped by their far corner's distance with the running sum of their light,
// so a radius costs the ring of pixels the circle cuts, not the whole window:
// the aperture's growth and the half-flux search ask often.
class GrowthCurve {
public:
    GrowthCurve(const Window& w, double cx, double cy, double rMax);
    double At(double r) const;

private:
    struct Pixel {
        double ax, ay;     // the square spans [ax, ax + 1] x [ay, ay + 1] around the centre
        double near, far;  // distances of its nearest and farthest points
        float light;
    };
    std::vector<Pixel> pixels_;             // by whole pixels of the far corner's distance
    std::vector<std::size_t> bucketStart_;  // where each whole pixel of distance starts
    std::vector<double> sums_;              // sums_[i]: light of pixels_[0, i)
};

// The radius within which the curve reaches `target`, between 0 and rMax,
// where the curve holds `total`.
double RadiusHolding(const GrowthCurve& curve, double target, double rMax, double total);

// The mean light in rings one pixel wide around (cx, cy), out to rMax.
std::vector<double> RadialProfile(const Window& w, double cx, double cy, double rMax);

// Area of the intersection of the rectangle [x0, x1] x [y0, y1] with the disk
// of radius r around the origin.
double DiskRectangleArea(double x0, double x1, double y0, double y1, double r);

}  // namespace velaro::stars
