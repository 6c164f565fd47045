// The desktop services of the controls, done with Qt: the file-open dialog and
// the message boxes, timers that tick on the one GUI thread, and text measurement
// with the window's fonts.
#pragma once

#include <QFont>
#include <map>
#include <memory>

#include "platform/controls/services.h"

class QEventLoop;
class QTimer;

namespace velaro::qt {

// The Qt font for one of the controls' fonts. "Terminal" is not found on most
// systems; the monospace hint lets fontconfig pick a fixed-pitch face instead.
QFont ToQFont(const TFont& font);

class QtDialogService final : public DialogService {
public:
    std::optional<std::string> OpenFile(const std::string& initialName) override;
    void ShowMessage(const std::string& caption, const std::string& text) override;
    void ShowError(const std::string& caption, const std::string& text) override;
};

class QtTimerService final : public TimerService {
public:
    QtTimerService();
    ~QtTimerService() override;
    int StartTimer(int intervalMs, std::function<void()> tick) override;
    void StopTimer(int id) override;

    // How many timers run now; for tests.
    std::size_t ActiveTimers() const { return timers_.size(); }

private:
    struct Entry;
    std::map<int, std::unique_ptr<Entry>> timers_;
    int nextId_ = 1;
};

class QtTextMeasurer final : public TextMeasurer {
public:
    int TextWidth(const TFont& font, const std::string& text) override;
    int LineHeight(const TFont& font) override;
};

// The application's message loop on Qt's event loop.
class QtEventLoop final : public EventLoop {
public:
    void Run() override;
    void Quit() override;

private:
    QEventLoop* running_ = nullptr;
};

}  // namespace velaro::qt
