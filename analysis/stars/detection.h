// Finding stars as objects rather than pixels: the frame lightly smoothed (a
// 1-2-1 filter on each axis, which matches a star and thins the noise), each
// pixel compared with the sky map's level plus a number of noise deviations,
// and the pixels above it joined into objects (eight neighbours), however flat
// or hollow a star's top. Then the shape tells hot pixels, hot pairs and
// cosmic-ray streaks from stars.
#pragma once

#include <vector>

#include "analysis/stars/background.h"
#include "analysis/stars/frame_view.h"
#include "analysis/stars/options.h"

namespace velaro::stars {

struct Object {
    int area = 0;                        // pixels above the threshold
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounding box, inclusive
    double flux = 0;                     // light above the sky over those pixels
    double cx = 0, cy = 0;               // their flux-weighted centroid
    int peakX = 0, peakY = 0;            // the brightest pixel
    float peak = 0;                      // its value
    float level = 0;                     // the sky map's level and noise there
    float noise = 0;
    // The variance across the object's narrow axis, of the light in its box
    // that stands clearly above the noise: about 0 for a hot pixel, a pair or
    // a streak (set by FindObjects).
    double narrow = 0;
};

// Every object of the rectangle, brightest (by flux) first. Objects of fewer
// than options.minArea pixels are left out. At most `maxRuns` runs of pixels
// above the threshold are followed: a frame of pure noise at a silly threshold
// cannot take unbounded memory.
std::vector<Object> DetectObjects(const FrameView& frame, int x0, int y0, int width, int height,
                                  const Background& sky, const MeasureOptions& options);

// The objects of a rectangle of the frame, brightest first, as the measurement
// wants them: the sky map and the detection run on the frame itself, or for a
// rectangle of more than options.binAbove pixels on its 2 x 2 binned copy (a
// quarter of the work; a star wide enough to matter covers several binned
// pixels, and the box, the peak and the shape are then taken from the frame).
std::vector<Object> FindObjects(const FrameView& frame, int x0, int y0, int width, int height,
                                const MeasureOptions& options);

// The one test for a lone hot pixel: light `excess` above the sky whose
// brightest neighbour holds `neighbour` above it. A star's nearest pixels hold
// more than a fifth of its peak even at a sigma of half a pixel.
bool HotPixel(double excess, double neighbour, double noise, const MeasureOptions& options);

// Whether the object's peak is a hot pixel, a hot pair or a streak rather than
// a star: its light (within two pixels of the peak, what stands clearly above
// the noise) is no wider across than a pixel's own square. `culprits`, when
// given, learns those pixels: a star that a streak or hot pixel touches is one
// object with it, and is measured without them.
struct Pixel {
    int x, y;
    float excess;
};
bool NotAStar(const FrameView& frame, const Object& object, const MeasureOptions& options,
              std::vector<Pixel>* culprits = nullptr);

// Whether the object reaches the rectangle's edge, where part of it may be cut off.
inline bool TouchesEdge(const Object& o, int x0, int y0, int width, int height) {
    return o.x0 <= x0 || o.y0 <= y0 || o.x1 >= x0 + width - 1 || o.y1 >= y0 + height - 1;
}

}  // namespace velaro::stars
