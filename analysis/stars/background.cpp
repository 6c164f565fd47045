#include "analysis/stars/background.h"

#include <gsl/gsl_cdf.h>

#include <algorithm>
#include <cmath>

namespace velaro::stars {

constexpr double kMadToSigma = 1.482602218505602;

Robust RobustStats(std::vector<float>& v) {
    // A floating-point frame may hold blanks (NaN) and infinities: no order
    // holds for them, so they take no part.
    std::erase_if(v, [](float x) { return !std::isfinite(x); });
    Robust r;
    r.count = int(v.size());
    if (v.empty()) return r;
    const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    r.median = *mid;
    for (float& x : v) x = std::abs(x - float(r.median));
    std::nth_element(v.begin(), mid, v.end());
    r.sigma = kMadToSigma * *mid;
    return r;
}

Robust SkyStats(std::vector<float>& v, double step) {
    std::erase_if(v, [](float x) { return !std::isfinite(x); });
    const std::size_t n = v.size();
    // Fewer samples say nothing about a pile at the clip.
    if (n >= 20) {
        std::sort(v.begin(), v.end());
        const float darkest = v.front();
        const std::size_t atClip = std::size_t(std::upper_bound(v.begin(), v.end(), darkest) - v.begin());
        const std::size_t next =
            atClip < n ? std::size_t(std::upper_bound(v.begin(), v.end(), v[atClip]) - v.begin()) - atClip : 0;
        // A Gaussian's tail grows towards its middle: a darkest value that
        // holds a tenth of the samples and more than the value above it is a
        // clip. A cell of one value (no noise at all) is not.
        if (atClip * 10 >= n && atClip > next && atClip * 10 < n * 9) {
            const double share = double(atClip) / double(n);
            // The unclipped values' middle, as a continuous quantile: a level
            // of an integer frame stands for the values rounded to it.
            const double p = share + 0.5 * (1.0 - share);
            const double rank = p * double(n);
            const std::size_t i = std::min(n - 1, std::size_t(rank));
            double q = v[i];
            if (step > 0) {
                const std::size_t lo = std::size_t(std::lower_bound(v.begin(), v.end(), v[i]) - v.begin());
                const std::size_t hi = std::size_t(std::upper_bound(v.begin(), v.end(), v[i]) - v.begin());
                q = v[i] - 0.5 * step + step * (rank - double(lo)) / double(hi - lo);
            } else if (i + 1 < n) {
                q = v[i] + (rank - double(i)) * (v[i + 1] - v[i]);
            }
            const double clip = darkest + 0.5 * step;
            const double zClip = gsl_cdf_ugaussian_Pinv(share), zMid = gsl_cdf_ugaussian_Pinv(p);
            if (q > clip && zMid > zClip) {
                Robust r;
                r.sigma = (q - clip) / (zMid - zClip);
                r.median = clip - r.sigma * zClip;
                r.count = int(n);
                r.clipped = true;
                return r;
            }
        }
    }
    return RobustStats(v);
}

double NoiseFloor(std::vector<float>& v, double step) {
    if (step > 0) return 0.5 * step;
    std::erase_if(v, [](float x) { return !std::isfinite(x); });
    std::sort(v.begin(), v.end());
    double gap = 0, largest = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        largest = std::max(largest, double(std::abs(v[i])));
        const double d = i > 0 ? double(v[i]) - double(v[i - 1]) : 0.0;
        if (d > 0 && (gap == 0 || d < gap)) gap = d;
    }
    // All alike: a millionth of their size keeps the scale of the frame.
    if (gap == 0) return largest > 0 ? 1e-6 * largest : 1e-30;
    return 0.5 * gap;
}

namespace {

// The median of a small grid's 3 x 3 neighbourhood at every cell: a cell that
// a large star fills takes its neighbours' sky.
std::vector<float> MedianFiltered(const std::vector<float>& grid, int nx, int ny) {
    std::vector<float> out(grid.size());
    float around[9];
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            int n = 0;
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di) {
                    const int a = i + di, b = j + dj;
                    if (a >= 0 && a < nx && b >= 0 && b < ny) around[n++] = grid[std::size_t(b) * nx + a];
                }
            std::nth_element(around, around + n / 2, around + n);
            out[std::size_t(j) * nx + i] = around[n / 2];
        }
    return out;
}

}  // namespace

