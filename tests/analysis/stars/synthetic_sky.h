// Frames of known truth for the focus measurement: stars drawn as photons from
// an analytic profile (a Gaussian, a Moffat with seeing's wide wings, or the
// ring of a reflector far out of focus), each photon counted in the pixel it
// lands in, so the pixels integrate the profile and the star carries its own
// Poisson noise; a sky with read noise and an optional gradient; rounded to
// 8-bit levels and clipped at 255.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/plane.h"

namespace velaro::stars::testing {

enum class Shape { Gaussian, Moffat, Ring };

struct Model {
    Shape shape = Shape::Gaussian;
    double size = 3.0;          // FWHM for Gaussian and Moffat; outer diameter for a ring
    double beta = 2.5;          // Moffat's wings
    double obstruction = 0.35;  // a ring's dark centre, as a share of its diameter
    double blur = 1.0;          // a ring's edges, a Gaussian sigma in pixels
};

struct Source {
    double x = 0, y = 0;  // centre; (0, 0) is the centre of the top-left pixel
    double flux = 0;      // photons
    Model model;
};

struct Sky {
    int width = 256, height = 256;
    double level = 20, noise = 2;
    double gradient = 0;  // levels added from the left edge to the right
    std::uint64_t seed = 1;
};

Plane Render(const Sky& sky, const std::vector<Source>& sources);

// The flux whose pixel-integrated profile stands `peak` above the sky at its
// brightest (for a ring, on its bright annulus).
double FluxForPeak(const Model& model, double peak);

// The flux whose signal-to-noise ratio is `snr` within a circle of twice the
// HFD's radius on a sky of this noise: the star's light over the noise of the
// sky that an aperture around it must sum.
double FluxForSnr(const Model& model, double snr, double noise);

// The HFD of the profile as a camera records it (each photon spread over its
// pixel's square), from a million draws: what a measurement should report.
double TrueHfd(const Model& model);

std::string Describe(const Model& model);

}  // namespace velaro::stars::testing
