// The application object: title, the forms, the message loop, and the one place
// where the handlers of user events and timer ticks run and their failures are
// reported.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/controls/services.h"

namespace velaro {

class TForm;

// What the application needs of the desktop. The measurer may be left out; a
// simple headless one is used then.
struct PlatformServices {
    DialogService& Dialogs;
    TimerService& Timers;
    EventLoop& Loop;
    TextMeasurer* Measurer = nullptr;
};

class TApplication {
public:
    // Becomes the module-level `Application` for its lifetime.
    explicit TApplication(PlatformServices services);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void Initialize() {}

    const std::string& Title() const { return title_; }
    void SetTitle(std::string title) { title_ = std::move(title); }

    // Creates a form of class T, owned by the application, and stores it in
    // `reference`. The first form created becomes the main form. T's constructor
    // builds the controls and runs the creation handler.
    template <class T>
    void CreateForm(T*& reference) {
        auto form = std::make_unique<T>();
        reference = form.get();
        AddForm(std::move(form));
    }
    TForm* MainForm() const { return mainForm_; }

    // Shows the main form and runs the message loop until Terminate().
    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }

    // The simple message box: caption the title, one "OK" button; modal.
    void ShowMessage(const std::string& text);

    // Runs the handler of one user event. Whatever it raises ends it there and
    // is shown in the error box; nothing escapes, so a view may call this from
    // its toolkit's event loop.
    void Dispatch(const std::function<void()>& handler) noexcept;
    // The same for a timer tick, with one difference: while the error box of a
    // failed tick is open, and for kTimerErrorHoldBackMs after it was closed,
    // further ticks are skipped. A timer that keeps failing thus shows one box
    // at a time, and between two boxes the user has the time to reach a button
    // (switch the timer off, close the window); then it carries on.
    void DispatchTimer(const std::function<void()>& handler) noexcept;
    static constexpr int kTimerErrorHoldBackMs = 1000;
    // The error box for a failure with this message.
    void ShowException(const std::string& message) noexcept;
    // The text of the error box: the message as a sentence (ErrorSentence).
    static std::string ErrorBoxText(const std::string& message);

    // Told after every dispatched handler, when control is about to return to
    // the loop: the moment for a view to repaint what the handler changed.
    void SetOnIdle(std::function<void()> handler) { onIdle_ = std::move(handler); }
    // Told just before a modal box or dialog opens. A box takes the mouse from
    // the window: a view ends here what a held mouse button was doing, such as
    // a scroll bar's auto-repeat, whose release would go to the box.
    void SetBeforeModal(std::function<void()> handler) { beforeModal_ = std::move(handler); }
    void BeforeModal() noexcept;

    DialogService& Dialogs() { return services_.Dialogs; }
    TimerService& Timers() { return services_.Timers; }
    TextMeasurer& Measurer();

private:
    void AddForm(std::unique_ptr<TForm> form);
    void Idle() noexcept;

    PlatformServices services_;
    std::string title_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
    bool timerErrorOpen_ = false;
    std::int64_t timerHeldUntilMs_ = 0;
    bool timerHeld_ = false;
    std::function<void()> onIdle_;
    std::function<void()> beforeModal_;
};

// The application object of the running program, or nullptr outside one.
extern TApplication* Application;

// The simple message box of the application.
void ShowMessage(const std::string& text);

// The text measurer of the application, or the headless one outside an application.
TextMeasurer& CurrentTextMeasurer();

}  // namespace velaro