Background::Background(const FrameView& frame, int x0, int y0, int width, int height, const MeasureOptions& options)
    : y0_(y0), width_(width) {
    const int cell = (long long)frame.Width() * frame.Height() > options.largeFrame ? 2 * options.meshCell
                                                                                   : options.meshCell;
    nx_ = std::max(1, int(std::lround(double(width) / cell)));
    ny_ = std::max(1, int(std::lround(double(height) / cell)));
    cellW_ = double(width) / nx_;
    cellH_ = double(height) / ny_;
    level_.assign(std::size_t(nx_) * ny_, 0.0f);
    floor_ = frame.LevelStep() > 0 ? 0.5 * frame.LevelStep() : 0.0;
    sigma_.assign(level_.size(), 0.0f);

    std::vector<float> samples, clipped, all, scratch(std::size_t(std::max(width, 1)));
    const int samplesPerAxis = std::max(2, options.meshSamples);
    for (int j = 0; j < ny_; ++j) {
        const int ya = y0 + int(j * cellH_), yb = y0 + int((j + 1) * cellH_);
        const int stepY = std::max(1, (yb - ya) / samplesPerAxis);
        for (int i = 0; i < nx_; ++i) {
            const int xa = x0 + int(i * cellW_), xb = x0 + int((i + 1) * cellW_);
            const int stepX = std::max(1, (xb - xa) / samplesPerAxis);
            samples.clear();
            for (int y = ya + stepY / 2; y < yb; y += stepY) {
                const float* row = frame.Row(y, xa, xb - xa, scratch.data());
                for (int x = stepX / 2; x < xb - xa; x += stepX) samples.push_back(row[x]);
            }
            if (frame.LevelStep() <= 0) all.insert(all.end(), samples.begin(), samples.end());
            clipped = samples;
            const Robust first = SkyStats(clipped, frame.LevelStep());
            // Once more without the stars' light: what lies far from the median.
            clipped.clear();
            const double reach = options.meshClip * std::max(first.sigma, floor_);
            for (float v : samples)
                if (std::abs(v - first.median) <= reach) clipped.push_back(v);
            // A cell of sky loses a sample or two to the clip, which moves
            // nothing; only a cell with a star in it is estimated again.
            const bool starry = clipped.size() + samples.size() / 100 + 1 < samples.size();
            const Robust second =
                starry && clipped.size() >= samples.size() / 2 ? SkyStats(clipped, frame.LevelStep()) : first;
            level_[std::size_t(j) * nx_ + i] = float(second.median);
            sigma_[std::size_t(j) * nx_ + i] = float(second.sigma);
        }
    }
    if (nx_ * ny_ > 1) {
        level_ = MedianFiltered(level_, nx_, ny_);
        sigma_ = MedianFiltered(sigma_, nx_, ny_);
    }
    std::vector<float> s = sigma_;
    noise_ = RobustStats(s).median;
    // A frame with no noise at all (synthetic, or clipped black) still needs a
    // scale: half a level step, or the smallest a floating-point frame shows.
    if (frame.LevelStep() <= 0) floor_ = NoiseFloor(all, 0);
    for (float& v : sigma_) v = std::max(v, float(floor_));
    noise_ = std::max(noise_, floor_);
}

void Background::Interpolate(const std::vector<float>& grid, int y, float* out) const {
    // Between the rows of cell centres first, then along the row: linear
    // between centres, flat beyond the outermost ones.
    const double t = std::clamp((y - y0_ + 0.5) / cellH_ - 0.5, 0.0, double(ny_ - 1));
    const int j0 = std::min(int(t), ny_ - 1), j1 = std::min(j0 + 1, ny_ - 1);
    const float f = float(t - j0);
    auto column = [&](int i) {
        return grid[std::size_t(j0) * nx_ + i] + f * (grid[std::size_t(j1) * nx_ + i] - grid[std::size_t(j0) * nx_ + i]);
    };
    auto centre = [&](int i) { return (i + 0.5) * cellW_ - 0.5; };
    int x = 0;
    const float first = column(0);
    for (; x < width_ && x <= centre(0); ++x) out[x] = first;
    for (int i = 0; i + 1 < nx_; ++i) {
        const float a = column(i), b = column(i + 1);
        const float slope = float((b - a) / cellW_);
        const float c = float(centre(i));
        const int end = std::min(width_, int(std::floor(centre(i + 1))) + 1);
        for (; x < end; ++x) out[x] = a + slope * (float(x) - c);
    }
    const float last = column(nx_ - 1);
    for (; x < width_; ++x) out[x] = last;
}

void Background::Row(int y, float* level, float* noise) const {
    if (level) Interpolate(level_, y, level);
    if (noise) Interpolate(sigma_, y, noise);
}

void Background::Threshold(int y, float a, float b, float* out) const {
    // Both maps are interpolated the same way, so the sum is the interpolated
    // sum of the cells.
    if (combined_.size() != level_.size() || combinedA_ != a || combinedB_ != b) {
        combined_.resize(level_.size());
        for (std::size_t i = 0; i < level_.size(); ++i) combined_[i] = a * level_[i] + b * sigma_[i];
        combinedA_ = a;
        combinedB_ = b;
    }
    Interpolate(combined_, y, out);
}

}  // namespace velaro::stars
