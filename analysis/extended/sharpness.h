// How sharp an extended target is (the Moon, a planet, the Sun): one figure,
// higher for a sharper picture, that depends on the focus and the air and not
// on the exposure, the gain, the sky's level or the camera's read noise.
//
// The frame is smoothed by a 1-2-1 filter on each axis and its Laplacian taken:
// a band-pass that keeps the detail a focuser changes and most of the noise
// out. The mean square of that band is the detail's energy. The noise's own
// share of it is taken off, from the noise of the frame itself (Immerkær's
// second-difference estimate, which the picture's smooth parts do not reach),
// and the rest is divided by the region's variance about its mean, the
// target's brightness above the sky squared, also without the noise. So a
// gain scales numerator and denominator alike, a sky pedestal moves neither,
// and more read noise adds to neither.
#pragma once

#include "analysis/extended/region.h"
#include "platform/graphics/plane.h"

namespace velaro::extended {

struct Sharpness {
    // The figure: the band's noise-free energy per unit of the target's
    // variance, times 1000. 0 when the noise explains all the detail.
    double value = 0;
    double noise = 0;     // the frame's noise deviation, in the file's units
    double contrast = 0;  // the target's standard deviation above the noise
    Region measured;      // the pixels measured: the region less the frame's 2-pixel border
};

// The sharpness of the region of the frame. A region of fewer than 4 x 4
// measurable pixels, or one without any light above the noise, gives value 0.
Sharpness MeasureSharpness(const Plane& frame, const Region& region);

// The band-pass kernel's sum of squares (the 1-2-1 smoothing's Laplacian):
// the share of the noise's variance that reaches the band.
double BandNoiseGain();

}  // namespace velaro::extended
