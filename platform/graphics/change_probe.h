// The cheap test whether a picture file holds a new frame: the red bytes of two
// pixels, the scan point and the fixed position (8, 8), compared between the
// frame already held and a fresh read. Reading the whole file again is what a
// changed frame costs; an unchanged one costs these reads only. The window's
// timed refresh and the focus watch both decide by it.
#pragma once

#include <vector>

#include "platform/graphics/color.h"

namespace velaro {

inline constexpr int kFixedProbeX = 8;
inline constexpr int kFixedProbeY = 8;

// The rows a fresh read must hold for the probe.
inline std::vector<int> ChangeProbeRows(int scanY) { return {scanY, kFixedProbeY}; }

// `held` and `fresh` give the colour at (x, y) of the frame held and of the fresh
// read. Per position the held frame is read first; the fixed position is read
// only when the scan point's bytes are equal.
template <class Held, class Fresh>
bool ChangeProbeDiffers(Held&& held, Fresh&& fresh, int scanX, int scanY) {
    auto differs = [&](int x, int y) {
        const int old = Intensity(held(x, y));
        return old != Intensity(fresh(x, y));
    };
    return differs(scanX, scanY) || differs(kFixedProbeX, kFixedProbeY);
}

}  // namespace velaro
