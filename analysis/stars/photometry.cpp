#include "analysis/stars/photometry.h"

#include <algorithm>
#include <cmath>

#include "analysis/stars/background.h"
#include "analysis/stars/detection.h"

namespace velaro::stars {
namespace {

struct RingSample {
    float dx, dy, v;  // from the centre; the value
};

// The pixels between the circles of radius rIn and rOut around (cx, cy), inside
// the frame.
std::vector<RingSample> RingSamples(const FrameView& frame, double cx, double cy, double rIn, double rOut) {
    std::vector<RingSample> ring;
    const double in2 = rIn * rIn, out2 = rOut * rOut;
    const int ya = std::max(0, int(std::floor(cy - rOut))), yb = std::min(frame.Height() - 1, int(std::ceil(cy + rOut)));
    const int xa = std::max(0, int(std::floor(cx - rOut))), xb = std::min(frame.Width() - 1, int(std::ceil(cx + rOut)));
    if (xa > xb || ya > yb) return ring;
    std::vector<float> scratch(std::size_t(xb - xa + 1));
    ring.reserve(std::size_t((xb - xa + 1)) * std::size_t(yb - ya + 1));
    // The level's error, summed over a wide star's aperture, is a part of its
    // flux: about ten thousand pixels keep it under a percent. Only the ring
    // of a very large object is read on a coarser grid.
    const double area = M_PI * (out2 - in2);
    const int step = std::max(1, int(std::sqrt(area / 10000.0)));
    for (int y = ya; y <= yb; y += step) {
        const double dy = y - cy;
        if (dy * dy >= out2) continue;
        // Only the part of the row that the outer circle reaches is read, and
        // the part well inside the inner one is passed over; a pixel to spare
        // on each side keeps rounding from dropping one.
        const double xo = std::sqrt(out2 - dy * dy);
        int lo = std::max(xa, int(std::floor(cx - xo)) - 1);
        lo = xa + (lo - xa + step - 1) / step * step;
        const int hi = std::min(xb, int(std::ceil(cx + xo)) + 1);
        if (lo > hi) continue;
        int holeLo = hi + 1, holeHi = hi;
        if (dy * dy < in2) {
            const double xi = std::sqrt(in2 - dy * dy);
            holeLo = int(std::ceil(cx - xi)) + 1;
            holeHi = int(std::floor(cx + xi)) - 1;
        }
        const float* row = frame.Row(y, lo, hi - lo + 1, scratch.data());
        for (int x = lo; x <= hi;) {
            if (x >= holeLo && x <= holeHi) {
                x = lo + ((holeHi - lo) / step + 1) * step;
                continue;
            }
            const double dx = x - cx, d2 = dx * dx + dy * dy;
            if (d2 >= in2 && d2 < out2) ring.push_back({float(dx), float(dy), row[x - lo]});
            x += step;
        }
    }
    return ring;
}

// The sky of a ring whose darkest values the camera clipped: level, its level
// the mean of the ring's values up to `top` (the stars left out), its noise
// their spread.
void LevelSky(const std::vector<RingSample>& ring, double top, SkyPlane& sky) {
    double sum = 0, sum2 = 0;
    int n = 0;
    for (const RingSample& s : ring)
        if (s.v <= top) {
            sum += s.v;
            sum2 += double(s.v) * s.v;
            ++n;
        }
    sky.count = n;
    if (n > 1) {
        sky.level = sum / n;
        sky.noise = std::sqrt(std::max(0.0, sum2 / n - sky.level * sky.level));
    }
}

// The sky as a plane through the ring, `floor` the least noise its levels allow.
void FitPlane(const std::vector<RingSample>& ring, double floor, SkyPlane& sky) {
    // Median and spread of the residuals first, then a least-squares plane
    // through what lies within three deviations of it, a few times over: other
    // stars in the ring drop out, a gradient is followed.
    std::vector<float> residuals(ring.size());
    std::vector<char> keep(ring.size(), 1);
    for (int round = 0; round < 4; ++round) {
        const float level = float(sky.level), gx = float(sky.gx), gy = float(sky.gy);
        for (std::size_t i = 0; i < ring.size(); ++i) residuals[i] = ring[i].v - (level + gx * ring[i].dx + gy * ring[i].dy);
        // Where to clip needs no more than a couple of thousand of them; the
        // plane and the noise are fitted to all.
        std::vector<float> some;
        const std::size_t stride = residuals.size() / 2000 + 1;
        for (std::size_t i = 0; i < residuals.size(); i += stride) some.push_back(residuals[i]);
        const Robust r = RobustStats(some);
        if (round == 3) {
            // The spread of what the plane kept, as a standard deviation: the
            // MAD of levels rounded to whole steps reads a quarter low at a
            // noise of two steps. Clipping at three deviations leaves 0.9866 of it.
            double sum = 0, sum2 = 0;
            int n = 0;
            const double reach = 3.0 * std::max(r.sigma, floor);
            for (float v : residuals)
                if (std::abs(v - r.median) <= reach) {
                    sum += v;
                    sum2 += double(v) * v;
                    ++n;
                }
            sky.noise = n > 1 ? std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n))) / 0.9866 : r.sigma;
            return;
        }
        const double reach = 3.0 * std::max(r.sigma, floor);
        // Normal equations of v = a + b dx + c dy over the kept pixels.
        // The sums of the symmetric matrix's six figures and the right side's
        // three, without a branch per pixel.
        double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0, tv = 0, txv = 0, tyv = 0;
        int n = 0;
        const float lo = float(r.median - reach), hi = float(r.median + reach);
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const bool in = residuals[i] >= lo && residuals[i] <= hi;
            keep[i] = in;
            // A blank pixel (NaN) is never kept, and must not reach the sums.
            const double k = in ? 1.0 : 0.0, dx = ring[i].dx, dy = ring[i].dy, v = in ? double(ring[i].v) : 0.0;
            sx += k * dx;
            sy += k * dy;
            sxx += k * dx * dx;
            sxy += k * dx * dy;
            syy += k * dy * dy;
            tv += v;
            txv += v * dx;
            tyv += v * dy;
            n += in;
        }
        const double s[3][3] = {{double(n), sx, sy}, {sx, sxx, sxy}, {sy, sxy, syy}}, t[3] = {tv, txv, tyv};
        sky.count = n;
        if (n < 8) {
            sky.noise = r.sigma;
            sky.level += r.median;
            return;
        }
        // Cramer's rule on the 3 x 3 system; a ring cut to a line by the
        // frame's edge leaves it singular, and the plane flat.
        auto det3 = [](const double m[3][3]) {
            return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        };
        const double d = det3(s);
        if (std::abs(d) < 1e-9 * std::max(1.0, s[1][1] * s[2][2] * s[0][0])) {
            double sum = 0;
            for (std::size_t i = 0; i < ring.size(); ++i)
                if (keep[i]) sum += ring[i].v;
            sky.level = sum / n;
            sky.gx = sky.gy = 0;
            continue;
        }
        double solved[3];
        for (int c = 0; c < 3; ++c) {
            double m[3][3];
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) m[a][b] = b == c ? t[a] : s[a][b];
            solved[c] = det3(m) / d;
        }
        sky.level = solved[0];
        sky.gx = solved[1];
        sky.gy = solved[2];
    }
}

}  // namespace

