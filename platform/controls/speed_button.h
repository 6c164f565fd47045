// A flat push button that takes no keyboard focus.
#pragma once

#include "platform/controls/control.h"

namespace velaro {

class TSpeedButton : public TControl {
public:
    using TControl::TControl;

    TNotifyEvent OnClick;

    // Runs the click handler if the button is enabled; failures reach the caller.
    void Click() {
        if (Enabled() && OnClick) OnClick(this);
    }
    // A click of the user: runs through the application's dispatch, so a failure
    // ends in the error box; a disabled button ignores it.
    void UserClick();
};

}  // namespace velaro
