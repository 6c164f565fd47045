#include "analysis/focus/detection.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velaro::focus {
namespace {

// More runs than this and the rest of the frame is not followed: a quarter of
// a million runs is far more than any sky holds at a sensible threshold.
constexpr std::size_t kMaxRuns = 1 << 18;

// Pixels above the threshold next to each other in one row, and what they hold.
struct Run {
    int y = 0, xa = 0, xb = 0;  // [xa, xb]
    double flux = 0, sx = 0, sy = 0;
    // Moments of the light that stands clearly above the noise: the shape.
    double mw = 0, mx = 0, my = 0, mxx = 0, myy = 0, mxy = 0;
    int peakX = 0;
    float peak = -1e30f, level = 0, noise = 0;
    int saturated = 0;
};

int Find(std::vector<int>& parent, int i) {
    while (parent[std::size_t(i)] != i) {
        parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
        i = parent[std::size_t(i)];
    }
    return i;
}

// Horizontal 1-2-1 sums of a row, its ends repeated outwards.
void HorizontalSums(const float* r, int n, float* out) {
    if (n == 1) {
        out[0] = 4 * r[0];
        return;
    }
    out[0] = 3 * r[0] + r[1];
    for (int x = 1; x + 1 < n; ++x) out[x] = r[x - 1] + 2 * r[x] + r[x + 1];
    out[n - 1] = r[n - 2] + 3 * r[n - 1];
}

}  // namespace

bool HotPixel(double excess, double neighbour, double noise, const MeasureOptions& options) {
    if (excess <= 0) return false;
    return neighbour < options.hotNeighbourShare * excess ||
           (noise < excess / 5 && neighbour < options.hotNeighbourSigmas * noise);
}

std::vector<Object> DetectObjects(const FrameView& frame, int x0, int y0, int width, int height,
                                  const Background& sky, const MeasureOptions& options) {
    std::vector<Object> objects;
    if (width <= 0 || height <= 0) return objects;
    const std::size_t w = std::size_t(width);
    // Raw rows y - 1, y, y + 1 and their horizontal sums, in turn.
    std::vector<float> scratch(3 * w), sums(3 * w), level(w), noise(w), threshold(w);
    const float* raw[3] = {};
    auto load = [&](int y, int slot) {
        raw[slot] = frame.Row(y, x0, width, scratch.data() + slot * w);
        HorizontalSums(raw[slot], width, sums.data() + slot * w);
    };
    // The smoothed value of sky alone is 16 times its level; its noise is 6 / 16
    // of a pixel's (the square root of the weights' squares, 36, over their sum).
    const float k = float(6.0 * options.detectSigmas);
    const float satLevel = float(frame.Saturation());

    std::vector<Run> runs;
    std::vector<int> parent;
    std::size_t prevBegin = 0, prevEnd = 0;
    int slots[3] = {0, 1, 2};  // slot of rows y - 1, y, y + 1
    load(y0, slots[1]);
    if (height > 1) load(y0 + 1, slots[2]);
    for (int y = y0; y < y0 + height && runs.size() < kMaxRuns; ++y) {
        if (y > y0) {
            std::rotate(slots, slots + 1, slots + 3);
            if (y + 1 < y0 + height) load(y + 1, slots[2]);
        }
        const float* up = sums.data() + (y > y0 ? slots[0] : slots[1]) * w;
        const float* mid = sums.data() + slots[1] * w;
        const float* down = sums.data() + (y + 1 < y0 + height ? slots[2] : slots[1]) * w;
        const float* row = raw[slots[1]];
        sky.Row(y, level.data(), noise.data());
        for (std::size_t x = 0; x < w; ++x) threshold[x] = 16 * level[x] + k * noise[x];

        const std::size_t curBegin = runs.size();
        std::size_t p = prevBegin;
        for (int x = 0; x < width;) {
            // Rows of sky are passed over in this loop alone.
            while (x < width && up[x] + 2 * mid[x] + down[x] <= threshold[x]) ++x;
            if (x >= width) break;
            Run run;
            run.y = y;
            run.xa = x;
            for (; x < width && up[x] + 2 * mid[x] + down[x] > threshold[x]; ++x) {
                const double e = double(row[x]) - level[x];
                run.flux += e;
                run.sx += e * (x0 + x);
                run.sy += e * y;
                if (row[x] > run.peak) {
                    run.peak = row[x];
                    run.peakX = x0 + x;
                    run.level = level[x];
                    run.noise = noise[x];
                }
                if (row[x] >= satLevel) ++run.saturated;
                if (e > 2.0 * noise[x]) {
                    const double px = x, py = y - y0;  // small numbers keep the squares exact
                    run.mw += e;
                    run.mx += e * px;
                    run.my += e * py;
                    run.mxx += e * px * px;
                    run.myy += e * py * py;
                    run.mxy += e * px * py;
                }
            }
            run.xb = x - 1;
            run.xa += x0;
            run.xb += x0;
            const int self = int(runs.size());
            runs.push_back(run);
            parent.push_back(self);
            // Join the runs of the row above that touch this one, corners included.
            while (p < prevEnd && runs[p].xb < run.xa - 1) ++p;
            for (std::size_t q = p; q < prevEnd && runs[q].xa <= run.xb + 1; ++q) {
                const int a = Find(parent, self), b = Find(parent, int(q));
                if (a != b) parent[std::size_t(std::max(a, b))] = std::min(a, b);
            }
            if (runs.size() >= kMaxRuns) break;
        }
        prevBegin = curBegin;
        prevEnd = runs.size();
    }

    // One object per root.
    std::vector<int> index(runs.size(), -1);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& r = runs[i];
        const int root = Find(parent, int(i));
        if (index[std::size_t(root)] < 0) {
            index[std::size_t(root)] = int(objects.size());
            Object o;
            o.x0 = r.xa, o.x1 = r.xb, o.y0 = o.y1 = r.y;
            o.peak = -1e30f;
            objects.push_back(o);
        }
        Object& o = objects[std::size_t(index[std::size_t(root)])];
        o.area += r.xb - r.xa + 1;
        o.x0 = std::min(o.x0, r.xa);
        o.x1 = std::max(o.x1, r.xb);
        o.y0 = std::min(o.y0, r.y);
        o.y1 = std::max(o.y1, r.y);
        o.flux += r.flux;
        o.cx += r.sx;
        o.cy += r.sy;
        o.saturatedPixels += r.saturated;
        o.mw += r.mw;
        o.mx += r.mx;
        o.my += r.my;
        o.mxx += r.mxx;
        o.myy += r.myy;
        o.mxy += r.mxy;
        if (r.peak > o.peak) {
            o.peak = r.peak;
            o.peakX = r.peakX;
            o.peakY = r.y;
            o.level = r.level;
            o.noise = r.noise;
        }
    }
    std::erase_if(objects, [&](const Object& o) { return o.area < options.minArea; });
    for (Object& o : objects) {
        if (o.mw > 0) {
            const double mx = o.mx / o.mw, my = o.my / o.mw;
            const double a = o.mxx / o.mw - mx * mx, b = o.myy / o.mw - my * my, c = o.mxy / o.mw - mx * my;
            o.narrow = 0.5 * (a + b) - std::sqrt(0.25 * (a - b) * (a - b) + c * c);
        }
        if (o.flux > 0) {
            o.cx /= o.flux;
            o.cy /= o.flux;
        }
        // Light that cancels out (noise around a faint blob) leaves no centroid
        // but the peak.
        if (!(o.flux > 0) || o.cx < o.x0 || o.cx > o.x1 || o.cy < o.y0 || o.cy > o.y1) {
            o.cx = o.peakX;
            o.cy = o.peakY;
        }
    }
    std::stable_sort(objects.begin(), objects.end(), [](const Object& a, const Object& b) { return a.flux > b.flux; });
    return objects;
}

