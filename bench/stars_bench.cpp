// velaro-focus's cost per frame beyond the decode.
//
// MeasureStar/Plane/whole/WxH: the first frame, a one-shot run or a click in a
// preview: the sky mesh, detection over the whole frame and the brightest
// star's measurement, on a frame already in a Plane (as the deep-frame readers
// give it). MeasureStar/Plane/tracked/WxH: what the watch pays for every new
// frame once it has a star: detection and measurement in a box around where
// the star was, so the figure does not grow with the frame.
// MeasureStar/Bitmap/...: the same on a bitmap's red bytes, converted a row
// piece at a time; .../blurred and .../sigma6 are stars out of focus (sigma
// 2.35, and 6): larger windows and fits. Compare with DecodeBmp/ours/3840x2160x24,
// the decode every new frame costs anyway, and with SEP on the same frame
// (scripts/focus-reference.py --speed).
#include <benchmark/benchmark.h>

#include <memory>

#include "analysis/stars/bitmap_measure.h"
#include "bench/frame_files.h"
#include "platform/frames/frame_reader.h"
#include "platform/imageio/bmp_reader.h"
#include "platform/imageio/picture_file.h"

namespace velaro::bench {
namespace {

// Frame n of the benchmarks' star-field sweep; n < 0 for the widest star the
// measurement is checked on (sigma 6, peak 150 above a sky of 20).
std::unique_ptr<TGraphic> Decoded(int width, int height, std::int64_t frame) {
    if (frame >= 0) return imageio::ReadPictureFile(FrameFile(width, height, 24, frame));
    simulation::SkyOptions sky;
    const simulation::Star star{width / 2 - 19.7, height / 2 - 79.3, simulation::FluxForPeak(150, 6.0)};
    return imageio::DecodeBmp(simulation::EncodeBmp(simulation::RenderStars(width, height, {star}, 6.0, sky)));
}

template <class Frame>
void Run(benchmark::State& state, const Frame& frame, bool tracked) {
    const auto first = stars::MeasureStar(frame);
    if (!first) {
        state.SkipWithError(first.Reason().c_str());
        return;
    }
    const stars::SearchHint hint{first->peakX, first->peakY, first->hfd};
    for (auto _ : state) {
        auto m = stars::MeasureStar(frame, tracked ? &hint : nullptr);
        benchmark::DoNotOptimize(m);
    }
    state.counters["hfd"] = first->hfd;
}

void OnPlane(benchmark::State& state, int width, int height, std::int64_t frame, bool tracked) {
    const auto picture = Decoded(width, height, frame);
    Run(state, frames::BitmapPlane(static_cast<const TBitmap&>(*picture), frames::Channel::Red), tracked);
}

void OnBitmap(benchmark::State& state, int width, int height, std::int64_t frame, bool tracked) {
    const auto picture = Decoded(width, height, frame);
    Run(state, static_cast<const TBitmap&>(*picture), tracked);
}

const int registered = [] {
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        // Frame 10 of the sweep is at best focus (sigma 0.7), frame 5 halfway out (sigma 2.35).
        benchmark::RegisterBenchmark(("MeasureStar/Plane/whole/" + size).c_str(), OnPlane, w, h, 10, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("MeasureStar/Plane/tracked/" + size).c_str(), OnPlane, w, h, 10, true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("MeasureStar/Bitmap/whole/" + size).c_str(), OnBitmap, w, h, 10, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("MeasureStar/Bitmap/tracked/" + size).c_str(), OnBitmap, w, h, 10, true)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("MeasureStar/Bitmap/tracked/3840x2160/blurred", OnBitmap, 3840, 2160, 5, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("MeasureStar/Bitmap/tracked/3840x2160/sigma6", OnBitmap, 3840, 2160, -1, true)
        ->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace
}  // namespace velaro::bench
