// The FWHM of a star: a circular Gaussian A exp(-k r^2) around (x0, y0),
// fitted with GSL's trust-region solver to the unclipped pixels of the window
// within reach of the centroid (a saturated star's flat core is left out, its
// flanks still tell the width).
#pragma once

#include "analysis/stars/photometry.h"

namespace velaro::stars {

// FWHM of the fitted Gaussian, or NaN when the fit does not converge to a star.
double FitGaussianFwhm(const Window& w, double cx, double cy, double sigma, double amplitude);

}  // namespace velaro::stars
