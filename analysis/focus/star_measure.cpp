#include "analysis/focus/star_measure.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <gsl/gsl_errno.h>
#include <gsl/gsl_multifit_nlinear.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace velaro::focus {
namespace {

constexpr int kSaturated = 255;
constexpr double kFwhmPerSigma = 2.354820045030949;  // 2 sqrt(2 ln 2)
constexpr double kMadToSigma = 1.482602218505602;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// What the pixel's own square adds to the square of a Gaussian star's HFD.
const double kPixelSpreadHfd2 = 8.0 * std::log(2.0) / 12.0;

// A lone hot pixel: its brightest neighbour holds less than this share of its
// light above the sky. A star's nearest pixels hold more than a fifth of its peak
// even at a sigma of half a pixel.
constexpr double kHotNeighbourShare = 0.15;
// ... and, for faint ones, less than this many noise deviations.
constexpr double kHotNeighbourSigmas = 3.0;

// The red bytes of a bitmap; rows a partial bitmap does not hold read as 0.
class RedPlane {
public:
    explicit RedPlane(const TBitmap& b) : b_(b), w_(b.Width()), h_(b.Height()) {}
    int Width() const { return w_; }
    int Height() const { return h_; }
    bool Inside(int x, int y) const { return unsigned(x) < unsigned(w_) && unsigned(y) < unsigned(h_); }
    const TColor* Row(int y) const { return b_.ScanLine(y); }
    int At(int x, int y) const {
        const TColor* r = b_.ScanLine(y);
        return r ? Intensity(r[x]) : 0;
    }

private:
    const TBitmap& b_;
    int w_, h_;
};

// The sky: its level and noise, robustly, and how many pixels told them.
struct Robust {
    double median = 0;
    double sigma = 0;  // 1.4826 MAD
    int count = 0;
};

// Median and MAD of byte values. Each byte stands for the interval
// [v - 0.5, v + 0.5] over which the true values were rounded, its count spread
// evenly: a plain median of integers would be off by up to half a step, which
// summed over a large aperture is a sizeable part of a faint star's flux.
class ByteHistogram {
public:
    void Add(int v) {
        ++counts_[std::size_t(v)];
        ++n_;
    }
    Robust Stats() const {
        Robust r;
        r.count = n_;
        if (n_ == 0) return r;
        std::vector<std::pair<int, int>> bins;  // value, count
        for (int v = 0; v < 256; ++v)
            if (counts_[std::size_t(v)]) bins.push_back({v, counts_[std::size_t(v)]});
        const double half = n_ / 2.0;
        double cum = 0;
        for (const auto& [v, c] : bins) {
            if (cum + c >= half) {
                r.median = v - 0.5 + (half - cum) / c;
                break;
            }
            cum += c;
        }
        // The half-width t around the median that holds half the values; the mass
        // within it grows steadily with t, so bisection finds it.
        auto mass = [&](double t) {
            double m = 0;
            const double lo = r.median - t, hi = r.median + t;
            for (const auto& [v, c] : bins) {
                const double overlap = std::min(hi, v + 0.5) - std::max(lo, v - 0.5);
                if (overlap > 0) m += c * overlap;
            }
            return m;
        };
        double lo = 0, hi = 256;
        for (int i = 0; i < 48; ++i) {
            const double mid = 0.5 * (lo + hi);
            (mass(mid) < half ? lo : hi) = mid;
        }
        r.sigma = kMadToSigma * 0.5 * (lo + hi);
        return r;
    }

private:
    std::array<int, 256> counts_{};
    int n_ = 0;
};

// The sky in the ring rIn <= distance < rOut around (cx, cy).
Robust RingStats(const RedPlane& plane, int cx, int cy, double rIn, double rOut) {
    ByteHistogram hist;
    const int r = int(std::ceil(rOut));
    const double in2 = rIn * rIn, out2 = rOut * rOut;
    for (int y = std::max(0, cy - r); y <= std::min(plane.Height() - 1, cy + r); ++y) {
        const TColor* row = plane.Row(y);
        const double dy2 = double(y - cy) * (y - cy);
        for (int x = std::max(0, cx - r); x <= std::min(plane.Width() - 1, cx + r); ++x) {
            const double d2 = dy2 + double(x - cx) * (x - cx);
            if (d2 >= in2 && d2 < out2) hist.Add(row ? Intensity(row[x]) : 0);
        }
    }
    return hist.Stats();
}

// Whether the pixel at (x, y) with value v stands alone far above its
// neighbours, judged against the sky on the border of the 7 x 7 square around it.
// Called for every pixel that beats the best candidate so far, so it is kept
// cheap: plain median and MAD of the (at most 24) border bytes.
bool LoneHotPixel(const RedPlane& plane, int x, int y, int v) {
    int border[24];
    int n = 0, brightest = -1;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            if (!plane.Inside(x + dx, y + dy)) continue;
            const int u = plane.At(x + dx, y + dy);
            if (std::abs(dx) == 3 || std::abs(dy) == 3) border[n++] = u;
            else if (std::abs(dx) <= 1 && std::abs(dy) <= 1 && (dx || dy)) brightest = std::max(brightest, u);
        }
    if (brightest < 0) return false;  // a one-pixel frame: nothing to compare with
    double median = brightest;        // a frame too small for a border: the neighbours are the sky
    double sigma = 0;
    if (n > 0) {
        std::nth_element(border, border + n / 2, border + n);
        median = border[n / 2];
        for (int i = 0; i < n; ++i) border[i] = std::abs(border[i] - int(median));
        std::nth_element(border, border + n / 2, border + n);
        sigma = kMadToSigma * std::max(0.5, double(border[n / 2]));
    }
    const Robust sky{median, sigma, n};
    const double excess = v - sky.median, neighbour = brightest - sky.median;
    if (excess <= 0) return false;
    // The border's spread is the sky's noise only where the border is sky; on
    // a star's flank it is the star's slope, and the share alone decides.
    const bool flatSky = sky.sigma < excess / 5;
    return neighbour < kHotNeighbourShare * excess || (flatSky && neighbour < kHotNeighbourSigmas * sky.sigma);
}

