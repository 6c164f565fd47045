// The base of every control: a name, a parent, bounds relative to the parent,
// and whether it is visible and enabled. Controls hold state only; a view (the
// Qt window, or none in tests) follows them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velaro {

struct TRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
};

class TControl {
public:
    explicit TControl(std::string name, TControl* parent = nullptr) : name_(std::move(name)), parent_(parent) {
        if (parent_) parent_->children_.push_back(this);
    }
    virtual ~TControl() = default;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    const std::string& Name() const { return name_; }
    TControl* Parent() const { return parent_; }
    // In creation order, which is also the painting order.
    const std::vector<TControl*>& Children() const { return children_; }

    int Left() const { return bounds_.Left; }
    int Top() const { return bounds_.Top; }
    int Width() const { return bounds_.Width; }
    int Height() const { return bounds_.Height; }
    TRect BoundsRect() const { return bounds_; }
    void SetBounds(int left, int top, int width, int height) {
        bounds_ = {left, top, width, height};
        Notify();
    }

    bool Visible() const { return visible_; }
    void SetVisible(bool v) {
        visible_ = v;
        Notify();
    }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool e) {
        enabled_ = e;
        Notify();
    }

    // Told after every change of the control's state, so that a view can follow.
    void SetObserver(std::function<void()> observer) { observer_ = std::move(observer); }

protected:
    void Notify() {
        if (observer_) observer_();
    }

private:
    std::string name_;
    TControl* parent_;
    std::vector<TControl*> children_;
    TRect bounds_;
    bool visible_ = true;
    bool enabled_ = true;
    std::function<void()> observer_;
};

}  // namespace velaro
