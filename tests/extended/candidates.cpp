#include "tests/extended/candidates.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>
#include <vector>

#include "analysis/extended/sharpness.h"

namespace velaro::test {
namespace {

using velaro::Plane;
using extended::Region;

struct Image {
    int w = 0, h = 0;
    std::vector<double> v;
    double& At(int x, int y) { return v[std::size_t(y) * w + x]; }
    double At(int x, int y) const { return v[std::size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]; }
};

Image Crop(const Plane& p, const Region& r) {
    Image img{r.w, r.h, std::vector<double>(std::size_t(r.w) * r.h)};
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) img.At(x, y) = p.At(r.x + x, r.y + y);
    return img;
}

Image Gaussian(const Image& in, double sigma) {
    const int r = int(std::ceil(3 * sigma));
    std::vector<double> k(std::size_t(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[std::size_t(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
    Image tmp = in, out = in;
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) {
            double s = 0;
            for (int i = -r; i <= r; ++i) s += k[std::size_t(i + r)] * in.At(x + i, y);
            tmp.At(x, y) = s / sum;
        }
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) {
            double s = 0;
            for (int i = -r; i <= r; ++i) s += k[std::size_t(i + r)] * std::as_const(tmp).At(x, y + i);
            out.At(x, y) = s / sum;
        }
    return out;
}

double Laplacian(const Image& m, int x, int y) {
    return m.At(x - 1, y) + m.At(x + 1, y) + m.At(x, y - 1) + m.At(x, y + 1) - 4 * m.At(x, y);
}

// Pertuz et al. (2013) LAPV: the variance of the Laplacian.
double LaplacianVariance(const Plane& p, const Region& r) {
    const Image m = Crop(p, r);
    double sum = 0, sq = 0;
    for (int y = 1; y < m.h - 1; ++y)
        for (int x = 1; x < m.w - 1; ++x) {
            const double l = Laplacian(m, x, y);
            sum += l;
            sq += l * l;
        }
    const double n = double(m.w - 2) * (m.h - 2);
    return sq / n - (sum / n) * (sum / n);
}

// The Laplacian of a Gaussian (sigma 1): its mean square.
double LoG(const Plane& p, const Region& r) {
    const Image m = Gaussian(Crop(p, r), 1.0);
    double sq = 0;
    for (int y = 1; y < m.h - 1; ++y)
        for (int x = 1; x < m.w - 1; ++x) sq += Laplacian(m, x, y) * Laplacian(m, x, y);
    return sq / (double(m.w - 2) * (m.h - 2));
}

// Tenengrad: the mean squared Sobel gradient of the smoothed frame.
double Tenengrad(const Plane& p, const Region& r) {
    const Image m = Gaussian(Crop(p, r), 1.0);
    double sq = 0;
    for (int y = 1; y < m.h - 1; ++y)
        for (int x = 1; x < m.w - 1; ++x) {
            const double gx = m.At(x + 1, y - 1) + 2 * m.At(x + 1, y) + m.At(x + 1, y + 1) - m.At(x - 1, y - 1) -
                              2 * m.At(x - 1, y) - m.At(x - 1, y + 1);
            const double gy = m.At(x - 1, y + 1) + 2 * m.At(x, y + 1) + m.At(x + 1, y + 1) - m.At(x - 1, y - 1) -
                              2 * m.At(x, y - 1) - m.At(x + 1, y - 1);
            sq += gx * gx + gy * gy;
        }
    return sq / (double(m.w - 2) * (m.h - 2));
}

// Brenner: the mean square of the difference two pixels apart, smoothed frame.
double Brenner(const Plane& p, const Region& r) {
    const Image m = Gaussian(Crop(p, r), 1.0);
    double sq = 0;
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x + 2 < m.w; ++x) sq += (m.At(x + 2, y) - m.At(x, y)) * (m.At(x + 2, y) - m.At(x, y));
    return sq / (double(m.w - 2) * m.h);
}

// Normalised variance: the variance over the mean.
double NormalisedVariance(const Plane& p, const Region& r) {
    const Image m = Crop(p, r);
    double sum = 0, sq = 0;
    for (double v : m.v) sum += v, sq += v * v;
    const double n = double(m.v.size()), mean = sum / n;
    return (sq / n - mean * mean) / mean;
}

void Fft(std::vector<std::complex<double>>& a, bool rows, int w, int h) {
    const int n = rows ? w : h, lines = rows ? h : w;
    std::vector<std::complex<double>> line(static_cast<std::size_t>(n));
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < n; ++i) line[std::size_t(i)] = rows ? a[std::size_t(l) * w + i] : a[std::size_t(i) * w + l];
        for (int i = 1, j = 0; i < n; ++i) {
            int bit = n >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(line[std::size_t(i)], line[std::size_t(j)]);
        }
        for (int len = 2; len <= n; len <<= 1) {
            const std::complex<double> step = std::polar(1.0, -2 * std::acos(-1.0) / len);
            for (int i = 0; i < n; i += len) {
                std::complex<double> wv = 1;
                for (int k = 0; k < len / 2; ++k, wv *= step) {
                    const auto u = line[std::size_t(i + k)], v = line[std::size_t(i + k + len / 2)] * wv;
                    line[std::size_t(i + k)] = u + v;
                    line[std::size_t(i + k + len / 2)] = u - v;
                }
            }
        }
        for (int i = 0; i < n; ++i) (rows ? a[std::size_t(l) * w + i] : a[std::size_t(i) * w + l]) = line[std::size_t(i)];
    }
}