struct Candidate {
    int x = -1, y = -1, value = -1;
};

// The largest red byte of n colour values. Finding the star without a hint
// reads the whole frame, so this loop sets its cost: sixteen bytes at a time it
// runs at the speed memory delivers the frame, several times faster than one
// pixel at a time.
unsigned RowMaxRed(const TColor* row, int n) {
    int x = 0;
    unsigned best = 0;
#if defined(__SSE2__)
    __m128i m = _mm_setzero_si128();
    for (; x + 16 <= n; x += 16) {
        const auto* p = reinterpret_cast<const __m128i*>(row + x);
        const __m128i a = _mm_max_epu8(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
        const __m128i b = _mm_max_epu8(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3));
        m = _mm_max_epu8(m, _mm_max_epu8(a, b));
    }
    // Every byte lane holds the largest of its channel; the red ones are the
    // lowest byte of each 32-bit lane.
    alignas(16) TColor lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), m);
    for (TColor lane : lanes) best = std::max(best, unsigned(Intensity(lane)));
#endif
    for (; x < n; ++x) best = std::max(best, unsigned(Intensity(row[x])));
    return best;
}

// The brightest pixel of the box that is not a lone hot pixel; the first in row
// order among equals. Rows whose brightest byte cannot beat the best so far are
// passed over in one tight loop.
Candidate FindCandidate(const RedPlane& plane, int x0, int y0, int x1, int y1) {
    Candidate best;
    for (int y = y0; y <= y1; ++y) {
        const TColor* row = plane.Row(y);
        if (!row) continue;
        if (int(RowMaxRed(row + x0, x1 - x0 + 1)) <= best.value) continue;
        for (int x = x0; x <= x1; ++x) {
            const int v = Intensity(row[x]);
            if (v > best.value && !LoneHotPixel(plane, x, y, v)) best = {x, y, v};
        }
    }
    return best;
}

