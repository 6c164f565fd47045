// A top-level window. It owns the components created through it and frees them
// in reverse creation order, children before their parents.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/controls/control.h"

namespace velaro {

enum class TBorderStyle { bsSizeable, bsSingle, bsDialog, bsNone };
// The system menu, minimise and maximise buttons of the title bar.
struct TBorderIcons {
    bool SystemMenu = true;
    bool Minimize = true;
    bool Maximize = true;
};

class TForm : public TControl {
public:
    explicit TForm(std::string name) : TControl(std::move(name)) {
        TControl::SetVisible(false);
        SetColor(clBtnFace);
    }
    ~TForm() override;

    bool IsWindowed() const override { return true; }

    TBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TBorderStyle s) {
        borderStyle_ = s;
        Notify();
    }
    TBorderIcons BorderIcons() const { return borderIcons_; }
    void SetBorderIcons(TBorderIcons icons) {
        borderIcons_ = icons;
        Notify();
    }
    // The client area scrolls when a control reaches beyond it.
    bool AutoScroll() const { return autoScroll_; }
    void SetAutoScroll(bool on) {
        autoScroll_ = on;
        Notify();
    }

    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Closes the window; closing the application's main form ends the application.
    void Close();
    // The user closed the window (close box, system menu): dispatched like any
    // user event.
    void UserClose();

    // The control that holds the keyboard focus when the window opens: the first
    // visible, enabled tab stop in the keyboard order of the window's controls.
    TControl* ActiveControl() const;

protected:
    // Creates a component owned by this form.
    template <class T, class... Args>
    T* Make(Args&&... args) {
        auto owned = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = owned.get();
        components_.push_back(std::move(owned));
        return raw;
    }

private:
    std::vector<std::unique_ptr<TComponent>> components_;
    TBorderStyle borderStyle_ = TBorderStyle::bsSizeable;
    TBorderIcons borderIcons_;
    bool autoScroll_ = true;
};

}  // namespace velaro
