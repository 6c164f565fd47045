#include "platform/controls/text_measure.h"

#include <cstddef>

namespace velaro {

namespace {

// Advance widths of the printable ASCII characters, in thousandths of the
// character height, of a bold grotesque face (the widths Arial shares with the
// classic metric-compatible faces).
constexpr short kAdvance[95] = {
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,  //  !"#$%&'()*+,-./
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,  // 0-9 :;<=>?
    975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,  // @A-O
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,  // P-Z [\]^_
    333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,  // `a-o
    611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584,       // p-z {|}~
};
constexpr short kOtherAdvance = 556;

int CharWidth(const TFont& font, unsigned code) {
    const int advance = code >= 32 && code < 127 ? kAdvance[code - 32] : kOtherAdvance;
    return (advance * font.PixelHeight + 500) / 1000;
}

}  // namespace

int HeadlessTextMeasurer::TextWidth(const TFont& font, const std::string& text) {
    int width = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte of a UTF-8 character
        width += CharWidth(font, c < 0x80 ? c : 0x100);
    }
    return width;
}

int HeadlessTextMeasurer::LineHeight(const TFont& font) { return font.PixelHeight + (font.PixelHeight + 3) / 4; }

std::vector<std::string> WrapText(TextMeasurer& measurer, const TFont& font, const std::string& text, int width) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (true) {
        const std::size_t feed = text.find('\n', pos);
        std::string paragraph = text.substr(pos, feed == std::string::npos ? std::string::npos : feed - pos);
        if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();

        // Words with the blanks in front of them; a line takes words while it fits.
        std::string line;
        std::size_t i = 0;
        bool first = true;
        while (i < paragraph.size()) {
            const std::size_t wordStart = paragraph.find_first_not_of(' ', i);
            if (wordStart == std::string::npos) {
                if (first) line = paragraph.substr(i);  // a line of blanks only stays as it is
                break;
            }
            std::size_t wordEnd = paragraph.find(' ', wordStart);
            if (wordEnd == std::string::npos) wordEnd = paragraph.size();
            const std::string blanks = paragraph.substr(i, wordStart - i);
            const std::string word = paragraph.substr(wordStart, wordEnd - wordStart);
            const std::string candidate = line + blanks + word;
            if (first || measurer.TextWidth(font, candidate) <= width) {
                line = candidate;
            } else {
                lines.push_back(line);
                line = word;
            }
            first = false;
            i = wordEnd;
        }
        lines.push_back(line);
        if (feed == std::string::npos) break;
        pos = feed + 1;
    }
    return lines;
}

}  // namespace velaro