// Half width at half maximum, from the four walks along the row and column out
// of the peak to where the light falls to half its height above the sky.
double HalfWidth(const RedPlane& plane, int px, int py, int v, double sky) {
    const double half = sky + 0.5 * (v - sky);
    const int dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    double sum = 0;
    int n = 0;
    for (const auto& d : dirs) {
        double prev = v;
        for (int k = 1; k <= 200; ++k) {
            const int x = px + d[0] * k, y = py + d[1] * k;
            if (!plane.Inside(x, y)) break;
            const double u = plane.At(x, y);
            if (u <= half) {
                sum += k - 1 + (prev - half) / std::max(prev - u, 1e-9);
                ++n;
                break;
            }
            prev = u;
        }
    }
    return n ? std::max(0.5, sum / n) : 0.5;
}

// Radius around the centroid within which a Gaussian star of this sigma holds
// all but about a thousandth of its light (the pixel's square included). A wider
// one would only add the sky's noise to the flux.
double ApertureRadius(double sigma) { return 3.5 * sigma + 1.0; }

// The star's surroundings, sky subtracted, as floating point: what the
// centroid, the fit and the HFD work on.
struct Window {
    int x0 = 0, y0 = 0, size = 0;
    int inX0 = 0, inY0 = 0, inX1 = -1, inY1 = -1;  // the part inside the frame
    std::vector<float> light;       // above the sky
    std::vector<unsigned char> use; // 0 outside the frame, 1 inside, 2 saturated
    float& At(int x, int y) { return light[std::size_t(y - y0) * size + (x - x0)]; }
    unsigned char& Use(int x, int y) { return use[std::size_t(y - y0) * size + (x - x0)]; }
};

Window CutWindow(const RedPlane& plane, int cx, int cy, int half, double sky) {
    Window w;
    w.x0 = cx - half;
    w.y0 = cy - half;
    w.size = 2 * half + 1;
    w.light.assign(std::size_t(w.size) * w.size, 0.0f);
    w.use.assign(std::size_t(w.size) * w.size, 0);
    w.inX0 = std::max(0, w.x0);
    w.inY0 = std::max(0, w.y0);
    w.inX1 = std::min(plane.Width(), w.x0 + w.size) - 1;
    w.inY1 = std::min(plane.Height(), w.y0 + w.size) - 1;
    for (int y = w.y0; y < w.y0 + w.size; ++y) {
        if (y < 0 || y >= plane.Height()) continue;
        const TColor* row = plane.Row(y);
        for (int x = std::max(0, w.x0); x < std::min(plane.Width(), w.x0 + w.size); ++x) {
            const int v = row ? Intensity(row[x]) : 0;
            w.At(x, y) = float(v - sky);
            w.Use(x, y) = v >= kSaturated ? 2 : 1;
        }
    }
    return w;
}

// Replaces lone hot pixels inside the window by the mean of their neighbours,
// so that one near the star does not pull its centroid or widen its HFD.
void CleanHotPixels(Window& w, double noise, int peakX, int peakY) {
    const std::vector<float> orig = w.light;
    auto get = [&](int x, int y) { return orig[std::size_t(y - w.y0) * w.size + (x - w.x0)]; };
    for (int y = w.y0 + 1; y < w.y0 + w.size - 1; ++y)
        for (int x = w.x0 + 1; x < w.x0 + w.size - 1; ++x) {
            if (!w.Use(x, y) || (x == peakX && y == peakY)) continue;
            const float e = get(x, y);
            if (e <= 5.0 * noise) continue;
            float brightest = -1e30f, sum = 0;
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && w.Use(x + dx, y + dy)) {
                        brightest = std::max(brightest, get(x + dx, y + dy));
                        sum += get(x + dx, y + dy);
                        ++n;
                    }
            if (n && brightest < std::max(kHotNeighbourShare * e, kHotNeighbourSigmas * noise)) {
                w.At(x, y) = sum / n;
                w.Use(x, y) = 1;
            }
        }
}

