// The user's input to the controls. Each goes through the application's
// dispatch, so that whatever a handler raises ends in the error box.
#include <algorithm>

#include "platform/controls/application.h"
#include "platform/controls/scroll_bar.h"
#include "platform/controls/speed_button.h"
#include "platform/controls/tab_control.h"

namespace velaro {

namespace {
void DispatchUserEvent(const std::function<void()>& handler) {
    if (Application)
        Application->Dispatch(handler);
    else
        handler();
}
}  // namespace

void TSpeedButton::UserClick() {
    DispatchUserEvent([this] { Click(); });
}

void TTabControl::UserSelectTab(int index) {
    DispatchUserEvent([this, index] {
        if (!Enabled() || index < 0 || index >= int(Tabs().size()) || index == TabIndex()) return;
        SetTabIndex(index);
        if (OnChange) OnChange(this);
    });
}

void TScrollBar::UserScroll(TScrollCode code, int trackPosition) {
    DispatchUserEvent([this, code, trackPosition] {
        if (!Enabled()) return;
        // Wide arithmetic: a step beyond the int range still clamps to Min or Max.
        long long target = position_;
        switch (code) {
            case TScrollCode::scLineUp: target -= smallChange_; break;
            case TScrollCode::scLineDown: target += smallChange_; break;
            case TScrollCode::scPageUp: target -= largeChange_; break;
            case TScrollCode::scPageDown: target += largeChange_; break;
            case TScrollCode::scTop: target = min_; break;
            case TScrollCode::scBottom: target = max_; break;
            case TScrollCode::scTrack: target = trackPosition; break;
        }
        SetPosition(int(std::clamp<long long>(target, min_, max_)));
    });
}

}  // namespace velaro