bool NotAStar(const FrameView& frame, const Object& o, const MeasureOptions& options, std::vector<Pixel>* culprits) {
    const double noise = std::max<double>(o.noise, 1e-6);
    const double excess = o.peak - o.level;
    float value[5][5];
    bool inside[5][5];
    double brightestNeighbour = -1e30;
    float scratch[5];
    for (int dy = -2; dy <= 2; ++dy) {
        const int y = o.peakY + dy;
        const int xa = std::max(0, o.peakX - 2), xb = std::min(frame.Width() - 1, o.peakX + 2);
        const float* row = frame.Inside(o.peakX, y) ? frame.Row(y, xa, xb - xa + 1, scratch) : nullptr;
        for (int dx = -2; dx <= 2; ++dx) {
            const int x = o.peakX + dx;
            inside[dy + 2][dx + 2] = row && x >= xa && x <= xb;
            value[dy + 2][dx + 2] = inside[dy + 2][dx + 2] ? row[x - xa] - o.level : 0.0f;
            if (inside[dy + 2][dx + 2] && std::abs(dx) <= 1 && std::abs(dy) <= 1 && (dx || dy))
                brightestNeighbour = std::max(brightestNeighbour, double(value[dy + 2][dx + 2]));
        }
    }
    if (brightestNeighbour < -1e29) return false;  // a one-pixel frame: nothing to compare with
    if (culprits) culprits->clear();
    if (HotPixel(excess, brightestNeighbour, noise, options)) {
        if (culprits) culprits->push_back({o.peakX, o.peakY, float(excess)});
        return true;
    }
    // Second moments of what stands clearly above the noise: a pair or a
    // streak is a line, no wider across than a pixel.
    double sw = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const double e = value[dy + 2][dx + 2];
            if (!inside[dy + 2][dx + 2] || e <= 2.0 * noise) continue;
            sw += e;
            sx += e * dx;
            sy += e * dy;
            sxx += e * dx * dx;
            syy += e * dy * dy;
            sxy += e * dx * dy;
        }
    if (!(sw > 0)) return false;
    const double mx = sx / sw, my = sy / sw;
    const double a = sxx / sw - mx * mx, b = syy / sw - my * my, c = sxy / sw - mx * my;
    const double narrow = 0.5 * (a + b) - std::sqrt(0.25 * (a - b) * (a - b) + c * c);
    // A saturated star's flat core is wide; only a pixel-thin line is no star.
    if (narrow >= options.minStarVariance) return false;
    if (culprits)
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (inside[dy + 2][dx + 2] && value[dy + 2][dx + 2] > 2.0 * noise)
                    culprits->push_back({o.peakX + dx, o.peakY + dy, value[dy + 2][dx + 2]});
    return true;
}

}  // namespace velaro::focus