// Centroid weighted by the light above the sky and by a Gaussian window of the
// star's own sigma around the current estimate, moved until it stands still.
// The smooth window keeps the pixel grid from pulling the result towards pixel
// centres, as a hard-edged one would.
bool WindowedCentroid(Window& w, double sigma, double& cx, double& cy) {
    const double s2 = 2.0 * sigma * sigma;
    const double reach = 4.0 * sigma;
    std::vector<double> gx, gy;
    // A star's centroid stands still after a handful of steps; light that is no
    // star may never, and gets no more than these.
    for (int iter = 0; iter < 30; ++iter) {
        double sw = 0, sx = 0, sy = 0;
        const int xa = std::max(w.inX0, int(std::floor(cx - reach))), xb = std::min(w.inX1, int(std::ceil(cx + reach)));
        const int ya = std::max(w.inY0, int(std::floor(cy - reach))), yb = std::min(w.inY1, int(std::ceil(cy + reach)));
        // The Gaussian window is the product of one along each axis.
        gx.resize(std::size_t(std::max(0, xb - xa + 1)));
        gy.resize(std::size_t(std::max(0, yb - ya + 1)));
        for (int x = xa; x <= xb; ++x) gx[std::size_t(x - xa)] = std::exp(-(x - cx) * (x - cx) / s2);
        for (int y = ya; y <= yb; ++y) gy[std::size_t(y - ya)] = std::exp(-(y - cy) * (y - cy) / s2);
        for (int y = ya; y <= yb; ++y)
            for (int x = xa; x <= xb; ++x) {
                if (!w.Use(x, y)) continue;
                const double dx = x - cx, dy = y - cy;
                if (dx * dx + dy * dy > reach * reach) continue;
                const double wi = gx[std::size_t(x - xa)] * gy[std::size_t(y - ya)] * w.At(x, y);
                sw += wi;
                sx += wi * dx;
                sy += wi * dy;
            }
        if (!(sw > 0)) return false;
        // For a Gaussian star of the window's sigma, twice the weighted offset is
        // the whole step to its centre.
        const double mx = 2.0 * sx / sw, my = 2.0 * sy / sw;
        cx += std::clamp(mx, -1.0, 1.0);
        cy += std::clamp(my, -1.0, 1.0);
        if (std::hypot(mx, my) < 1e-4) return true;
    }
    return true;
}

// Light of the window within the circle of radius r around (cx, cy), each
// pixel's light taken as spread evenly over its square.
class GrowthCurve {
public:
    GrowthCurve(Window& w, double cx, double cy) {
        for (int y = w.y0; y < w.y0 + w.size; ++y)
            for (int x = w.x0; x < w.x0 + w.size; ++x) {
                if (!w.Use(x, y)) continue;
                const double ax = x - 0.5 - cx, bx = x + 0.5 - cx, ay = y - 0.5 - cy, by = y + 0.5 - cy;
                const double nx = ax > 0 ? ax : (bx < 0 ? -bx : 0), ny = ay > 0 ? ay : (by < 0 ? -by : 0);
                const double fx = std::max(std::abs(ax), std::abs(bx)), fy = std::max(std::abs(ay), std::abs(by));
                pixels_.push_back({ax, bx, ay, by, std::hypot(nx, ny), std::hypot(fx, fy), w.At(x, y)});
            }
    }
    double At(double r) const {
        double sum = 0;
        for (const Pixel& p : pixels_) {
            if (p.near >= r) continue;
            sum += p.far <= r ? p.light : p.light * DiskRectangleArea(p.ax, p.bx, p.ay, p.by, r);
        }
        return sum;
    }

private:
    struct Pixel {
        double ax, bx, ay, by, near, far, light;
    };
    std::vector<Pixel> pixels_;
};

