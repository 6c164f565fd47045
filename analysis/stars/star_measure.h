// Measures the brightest star of a frame the way focusing tools report it: its
// centre, half-flux diameter (HFD), full width at half maximum (FWHM) from a
// fitted 2-D Gaussian, flux and signal-to-noise ratio, across the whole focus
// range: a sharp star, one with seeing's wide wings, a saturated one, and the
// ring that a reflecting telescope makes of a star far out of focus.
//
// The sky is a map (background.h), stars are objects of connected pixels above
// it (detection.h), each measured on a window around it (photometry.h,
// profile_fit.h). The brightest object by flux that is a star wins; hot
// pixels, streaks and objects cut by the frame's edge are passed over. A hint
// (the star of the previous frame) limits the search to a box around it, so a
// tracked frame costs little whatever its size.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/stars/options.h"
#include "platform/graphics/plane.h"

namespace velaro::stars {

// The shape of the star's light: a star (peaked), a ring (a dark centre: the
// secondary mirror's shadow far from focus) or a flat top (a disk, nearer
// focus). Only a star has an FWHM.
enum class Profile { Star, Ring, Flat };
const char* ProfileName(Profile profile);  // "star", "ring", "flat"

struct StarMeasurement {
    double x = 0;            // centre; (0, 0) is the centre of the top-left pixel
    double y = 0;
    int peakX = 0;           // the star's brightest pixel
    int peakY = 0;
    double peak = 0;         // its value: a whole level of an integer frame
    bool saturated = false;  // the peak reaches the frame's saturation: the core is clipped
    double flux = 0;         // above the sky, within the aperture
    double fwhm = std::numeric_limits<double>::quiet_NaN();  // of the fitted Gaussian; NaN but for a star
    double hfd = 0;          // diameter of the circle holding half the flux
    double snr = 0;          // peak above the sky, over the sky noise
    double sky = 0;          // the sky's level at the centre
    double noise = 0;        // its robust standard deviation (1.4826 MAD)
    Profile profile = Profile::Star;
    int stars = 1;           // stars whose median the HFD and FWHM are (--stars N)

    bool HasFwhm() const { return std::isfinite(fwhm); }
};

// Why a frame gave no star, in one line.
struct NoStar {
    std::string reason;
};

// A star, or the reason there is none.
class StarResult {
public:
    StarResult(StarMeasurement m) : star_(std::move(m)) {}
    StarResult(NoStar none) : none_(std::move(none)) {}

    explicit operator bool() const { return star_.has_value(); }
    const StarMeasurement& operator*() const { return *star_; }
    const StarMeasurement* operator->() const { return &*star_; }
    const std::string& Reason() const { return none_.reason; }
    const std::optional<StarMeasurement>& Star() const { return star_; }
    operator std::optional<StarMeasurement>() const { return star_; }

private:
    std::optional<StarMeasurement> star_;
    NoStar none_;
};

// Where the star was: the search looks in a box around it first.
struct SearchHint {
    int x = 0;
    int y = 0;
    double hfd = 0;
    // Only there: a star the user chose is not swapped for another elsewhere
    // in the frame when it cannot be found near where it was.
    bool only = false;
};

struct Object;  // detection.h

// The brightest star of the frame (near the hint, when one is given and a
// star is there), or why there is none. `wholeFrame`: the objects of the whole
// frame as FindObjects (detection.h) found them with these options, when the
// caller searched the frame already; the frame is not searched again.
StarResult MeasureStar(const Plane& frame, const MeasureOptions& options, const SearchHint* hint = nullptr,
                       const std::vector<Object>* wholeFrame = nullptr);
inline StarResult MeasureStar(const Plane& frame, const SearchHint* hint = nullptr) { return MeasureStar(frame, {}, hint); }

// The star nearest the pixel (x, y), say where the user clicked: the object
// under it, or else the one whose centre is nearest.
StarResult MeasureStarNear(const Plane& frame, double x, double y, const MeasureOptions& options = {});

}  // namespace velaro::stars
