// The focus curve as a picture: HFD and FWHM over the frames of a watch (an
// extended target's sharpness), the sharpest frame and the saturated ones
// marked. Laid out by the curve painter (curve_painter.h) and drawn with Qt's
// painter into an image, so it needs no display.
#pragma once

#include <string>
#include <vector>

#include "focus/session/focus_session.h"

namespace velaro::focus {

inline constexpr int kPlotWidth = 900;
inline constexpr int kPlotHeight = 520;

// Writes the PNG; false when it cannot be written. Creates Qt's application
// object on the offscreen platform, unless one exists or QT_QPA_PLATFORM names
// another platform.
bool WriteFocusPlot(const std::vector<FrameRecord>& frames, const FrameRecord* best, const std::string& title,
                    const std::string& path);

}  // namespace velaro::focus