// The radius within which the growth curve reaches `target`, found by regula
// falsi (Illinois) between 0 and rMax, where the curve is 0 and `total`.
double RadiusHolding(const GrowthCurve& curve, double target, double rMax, double total) {
    double a = 0, fa = -target, b = rMax, fb = total - target;
    int side = 0;
    for (int i = 0; i < 60 && b - a > 1e-6; ++i) {
        const double c = (a * fb - b * fa) / (fb - fa);
        const double fc = curve.At(c) - target;
        if (fc * fb > 0) {
            b = c, fb = fc;
            if (side == -1) fa /= 2;
            side = -1;
        } else if (fa * fc > 0) {
            a = c, fa = fc;
            if (side == 1) fb /= 2;
            side = 1;
        } else {
            return c;
        }
    }
    return 0.5 * (a + b);
}

// The fit: a circular Gaussian A exp(-k r^2) around (x0, y0) on the sky that the
// ring gave, to the unsaturated pixels within reach of the centroid.
struct FitData {
    std::vector<double> x, y, v;
    // exp(-k r^2) of every pixel at the parameters last asked for: the solver
    // asks for the residuals and then the Jacobian at the same point.
    std::vector<double> e;
    double at[4] = {NAN, NAN, NAN, NAN};

    const std::vector<double>& Exps(double x0, double y0, double k) {
        if (!(at[1] == x0 && at[2] == y0 && at[3] == k)) {
            e.resize(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) {
                const double dx = x[i] - x0, dy = y[i] - y0;
                e[i] = std::exp(-k * (dx * dx + dy * dy));
            }
            at[1] = x0, at[2] = y0, at[3] = k;
        }
        return e;
    }
};

int GaussResiduals(const gsl_vector* p, void* data, gsl_vector* f) {
    auto& d = *static_cast<FitData*>(data);
    const double a = gsl_vector_get(p, 0), x0 = gsl_vector_get(p, 1), y0 = gsl_vector_get(p, 2), k = gsl_vector_get(p, 3);
    const std::vector<double>& e = d.Exps(x0, y0, k);
    for (std::size_t i = 0; i < d.v.size(); ++i) gsl_vector_set(f, i, a * e[i] - d.v[i]);
    return GSL_SUCCESS;
}

int GaussJacobian(const gsl_vector* p, void* data, gsl_matrix* j) {
    auto& d = *static_cast<FitData*>(data);
    const double a = gsl_vector_get(p, 0), x0 = gsl_vector_get(p, 1), y0 = gsl_vector_get(p, 2), k = gsl_vector_get(p, 3);
    const std::vector<double>& exps = d.Exps(x0, y0, k);
    for (std::size_t i = 0; i < d.v.size(); ++i) {
        const double dx = d.x[i] - x0, dy = d.y[i] - y0, r2 = dx * dx + dy * dy;
        const double e = exps[i];
        gsl_matrix_set(j, i, 0, e);
        gsl_matrix_set(j, i, 1, 2.0 * a * k * e * dx);
        gsl_matrix_set(j, i, 2, 2.0 * a * k * e * dy);
        gsl_matrix_set(j, i, 3, -a * e * r2);
    }
    return GSL_SUCCESS;
}

// A star's fit from the centroid and the half width converges in about ten
// steps; light that is no star can wander for hundreds.
constexpr std::size_t kMaxFitSteps = 50;