SkyPlane FitSky(const FrameView& frame, double cx, double cy, double rIn, double rOut) {
    SkyPlane sky;
    sky.cx = cx;
    sky.cy = cy;
    const std::vector<RingSample> ring = RingSamples(frame, cx, cy, rIn, rOut);
    if (ring.empty()) return sky;
    // Where the camera clips its noise at a black sky, the ring's darkest
    // value is piled high: the plane and its residuals' MAD would read the
    // clip. The sky is then level; its level is the ring's mean once the
    // stars are left out (what a pixel of sky holds on average, so that the
    // growth curve stops growing where the star ends), its noise their spread.
    std::vector<float> values;
    const std::size_t every = ring.size() / 2000 + 1;
    for (std::size_t i = 0; i < ring.size(); i += every) values.push_back(ring[i].v);
    std::vector<float> sorted = values;
    const Robust clip = SkyStats(sorted, frame.LevelStep());
    const double floor = NoiseFloor(values, frame.LevelStep());
    if (clip.clipped)
        LevelSky(ring, clip.median + 3.0 * std::max(clip.sigma, floor), sky);
    else
        FitPlane(ring, floor, sky);
    return sky;
}

Window CutWindow(const FrameView& frame, int cx, int cy, int half, const SkyPlane& sky) {
    Window w;
    w.x0 = cx - half;
    w.y0 = cy - half;
    w.size = 2 * half + 1;
    w.light.assign(std::size_t(w.size) * w.size, 0.0f);
    w.use.assign(std::size_t(w.size) * w.size, 0);
    w.inX0 = std::max(0, w.x0);
    w.inY0 = std::max(0, w.y0);
    w.inX1 = std::min(frame.Width(), w.x0 + w.size) - 1;
    w.inY1 = std::min(frame.Height(), w.y0 + w.size) - 1;
    if (w.inX0 > w.inX1) return w;
    std::vector<float> scratch(std::size_t(w.inX1 - w.inX0 + 1));
    const float saturation = float(frame.Saturation());
    for (int y = w.inY0; y <= w.inY1; ++y) {
        const float* row = frame.Row(y, w.inX0, w.inX1 - w.inX0 + 1, scratch.data());
        for (int x = w.inX0; x <= w.inX1; ++x) {
            const float v = row[x - w.inX0];
            w.At(x, y) = float(v - sky.At(x, y));
            w.Use(x, y) = v >= saturation ? 2 : 1;
        }
    }
    return w;
}

