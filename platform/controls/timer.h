// A periodic timer whose ticks run on the one thread through the application.
#pragma once

#include "platform/controls/component.h"

namespace velaro {

class TTimer : public TComponent {
public:
    using TComponent::TComponent;
    ~TTimer() override;

    // Enabling asks the application's timer service for a timer (when the
    // interval is above 0 and a handler is set); when the system has none left
    // it raises EOutOfResources, with Enabled already true.
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);
    int Interval() const { return interval_; }
    void SetInterval(int ms);
    const TNotifyEvent& OnTimer() const { return onTimer_; }
    void SetOnTimer(TNotifyEvent handler);

    // Whether a system timer runs for it now.
    bool Running() const { return id_ != 0; }
    // One tick: runs OnTimer through the application's timer dispatch.
    void Tick();

private:
    void UpdateTimer();

    bool enabled_ = true;
    int interval_ = 1000;
    TNotifyEvent onTimer_;
    int id_ = 0;
};

}  // namespace velaro
