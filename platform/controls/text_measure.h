// Text measurement without a display: advance widths of a bold sans-serif face
// close to Arial's, scaled to the font's character height. Good enough to lay
// out labels in tests; the real window measures with its own fonts.
#pragma once

#include <string>
#include <vector>

#include "platform/controls/services.h"

namespace velaro {

class HeadlessTextMeasurer final : public TextMeasurer {
public:
    int TextWidth(const TFont& font, const std::string& text) override;
    int LineHeight(const TFont& font) override;
};

// Breaks `text` into lines between words so that each line fits `width`, the
// way a word-wrapping label does: a word wider than `width` stands on a line of
// its own, blanks at a break are dropped, a line feed always breaks.
std::vector<std::string> WrapText(TextMeasurer& measurer, const TFont& font, const std::string& text, int width);

}  // namespace velaro
