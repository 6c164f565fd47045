// The focus window following a capture program: what it costs the machine.
//
// FocusWindowFollows: the real window with its own 100 ms timer follows a file
// that another thread replaces by a new 1920x1080 frame ten times a second
// (a rename of a file written beforehand, so the writer itself costs nothing),
// for a few seconds of the event loop. cpu_pct is the process's CPU time, less
// the writer thread's, over the wall time: 100 is one core busy.
//
// FocusWindowNewFrame: one tick that finds a new frame, measures it and paints
// the window: the time from the file landing to the figures on screen, less the
// wait of up to one timer period.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM names another (xcb
// under Xvfb paints through an X server as a desktop does).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "simulation/starfield/star_field.h"
#include "tests/support/temp_dir.h"
#include "tools/velaro-focus/window/focus_window.h"

namespace {

namespace fs = std::filesystem;
using velaro::focus::FocusWindow;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kFrames = 12;
constexpr double kRunSeconds = 4;

double Seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Frames of a focus sweep written once as files; Land(i) puts frame i in place
// of the watched file at the cost of a hard link and a rename.
class FrameFiles {
public:
    FrameFiles() : dir_(velaro::testing::MakeTempDir("focus-window-bench.")) {
        const double flux = velaro::tools::FluxForPeak(200, 1.5);
        for (int i = 0; i < kFrames; ++i) {
            velaro::tools::SkyOptions sky;
            sky.seed = 100 + i;
            const double sigma = 1.5 + 0.25 * std::abs(i - kFrames / 2);
            const auto frame = velaro::tools::RenderStars(
                kWidth, kHeight, {{960.5, 540.5, flux}, {400.5, 300.5, flux / 3}, {1500.5, 800.5, flux / 5}}, sigma,
                sky);
            const auto bytes = velaro::tools::EncodeBmp(frame);
            std::ofstream(Source(i), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             std::streamsize(bytes.size()));
        }
        Land(0);
    }
    ~FrameFiles() { fs::remove_all(dir_); }
    std::string Target() const { return (dir_ / "webcam.bmp").string(); }
    void Land(int i) const {
        const fs::path staged = dir_ / ".landing.bmp";
        fs::remove(staged);
        fs::create_hard_link(Source(i % kFrames), staged);
        fs::rename(staged, Target());
    }

private:
    fs::path Source(int i) const { return dir_ / ("frame" + std::to_string(i) + ".bmp"); }
    fs::path dir_;
};

void FocusWindowFollows(benchmark::State& state) {
    FrameFiles files;
    for (auto _ : state) {
        FocusWindow window;
        window.resize(1100, 720);
        window.show();
        window.Follow(files.Target());
        window.Start();

        std::atomic<bool> stop{false};
        std::atomic<double> writerCpu{0};
        std::atomic<int> written{0};
        std::thread writer([&] {
            auto next = std::chrono::steady_clock::now();
            for (int i = 1; !stop; ++i) {
                next += std::chrono::milliseconds(100);
                std::this_thread::sleep_until(next);
                files.Land(i);
                ++written;
            }
            writerCpu = Seconds(CLOCK_THREAD_CPUTIME_ID);
        });
        const double wall0 = Seconds(CLOCK_MONOTONIC), cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        QEventLoop loop;
        QTimer::singleShot(int(kRunSeconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        const double wall = Seconds(CLOCK_MONOTONIC) - wall0;
        stop = true;
        writer.join();
        const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - writerCpu;
        state.SetIterationTime(wall);
        state.counters["cpu_pct"] = 100 * cpu / wall;
        state.counters["frames_shown"] = double(window.History().Samples().size());
        state.counters["frames_written"] = written.load();
    }
}
BENCHMARK(FocusWindowFollows)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

void FocusWindowNewFrame(benchmark::State& state) {
    FrameFiles files;
    FocusWindow window;
    window.resize(1100, 720);
    window.show();
    window.Follow(files.Target());
    double t = 0;
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        files.Land(++i);
        state.ResumeTiming();
        window.Tick(t += 0.1);
        window.repaint();  // paints now, as the event loop would after the tick
    }
    state.counters["frames_shown"] = double(window.History().Samples().size());
}
BENCHMARK(FocusWindowNewFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
