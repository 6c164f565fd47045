#include "focus/history/focus_tone.h"

#include <algorithm>
#include <cmath>

namespace velaro::focus {

namespace {

// An extended target's sharpness is higher the sharper the frame: the tone
// rises as it comes up towards the highest of the run, with a chime at a new
// highest, from kLowHertz at half the highest or less.
Tone ExtendedTone(const FocusHistory& history) {
    const std::vector<FocusSample>& samples = history.Samples();
    const double latest = samples.back().record.extended->sharpness.value;
    double highest = 0;
    bool earlier = false;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i)
        if (samples[i].record.extended) {
            highest = std::max(highest, samples[i].record.extended->sharpness.value);
            earlier = true;
        }
    if (earlier && latest > highest) return {Tone::Kind::NewBest, kHighHertz};
    highest = std::max(highest, latest);
    if (!(highest > 0)) return {};
    const double nearness = latest > 0 ? std::clamp(2.0 - highest / latest, 0.0, 1.0) : 0.0;
    return {Tone::Kind::Step, kLowHertz * std::pow(kHighHertz / kLowHertz, nearness)};
}

}  // namespace

Tone ToneFor(const FocusHistory& history) {
    const FocusSample* latest = history.Latest();
    if (latest && latest->record.extended) return ExtendedTone(history);
    const FocusSample* best = history.Best();
    if (!latest || !latest->HasStar() || !best) return {};
    if (history.PastBest()) return {Tone::Kind::PastBest, kPastBestHertz};
    const std::size_t last = history.Samples().size() - 1;
    if (history.BestIndex() == last) {
        // A chime only for a best that beat an earlier frame.
        for (std::size_t i = 0; i < last; ++i)
            if (history.Samples()[i].HasStar()) return {Tone::Kind::NewBest, kHighHertz};
    }
    // From 0 at twice the best or more to 1 at the best, on a musical scale.
    const double nearness = std::clamp(2.0 - *latest->hfd / *best->hfd, 0.0, 1.0);
    return {Tone::Kind::Step, kLowHertz * std::pow(kHighHertz / kLowHertz, nearness)};
}

std::vector<std::int16_t> ToneSamples(const Tone& tone, int rate) {
    struct Note {
        double hertz, seconds;
    };
    std::vector<Note> notes;
    switch (tone.kind) {
        case Tone::Kind::None: return {};
        case Tone::Kind::Step: notes = {{tone.hertz, 0.12}}; break;
        case Tone::Kind::NewBest: notes = {{kHighHertz, 0.1}, {kHighHertz * 1.5, 0.18}}; break;
        case Tone::Kind::PastBest: notes = {{kPastBestHertz, 0.35}}; break;
    }
    constexpr double kPi = 3.14159265358979323846;
    const double fade = 0.008 * rate;  // samples of the fade at each end
    std::vector<std::int16_t> samples;
    for (const Note& n : notes) {
        const int count = int(n.seconds * rate);
        for (int i = 0; i < count; ++i) {
            const double envelope = std::min({1.0, i / fade, (count - 1 - i) / fade});
            samples.push_back(std::int16_t(std::lround(9000 * envelope * std::sin(2 * kPi * n.hertz * i / rate))));
        }
    }
    return samples;
}

}  // namespace velaro::focus
