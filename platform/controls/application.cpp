#include "platform/controls/application.h"

#include <exception>
#include <new>
#include <optional>
#include <stdexcept>

#include "platform/controls/form.h"
#include "platform/controls/text_measure.h"
#include "platform/core/errors.h"

namespace velaro {

TApplication* Application = nullptr;

namespace {
HeadlessTextMeasurer& HeadlessMeasurer() {
    static HeadlessTextMeasurer measurer;
    return measurer;
}
}  // namespace

TApplication::TApplication(PlatformServices services) : services_(services) { Application = this; }

TApplication::~TApplication() {
    // The forms first: their timers still need the timer service.
    while (!forms_.empty()) forms_.pop_back();
    if (Application == this) Application = nullptr;
}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
    if (!mainForm_) mainForm_ = form.get();
    forms_.push_back(std::move(form));
}

void TApplication::Run() {
    if (!mainForm_) return;
    mainForm_->Show();
    if (!terminated_) services_.Loop.Run();
}

void TApplication::Terminate() {
    terminated_ = true;
    services_.Loop.Quit();
}

void TApplication::ShowMessage(const std::string& text) {
    BeforeModal();
    services_.Dialogs.ShowMessage(title_, text);
}

void TApplication::BeforeModal() noexcept {
    if (!beforeModal_) return;
    try {
        beforeModal_();
    } catch (...) {
        // The box opens all the same.
    }
}

std::string TApplication::ErrorBoxText(const std::string& message) { return ErrorSentence(message); }

void TApplication::ShowException(const std::string& message) noexcept {
    BeforeModal();
    try {
        services_.Dialogs.ShowError(title_, ErrorBoxText(message));
    } catch (...) {
        // A box that cannot be shown leaves nothing else to tell the user with.
    }
}

namespace {
// Runs the handler; gives the message of whatever it raised, or nothing. Only
// the platform's own texts reach the user: memory that ran out anywhere is the
// platform's out-of-memory error, and what a library says in English about any
// other failure is no text for the box.
std::optional<std::string> FailureOf(const std::function<void()>& handler) noexcept {
    try {
        if (handler) handler();
        return std::nullopt;
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::bad_alloc&) {
        return std::string(texts::kOutOfMemory);
    } catch (const std::length_error&) {
        return std::string(texts::kOutOfMemory);
    } catch (...) {
        return std::string(texts::kUnknownError);
    }
}
}  // namespace

void TApplication::Dispatch(const std::function<void()>& handler) noexcept {
    if (auto message = FailureOf(handler)) ShowException(*message);
    Idle();
}

void TApplication::DispatchTimer(const std::function<void()>& handler) noexcept {
    if (timerErrorOpen_) return;
    if (timerHeld_) {
        if (services_.Timers.NowMs() < timerHeldUntilMs_) return;
        timerHeld_ = false;
    }
    if (auto message = FailureOf(handler)) {
        timerErrorOpen_ = true;
        ShowException(*message);
        timerErrorOpen_ = false;
        timerHeld_ = true;
        timerHeldUntilMs_ = services_.Timers.NowMs() + kTimerErrorHoldBackMs;
    }
    Idle();
}

void TApplication::Idle() noexcept {
    if (!onIdle_) return;
    try {
        onIdle_();
    } catch (...) {
        // The view's repaint must not take the loop down either.
    }
}

TextMeasurer& TApplication::Measurer() {
    return services_.Measurer ? *services_.Measurer : HeadlessMeasurer();
}

void ShowMessage(const std::string& text) {
    if (!Application) throw EInvalidOperation("Keine Anwendung");
    Application->ShowMessage(text);
}

TextMeasurer& CurrentTextMeasurer() { return Application ? Application->Measurer() : HeadlessMeasurer(); }

}  // namespace velaro
