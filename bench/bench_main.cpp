// Speed figures of the hot paths. Absolute times on a shared machine are noisy;
// compare benchmarks of one run with each other.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "analysis/mSchaerfe_klasse.h"
#include "platform/controls/image.h"
#include "platform/imageio/picture_file.h"
#include "tools/webcam-sim/star_field.h"

using namespace velaro;

namespace {

tools::Frame StarFrame(int w, int h) {
    tools::StarFieldOptions o;
    o.width = w;
    o.height = h;
    return tools::StarField(o).Render(o.sweepPeriod / 2);
}

// A frame written once per process into the temp folder, removed at exit.
class FrameFile {
public:
    FrameFile(int w, int h)
        : path_(std::filesystem::temp_directory_path() /
                ("velaro-bench-" + std::to_string(getpid()) + "-" + std::to_string(w) + "x" + std::to_string(h) + ".bmp")) {
        tools::WriteFileAtomic(path_.string(), tools::EncodeBmp(StarFrame(w, h)));
    }
    ~FrameFile() { std::filesystem::remove(path_); }
    std::string Path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

void DecodeBmpOurs(benchmark::State& state, int w, int h) {
    FrameFile file(w, h);
    TImage target("Image1");
    target.SetAutoSize(true);
    for (auto _ : state) {
        target.Picture().Assign(imageio::ReadPictureFile(file.Path()));
        benchmark::DoNotOptimize(target.Width());
    }
}

void FindMaximum(benchmark::State& state, int w, int h) {
    tools::Frame frame = StarFrame(w, h);
    auto bmp = std::make_unique<TBitmap>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &frame.bgr[(std::size_t(y) * w + x) * 3];
            bmp->ScanLine(y)[x] = RGB(p[2], p[1], p[0]);
        }
    TImage img("Image1");
    img.SetAutoSize(true);
    img.Picture().Assign(std::move(bmp));
    analysis::Schaerfe s;
    for (auto _ : state) {
        s.FindMaximum(w, h, img);
        benchmark::DoNotOptimize(s.GetMaxPeak());
    }
}

const int registered = [] {
    benchmark::RegisterBenchmark("DecodeBmp/ours/1920x1080x24", DecodeBmpOurs, 1920, 1080)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FindMaximum/1920x1080", FindMaximum, 1920, 1080)->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
