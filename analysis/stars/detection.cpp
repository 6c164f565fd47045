#include "analysis/stars/detection.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velaro::stars {
namespace {

// More runs than this and the rest of the frame is not followed: a quarter of
// a million runs is far more than any sky holds at a sensible threshold.
constexpr std::size_t kMaxRuns = 1 << 18;

// Pixels above the threshold next to each other in one row, and what they hold.
struct Run {
    int y = 0, xa = 0, xb = 0;  // [xa, xb]
    double flux = 0, sx = 0, sy = 0;
    int peakX = 0;
    float peak = -1e30f, level = 0, noise = 0;
};

// Second moments of light: the variance across its narrow axis tells a
// line (a hot pair, a streak) from a star.
struct Moments {
    double sw = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    void Add(double e, double dx, double dy) {
        sw += e;
        sx += e * dx;
        sy += e * dy;
        sxx += e * dx * dx;
        syy += e * dy * dy;
        sxy += e * dx * dy;
    }
    bool Any() const { return sw > 0; }
    double Narrow() const {
        if (!(sw > 0)) return 0;
        const double mx = sx / sw, my = sy / sw;
        const double a = sxx / sw - mx * mx, b = syy / sw - my * my, c = sxy / sw - mx * my;
        return 0.5 * (a + b) - std::sqrt(std::max(0.0, 0.25 * (a - b) * (a - b) + c * c));
    }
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

namespace {

// The runs of pixels whose smoothed light stands above the threshold, row by
// row, each joined (in `parent`) with the runs of the row above it touches.
struct Runs {
    std::vector<Run> runs;
    std::vector<int> parent;
};

Runs FindRuns(const FrameView& frame, int x0, int y0, int width, int height, const Background& sky,
              const MeasureOptions& options) {
    Runs found;
    std::vector<Run>& runs = found.runs;
    std::vector<int>& parent = found.parent;
    const std::size_t w = std::size_t(width);
    // Raw rows y - 1, y, y + 1 and their horizontal sums, in turn.
    std::vector<float> scratch(3 * w), sums(3 * w), level(w), noise(w), threshold(w), diff(w);
    const float* raw[3] = {};
    auto load = [&](int y, int slot) {
        raw[slot] = frame.Row(y, x0, width, scratch.data() + slot * w);
        HorizontalSums(raw[slot], width, sums.data() + slot * w);
    };
    // The smoothed value of sky alone is 16 times its level; its noise is 6 / 16
    // of a pixel's (the square root of the weights' squares, 36, over their sum).
    const float k = float(6.0 * options.detectSigmas);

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
        // The row's light above the threshold, in one loop the compiler
        // vectorises; a row of sky has none and costs no more.
        sky.Threshold(y, 16.0f, k, threshold.data());
        for (std::size_t x = 0; x < w; ++x) diff[x] = up[x] + 2 * mid[x] + down[x] - threshold[x];
        bool levels = false;

        const std::size_t curBegin = runs.size();
        std::size_t p = prevBegin;
        for (int x = 0; x < width;) {
            for (; x + 8 <= width; x += 8) {
                bool any = false;
                for (int i = 0; i < 8; ++i) any |= diff[std::size_t(x + i)] > 0;
                if (any) break;
            }
            while (x < width && diff[std::size_t(x)] <= 0) ++x;
            if (x >= width) break;
            if (!levels) {
                sky.Row(y, level.data(), noise.data());
                levels = true;
            }
            Run run;
            run.y = y;
            run.xa = x;
            for (; x < width && diff[std::size_t(x)] > 0; ++x) {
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

    return found;
}

// One object per set of joined runs, with its extent, light and peak.
std::vector<Object> MergeRuns(Runs& found) {
    std::vector<Object> objects;
    const std::vector<Run>& runs = found.runs;
    std::vector<int>& parent = found.parent;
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

        if (r.peak > o.peak) {
            o.peak = r.peak;
            o.peakX = r.peakX;
            o.peakY = r.y;
            o.level = r.level;
            o.noise = r.noise;
        }
    }
    return objects;
}

// Leaves out objects too small (or of infinite light), gives each its centroid
// and ranks them brightest first.
void FinishObjects(std::vector<Object>& objects, const MeasureOptions& options) {
    // Infinite values (a floating-point frame's) leave no flux to rank by.
    std::erase_if(objects, [&](const Object& o) { return o.area < options.minArea || !std::isfinite(o.flux); });
    for (Object& o : objects) {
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
}

}  // namespace

std::vector<Object> DetectObjects(const FrameView& frame, int x0, int y0, int width, int height,
                                  const Background& sky, const MeasureOptions& options) {
    if (width <= 0 || height <= 0) return {};
    Runs runs = FindRuns(frame, x0, y0, width, height, sky, options);
    std::vector<Object> objects = MergeRuns(runs);
    FinishObjects(objects, options);
    return objects;
}

namespace {

// The frame's rectangle, each 2 x 2 block of pixels averaged into one; a last
// odd row or column is left out.
class BinnedView final : public FrameView {
public:
    BinnedView(const FrameView& frame, int x0, int y0, int width, int height)
        : FrameView(width / 2, height / 2, frame.Saturation(), frame.LevelStep()), frame_(frame), x0_(x0), y0_(y0),
          scratch_(std::size_t(2 * (width / 2)) * 3) {}
    const float* Row(int y, int x0, int n, float* out) const override {
        const int w = 2 * n;
        float* pairs = scratch_.data();
        const float* a = frame_.Row(y0_ + 2 * y, x0_ + 2 * x0, w, pairs);
        const float* b = frame_.Row(y0_ + 2 * y + 1, x0_ + 2 * x0, w, pairs + w);
        // The two rows added first, in a loop of contiguous reads the compiler
        // vectorises, then the neighbours along the row.
        float* sum = pairs + 2 * w;
        for (int i = 0; i < w; ++i) sum[i] = a[i] + b[i];
        for (int i = 0; i < n; ++i) out[i] = 0.25f * (sum[2 * i] + sum[2 * i + 1]);
        return out;
    }

private:
    const FrameView& frame_;
    int x0_, y0_;
    mutable std::vector<float> scratch_;
};

// Peak and shape of an object from the frame's own pixels in its box.
void Refine(const FrameView& frame, Object& o) {
    std::vector<float> scratch(std::size_t(o.x1 - o.x0 + 1));
    Moments shape;
    o.peak = -1e30f;
    for (int y = o.y0; y <= o.y1; ++y) {
        const float* row = frame.Row(y, o.x0, o.x1 - o.x0 + 1, scratch.data());
        for (int x = o.x0; x <= o.x1; ++x) {
            const float v = row[x - o.x0];
            if (v > o.peak) {
                o.peak = v;
                o.peakX = x;
                o.peakY = y;
            }
            const double e = v - o.level;
            if (e <= 2.0 * o.noise) continue;
            shape.Add(e, x - o.x0, y - o.y0);
        }
    }
    o.narrow = shape.Narrow();
}

}  // namespace

std::vector<Object> FindObjects(const FrameView& frame, int x0, int y0, int width, int height,
                                const MeasureOptions& options) {
    if (width <= 0 || height <= 0) return {};
    if ((long long)width * height <= options.binAbove || width < 4 || height < 4) {
        const Background sky(frame, x0, y0, width, height, options);
        std::vector<Object> objects = DetectObjects(frame, x0, y0, width, height, sky, options);
        for (Object& o : objects) Refine(frame, o);
        return objects;
    }
    const BinnedView binned(frame, x0, y0, width, height);
    MeasureOptions coarse = options;
    coarse.meshCell = std::max(8, options.meshCell / 2);
    coarse.largeFrame = options.largeFrame / 4;
    coarse.minArea = std::max(1, options.minArea / 4);
    const Background sky(binned, 0, 0, binned.Width(), binned.Height(), coarse);
    std::vector<Object> objects = DetectObjects(binned, 0, 0, binned.Width(), binned.Height(), sky, coarse);
    for (Object& o : objects) {
        // Binned pixel i covers the frame's pixels 2i and 2i + 1: its centre is
        // at 2i + 0.5. A mean of four has half a pixel's noise.
        o.x0 = x0 + 2 * o.x0;
        o.y0 = y0 + 2 * o.y0;
        o.x1 = x0 + 2 * o.x1 + 1;
        o.y1 = y0 + 2 * o.y1 + 1;
        o.cx = x0 + 2 * o.cx + 0.5;
        o.cy = y0 + 2 * o.cy + 0.5;
        o.flux *= 4;
        o.area *= 4;
        o.noise *= 2;
        Refine(frame, o);
    }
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
    Moments shape;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const double e = value[dy + 2][dx + 2];
            if (inside[dy + 2][dx + 2] && e > 2.0 * noise) shape.Add(e, dx, dy);
        }
    if (!shape.Any()) return false;
    const double narrow = shape.Narrow();
    // A saturated star's flat core is wide; only a pixel-thin line is no star.
    if (narrow >= options.minStarVariance) return false;
    if (culprits)
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (inside[dy + 2][dx + 2] && value[dy + 2][dx + 2] > 2.0 * noise)
                    culprits->push_back({o.peakX + dx, o.peakY + dy, value[dy + 2][dx + 2]});
    return true;
}

}  // namespace velaro::stars
