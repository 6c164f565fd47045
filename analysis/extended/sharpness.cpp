#include "analysis/extended/sharpness.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace velaro::extended {
namespace {

// The band-pass as a 5 x 5 kernel: the Laplacian (4-neighbour) of the 1-2-1
// smoothing on each axis (which sums to 16).
struct BandKernel {
    double k[5][5] = {};
    BandKernel() {
        const int b[3] = {1, 2, 1};
        double s[5][5] = {};
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) s[y + 1][x + 1] = b[y] * b[x] / 16.0;
        // The Laplacian of s, on a 5 x 5 support around it.
        const auto at = [&](int y, int x) { return (y < 0 || y > 4 || x < 0 || x > 4) ? 0.0 : s[y][x]; };
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                k[y][x] = at(y - 1, x) + at(y + 1, x) + at(y, x - 1) + at(y, x + 1) - 4 * at(y, x);
    }
    double SumOfSquares() const {
        double sum = 0;
        for (const auto& row : k)
            for (double v : row) sum += v * v;
        return sum;
    }
};

struct RowSums {
    float band = 0, noise = 0, sum = 0, sq = 0;
};

// Where the processor has them, the row loops run on 256-bit vectors.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELARO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VELARO_VECTOR_CLONES
#endif

// One measured row: the band's square, the noise filter's magnitude, and the
// levels and their squares. Each sum is kept in sixteen lanes, so that the
// compiler may add them in any order (a vector at a time) and the rounding of
// single precision stays small.
VELARO_VECTOR_CLONES RowSums SumRow(const float* su, const float* sm, const float* sd, const float* du,
                                    const float* dm, const float* dd, const float* a, float shift, int n) {
    constexpr int kLanes = 16;
    float band[kLanes] = {}, noise[kLanes] = {}, sum[kLanes] = {}, sq[kLanes] = {};
    const auto add = [&](int k, int j) {
        const float lap = sm[k] + sm[k + 2] + su[k + 1] + sd[k + 1] - 4 * sm[k + 1];
        band[j] += lap * lap;
        noise[j] += std::fabs(du[k] - 2 * dm[k] + dd[k]);
        const float v = a[k] - shift;
        sum[j] += v;
        sq[j] += v * v;
    };
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int j = 0; j < kLanes; ++j) add(i + j, j);
    for (int j = 0; i < n; ++i, ++j) add(i, j);
    RowSums r;
    for (int j = 0; j < kLanes; ++j) {
        r.band += band[j];
        r.noise += noise[j];
        r.sum += sum[j];
        r.sq += sq[j];
    }
    return r;
}

// The horizontal 1-2-1 sum of a row (one column either side wider) and its
// second difference; then the vertical 1-2-1 sum of three such rows.
VELARO_VECTOR_CLONES void RawRow(const float* a, int n, float* h, float* d) {
    for (int i = -1; i <= n; ++i) h[i + 1] = a[i - 1] + 2 * a[i] + a[i + 1];
    for (int i = 0; i < n; ++i) d[i] = a[i - 1] - 2 * a[i] + a[i + 1];
}

VELARO_VECTOR_CLONES void SmoothRow(const float* up, const float* mid, const float* down, int n, float* s) {
    for (int i = 0; i < n; ++i) s[i] = up[i] + 2 * mid[i] + down[i];
}

}  // namespace

double BandNoiseGain() {
    static const double gain = BandKernel().SumOfSquares();
    return gain;
}

Sharpness MeasureSharpness(const Plane& frame, const Region& region) {
    Sharpness result;
    // The band and the noise filter reach two pixels out.
    const Region r = ClipRegion(region, frame.width, frame.height);
    const int x0 = std::max(r.x, 2), y0 = std::max(r.y, 2);
    const int x1 = std::min(r.x + r.w, frame.width - 2), y1 = std::min(r.y + r.h, frame.height - 2);
    if (x1 - x0 < 4 || y1 - y0 < 4) return result;
    result.measured = {x0, y0, x1 - x0, y1 - y0};
    const int n = x1 - x0;
    const std::size_t stride = std::size_t(frame.width);

    // Rows kept as they are made: the horizontal 1-2-1 sum (one column either
    // side wider, for the Laplacian) and second difference of five raw rows,
    // and the full 1-2-1 smoothing of three. Indexed by row number modulo.
    std::vector<float> hRows(std::size_t(5) * (n + 2)), dRows(std::size_t(5) * n), sRows(std::size_t(3) * (n + 2));
    const auto h = [&](int y) { return hRows.data() + std::size_t(y % 5) * (n + 2); };
    const auto d = [&](int y) { return dRows.data() + std::size_t(y % 5) * n; };
    const auto s = [&](int y) { return sRows.data() + std::size_t(y % 3) * (n + 2); };
    const auto makeRaw = [&](int y) { RawRow(frame.pixels.data() + std::size_t(y) * stride + x0, n, h(y), d(y)); };
    const auto makeSmooth = [&](int y) { SmoothRow(h(y - 1), h(y), h(y + 1), n + 2, s(y)); };

    for (int y = y0 - 2; y <= y0 + 1; ++y) makeRaw(y);
    makeSmooth(y0 - 1);
    makeSmooth(y0);
    // The variance is summed about a level of the frame's own, so a deep
    // frame's large levels do not cancel in single precision.
    const float ref = frame.pixels[std::size_t(y0 + (y1 - y0) / 2) * stride + std::size_t(x0 + n / 2)];
    const float shift = std::isfinite(ref) ? ref : 0.0f;
    double band = 0, absNoise = 0, sum = 0, sumSq = 0;
    for (int y = y0; y < y1; ++y) {
        makeRaw(y + 2);
        makeSmooth(y + 1);
        const float *su = s(y - 1), *sm = s(y), *sd = s(y + 1);
        const float *du = d(y - 1), *dm = d(y), *dd = d(y + 1);
        const RowSums row =
            SumRow(su, sm, sd, du, dm, dd, frame.pixels.data() + std::size_t(y) * stride + x0, shift, n);
        band += row.band;
        absNoise += row.noise;
        sum += row.sum;
        sumSq += row.sq;
    }
    const double count = double(n) * double(y1 - y0);
    // The second difference on each axis weighs the noise by 36 in variance;
    // the mean of its magnitude is sqrt(2/pi) of its deviation.
    const double noise = std::sqrt(std::numbers::pi / 2) * (absNoise / count) / 6;
    const double noiseVar = noise * noise;
    const double mean = sum / count;
    const double variance = sumSq / count - mean * mean - noiseVar;
    const double bandEnergy = band / count / 256.0 - noiseVar * BandNoiseGain();
    result.noise = noise;
    result.contrast = variance > 0 ? std::sqrt(variance) : 0;
    if (!(variance > noiseVar * 1e-6) || !std::isfinite(bandEnergy)) return result;
    result.value = std::max(0.0, 1000.0 * bandEnergy / variance);
    return result;
}

}  // namespace velaro::extended
