// A scroll bar. Every change of its position, whoever makes it, follows one rule:
// the new position (or the old one under a new range) is clamped to Min..Max;
// only a clamped value that differs from the present position is taken, and then
// the bar becomes enabled and runs OnChange to its end before the setter returns.
#pragma once

#include "platform/controls/control.h"

namespace velaro {

enum class TScrollBarKind { sbHorizontal, sbVertical };

// What the user did to the bar.
enum class TScrollCode {
    scLineUp,    // arrow towards Min (left/up arrow button or key)
    scLineDown,  // arrow towards Max
    scPageUp,    // click in the trough towards Min, Page Up
    scPageDown,  // click in the trough towards Max, Page Down
    scTop,       // Home
    scBottom,    // End
    scTrack,     // thumb dragged to a position
};

class TScrollBar : public TControl {
public:
    TScrollBar(std::string name, TControl* parent) : TControl(std::move(name), parent) { SetTabStop(true); }

    bool IsWindowed() const override { return true; }

    TScrollBarKind Kind() const { return kind_; }
    void SetKind(TScrollBarKind kind) {
        kind_ = kind;
        Notify();
    }

    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    void SetMin(int min) { SetParams(position_, min, max_); }
    void SetMax(int max) { SetParams(position_, min_, max); }
    void SetPosition(int position) { SetParams(position, min_, max_); }
    // Sets the range and the position at once; a range whose Max lies below its
    // Min raises EInvalidOperation and changes nothing.
    void SetParams(int position, int min, int max);

    int SmallChange() const { return smallChange_; }
    void SetSmallChange(int step) {
        smallChange_ = step;
        Notify();
    }
    int LargeChange() const { return largeChange_; }
    void SetLargeChange(int step) {
        largeChange_ = step;
        Notify();
    }
    // Size of the thumb in units of the range; 0 for a thumb of fixed size.
    int PageSize() const { return pageSize_; }
    void SetPageSize(int size) {
        pageSize_ = size;
        Notify();
    }

    TNotifyEvent OnChange;

    // The user moves the bar: through the application's dispatch, ignored while
    // the bar is disabled. `trackPosition` is the thumb's place for scTrack.
    void UserScroll(TScrollCode code, int trackPosition = 0);

private:
    TScrollBarKind kind_ = TScrollBarKind::sbHorizontal;
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    int smallChange_ = 1;
    int largeChange_ = 1;
    int pageSize_ = 0;
};

}  // namespace velaro
