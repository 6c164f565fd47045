/*
 * Wraps a label's caption by one rule for both display and sizing, so the computed bounds fit the
 * lines shown.
 */
#include "platform/controls/label.h"

#include <algorithm>
#include <climits>

#include "platform/controls/application.h"
#include "platform/controls/text_measure.h"

namespace velaro {

std::vector<std::string> TLabel::Lines() const {
    return WrapText(CurrentTextMeasurer(), Font(), Caption(), wordWrap_ ? Width() : INT_MAX);
}

void TLabel::AdjustBounds() {
    if (!autoSize_) {
        Notify();
        return;
    }
    TextMeasurer& measurer = CurrentTextMeasurer();
    const std::string text = Caption().empty() ? std::string(" ") : Caption();
    // Without word wrap only line feeds break the text.
    const std::vector<std::string> lines = WrapText(measurer, Font(), text, wordWrap_ ? Width() : INT_MAX);
    int width = 0;
    for (const std::string& line : lines) width = std::max(width, measurer.TextWidth(Font(), line));
    // Counts at least one line, so the height never collapses to zero lines; three lines at a line
    // height of 14 give 42.
    const int height = int(std::max<std::size_t>(lines.size(), 1)) * measurer.LineHeight(Font());
    // SetBounds notifies the observers itself. Under word wrap the new width is also the limit for
    // the next wrap.
    SetBounds(Left(), Top(), width, height);
}

}  // namespace velaro
