// The sharpness of an extended target against the measure most focusing tools
// use, OpenCV's variance of the Laplacian, on the same 8-bit frames: full HD
// and a webcam's VGA, a cratered surface filling the frame. Ours reads the
// frame as the readers hand it over (one float a pixel); OpenCV's the 8-bit
// bytes, with its Laplacian into doubles as its users call it.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

#include "analysis/extended/sharpness.h"

namespace velaro::bench {
namespace {

// A surface of detail at every scale, 8-bit levels, with read noise.
velaro::Plane Surface(int w, int h) {
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0, 2);
    velaro::Plane p;
    p.width = w;
    p.height = h;
    p.pixels.resize(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = 120 + 40 * std::sin(x * 0.05) * std::cos(y * 0.043) + 20 * std::sin(x * 0.31 + y * 0.17) +
                             10 * std::sin(x * 1.3 - y * 0.9);
            p.pixels[std::size_t(y) * w + x] = std::round(std::clamp<float>(float(v) + noise(rng), 0, 255));
        }
    return p;
}

void Sharpness(benchmark::State& state) {
    const velaro::Plane p = Surface(int(state.range(0)), int(state.range(1)));
    const extended::Region all{0, 0, p.width, p.height};
    for (auto _ : state) benchmark::DoNotOptimize(extended::MeasureSharpness(p, all).value);
    state.SetItemsProcessed(state.iterations() * p.width * p.height);
}

void OpenCvLaplacianVariance(benchmark::State& state) {
    const velaro::Plane p = Surface(int(state.range(0)), int(state.range(1)));
    cv::Mat bytes(p.height, p.width, CV_8UC1);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) bytes.at<std::uint8_t>(y, x) = std::uint8_t(p.At(x, y));
    cv::Mat lap;
    for (auto _ : state) {
        cv::Laplacian(bytes, lap, CV_64F);
        cv::Scalar mean, sd;
        cv::meanStdDev(lap, mean, sd);
        benchmark::DoNotOptimize(sd[0] * sd[0]);
    }
    state.SetItemsProcessed(state.iterations() * p.width * p.height);
}

BENCHMARK(Sharpness)->Name("Sharpness/velaro")->Args({1920, 1080})->Args({640, 480})->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCvLaplacianVariance)->Name("Sharpness/opencv-laplacian-variance")->Args({1920, 1080})->Args({640, 480})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velaro::bench
