// Reading diagrams back: the bar a column shows.
#pragma once

#include <string>

#include "platform/graphics/bitmap.h"

namespace velaro::testing {

// The value of the bar in column k: v blue pixels in rows 256 - v .. 255 and
// white everywhere else in rows 0 .. 272; -1 for a column of any other shape.
inline int BarValue(TBitmap& b, int k) {
    int v = 0;
    while (v < 256 && b.Canvas().Pixels(k, 255 - v) == clBlue) ++v;
    for (int y = 0; y < 273; ++y) {
        const bool inBar = y >= 256 - v && y <= 255;
        if (b.Canvas().Pixels(k, y) != (inBar ? clBlue : clWhite)) return -1;
    }
    return v;
}

// The bars of all 401 columns, for messages.
inline std::string Bars(TBitmap& b) {
    std::string out;
    for (int k = 0; k < 401; ++k) out += std::to_string(BarValue(b, k)) + (k % 20 == 19 ? "\n" : " ");
    return out;
}

}  // namespace velaro::testing
