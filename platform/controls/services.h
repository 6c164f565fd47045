// What the controls need from the desktop, as interfaces: modal dialogs, timers
// and text measurement. The Qt view implements them for the real window; tests
// implement them to answer dialogs and to drive timer ticks without a display.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/controls/system_colors.h"

namespace velaro {

class DialogService {
public:
    virtual ~DialogService() = default;
    // The file-open dialog, modal. Returns the confirmed name, or nothing when cancelled.
    // It offers all files, starts with `initialName` and accepts names of files that do
    // not exist yet.
    virtual std::optional<std::string> OpenFile(const std::string& initialName) = 0;
    // A simple message box: caption, no icon, one "OK" button; modal, keeps
    // dispatching events (timer ticks) until closed.
    virtual void ShowMessage(const std::string& caption, const std::string& text) = 0;
    // The application's error box: caption, stop icon, one "OK" button; modal like above.
    virtual void ShowError(const std::string& caption, const std::string& text) = 0;
};

class TimerService {
public:
    virtual ~TimerService() = default;
    // Starts a periodic timer; `tick` runs on the one thread. Returns an id, or 0
    // when the system has no timer left.
    virtual int StartTimer(int intervalMs, std::function<void()> tick) = 0;
    virtual void StopTimer(int id) = 0;
    // The time the timers go by, in milliseconds from an arbitrary start.
    virtual std::int64_t NowMs() {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

enum class TFontCharset { Ansi, Oem };

struct TFont {
    std::string Name = "Arial";
    int PixelHeight = 11;  // character height; 8 points at 96 dpi
    bool Bold = true;
    TColor Color = clWindowText;
    TFontCharset Charset = TFontCharset::Ansi;

    bool operator==(const TFont&) const = default;
};

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual int TextWidth(const TFont& font, const std::string& text) = 0;
    virtual int LineHeight(const TFont& font) = 0;
};

// The application's message loop. Run() takes and dispatches events until Quit()
// is called; Quit() may come from inside a handler that Run() dispatched.
class EventLoop {
public:
    virtual ~EventLoop() = default;
    virtual void Run() = 0;
    virtual void Quit() = 0;
};

}  // namespace velaro
