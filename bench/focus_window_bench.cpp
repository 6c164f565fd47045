// The focus window following a capture program: what it costs the machine.
//
// FocusWindowFollows: the real window with its own 100 ms timer follows a file
// that another thread replaces by a new 1920x1080 16-bit FITS frame ten times
// a second (a rename of a file written beforehand, so the writer itself costs
// nothing), for a few seconds of the event loop: first at the start of a run
// (10 frames of history), then with 5000 frames of history, in one run of the
// benchmark. cpu_pct_10 and cpu_pct_5000 are the process's CPU time, less the
// writer thread's, over the wall time (100 is one core busy); cpu_ratio is the
// second over the first: drawing must not cost more as the run grows.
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
#include "tests/support/frame_writer.h"
#include "tests/support/temp_dir.h"
#include "tools/velaro-focus/window/focus_window.h"

namespace {

namespace fs = std::filesystem;
using velaro::focus::FocusHistory;
using velaro::focus::FocusWindow;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kFrames = 12;
constexpr double kRunSeconds = 4;

double Seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Frames of a focus sweep written once as 16-bit FITS files, as a camera's
// capture program writes them; Land(i) puts frame i in place of the watched
// file at the cost of a hard link and a rename.
class FrameFiles {
public:
    FrameFiles() : dir_(velaro::testing::MakeTempDir("focus-window-bench.")) {
        const double flux = velaro::simulation::FluxForPeak(200, 1.5);
        for (int i = 0; i < kFrames; ++i) {
            velaro::simulation::SkyOptions sky;
            sky.seed = 100 + i;
            const double sigma = 1.5 + 0.25 * std::abs(i - kFrames / 2);
            const auto frame = velaro::simulation::RenderStars(
                kWidth, kHeight, {{960.5, 540.5, flux}, {400.5, 300.5, flux / 3}, {1500.5, 800.5, flux / 5}}, sigma,
                sky);
            velaro::testing::TestImage image = velaro::testing::MakeImage(kWidth, kHeight, 1);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) image.At(x, y) = 256.0 * frame.Red(x, y);
            velaro::testing::FitsOptions unsigned16;
            unsigned16.bitpix = 20;
            const auto bytes = velaro::testing::EncodeFits(image, unsigned16);
            std::ofstream(Source(i), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             std::streamsize(bytes.size()));
        }
        Land(0);
    }
    ~FrameFiles() { fs::remove_all(dir_); }
    std::string Target() const { return (dir_ / "light.fits").string(); }
    std::string Folder() const { return dir_.string(); }
    void Land(int i) const {
        const fs::path staged = dir_ / ".landing.fits";
        fs::remove(staged);
        fs::create_hard_link(Source(i % kFrames), staged);
        fs::rename(staged, Target());
    }

private:
    fs::path Source(int i) const { return dir_ / ("frame" + std::to_string(i) + ".fits"); }
    fs::path dir_;
};

// A run of `frames` frames before the window takes over: a slow V.
FocusHistory RunOf(int frames) {
    FocusHistory history;
    for (int i = 0; i < frames; ++i) {
        velaro::focus::FrameRecord r;
        r.frame = i - frames;  // the window's own frames follow from 1
        r.star = velaro::stars::StarMeasurement{};
        r.star->hfd = 2.5 + 6.0 * std::abs(std::sin(i * 0.01));
        r.star->fwhm = r.star->hfd * 0.9;
        r.star->x = 960;
        r.star->y = 540;
        r.star->saturated = i % 97 == 0;
        history.Add(velaro::focus::SampleOf(r, {}, false));
    }
    return history;
}

struct Share {
    double cpuPct = 0;
    int shown = 0, written = 0, skipped = 0;
};

// The window following ten frames a second for kRunSeconds, after `history`.
Share Follow(const FrameFiles& files, const FocusHistory& history) {
    FocusWindow window;
    window.resize(1100, 720);
    window.show();
    window.Follow(files.Target());
    window.TakeOver(history);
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
    Share share;
    share.cpuPct = 100 * (Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - writerCpu) / wall;
    // The frames that landed since the window's last tick, and those a busy
    // machine held its timer back from, are taken in by its next ticks: they
    // are counted once the window has caught up with the writer, not lost.
    const auto taken = [&] {
        return int(window.History().Samples().size()) - int(history.Samples().size()) + window.History().Skipped();
    };
    for (int before = -1, slices = 0; taken() != before && slices < 20; ++slices) {
        before = taken();
        QTimer::singleShot(3 * velaro::focus::kTickMilliseconds, &loop, &QEventLoop::quit);
        loop.exec();
    }
    share.shown = int(window.History().Samples().size()) - int(history.Samples().size());
    share.written = written.load();
    share.skipped = window.History().Skipped();
    window.close();  // the run's file and plot, as the user's window would
    return share;
}

void FocusWindowFollows(benchmark::State& state) {
    FrameFiles files;
    const FocusHistory shortRun = RunOf(10), longRun = RunOf(5000);
    for (auto _ : state) {
        const Share start = Follow(files, shortRun);
        const Share late = Follow(files, longRun);
        state.SetIterationTime(2 * kRunSeconds);
        state.counters["cpu_pct_10"] = start.cpuPct;
        state.counters["cpu_pct_5000"] = late.cpuPct;
        state.counters["cpu_ratio"] = late.cpuPct / start.cpuPct;
        // A frame the writer wrote and the window never measured is lost to
        // the curve: shown + skipped = written, counted once the window has
        // caught up with the writer.
        state.counters["frames_shown"] = start.shown + late.shown;
        state.counters["frames_written"] = start.written + late.written;
        state.counters["frames_skipped"] = start.skipped + late.skipped;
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
