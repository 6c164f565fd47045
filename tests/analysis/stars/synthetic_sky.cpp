#include "tests/analysis/stars/synthetic_sky.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <tuple>

namespace velaro::stars::testing {
namespace {

double MoffatAlpha(const Model& m) { return m.size / (2.0 * std::sqrt(std::pow(2.0, 1.0 / m.beta) - 1.0)); }

// One photon's offset from the centre.
template <class Rng>
void Draw(const Model& m, Rng& rng, double& dx, double& dy) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> n(0.0, 1.0);
    const double angle = 2 * M_PI * u(rng);
    double r = 0;
    switch (m.shape) {
        case Shape::Gaussian: {
            const double s = m.size / 2.354820045030949;
            dx = s * n(rng);
            dy = s * n(rng);
            return;
        }
        case Shape::Moffat: {
            const double v = 1.0 - u(rng);  // (0, 1]
            r = MoffatAlpha(m) * std::sqrt(std::pow(v, 1.0 / (1.0 - m.beta)) - 1.0);
            break;
        }
        case Shape::Ring: {
            const double ro = m.size / 2, ri = ro * m.obstruction;
            r = std::sqrt(ri * ri + u(rng) * (ro * ro - ri * ri));
            dx = r * std::cos(angle) + m.blur * n(rng);
            dy = r * std::sin(angle) + m.blur * n(rng);
            return;
        }
    }
    dx = r * std::cos(angle);
    dy = r * std::sin(angle);
}

}  // namespace

Plane Render(const Sky& sky, const std::vector<Source>& sources) {
    std::mt19937_64 rng(sky.seed);
    std::vector<double> light(std::size_t(sky.width) * sky.height, 0.0);
    for (const Source& s : sources) {
        std::poisson_distribution<long> count(s.flux);
        const long photons = count(rng);
        for (long i = 0; i < photons; ++i) {
            double dx, dy;
            Draw(s.model, rng, dx, dy);
            // Pixel i covers [i - 0.5, i + 0.5).
            const long x = std::lround(std::floor(s.x + dx + 0.5)), y = std::lround(std::floor(s.y + dy + 0.5));
            if (x >= 0 && y >= 0 && x < sky.width && y < sky.height) light[std::size_t(y) * sky.width + x] += 1;
        }
    }
    std::normal_distribution<double> noise(0.0, sky.noise);
    Plane p;
    p.width = sky.width;
    p.height = sky.height;
    p.saturation = 255;
    p.pixels.resize(light.size());
    for (int y = 0; y < sky.height; ++y)
        for (int x = 0; x < sky.width; ++x) {
            const double level = sky.level + sky.gradient * x / std::max(1, sky.width - 1);
            const double v = std::round(level + light[std::size_t(y) * sky.width + x] + noise(rng));
            p.pixels[std::size_t(y) * sky.width + x] = float(std::clamp(v, 0.0, 255.0));
        }
    return p;
}

double FluxForPeak(const Model& m, double peak) {
    switch (m.shape) {
        case Shape::Gaussian: {
            // A pixel's share of a centred Gaussian: erf(1 / (2 sqrt 2 s)) squared.
            const double s = m.size / 2.354820045030949;
            const double share = std::erf(0.5 / (std::sqrt(2.0) * s));
            return peak / (share * share);
        }
        case Shape::Moffat: {
            const double a = MoffatAlpha(m);
            // Share of the centre pixel, approximated by the disk of equal area.
            const double r2 = 1.0 / M_PI;
            const double share = 1.0 - std::pow(1.0 + r2 / (a * a), 1.0 - m.beta);
            return peak / share;
        }
        case Shape::Ring: {
            const double ro = m.size / 2, ri = ro * m.obstruction;
            return peak * M_PI * (ro * ro - ri * ri);
        }
    }
    return peak;
}

double FluxForSnr(const Model& m, double snr, double noise) {
    return snr * noise * std::sqrt(M_PI) * TrueHfd(m);
}

double TrueHfd(const Model& m) {
    // The tables ask for the same models again and again.
    static std::map<std::tuple<int, double, double, double, double>, double> known;
    const auto key = std::make_tuple(int(m.shape), m.size, m.beta, m.obstruction, m.blur);
    if (const auto it = known.find(key); it != known.end()) return it->second;
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> box(-0.5, 0.5);
    std::vector<double> r(1 << 20);
    for (double& v : r) {
        double dx, dy;
        Draw(m, rng, dx, dy);
        v = std::hypot(dx + box(rng), dy + box(rng));
    }
    std::nth_element(r.begin(), r.begin() + std::ptrdiff_t(r.size() / 2), r.end());
    return known[key] = 2 * r[r.size() / 2];
}

std::string Describe(const Model& m) {
    char buf[96];
    switch (m.shape) {
        case Shape::Gaussian: std::snprintf(buf, sizeof buf, "gauss fwhm %.1f", m.size); break;
        case Shape::Moffat: std::snprintf(buf, sizeof buf, "moffat b%.1f fwhm %.1f", m.beta, m.size); break;
        case Shape::Ring: std::snprintf(buf, sizeof buf, "ring %.0f obs %.2f", m.size, m.obstruction); break;
    }
    return buf;
}

}  // namespace velaro::stars::testing