// The power between 0.15 and 0.45 of the Nyquist frequency over all the
// power but the mean's, on the largest power-of-two square of the region.
double FftMidBand(const Plane& p, const Region& r) {
    int n = 1;
    while (n * 2 <= std::min(r.w, r.h)) n *= 2;
    const Image m = Crop(p, {r.x + (r.w - n) / 2, r.y + (r.h - n) / 2, n, n});
    std::vector<std::complex<double>> a(m.v.begin(), m.v.end());
    Fft(a, true, n, n);
    Fft(a, false, n, n);
    double band = 0, total = 0;
    for (int v = 0; v < n; ++v)
        for (int u = 0; u < n; ++u) {
            if (u == 0 && v == 0) continue;
            const double fu = std::min(u, n - u) / (n / 2.0), fv = std::min(v, n - v) / (n / 2.0);
            const double f = std::hypot(fu, fv), power = std::norm(a[std::size_t(v) * n + u]);
            total += power;
            if (f >= 0.15 && f <= 0.45) band += power;
        }
    return band / total;
}

// Helmli and Scherer's mean: each pixel against the mean of its 3 x 3
// neighbourhood, the larger over the smaller.
double HelmliScherer(const Plane& p, const Region& r) {
    const Image m = Crop(p, r);
    double sum = 0;
    for (int y = 1; y < m.h - 1; ++y)
        for (int x = 1; x < m.w - 1; ++x) {
            double mean = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) mean += m.At(x + i, y + j);
            mean /= 9;
            const double v = m.At(x, y);
            sum += (mean <= 0 || v <= 0) ? 1 : mean >= v ? mean / v : v / mean;
        }
    return sum / (double(m.w - 2) * (m.h - 2));
}

// Median filter gradient similarity (Deng et al. 2015): the gradients of the
// frame and of its 3 x 3 median, compared pixel by pixel.
double Mfgs(const Plane& p, const Region& r) {
    const Image m = Crop(p, r);
    Image med = m;
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            double v[9];
            int k = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) v[k++] = m.At(x + i, y + j);
            std::nth_element(v, v + 4, v + 9);
            med.At(x, y) = v[4];
        }
    double num = 0, den = 0;
    for (int y = 1; y < m.h - 1; ++y)
        for (int x = 1; x < m.w - 1; ++x) {
            const double g = std::hypot(m.At(x + 1, y) - m.At(x - 1, y), m.At(x, y + 1) - m.At(x, y - 1));
            const double gm = std::hypot(med.At(x + 1, y) - med.At(x - 1, y), med.At(x, y + 1) - med.At(x, y - 1));
            num += 2 * g * gm;
            den += g * g + gm * gm;
        }
    return den > 0 ? num / den : 0;
}

double Ours(const Plane& p, const Region& r) { return extended::MeasureSharpness(p, r).value; }

}  // namespace

const std::vector<Candidate>& Candidates() {
    static const std::vector<Candidate> all = {
        {"Laplacian variance", LaplacianVariance},
        {"LoG (smoothed)", LoG},
        {"Tenengrad (smoothed)", Tenengrad},
        {"Brenner (smoothed)", Brenner},
        {"normalised variance", NormalisedVariance},
        {"FFT mid-band energy", FftMidBand},
        {"Helmli-Scherer mean", HelmliScherer},
        {"median-filter gradient similarity", Mfgs},
        {"velaro: noise-corrected band over variance", Ours},
    };
    return all;
}

}  // namespace velaro::test
