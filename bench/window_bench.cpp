// The timed refresh of the headless window: one tick of Timer1 with the file
// unchanged, and with every tick finding a new frame; and one intensity diagram.
#include <benchmark/benchmark.h>

#include "bench/frame_files.h"
#include "bench/headless_window.h"
#include "bench/sizes.h"

namespace velaro::bench {
namespace {

bool Ready(benchmark::State& state, const HeadlessWindow& window) {
    if (auto error = window.FirstError()) {
        state.SkipWithError(error->c_str());
        return false;
    }
    return true;
}

// Frames keep the file's star; only a tick that finds a changed probe redraws.
void TickUnchanged(benchmark::State& state, FrameSize s) {
    HeadlessWindow window;
    window.ReadyForRefresh(FrameFile(s.w, s.h, s.bits));
    window.form->SpeedButton8->UserClick();
    window.form->Timer1->Tick();  // takes the search's marker off Image1
    if (!Ready(state, window)) return;
    const auto revision = window.form->Image2->Picture().AsBitmap()->Revision();
    for (auto _ : state) window.form->Timer1Timer(window.form->Timer1);
    if (window.form->Image2->Picture().AsBitmap()->Revision() != revision)
        state.SkipWithError("an unchanged tick redrew the diagram");
}

// Two frames of the focus sweep whose probe pixels differ; the watched name
// alternates between them, so that every tick takes the changed path.
void TickChanged(benchmark::State& state, FrameSize s) {
    const std::string a = FrameFile(s.w, s.h, s.bits, 10, 20);
    const std::string b = FrameFile(s.w, s.h, s.bits, 13, 40);
    HeadlessWindow window;
    window.ReadyForRefresh(a);
    window.form->SpeedButton8->UserClick();
    window.form->Timer1->Tick();
    if (!Ready(state, window)) return;
    bool toB = true;
    for (auto _ : state) {
        window.form->OpenDialog1->SetFileName(toB ? b : a);
        toB = !toB;
        window.form->Timer1Timer(window.form->Timer1);
    }
    const int probe = window.form->Image1->Canvas().Pixels(8, 8) & 0xFF;
    if (probe != (toB ? 20 : 40)) state.SkipWithError("a tick missed the changed frame");
}

void DrawIntensityProfile(benchmark::State& state) {
    HeadlessWindow window;
    window.ReadyForRefresh(FrameFile(1920, 1080, 24));
    if (!Ready(state, window)) return;
    for (auto _ : state) {
        window.form->DrawIntensityProfile(*window.form->Image2);
        benchmark::ClobberMemory();
    }
}

const int registered = [] {
    for (const FrameSize& s : kTickSizes) {
        benchmark::RegisterBenchmark(("TickUnchanged/" + s.Name()).c_str(), TickUnchanged, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("TickChanged/" + s.Name()).c_str(), TickChanged, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("DrawIntensityProfile/401", DrawIntensityProfile)->Unit(benchmark::kMicrosecond);
    return 0;
}();

}  // namespace
}  // namespace velaro::bench
