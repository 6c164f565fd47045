// The focus window's sound, for focusing without looking: a tone for each
// frame that rises as the HFD comes down towards the best, a chime at a new
// best and a low tone once the focuser has gone past it. What to play is
// decided here, without Qt, and so is the sound itself, as samples; the
// window only hands them to the sound device.
#pragma once

#include <cstdint>
#include <vector>

#include "focus/history/focus_history.h"

namespace velaro::focus {

struct Tone {
    enum class Kind { None, Step, NewBest, PastBest };
    Kind kind = Kind::None;
    double hertz = 0;  // the step's pitch
};

// A step's pitch: kLowHertz at twice the best HFD or more, kHighHertz at the best.
inline constexpr double kLowHertz = 330;
inline constexpr double kHighHertz = 880;
inline constexpr double kPastBestHertz = 165;

// The tone for the latest frame: none without a star. For an extended target
// the pitch follows its sharpness, higher the sharper (kLowHertz at half the
// run's highest or less), with the chime at a new highest.
Tone ToneFor(const FocusHistory& history);

// The tone as 16-bit mono samples at `rate` per second, faded in and out so
// that it does not click.
std::vector<std::int16_t> ToneSamples(const Tone& tone, int rate);

}  // namespace velaro::focus
