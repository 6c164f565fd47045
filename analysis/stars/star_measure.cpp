#include "analysis/stars/star_measure.h"
#include "analysis/stars/bitmap_measure.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/stars/background.h"
#include "analysis/stars/detection.h"
#include "analysis/stars/frame_view.h"
#include "analysis/stars/photometry.h"
#include "analysis/stars/profile_fit.h"

namespace velaro::stars {
namespace {

constexpr double kFwhmPerSigma = 2.354820045030949;  // 2 sqrt(2 ln 2)
// What the pixel's own square adds to the square of a Gaussian star's HFD.
const double kPixelSpreadHfd2 = 8.0 * std::log(2.0) / 12.0;

// The sky's ring around an object of extent e (half its larger side, at least
// 2 px): from kSkyRingPerExtent e + kSkyRingMargin out, as wide as
// kSkyRingShare of its inner radius and at least kSkyRingMinWidth. Far enough
// out that a wide star's wings have faded into the noise; the ring's inner
// radius is also the aperture's farthest reach.
constexpr double kSkyRingPerExtent = 2.5;
constexpr double kSkyRingMargin = 4.0;
constexpr double kSkyRingShare = 0.6;
constexpr double kSkyRingMinWidth = 12.0;
// Fewer sky pixels than this in the ring: an object at the frame's edge.
constexpr int kMinSkyPixels = 8;

// The rescue of a star from an object that holds a hot pixel or a streak: the
// light left without them must stand above kRescueSigmas of the noise over the
// object's area and hold kRescueShare of the object's light.
constexpr double kRescueSigmas = 5.0;
constexpr double kRescueShare = 0.2;

// The box a followed star is looked for in: kHintReachPerHfd times its last HFD
// each way, within kHintMinReach and kHintMaxReach pixels; an object cut by the
// box's edge is looked for again in a box kHintWiderBox times as wide.
constexpr double kHintReachPerHfd = 3.0;
constexpr double kHintMinReach = 32.0;
constexpr double kHintMaxReach = 1000.0;
constexpr int kHintWiderBox = 2;

// Why an object was passed over; the "no star" line names the cause.
enum class Rejection { Faint, HotOrStreak, Edge, Profile };

struct Attempt {
    std::optional<StarMeasurement> star;
    Rejection why = Rejection::Profile;
};

// A rectangle of the frame: the whole of it, or the box around a hint.
struct Region {
    int x0, y0, width, height;
};

// The light's radius at which the growth curve has stopped growing: the
// aperture grows a pixel at a time from the object's own extent and stops once
// several steps in a row added no more than the sky's noise over the ring
// added. A star with wide wings (seeing's Moffat profile) keeps its wings'
// light; a compact one gets no more sky noise than it needs. The curve holds
// the light out to `reach` only; a negative answer asks for more of it.
double ConvergedAperture(const GrowthCurve& curve, double start, double rMax, double reach, double noise,
                         const MeasureOptions& o) {
    double r = std::min(start, rMax);
    double inside = curve.At(r);
    int quiet = 0;
    double since = r;
    while (r + 1 <= rMax) {
        if (r + 1 > reach) return -1;
        const double next = curve.At(r + 1);
        const double ringNoise = noise * std::sqrt(M_PI * ((r + 1) * (r + 1) - r * r));
        if (next - inside <= o.convergedSigmas * ringNoise) {
            if (quiet++ == 0) since = r;
        } else {
            quiet = 0;
        }
        inside = next;
        r += 1;
        if (quiet >= o.convergedSteps) return since;
    }
    return rMax;
}

// The profile's shape from its mean radial profile: a ring's centre is darker
// than its brightest ring; a flat top stays near its centre's height out to
// most of the half-flux radius.
Profile ShapeOf(const std::vector<double>& radial, double halfRadius, bool saturated, const MeasureOptions& o) {
    if (radial.empty()) return Profile::Star;
    const double top = *std::max_element(radial.begin(), radial.end());
    if (!(top > 0)) return Profile::Star;
    if (radial[0] < o.ringCentreShare * top) return Profile::Ring;
    // A clipped core is flat too, and still a star's.
    if (saturated) return Profile::Star;
    const double at = 0.8 * halfRadius - 0.5;  // bin k holds radii around k + 0.5
    if (at <= 0) return Profile::Star;
    const int k = int(at);
    if (std::size_t(k + 1) >= radial.size()) return Profile::Star;
    const double v = radial[std::size_t(k)] + (at - k) * (radial[std::size_t(k) + 1] - radial[std::size_t(k)]);
    return v >= o.flatShare * radial[0] ? Profile::Flat : Profile::Star;
}

// The pixels of the objects that are hot pixels, pairs or streaks: a star's
// window that holds one of them is measured without it.
std::vector<Pixel> Junk(const FrameView& frame, const std::vector<Object>& objects, const MeasureOptions& o) {
    std::vector<Pixel> junk;
    std::vector<float> scratch;
    for (const Object& obj : objects) {
        if (obj.narrow >= o.minStarVariance) continue;
        scratch.resize(std::size_t(obj.x1 - obj.x0 + 1));
        for (int y = obj.y0; y <= obj.y1; ++y) {
            const float* row = frame.Row(y, obj.x0, obj.x1 - obj.x0 + 1, scratch.data());
            for (int x = obj.x0; x <= obj.x1; ++x)
                if (row[x - obj.x0] - obj.level > 2.0 * obj.noise) junk.push_back({x, y, row[x - obj.x0] - obj.level});
        }
    }
    return junk;
}

// An object that holds a hot pixel or a streak (its `culprits`) may still hold
// a star: what is left without them, if enough, with its centroid moved off
// them. False when too little is left.
bool TakeOutCulprits(const std::vector<Pixel>& culprits, Object& obj) {
    double theirs = 0, sx = 0, sy = 0;
    for (const Pixel& c : culprits) {
        theirs += c.excess;
        sx += c.excess * c.x;
        sy += c.excess * c.y;
    }
    const double rest = obj.flux - theirs;
    if (!(rest > std::max(kRescueSigmas * obj.noise * std::sqrt(double(obj.area)), kRescueShare * obj.flux)))
        return false;
    obj.cx = (obj.cx * obj.flux - sx) / rest;
    obj.cy = (obj.cy * obj.flux - sy) / rest;
    obj.flux = rest;
    return true;
}

// The window around the object, the hot pixels and streaks in it patched over.
Window StarWindow(const FrameView& frame, const Object& obj, int half, const SkyPlane& sky,
                  const std::vector<Pixel>& junk, std::vector<Pixel>& culprits, double noise,
                  const MeasureOptions& o) {
    Window w = CutWindow(frame, int(std::lround(obj.cx)), int(std::lround(obj.cy)), half, sky);
    for (const Pixel& p : junk)
        if (w.Holds(p.x, p.y)) culprits.push_back(p);
    Patch(w, culprits);
    CleanHotPixels(w, noise, o);
    return w;
}

// The star's light and HFD by its growth curve around a centre. The first
// measurement finds the aperture; one after the centre has been refined keeps
// it, and needs the pixels only out to it.
class Aperture {
public:
    Aperture(const Window& w, double extent, double rMax, double noise, const MeasureOptions& o)
        : w_(w), extent_(extent), rMax_(rMax), noise_(noise), o_(o) {}

