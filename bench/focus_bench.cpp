// velaro-focus's cost per frame beyond the decode. MeasureStar is what the watch
// pays for every new frame: the star looked for near where it was, then measured
// on a window around it, so the figure does not grow with the frame.
// MeasureStar/.../blurred and .../sigma6 are the same for stars out of focus
// (sigma 2.35, and 6, the widest the measurement is checked on): larger windows
// and fits. MeasureStarWholeFrame is the first frame, or a one-shot run:
// the brightest star searched for in the whole frame first. Compare with
// DecodeBmp/ours/3840x2160x24, the decode every new frame costs anyway.
#include <benchmark/benchmark.h>

#include <memory>

#include "analysis/focus/star_measure.h"
#include "bench/frame_files.h"
#include "platform/imageio/bmp_reader.h"
#include "platform/imageio/picture_file.h"

namespace velaro::bench {
namespace {

constexpr int kW = 3840, kH = 2160;

// Frame n of the benchmarks' star-field sweep; n < 0 for the widest star the
// measurement is checked on (sigma 6, peak 150 above a sky of 20).
std::unique_ptr<TGraphic> Decoded(std::int64_t frame) {
    if (frame >= 0) return imageio::ReadPictureFile(FrameFile(kW, kH, 24, frame));
    tools::SkyOptions sky;
    const tools::Star star{1900.3, 1000.7, tools::FluxForPeak(150, 6.0)};
    return imageio::DecodeBmp(tools::EncodeBmp(tools::RenderStars(kW, kH, {star}, 6.0, sky)));
}

void MeasureStar(benchmark::State& state, std::int64_t frame, bool tracked) {
    const auto picture = Decoded(frame);
    const auto& bitmap = static_cast<const TBitmap&>(*picture);
    const auto first = focus::MeasureStar(bitmap);
    if (!first) {
        state.SkipWithError("no star in the frame");
        return;
    }
    const focus::SearchHint hint{first->peakX, first->peakY, first->hfd};
    for (auto _ : state) {
        auto m = focus::MeasureStar(bitmap, tracked ? &hint : nullptr);
        benchmark::DoNotOptimize(m);
    }
    state.counters["hfd"] = first->hfd;
}

const int registered = [] {
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    // Frame 10 of the sweep is at best focus (sigma 0.7), frame 5 halfway out (sigma 2.35).
    benchmark::RegisterBenchmark(("MeasureStar/" + size).c_str(), MeasureStar, 10, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("MeasureStar/" + size + "/blurred").c_str(), MeasureStar, 5, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("MeasureStar/" + size + "/sigma6").c_str(), MeasureStar, -1, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("MeasureStarWholeFrame/" + size).c_str(), MeasureStar, 10, false)
        ->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace
}  // namespace velaro::bench