void CleanHotPixels(Window& w, double noise, const MeasureOptions& options) {
    const std::vector<float> orig = w.light;
    auto get = [&](int x, int y) { return orig[std::size_t(y - w.y0) * w.size + (x - w.x0)]; };
    for (int y = w.y0 + 1; y < w.y0 + w.size - 1; ++y)
        for (int x = w.x0 + 1; x < w.x0 + w.size - 1; ++x) {
            if (!w.Use(x, y)) continue;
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
            if (n && HotPixel(e, brightest, noise, options)) {
                w.At(x, y) = sum / n;
                w.Use(x, y) = 1;
            }
        }
}

void Patch(Window& w, const std::vector<Pixel>& pixels) {
    auto listed = [&](int x, int y) {
        return std::any_of(pixels.begin(), pixels.end(), [&](const Pixel& p) { return p.x == x && p.y == y; });
    };
    std::vector<std::pair<std::size_t, float>> patched;
    for (const Pixel& p : pixels) {
        if (!w.Holds(p.x, p.y) || !w.Use(p.x, p.y)) continue;
        float sum = 0;
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = p.x + dx, y = p.y + dy;
                if ((dx || dy) && w.Holds(x, y) && w.Use(x, y) && !listed(x, y)) {
                    sum += w.At(x, y);
                    ++n;
                }
            }
        patched.push_back({std::size_t(p.y - w.y0) * w.size + (p.x - w.x0), n ? sum / n : 0.0f});
    }
    for (const auto& [at, v] : patched) {
        w.light[at] = v;
        w.use[at] = 1;
    }
}

