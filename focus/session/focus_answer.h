// The answer a focusing run gives: the fitted focus curve over the frames
// measured so far, as the lines velaro-focus prints and the window shows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "focus/fit/curve_fit.h"
#include "focus/session/focus_session.h"

namespace velaro::focus {

struct FocusAnswer {
    CurveFit fit;
    // Over the focuser's positions when every frame with a star has one; else
    // over the frame numbers.
    bool overPositions = false;
    // The critical focus zone, when the frames tell the optics: in
    // micrometres, and in steps with the focuser's step size known.
    std::optional<double> cfzMicrons;
    std::optional<double> cfzSteps;
    // Whether the sharpest frame lies within half the zone of the fitted position.
    std::optional<bool> bestInside;
};

// The HFD over position (or frame) of every record with a star, fitted; for a
// run of an extended target (no star), its sharpness, with a peaked model. A
// clipped star's HFD follows its core's clipping more than the focus, so
// saturated frames are left out while at least kMinFitPoints others exist.
// `stepMicrons` is the focuser's step in micrometres, when known.
FocusAnswer AnswerOf(const std::vector<FrameRecord>& records, std::optional<double> stepMicrons = std::nullopt);

// "fit=hyperbola position=P error=E r2=R hfd=H" (fit=lorentzian ...
// sharpness=S for an extended target; frame=F instead of position=
// without positions), then "cfz=Zum", "cfz-steps=S" and "best-inside=yes|no"
// as far as they are known; or "fit=none reason=... [side=below|above]".
std::string FitLine(const FocusAnswer& answer);

// For a person: "best focus ≈ 36712 ± 40", or why there is none yet.
std::string BestFocusText(const FocusAnswer& answer);

// The sharpest record: the smallest HFD, unsaturated before saturated, the
// earliest among equals; nullptr without a star.
const FrameRecord* SharpestRecord(const std::vector<FrameRecord>& records);

}  // namespace velaro::focus
