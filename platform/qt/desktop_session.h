// Before the window: is there a display to show it on, and if Qt cannot open
// the one it was given, one clear line instead of Qt's abort.
#pragma once

namespace velaro::qt {

// True when the environment names a display: DISPLAY, WAYLAND_DISPLAY, or a
// platform chosen with QT_QPA_PLATFORM (such as offscreen). Otherwise prints
// one line on stderr saying so and how to start the program, and returns false.
bool ExplainMissingDisplay(const char* program);

// While it lives, a fatal message from Qt (the display named cannot be opened,
// no platform plugin fits) prints one line naming the display and ends the
// program with exit code 1, where Qt would abort.
class PlatformFailureGuard {
public:
    explicit PlatformFailureGuard(const char* program);
    ~PlatformFailureGuard();
    PlatformFailureGuard(const PlatformFailureGuard&) = delete;
    PlatformFailureGuard& operator=(const PlatformFailureGuard&) = delete;
};

}  // namespace velaro::qt
