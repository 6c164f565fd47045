// Measures the brightest star of a frame the way focusing tools report it: its
// sub-pixel centroid, half-flux diameter (HFD), full width at half maximum (FWHM)
// from a fitted 2-D Gaussian, flux and signal-to-noise ratio. Brightness is the
// red byte, as everywhere in the program.
//
// Everything after finding the star works on a window around it, sized by the
// star, so the cost does not grow with the frame. Finding the star needs one pass
// over the frame, unless a hint (the star of the previous frame) says where to
// look; a star that is not there is then searched in the whole frame.
#pragma once

#include <optional>

#include "platform/graphics/bitmap.h"

namespace velaro::focus {

struct StarMeasurement {
    double x = 0;            // centroid; (0, 0) is the centre of the top-left pixel
    double y = 0;
    int peakX = 0;           // the star's brightest pixel
    int peakY = 0;
    int peak = 0;            // its red byte
    bool saturated = false;  // the peak is at 255: the core is clipped
    double flux = 0;         // above the sky, within the aperture
    double fwhm = 0;         // of the fitted Gaussian
    double hfd = 0;          // diameter of the circle holding half the flux
    double snr = 0;          // peak above the sky, over the sky noise
    double sky = 0;          // median of the ring around the star
    double noise = 0;        // its robust standard deviation (1.4826 MAD)
};

// Where the star was: the search looks in a box around it first.
struct SearchHint {
    int x = 0;
    int y = 0;
    double hfd = 0;
};

// A candidate whose peak stands fewer noise deviations above the sky than this
// is not taken for a star: the brightest of the millions of sky pixels of a large
// frame lies about five and a half above it.
inline constexpr double kMinStarSnr = 7.0;

// The brightest star, or nothing when no star stands above the noise (an empty
// frame included) or the brightest light fits no star's profile. Lone hot pixels are never taken for a star, and inside the
// star's window they are replaced by their neighbours' mean.
std::optional<StarMeasurement> MeasureStar(const TBitmap& frame, const SearchHint* hint = nullptr);

// Area of the intersection of the rectangle [x0, x1] x [y0, y1] with the disk
// of radius r around the origin.
double DiskRectangleArea(double x0, double x1, double y0, double y1, double r);

}  // namespace velaro::focus