// FWHM of the fitted Gaussian, or NaN when the fit does not converge to a star.
double FitFwhm(Window& w, double cx, double cy, double sigma, double amplitude) {
    // GSL's default handler aborts the program on an error; ours are reported
    // by return codes and handled here.
    static std::once_flag quiet;
    std::call_once(quiet, [] { gsl_set_error_handler_off(); });

    FitData d;
    // Beyond three sigma a Gaussian holds about one percent of its peak: those
    // pixels say little about the width and much about the sky's noise.
    const double reach = std::max(3.0, 3.0 * sigma);
    for (int y = w.y0; y < w.y0 + w.size; ++y)
        for (int x = w.x0; x < w.x0 + w.size; ++x) {
            if (w.Use(x, y) != 1 || (x - cx) * (x - cx) + (y - cy) * (y - cy) > reach * reach) continue;
            d.x.push_back(x);
            d.y.push_back(y);
            d.v.push_back(w.At(x, y));
        }
    const std::size_t n = d.v.size(), p = 4;
    if (n < 2 * p) return kNaN;

    gsl_multifit_nlinear_fdf fdf{};
    fdf.f = GaussResiduals;
    fdf.df = GaussJacobian;
    fdf.fvv = nullptr;
    fdf.n = n;
    fdf.p = p;
    fdf.params = &d;
    gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
    // Thousands of pixels against four parameters: the normal equations are
    // far cheaper to solve than a QR decomposition of the whole Jacobian, and
    // the problem is well conditioned once the star is in the window.
    params.solver = gsl_multifit_nlinear_solver_cholesky;
    gsl_multifit_nlinear_workspace* ws = gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, n, p);
    if (!ws) return kNaN;
    double start[4] = {amplitude, cx, cy, 1.0 / (2.0 * sigma * sigma)};
    gsl_vector_view x = gsl_vector_view_array(start, p);
    double fwhm = kNaN;
    int info = 0;
    if (gsl_multifit_nlinear_init(&x.vector, &fdf, ws) == GSL_SUCCESS &&
        gsl_multifit_nlinear_driver(kMaxFitSteps, 1e-8, 1e-8, 0.0, nullptr, nullptr, &info, ws) == GSL_SUCCESS) {
        const gsl_vector* r = gsl_multifit_nlinear_position(ws);
        const double a = gsl_vector_get(r, 0), x0 = gsl_vector_get(r, 1), y0 = gsl_vector_get(r, 2), k = gsl_vector_get(r, 3);
        const double s = k > 0 ? std::sqrt(0.5 / k) : kNaN;
        // A fit that ran off the star, or to a width the window cannot hold, is no measurement.
        if (a > 0 && s > 0.1 && s < w.size && std::hypot(x0 - cx, y0 - cy) < 2.0 + sigma) fwhm = kFwhmPerSigma * s;
    }
    gsl_multifit_nlinear_free(ws);
    return fwhm;
}

std::optional<StarMeasurement> MeasureAt(const RedPlane& plane, const Candidate& c) {
    // The star's size and the sky depend on each other: the ring must lie
    // outside the star, and the half width is measured from the sky. A few
    // rounds settle both.
    double sigma = 1.5;
    Robust sky;
    for (int round = 0; round < 6; ++round) {
        const double rIn = ApertureRadius(sigma) + 1.0;
        // Wide enough that the median's own error, summed over the aperture,
        // stays well below a percent of a faint star's flux.
        sky = RingStats(plane, c.x, c.y, rIn, rIn + std::max(12.0, 0.6 * rIn));
        if (sky.count < 8) return std::nullopt;
        const double next = HalfWidth(plane, c.x, c.y, c.value, sky.median) / std::sqrt(2.0 * std::log(2.0));
        const bool settled = std::abs(next - sigma) <= 0.05 * sigma;
        sigma = std::min(next, 40.0);
        if (settled) break;
    }
    const double noise = std::max(sky.sigma, 1e-6);
    StarMeasurement m;
    m.peakX = c.x;
    m.peakY = c.y;
    m.peak = c.value;
    m.saturated = c.value >= kSaturated;
    m.sky = sky.median;
    m.noise = sky.sigma;
    m.snr = (c.value - sky.median) / noise;
    if (m.snr < kMinStarSnr) return std::nullopt;

    const double aperture = ApertureRadius(sigma);
    const int half = int(std::ceil(aperture)) + 3;
    Window w = CutWindow(plane, c.x, c.y, half, sky.median);
    CleanHotPixels(w, sky.sigma, c.x, c.y);

    double cx = c.x, cy = c.y;
    if (!WindowedCentroid(w, std::max(sigma, 0.6), cx, cy) || std::hypot(cx - c.x, cy - c.y) > half - aperture + 1.0) {
        cx = c.x;
        cy = c.y;
    }
    m.x = cx;
    m.y = cy;

    // The aperture must stay inside the window around the centroid.
    const double rMax = std::min(aperture, half + 0.5 - std::max(std::abs(cx - c.x), std::abs(cy - c.y)));
    const GrowthCurve curve(w, cx, cy);
    m.flux = curve.At(rMax);
    if (!(m.flux > 0)) return std::nullopt;  // no light above the sky: no star
    // Spreading each pixel's light over its square blurs the star by the pixel
    // once more (a variance of 1/12 on each axis) on top of the pixel that
    // recorded it; for a Gaussian that widens the diameter squared by
    // 8 ln 2 / 12, which is taken off again.
    const double diameter = 2.0 * RadiusHolding(curve, 0.5 * m.flux, rMax, m.flux);
    m.hfd = std::sqrt(std::max(0.0, diameter * diameter - kPixelSpreadHfd2));
    m.fwhm = FitFwhm(w, cx, cy, sigma, c.value - sky.median);
    // Light that no star profile fits (the edge where a half-written frame
    // turns black, a gradient) is not a star.
    if (!std::isfinite(m.fwhm)) return std::nullopt;
    return m;
}

}  // namespace