Brightest BrightestNear(const Window& w, double cx, double cy, double radius) {
    Brightest b;
    for (int y = std::max(w.inY0, int(std::floor(cy - radius))); y <= std::min(w.inY1, int(std::ceil(cy + radius))); ++y)
        for (int x = std::max(w.inX0, int(std::floor(cx - radius))); x <= std::min(w.inX1, int(std::ceil(cx + radius))); ++x) {
            if (!w.Use(x, y) || (x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius) continue;
            if (!b.found || w.At(x, y) > b.light) b = {true, x, y, w.At(x, y)};
        }
    return b;
}

bool ClippedNear(const Window& w, double cx, double cy, double radius) {
    for (int y = std::max(w.inY0, int(std::floor(cy - radius))); y <= std::min(w.inY1, int(std::ceil(cy + radius))); ++y)
        for (int x = std::max(w.inX0, int(std::floor(cx - radius))); x <= std::min(w.inX1, int(std::ceil(cx + radius))); ++x)
            if (w.Use(x, y) == 2 && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) return true;
    return false;
}

bool FluxCentroid(const Window& w, double radius, double& cx, double& cy) {
    const double r2 = radius * radius;
    for (int iter = 0; iter < 30; ++iter) {
        double sw = 0, sx = 0, sy = 0;
        const int xa = std::max(w.inX0, int(std::floor(cx - radius))), xb = std::min(w.inX1, int(std::ceil(cx + radius)));
        const int ya = std::max(w.inY0, int(std::floor(cy - radius))), yb = std::min(w.inY1, int(std::ceil(cy + radius)));
        for (int y = ya; y <= yb; ++y)
            for (int x = xa; x <= xb; ++x) {
                const double dx = x - cx, dy = y - cy;
                if (!w.Use(x, y) || dx * dx + dy * dy > r2) continue;
                const double e = w.At(x, y);
                sw += e;
                sx += e * dx;
                sy += e * dy;
            }
        if (!(sw > 0)) return false;
        const double mx = std::clamp(sx / sw, -1.0, 1.0), my = std::clamp(sy / sw, -1.0, 1.0);
        cx += mx;
        cy += my;
        if (!w.Holds(int(std::lround(cx)), int(std::lround(cy)))) return false;
        if (std::hypot(mx, my) < 1e-4) return true;
    }
    return true;
}

bool WindowedCentroid(const Window& w, double sigma, double& cx, double& cy) {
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
        if (!w.Holds(int(std::lround(cx)), int(std::lround(cy)))) return false;
        if (std::hypot(mx, my) < 1e-4) return true;
    }
    return true;
}

GrowthCurve::GrowthCurve(const Window& w, double cx, double cy, double rMax) {
    // Only the pixels whose near edge lies within rMax count; on a wide star's
    // window the refined centre's curve needs a small part of it.
    const int xa = std::max(w.inX0, int(std::floor(cx - rMax - 0.5))), xb = std::min(w.inX1, int(std::ceil(cx + rMax + 0.5)));
    const int ya = std::max(w.inY0, int(std::floor(cy - rMax - 0.5))), yb = std::min(w.inY1, int(std::ceil(cy + rMax + 0.5)));
    const double r2 = rMax * rMax;
    // Grouped by whole pixels of the far corner's distance, in two passes over
    // the pixels: one counts each bucket, one puts each pixel in its place.
    // Bucket k holds the pixels whose far corner lies in [k, k + 1).
    const std::size_t buckets = std::size_t(std::max(0.0, std::ceil(rMax + 2.0))) + 1;
    std::vector<std::size_t> start(buckets + 1, 0);
    auto each = [&](auto&& take) {
        for (int y = ya; y <= yb; ++y) {
            const double ay = y - 0.5 - cy, by = y + 0.5 - cy;
            const double ny = ay > 0 ? ay : (by < 0 ? -by : 0), fy = std::max(std::abs(ay), std::abs(by));
            for (int x = xa; x <= xb; ++x) {
                if (!w.Use(x, y)) continue;
                const double ax = x - 0.5 - cx, bx = x + 0.5 - cx;
                const double nx = ax > 0 ? ax : (bx < 0 ? -bx : 0), fx = std::max(std::abs(ax), std::abs(bx));
                const double near2 = nx * nx + ny * ny;
                if (near2 >= r2) continue;
                const double far = std::sqrt(fx * fx + fy * fy);
                take(std::min(buckets - 1, std::size_t(far)), Pixel{ax, ay, std::sqrt(near2), far, w.At(x, y)});
            }
        }
    };
    each([&](std::size_t k, const Pixel&) { ++start[k + 1]; });
    for (std::size_t k = 0; k < buckets; ++k) start[k + 1] += start[k];
    pixels_.resize(start[buckets]);
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    each([&](std::size_t k, const Pixel& p) { pixels_[next[k]++] = p; });
    bucketStart_ = std::move(start);
    sums_.resize(pixels_.size() + 1);
    sums_[0] = 0.0;
    for (std::size_t i = 0; i < pixels_.size(); ++i) sums_[i + 1] = sums_[i] + pixels_[i].light;
}

