#include "platform/controls/scroll_bar.h"

#include <algorithm>

#include "platform/core/errors.h"

namespace velaro {

void TScrollBar::SetParams(int position, int min, int max) {
    if (max < min) throw EInvalidOperation(texts::kScrollBarRange);
    const bool rangeChanged = min != min_ || max != max_;
    min_ = min;
    max_ = max;
    position = std::clamp(position, min_, max_);
    if (position == position_) {
        if (rangeChanged) Notify();
        return;
    }
    position_ = position;
    // A moved bar takes input again, also when it had been disabled.
    SetEnabled(true);
    if (OnChange) OnChange(this);
}

}  // namespace velaro