double DiskRectangleArea(double x0, double x1, double y0, double y1, double r) {
    if (r <= 0) return 0;
    // Area of the disk within [0, a] x [0, b], a and b not negative.
    auto quadrant = [r](double a, double b) {
        a = std::min(a, r);
        b = std::min(b, r);
        if (a <= 0 || b <= 0) return 0.0;
        // Integral of sqrt(r^2 - t^2) from 0 to x.
        auto g = [r](double x) { return 0.5 * (x * std::sqrt(std::max(0.0, r * r - x * x)) + r * r * std::asin(std::min(1.0, x / r))); };
        const double xc = std::sqrt(std::max(0.0, r * r - b * b));  // beyond it the arc runs below b
        if (a <= xc) return a * b;
        return b * xc + g(a) - g(xc);
    };
    auto signedQuadrant = [&](double x, double y) {
        const double s = (x < 0) != (y < 0) ? -1.0 : 1.0;
        return s * quadrant(std::abs(x), std::abs(y));
    };
    return signedQuadrant(x1, y1) - signedQuadrant(x0, y1) - signedQuadrant(x1, y0) + signedQuadrant(x0, y0);
}

std::optional<StarMeasurement> MeasureStar(const TBitmap& frame, const SearchHint* hint) {
    const RedPlane plane(frame);
    if (plane.Width() <= 0 || plane.Height() <= 0) return std::nullopt;
    if (hint) {
        // A star drifts and changes size between frames, but not by much.
        const double hfd = std::isfinite(hint->hfd) ? hint->hfd : 0.0;
        const int r = int(std::ceil(std::clamp(3.0 * hfd, 32.0, 1000.0)));
        const int x0 = std::max(0, hint->x - r), y0 = std::max(0, hint->y - r);
        const int x1 = std::min(plane.Width() - 1, hint->x + r), y1 = std::min(plane.Height() - 1, hint->y + r);
        const Candidate near = x0 <= x1 && y0 <= y1 ? FindCandidate(plane, x0, y0, x1, y1) : Candidate{};
        // A peak on the box's edge may be the flank of a star that moved out
        // of it; the whole frame decides then.
        auto inner = [](int v, int lo, int hi, int limit) { return (v > lo || lo == 0) && (v < hi || hi == limit); };
        if (near.value >= 0 && inner(near.x, x0, x1, plane.Width() - 1) && inner(near.y, y0, y1, plane.Height() - 1))
            if (auto m = MeasureAt(plane, near)) return m;
    }
    const Candidate best = FindCandidate(plane, 0, 0, plane.Width() - 1, plane.Height() - 1);
    if (best.value < 0) return std::nullopt;
    return MeasureAt(plane, best);
}

}  // namespace velaro::focus
