// Desktop services for tests: a dialog service with scripted answers that
// records every box, timers that tests fire by hand, and a message loop that
// runs a script.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/controls/application.h"
#include "platform/controls/services.h"

namespace velaro::testing {

struct Box {
    enum Kind { Message, Error } kind;
    std::string caption;
    std::string text;
};

class FakeDialogs final : public DialogService {
public:
    // Answers of the file-open dialog, in turn; nothing left means cancel.
    std::deque<std::optional<std::string>> openAnswers;
    std::vector<std::string> openInitialNames;
    std::vector<Box> boxes;
    // Runs while a box is open, as the box's own loop would dispatch events.
    std::function<void(const Box&)> whileOpen;
    int openBoxes = 0;
    int mostOpenBoxes = 0;

    std::optional<std::string> OpenFile(const std::string& initialName) override {
        openInitialNames.push_back(initialName);
        if (openAnswers.empty()) return std::nullopt;
        auto answer = openAnswers.front();
        openAnswers.pop_front();
        return answer;
    }
    void ShowMessage(const std::string& caption, const std::string& text) override {
        Show({Box::Message, caption, text});
    }
    void ShowError(const std::string& caption, const std::string& text) override { Show({Box::Error, caption, text}); }

    std::vector<std::string> Errors() const {
        std::vector<std::string> out;
        for (const Box& b : boxes)
            if (b.kind == Box::Error) out.push_back(b.text);
        return out;
    }

private:
    void Show(Box box) {
        boxes.push_back(box);
        ++openBoxes;
        mostOpenBoxes = std::max(mostOpenBoxes, openBoxes);
        if (whileOpen) whileOpen(box);
        --openBoxes;
    }
};

class FakeTimers final : public TimerService {
public:
    bool refuse = false;  // the system has no timer left
    std::int64_t nowMs = 0;  // the clock: stands still until a test moves it
    std::map<int, std::function<void()>> running;
    std::map<int, int> intervals;

    int StartTimer(int intervalMs, std::function<void()> tick) override {
        if (refuse) return 0;
        running[nextId_] = std::move(tick);
        intervals[nextId_] = intervalMs;
        return nextId_++;
    }
    void StopTimer(int id) override {
        running.erase(id);
        intervals.erase(id);
    }
    std::int64_t NowMs() override { return nowMs; }
    void Advance(int ms) { nowMs += ms; }
    // One tick of every running timer.
    void FireAll() {
        auto copy = running;
        for (auto& [id, tick] : copy)
            if (running.count(id)) tick();
    }

private:
    int nextId_ = 1;
};

class FakeLoop final : public EventLoop {
public:
    std::function<void()> script;  // what happens while the loop runs
    bool running = false;
    bool quitCalled = false;
    int runs = 0;
    void Run() override {
        ++runs;
        running = true;
        if (script) script();
        running = false;
    }
    void Quit() override { quitCalled = true; }
};

// An application with fake services, the module-level Application meanwhile.
struct FakeDesktop {
    FakeDialogs dialogs;
    FakeTimers timers;
    FakeLoop loop;
    TApplication app{PlatformServices{dialogs, timers, loop}};
    FakeDesktop() { app.SetTitle("Velaro Didav"); }
};

}  // namespace velaro::testing
