// The star search as the window runs it (one canvas request and one pixel read
// per pixel, column by column), and the floor: one plain pass over the same
// bitmap's rows for the largest red byte.
#include <benchmark/benchmark.h>

#include <memory>

#include "analysis/mSchaerfe_klasse.h"
#include "bench/frame_files.h"
#include "bench/sizes.h"
#include "platform/controls/image.h"
#include "platform/imageio/picture_file.h"

namespace velaro::bench {
namespace {

// A picture control holding the frame as the reader gives it.
std::unique_ptr<TImage> FrameImage(const FrameSize& s) {
    auto image = std::make_unique<TImage>("Image1");
    image->SetAutoSize(true);
    image->Picture().Assign(imageio::ReadPictureFile(FrameFile(s.w, s.h, s.bits)));
    return image;
}

void FindMaximum(benchmark::State& state, FrameSize s) {
    auto image = FrameImage(s);
    analysis::Schaerfe search;
    for (auto _ : state) {
        search.FindMaximum(image->Width(), image->Height(), *image);
        benchmark::DoNotOptimize(search.GetMaxPeak());
    }
}

void FindMaximumFloor(benchmark::State& state, FrameSize s) {
    auto image = FrameImage(s);
    const TBitmap& bitmap = *image->Picture().AsBitmap();
    for (auto _ : state) {
        unsigned best = 0;
        for (int y = 0; y < bitmap.Height(); ++y) {
            const TColor* row = bitmap.ScanLine(y);
            for (int x = 0; x < bitmap.Width(); ++x) best = std::max(best, unsigned(row[x] & 0xFF));
        }
        benchmark::DoNotOptimize(best);
    }
}

const int registered = [] {
    for (const FrameSize& s : kSearchSizes) {
        benchmark::RegisterBenchmark(("FindMaximum/" + s.Area()).c_str(), FindMaximum, s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("FindMaximumFloor/" + s.Area()).c_str(), FindMaximumFloor, s)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace
}  // namespace velaro::bench
