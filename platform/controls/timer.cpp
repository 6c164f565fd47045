#include "platform/controls/timer.h"

#include "platform/controls/application.h"
#include "platform/core/errors.h"

namespace velaro {

TTimer::~TTimer() {
    if (id_ && Application) Application->Timers().StopTimer(id_);
}

void TTimer::SetEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    UpdateTimer();
}

void TTimer::SetInterval(int ms) {
    if (ms == interval_) return;
    interval_ = ms;
    UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
    onTimer_ = std::move(handler);
    UpdateTimer();
}

void TTimer::UpdateTimer() {
    if (!Application) {
        if (enabled_ && interval_ > 0 && onTimer_) throw EOutOfResources(texts::kNoTimers);
        return;
    }
    TimerService& timers = Application->Timers();
    if (id_) {
        timers.StopTimer(id_);
        id_ = 0;
    }
    if (enabled_ && interval_ > 0 && onTimer_) {
        id_ = timers.StartTimer(interval_, [this] { Tick(); });
        if (id_ == 0) throw EOutOfResources(texts::kNoTimers);
    }
}

void TTimer::Tick() {
    if (!Application) return;
    Application->DispatchTimer([this] {
        if (onTimer_) onTimer_(this);
    });
}

}  // namespace velaro
