// A plain windowed container with a bevelled edge.
#pragma once

#include "platform/controls/control.h"

namespace velaro {

enum class TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public TControl {
public:
    // Setting a colour of its own ends the fallback to the parent in Color(): recolouring the form
    // leaves the panel at clBtnFace, and child controls without a colour take the panel's instead
    // of the form's.
    TPanel(std::string name, TControl* parent) : TControl(std::move(name), parent) { SetColor(clBtnFace); }

    bool IsWindowed() const override { return true; }

    TBevelCut BevelOuter() const { return bevelOuter_; }
    void SetBevelOuter(TBevelCut cut) {
        bevelOuter_ = cut;
        Notify();
    }
    int BevelWidth() const { return bevelWidth_; }
    void SetBevelWidth(int w) {
        bevelWidth_ = w;
        Notify();
    }

private:
    TBevelCut bevelOuter_ = TBevelCut::bvRaised;
    int bevelWidth_ = 1;
};

}  // namespace velaro