double GrowthCurve::At(double r) const {
    if (pixels_.empty() || r <= 0) return 0;
    // Whole buckets below r's are inside; of the next three (a pixel's far
    // corner lies at most its diagonal, the square root of 2, beyond its near
    // edge) each pixel is inside, cut by the circle, or outside.
    const std::size_t buckets = bucketStart_.size() - 1;
    const std::size_t k = std::min(buckets, std::size_t(r));
    double sum = sums_[bucketStart_[k]];
    const std::size_t end = bucketStart_[std::min(buckets, k + 3)];
    for (std::size_t i = bucketStart_[k]; i < end; ++i) {
        const Pixel& p = pixels_[i];
        if (p.far <= r) sum += p.light;
        else if (p.near < r) sum += p.light * DiskRectangleArea(p.ax, p.ax + 1.0, p.ay, p.ay + 1.0, r);
    }
    return sum;
}

double RadiusHolding(const GrowthCurve& curve, double target, double rMax, double total) {
    // Regula falsi (Illinois) between 0 and rMax, where the curve is 0 and total.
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

std::vector<double> RadialProfile(const Window& w, double cx, double cy, double rMax) {
    const int bins = std::max(1, int(std::ceil(rMax)));
    std::vector<double> sum(std::size_t(bins), 0.0);
    std::vector<int> count(std::size_t(bins), 0);
    const int xa = std::max(w.inX0, int(std::floor(cx - bins))), xb = std::min(w.inX1, int(std::ceil(cx + bins)));
    const int ya = std::max(w.inY0, int(std::floor(cy - bins))), yb = std::min(w.inY1, int(std::ceil(cy + bins)));
    for (int y = ya; y <= yb; ++y)
        for (int x = xa; x <= xb; ++x) {
            if (!w.Use(x, y)) continue;
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (d2 >= double(bins) * bins) continue;
            const int k = int(std::sqrt(d2));
            if (k >= bins) continue;
            sum[std::size_t(k)] += w.At(x, y);
            ++count[std::size_t(k)];
        }
    for (std::size_t k = 0; k < sum.size(); ++k) sum[k] = count[k] ? sum[k] / count[k] : 0.0;
    return sum;
}

double DiskRectangleArea(double x0, double x1, double y0, double y1, double r) {
    if (r <= 0) return 0;
    // Area of the disk within [0, a] x [0, b], a and b not negative.
    auto quadrant = [r](double a, double b) {
        a = std::min(a, r);
        b = std::min(b, r);
        if (a <= 0 || b <= 0) return 0.0;
        const double xc = std::sqrt(std::max(0.0, r * r - b * b));  // beyond it the arc runs below b
        if (a <= xc) return a * b;
        // b xc plus the integral of sqrt(r^2 - t^2) from xc to a, which is
        // (a h - xc b + r^2 (asin(a / r) - asin(xc / r))) / 2 with h the arc's
        // height at a; both angles lie in [0, pi / 2], so their difference is
        // one arcsine: asin((a b - xc h) / r^2).
        const double h = std::sqrt(std::max(0.0, r * r - a * a));
        const double angle = std::asin(std::clamp((a * b - xc * h) / (r * r), 0.0, 1.0));
        return b * xc + 0.5 * (a * h - xc * b + r * r * angle);
    };
    auto signedQuadrant = [&](double x, double y) {
        const double s = (x < 0) != (y < 0) ? -1.0 : 1.0;
        return s * quadrant(std::abs(x), std::abs(y));
    };
    return signedQuadrant(x1, y1) - signedQuadrant(x0, y1) - signedQuadrant(x1, y0) + signedQuadrant(x0, y0);
}

}  // namespace velaro::stars