    bool Measure(double x, double y, StarMeasurement& m) {
        const bool first = aperture_ < 0;
        // A wide star's aperture converges well inside the window: its curve
        // is read out to twice its extent first, and further only when the
        // light is still growing there.
        double reach = first ? std::min(rMax_, 2.0 * extent_ + 2.0) : std::min(rMax_, aperture_ + 1.5);
        GrowthCurve curve(w_, x, y, reach);
        while (first &&
               (aperture_ = ConvergedAperture(curve, std::min(extent_, rMax_), rMax_, reach, noise_, o_)) < 0) {
            reach = std::min(rMax_, 2.0 * reach);
            curve = GrowthCurve(w_, x, y, reach);
        }
        m.flux = curve.At(aperture_);
        if (!(m.flux > 0)) return false;
        const double radius = RadiusHolding(curve, 0.5 * m.flux, aperture_, m.flux);
        // Spreading each pixel's light over its square blurs the star by the
        // pixel once more (a variance of 1/12 on each axis) on top of the pixel
        // that recorded it; for a Gaussian that widens the diameter squared by
        // 8 ln 2 / 12, which is taken off again.
        m.hfd = std::sqrt(std::max(0.0, 4 * radius * radius - kPixelSpreadHfd2));
        return true;
    }

private:
    const Window& w_;
    const double extent_, rMax_, noise_;
    const MeasureOptions& o_;
    double aperture_ = -1;
};

// A star's profile: its centre refined and its FWHM fitted. False for light
// that no star's profile fits.
bool FitStarProfile(const Window& w, bool saturated, double peakLight, Aperture& aperture, double& cx, double& cy,
                    StarMeasurement& m) {
    const double sigma = std::max(0.6, m.hfd / kFwhmPerSigma);
    // A compact star's centre, to a few hundredths of a pixel; a clipped
    // core has no Gaussian to weigh with, and keeps the centroid of its light.
    if (!saturated) {
        double wx = cx, wy = cy;
        if (WindowedCentroid(w, sigma, wx, wy) && std::hypot(wx - cx, wy - cy) < 1.0 + sigma) {
            cx = wx;
            cy = wy;
            if (!aperture.Measure(cx, cy, m)) return false;
        }
    }
    m.fwhm = FitGaussianFwhm(w, cx, cy, std::max(0.6, m.hfd / kFwhmPerSigma), peakLight);
    // Light that no star's profile fits (the edge where a half-written
    // frame turns black) is not a star.
    return m.HasFwhm();
}

Attempt MeasureObject(const FrameView& frame, const Object& found, const std::vector<Pixel>& junk,
                      const MeasureOptions& o) {
    Attempt a;
    Object obj = found;
    std::vector<Pixel> culprits;
    if (obj.narrow < o.minStarVariance) {
        a.why = Rejection::HotOrStreak;
        return a;
    }
    // A hot pixel or a streak; a star may still be in the object with it.
    if (NotAStar(frame, obj, o, &culprits) && !TakeOutCulprits(culprits, obj)) {
        a.why = Rejection::HotOrStreak;
        return a;
    }
    // The object's extent sets the sky's ring and the aperture's reach.
    const double extent = std::max(2.0, 0.5 * std::max(obj.x1 - obj.x0 + 1, obj.y1 - obj.y0 + 1));
    if (extent > o.maxExtent) return a;
    const double rIn = kSkyRingPerExtent * extent + kSkyRingMargin;
    const double rOut = rIn + std::max(kSkyRingMinWidth, kSkyRingShare * rIn);
    const SkyPlane sky = FitSky(frame, obj.cx, obj.cy, rIn, rOut);
    if (sky.count < kMinSkyPixels) {
        a.why = Rejection::Edge;
        return a;
    }
    const double noise = std::max(sky.noise, 1e-6);
    const int half = int(std::ceil(rIn)) + 1;
    const Window w = StarWindow(frame, obj, half, sky, junk, culprits, noise, o);
    // The star's own brightest pixel, now that no hot pixel stands in for it.
    const Brightest top = BrightestNear(w, obj.cx, obj.cy, extent + 1.0);
    if (!top.found) return a;
    const double snr = top.light / noise;
    if (snr < o.minPeakSnr) {
        a.why = Rejection::Faint;
        return a;
    }

    double cx = obj.cx, cy = obj.cy;
    if (!FluxCentroid(w, extent + 2.0, cx, cy)) return a;
    // The aperture must stay inside the window around the centre.
    const double rMax = std::min(rIn, half + 0.5 - std::max(std::abs(cx - (w.x0 + half)), std::abs(cy - (w.y0 + half))));
    if (rMax < 1.0) return a;

    const bool saturated = ClippedNear(w, cx, cy, rMax);
    StarMeasurement m;
    Aperture aperture(w, extent, rMax, noise, o);
    if (!aperture.Measure(cx, cy, m)) return a;
    m.profile = ShapeOf(RadialProfile(w, cx, cy, rMax), 0.5 * m.hfd, saturated, o);
    if (m.profile == Profile::Star && !FitStarProfile(w, saturated, top.light, aperture, cx, cy, m)) return a;
    m.x = cx;
    m.y = cy;
    m.peakX = top.x;
    m.peakY = top.y;
    // An integer frame's peak is one of its levels; a floating-point frame's
    // (scaled 0..1, say) keeps its fraction.
    const double peak = top.light + sky.At(top.x, top.y);
    m.peak = frame.LevelStep() > 0 ? std::round(peak / frame.LevelStep()) * frame.LevelStep() : peak;
    m.saturated = saturated;
    m.sky = sky.At(cx, cy);
    m.noise = sky.noise;
    m.snr = snr;
    // Infinite or blank values in a floating-point frame leave no figures.
    for (double v : {m.x, m.y, m.flux, m.hfd, m.snr, m.sky, m.noise})
        if (!std::isfinite(v)) return a;
    a.star = m;
    return a;
}

std::string ReasonFor(const std::vector<Rejection>& rejections) {
    if (rejections.empty()) return "nothing stands above the sky noise";
    int counts[4] = {};
    for (Rejection r : rejections) ++counts[int(r)];
    const char* alone[4] = {"nothing stands clearly above the sky noise",
                            "only hot pixels or streaks stand above the sky noise",
                            "only objects cut by the frame's edge stand above the sky noise",
                            "nothing above the sky noise has a star's profile"};
    for (int k = 0; k < 4; ++k)
        if (counts[k] == int(rejections.size())) return alone[k];
    const char* names[4] = {"too faint", "hot pixels or streaks", "cut by the frame's edge", "without a star's profile"};
    std::string line = "no star among the " + std::to_string(rejections.size()) + " brightest objects:";
    const char* sep = " ";
    for (int k = 0; k < 4; ++k)
        if (counts[k]) {
            line += sep + std::to_string(counts[k]) + " " + names[k];
            sep = ", ";
        }
    return line;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The brightest star of the region, or with options.stars > 1 the median
// figures of that many unsaturated ones; `known`: the region's objects, when
// they were searched for already.
StarResult MeasureRegion(const FrameView& frame, const Region& r, const MeasureOptions& o,
                         const std::vector<Object>* known = nullptr) {
    if (r.width <= 0 || r.height <= 0) return NoStar{"the frame is empty"};
    std::vector<Object> searched;
    if (!known) searched = FindObjects(frame, r.x0, r.y0, r.width, r.height, o);
    const std::vector<Object>& objects = known ? *known : searched;
    const std::vector<Pixel> junk = Junk(frame, objects, o);
    std::vector<Rejection> rejected;
    std::vector<StarMeasurement> found;
    const int wanted = std::max(1, o.stars);
    int measured = 0;
    for (const Object& obj : objects) {
        if (TouchesEdge(obj, r.x0, r.y0, r.width, r.height)) {
            if (found.empty()) rejected.push_back(Rejection::Edge);
            continue;
        }
        if (measured >= o.maxTries + 2 * (wanted - 1)) break;
        ++measured;
        const Attempt a = MeasureObject(frame, obj, junk, o);
        if (!a.star) {
            if (found.empty()) rejected.push_back(a.why);
            continue;
        }
        found.push_back(*a.star);
        if (wanted == 1) break;
        if (std::count_if(found.begin(), found.end(), [](const StarMeasurement& m) { return !m.saturated; }) >= wanted)
            break;
    }
    if (found.empty()) return NoStar{ReasonFor(rejected)};
    if (wanted == 1) return found.front();
    // Several stars: the brightest one's place, the median of the unsaturated
    // ones' sizes.
    std::vector<double> hfds, fwhms;
    for (const StarMeasurement& m : found) {
        if (m.saturated) continue;
        hfds.push_back(m.hfd);
        if (m.HasFwhm()) fwhms.push_back(m.fwhm);
    }
    StarMeasurement m = found.front();
    if (hfds.empty()) return m;
    m.hfd = Median(hfds);
    m.fwhm = fwhms.empty() ? std::numeric_limits<double>::quiet_NaN() : Median(fwhms);
    m.stars = int(hfds.size());
    return m;
}

StarResult Measure(const FrameView& frame, const MeasureOptions& o, const SearchHint* hint,
                   const std::vector<Object>* wholeFrame = nullptr) {
    if (frame.Width() <= 0 || frame.Height() <= 0) return NoStar{"the frame is empty"};
    if (hint) {
        // A star drifts and changes size between frames, but not by much.
        const double hfd = std::isfinite(hint->hfd) ? hint->hfd : 0.0;
        const int reach = int(std::ceil(std::clamp(kHintReachPerHfd * hfd, kHintMinReach, kHintMaxReach)));
        MeasureOptions single = o;
        single.stars = 1;
        auto nearHint = [&](int r) -> std::optional<StarResult> {
            const int x0 = std::max(0, hint->x - r), y0 = std::max(0, hint->y - r);
            const int x1 = std::min(frame.Width() - 1, hint->x + r), y1 = std::min(frame.Height() - 1, hint->y + r);
            if (x0 > x1 || y0 > y1) return std::nullopt;
            return MeasureRegion(frame, {x0, y0, x1 - x0 + 1, y1 - y0 + 1}, single);
        };
        std::optional<StarResult> near = nearHint(reach);
        if (hint->only) {
            // An object on the box's edge is passed over there: a box twice as
            // wide takes a star that moved or grew partly out of it.
            if (!near || !*near) near = nearHint(kHintWiderBox * reach);
            return near ? *near : StarResult(NoStar{"the frame does not reach where the star was"});
        }
        // Otherwise the whole frame decides then.
        if (near && *near && o.stars <= 1) return *near;
    }
    return MeasureRegion(frame, {0, 0, frame.Width(), frame.Height()}, o, wholeFrame);
}

StarResult Near(const FrameView& frame, double x, double y, const MeasureOptions& o) {
    if (frame.Width() <= 0 || frame.Height() <= 0) return NoStar{"the frame is empty"};
    std::vector<Object> objects = FindObjects(frame, 0, 0, frame.Width(), frame.Height(), o);
    if (objects.empty()) return NoStar{"nothing stands above the sky noise"};
    // The object under the point first, then the nearest centres.
    auto distance = [&](const Object& b) {
        const bool under = x >= b.x0 - 0.5 && x <= b.x1 + 0.5 && y >= b.y0 - 0.5 && y <= b.y1 + 0.5;
        return under ? -1.0 / (1.0 + b.flux) : std::hypot(b.cx - x, b.cy - y);
    };
    std::stable_sort(objects.begin(), objects.end(),
                     [&](const Object& a, const Object& b) { return distance(a) < distance(b); });
    const std::vector<Pixel> junk = Junk(frame, objects, o);
    std::vector<Rejection> rejected;
    for (std::size_t i = 0; i < objects.size() && int(i) < o.maxTries; ++i) {
        if (TouchesEdge(objects[i], 0, 0, frame.Width(), frame.Height())) {
            rejected.push_back(Rejection::Edge);
            continue;
        }
        const Attempt a = MeasureObject(frame, objects[i], junk, o);
        if (a.star) return *a.star;
        rejected.push_back(a.why);
    }
    return NoStar{ReasonFor(rejected)};
}

}  // namespace

const char* ProfileName(Profile profile) {
    switch (profile) {
        case Profile::Ring: return "ring";
        case Profile::Flat: return "flat";
        case Profile::Star: break;
    }
    return "star";
}

StarResult MeasureStar(const Plane& frame, const MeasureOptions& options, const SearchHint* hint,
                       const std::vector<Object>* wholeFrame) {
    if (frame.pixels.size() < std::size_t(std::max(frame.width, 0)) * std::size_t(std::max(frame.height, 0)))
        return NoStar{"the frame is empty"};
    return Measure(PlaneView(frame), options, hint, wholeFrame);
}

StarResult MeasureStar(const TBitmap& frame, const MeasureOptions& options, const SearchHint* hint) {
    return Measure(RedView(frame), options, hint);
}

StarResult MeasureStarNear(const Plane& frame, double x, double y, const MeasureOptions& options) {
    if (frame.pixels.size() < std::size_t(std::max(frame.width, 0)) * std::size_t(std::max(frame.height, 0)))
        return NoStar{"the frame is empty"};
    return Near(PlaneView(frame), x, y, options);
}

StarResult MeasureStarNear(const TBitmap& frame, double x, double y, const MeasureOptions& options) {
    return Near(RedView(frame), x, y, options);
}

}  // namespace velaro::stars
