// The base of every control: a name, a parent, bounds relative to the parent,
// whether it is visible and enabled, its caption, font, colour and place in the
// keyboard order. Controls hold state only; a view (the Qt window, or none in
// tests) follows them through their observers.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/controls/component.h"
#include "platform/controls/services.h"
#include "platform/controls/system_colors.h"

namespace velaro {

struct TRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;

    bool operator==(const TRect&) const = default;
};

class TControl : public TComponent {
public:
    explicit TControl(std::string name, TControl* parent = nullptr) : TComponent(std::move(name)), parent_(parent) {
        if (parent_) parent_->children_.push_back(this);
    }
    ~TControl() override {
        // Children are normally gone first (owners free in reverse creation
        // order); any left behind must not point at a freed parent.
        for (TControl* c : children_) c->parent_ = nullptr;
        if (parent_) std::erase(parent_->children_, this);
    }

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

    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string text) {
        caption_ = std::move(text);
        CaptionChanged();
        Notify();
    }

    // The control's own font, or its parent's while it has none (ParentFont).
    const TFont& Font() const {
        if (font_) return *font_;
        if (parent_) return parent_->Font();
        static const TFont kDefault;
        return kDefault;
    }
    bool ParentFont() const { return !font_; }
    void SetFont(TFont font) {
        font_ = std::move(font);
        CaptionChanged();
        Notify();
    }

    // The control's own background colour, or its parent's while it has none.
    TColor Color() const {
        if (color_) return *color_;
        return parent_ ? parent_->Color() : clBtnFace;
    }
    void SetColor(TColor c) {
        color_ = c;
        Notify();
    }

    // Place in the keyboard order among its siblings; -1 for a control that
    // takes no keyboard focus.
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int order) {
        tabOrder_ = order;
        Notify();
    }
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool on) {
        tabStop_ = on;
        Notify();
    }

    // A windowed control (form, panel, tab control, scroll bar) always lies
    // above the plain controls of its parent, whatever the creation order.
    virtual bool IsWindowed() const { return false; }

    // Observers are told after every change of the control's state, so that a
    // view can follow. AddObserver returns a handle for RemoveObserver.
    int AddObserver(std::function<void()> observer) {
        observers_.emplace_back(++lastObserverId_, std::move(observer));
        return lastObserverId_;
    }
    void RemoveObserver(int id) {
        std::erase_if(observers_, [id](const auto& o) { return o.first == id; });
    }
    // The one observer of a simple view; replaces the one set before.
    void SetObserver(std::function<void()> observer) {
        if (singleObserver_) RemoveObserver(singleObserver_);
        singleObserver_ = observer ? AddObserver(std::move(observer)) : 0;
    }

protected:
    void Notify() {
        if (observers_.empty()) return;
        // A copy, since an observer may add or remove observers.
        const auto observers = observers_;
        for (const auto& o : observers) o.second();
    }
    // After the caption or the font changed; labels size themselves here.
    virtual void CaptionChanged() {}

private:
    TControl* parent_;
    std::vector<TControl*> children_;
    TRect bounds_;
    bool visible_ = true;
    bool enabled_ = true;
    std::string caption_;
    std::optional<TFont> font_;
    std::optional<TColor> color_;
    int tabOrder_ = -1;
    bool tabStop_ = false;
    std::vector<std::pair<int, std::function<void()>>> observers_;
    int lastObserverId_ = 0;
    int singleObserver_ = 0;
};

}  // namespace velaro
