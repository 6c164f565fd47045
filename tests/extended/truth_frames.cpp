#include "tests/extended/truth_frames.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace velaro::test {
namespace {

double Smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// White noise blurred by sigma, scaled to unit deviation: a random texture.
std::vector<double> Texture(int w, int h, double sigma, std::mt19937& rng) {
    std::normal_distribution<double> normal;
    Truth t{w, h, std::vector<double>(std::size_t(w) * h)};
    for (double& v : t.v) v = normal(rng);
    t = Blurred(t, sigma);
    double sq = 0;
    for (double v : t.v) sq += v * v;
    const double sd = std::sqrt(sq / double(t.v.size()));
    for (double& v : t.v) v /= sd;
    return t.v;
}

}  // namespace

Truth Blurred(const Truth& truth, double sigma) {
    if (sigma <= 0) return truth;
    const int r = int(std::ceil(4 * sigma));
    std::vector<double> k(std::size_t(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[std::size_t(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
    for (double& v : k) v /= sum;
    const int w = truth.width, h = truth.height;
    Truth tmp = truth, out = truth;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int i = -r; i <= r; ++i) s += k[std::size_t(i + r)] * truth.At(std::clamp(x + i, 0, w - 1), y);
            tmp.v[std::size_t(y) * w + x] = s;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int i = -r; i <= r; ++i) s += k[std::size_t(i + r)] * tmp.At(x, std::clamp(y + i, 0, h - 1));
            out.v[std::size_t(y) * w + x] = s;
        }
    return out;
}

Truth MoonTruth(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    // Heights: craters of all sizes (many small, few large), each a bowl with a
    // raised rim, on a rough ground.
    std::vector<double> z = Texture(w, h, 1.0, rng);
    for (double& v : z) v *= 0.15;
    for (int i = 0; i < 260; ++i) {
        const double cx = u(rng) * w, cy = u(rng) * h;
        const double radius = 2.0 * std::pow(12.0, u(rng) * u(rng) * 1.6);
        const double depth = 0.25 * radius;
        const int reach = int(radius * 2) + 2;
        for (int y = std::max(0, int(cy) - reach); y < std::min(h, int(cy) + reach); ++y)
            for (int x = std::max(0, int(cx) - reach); x < std::min(w, int(cx) + reach); ++x) {
                const double d = std::hypot(x - cx, y - cy) / radius;
                double dz = 0.25 * depth * std::exp(-std::pow((d - 1) / 0.25, 2));  // the rim
                if (d < 1) dz += depth * (d * d - 1);                               // the bowl
                z[std::size_t(y) * w + x] += dz;
            }
    }
    // Albedo: dark maria over bright highlands.
    std::vector<double> albedo(std::size_t(w) * h, 1.0);
    for (int i = 0; i < 5; ++i) {
        const double cx = u(rng) * w, cy = u(rng) * h, radius = 25 + 40 * u(rng);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                albedo[std::size_t(y) * w + x] -= 0.3 * (1 - Smoothstep(0.6, 1.0, std::hypot(x - cx, y - cy) / radius));
    }
    // A low sun from the left: slopes that face it are bright, the others dark.
    Truth t{w, h, std::vector<double>(std::size_t(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double left = z[std::size_t(y) * w + std::max(x - 1, 0)];
            const double right = z[std::size_t(y) * w + std::min(x + 1, w - 1)];
            const double slope = (right - left) / 2;
            const double shade = std::clamp(0.55 - 0.8 * slope, 0.05, 1.2);
            t.v[std::size_t(y) * w + x] = 170 * std::max(albedo[std::size_t(y) * w + x], 0.2) * shade;
        }
    return t;
}

// A disk drawn four samples a pixel along each axis, so its limb is what a
// pixel records: `light(x, y, px, py, mu)` for a sample at (px, py) from the
// centre inside the disk, of pixel (x, y), mu the cosine towards the limb.
template <typename Light>
Truth Disk(int w, int h, double cx, double cy, double radius, Light light) {
    Truth t{w, h, std::vector<double>(std::size_t(w) * h, 0.0)};
    constexpr int kSub = 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int j = 0; j < kSub; ++j)
                for (int i = 0; i < kSub; ++i) {
                    const double px = x - 0.5 + (i + 0.5) / kSub - cx, py = y - 0.5 + (j + 0.5) / kSub - cy;
                    const double d2 = (px * px + py * py) / (radius * radius);
                    if (d2 < 1) sum += light(x, y, px, py, std::sqrt(1 - d2));
                }
            t.v[std::size_t(y) * w + x] = sum / (kSub * kSub);
        }
    return t;
}

Truth PlanetTruth(int w, int h, double radius, bool bands) {
    return Disk(w, h, (w - 1) / 2.0, (h - 1) / 2.0, radius, [&](int, int, double px, double py, double mu) {
        double b = 180 * (1 - 0.45 * (1 - mu));
        if (bands) {
            const double lat = py / radius;
            // Dark belts beside a bright equatorial zone, thinner ones further out.
            b *= 1 - 0.3 * (Smoothstep(0.08, 0.12, std::fabs(lat)) - Smoothstep(0.28, 0.32, std::fabs(lat)));
            b *= 1 - 0.2 * (Smoothstep(0.45, 0.48, std::fabs(lat)) - Smoothstep(0.55, 0.58, std::fabs(lat)));
            b *= 1 + 0.05 * std::sin(40 * lat + 3 * px / radius);
            // An oval spot in the southern belt.
            const double sx = (px / radius - 0.2) / 0.12, sy = (lat - 0.2) / 0.06;
            if (sx * sx + sy * sy < 1) b *= 1.25;
        }
        return b;
    });
}

Truth SunTruth(int w, int h, double radius, unsigned seed) {
    std::mt19937 rng(seed);
    // Granules: cells of about 3 px, bright centres and dark lanes.
    const std::vector<double> granules = Texture(w, h, 1.2, rng);
    const double spotX = -0.35 * radius, spotY = 0.2 * radius;
    return Disk(w, h, (w - 1) / 2.0 + 5, (h - 1) / 2.0 - 3, radius, [&](int x, int y, double px, double py, double mu) {
        double b = 200 * (1 - 0.6 * (1 - mu)) * (1 + 0.08 * granules[std::size_t(y) * w + x]);
        const double s = std::hypot(px - spotX, py - spotY);
        return b * (s < 6 ? 0.3 : s < 13 ? 0.7 : 1.0);  // umbra and penumbra
    });
}

velaro::Plane Expose(const Truth& truth, const Camera& camera) {
    const Truth b = Blurred(truth, camera.blur);
    std::mt19937 rng(camera.seed);
    std::normal_distribution<double> normal(0, camera.noise);
    velaro::Plane p;
    p.width = truth.width;
    p.height = truth.height;
    p.saturation = 255;
    p.pixels.resize(std::size_t(p.width) * p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const double v = camera.gain * b.At(std::clamp(x - camera.dx, 0, p.width - 1),
                                                std::clamp(y - camera.dy, 0, p.height - 1)) +
                             camera.sky + normal(rng);
            p.pixels[std::size_t(y) * p.width + x] = float(std::clamp(std::round(v), 0.0, 255.0));
        }
    return p;
}

}  // namespace velaro::test
