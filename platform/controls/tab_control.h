// A row of tabs over a page; the page's controls are the tab control's children.
#pragma once

#include <string>
#include <vector>

#include "platform/controls/control.h"

namespace velaro {

class TTabControl : public TControl {
public:
    TTabControl(std::string name, TControl* parent) : TControl(std::move(name), parent) { SetTabStop(true); }

    bool IsWindowed() const override { return true; }

    const std::vector<std::string>& Tabs() const { return tabs_; }
    void SetTabs(std::vector<std::string> tabs) {
        tabs_ = std::move(tabs);
        if (tabIndex_ >= int(tabs_.size())) tabIndex_ = tabs_.empty() ? -1 : 0;
        Notify();
    }
    // The selected tab, -1 for none. Setting it from code runs no handler.
    int TabIndex() const { return tabIndex_; }
    void SetTabIndex(int index) {
        if (index < -1 || index >= int(tabs_.size())) return;
        tabIndex_ = index;
        Notify();
    }

    // Runs after the user selected another tab.
    TNotifyEvent OnChange;

    // The user selects a tab: through the application's dispatch; ignored when
    // disabled, out of range or already selected.
    void UserSelectTab(int index);

private:
    std::vector<std::string> tabs_;
    int tabIndex_ = -1;
};

}  // namespace velaro
