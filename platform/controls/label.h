// A text label. With AutoSize it takes the size of its text after every change
// of the caption or font; with WordWrap as well, the text is first broken
// between words at the label's present width, so the label keeps to that width
// unless a single word is wider, and shrinks to its widest line.
#pragma once

#include "platform/controls/control.h"

namespace velaro {

class TLabel : public TControl {
public:
    using TControl::TControl;

    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool on) {
        autoSize_ = on;
        AdjustBounds();
    }
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool on) {
        wordWrap_ = on;
        AdjustBounds();
    }

    // The caption as the label shows it, one line per element.
    std::vector<std::string> Lines() const;

    // Sizes the label to its text, if AutoSize is on. An empty caption measures
    // as one blank, so an empty label keeps the size of a blank.
    void AdjustBounds();

protected:
    void CaptionChanged() override { AdjustBounds(); }

private:
    bool autoSize_ = true;
    bool wordWrap_ = false;
};

}  // namespace velaro
