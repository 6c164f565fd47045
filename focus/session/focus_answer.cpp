#include "focus/session/focus_answer.h"

#include <cmath>

#include "focus/session/focus_figures.h"

namespace velaro::focus {
namespace {

// A figure on the focus curve's axis: focuser steps as whole numbers, frames
// to a tenth.
std::string Place(double v, bool overPositions) { return Fixed(v, overPositions ? 0 : 1); }

}  // namespace

const FrameRecord* SharpestRecord(const std::vector<FrameRecord>& records) {
    const FrameRecord* best = nullptr;
    for (const FrameRecord& r : records) {
        if (!r.star || !std::isfinite(r.star->hfd)) continue;
        if (!best || Sharper(r, *best)) best = &r;
    }
    return best;
}

FocusAnswer AnswerOf(const std::vector<FrameRecord>& records, std::optional<double> stepMicrons) {
    FocusAnswer answer;
    int withStar = 0, unsaturated = 0, positioned = 0, extended = 0, extendedPositioned = 0;
    for (const FrameRecord& r : records) {
        if (r.extended) {
            ++extended;
            if (r.header.position) ++extendedPositioned;
        }
        if (!r.star) continue;
        ++withStar;
        if (!r.star->saturated) ++unsaturated;
        if (r.header.position) ++positioned;
    }
    std::vector<double> x, y;
    if (withStar == 0 && extended > 0) {
        // An extended target: its sharpness peaks at focus.
        answer.overPositions = extendedPositioned == extended;
        for (const FrameRecord& r : records) {
            if (!r.extended) continue;
            x.push_back(answer.overPositions ? *r.header.position : double(r.frame));
            y.push_back(r.extended->sharpness.value);
        }
        answer.fit = FitFocusCurve(x, y, CurveModel::Lorentzian);
    } else {
        answer.overPositions = withStar > 0 && positioned == withStar;
        const bool skipSaturated = unsaturated >= kMinFitPoints;
        for (const FrameRecord& r : records) {
            if (!r.star || (skipSaturated && r.star->saturated)) continue;
            x.push_back(answer.overPositions ? *r.header.position : double(r.frame));
            y.push_back(r.star->hfd);
        }
        answer.fit = FitFocusCurve(x, y);
    }

    // The optics as the latest frame that names them.
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
        if (r->header.focalLength && r->header.aperture) {
            answer.cfzMicrons = CriticalFocusZoneMicrons(*r->header.focalLength, *r->header.aperture);
            break;
        }
    }
    if (answer.cfzMicrons && stepMicrons && *stepMicrons > 0) {
        answer.cfzSteps = *answer.cfzMicrons / *stepMicrons;
        const FrameRecord* best = SharpestRecord(records);
        if (answer.fit.ok && answer.overPositions && best && best->header.position)
            answer.bestInside = std::abs(*best->header.position - answer.fit.c) <= *answer.cfzSteps / 2;
    }
    return answer;
}

std::string FitLine(const FocusAnswer& answer) {
    const CurveFit& f = answer.fit;
    std::string line;
    if (f.ok) {
        line = std::string("fit=") + ModelName(f.model) + (answer.overPositions ? " position=" : " frame=") +
               Place(f.c, answer.overPositions) + " error=" + Place(f.error, answer.overPositions) +
               " r2=" + Fixed(f.r2, 3) + (f.model == CurveModel::Lorentzian ? " sharpness=" : " hfd=") +
               Fixed(f.a, 3);
    } else {
        line = "fit=none reason=" + f.reason;
        if (!f.side.empty()) line += " side=" + f.side;
        if (f.reason == "poor-fit") line += " r2=" + Fixed(f.r2, 3);
        if (f.reason == "too-few-points") line += " points=" + std::to_string(f.points);
    }
    if (answer.cfzMicrons) line += " cfz=" + Fixed(*answer.cfzMicrons, 1) + "um";
    if (answer.cfzSteps) line += " cfz-steps=" + Fixed(*answer.cfzSteps, 0);
    if (answer.bestInside) line += std::string(" best-inside=") + (*answer.bestInside ? "yes" : "no");
    return line;
}

std::string BestFocusText(const FocusAnswer& answer) {
    const CurveFit& f = answer.fit;
    const std::string where = answer.overPositions ? "positions" : "frames";
    if (f.ok)
        return std::string("best focus \u2248 ") + (answer.overPositions ? "" : "frame ") +
               Place(f.c, answer.overPositions) + " \u00b1 " + Place(f.error, answer.overPositions);
    if (f.reason == "one-sided")
        return "best focus lies " + f.side + " the " + where + " tried";
    if (f.reason == "too-few-points") return "best focus: too few frames for a fit";
    if (f.reason == "poor-fit") return "best focus: the curve fits poorly (R\u00b2 " + Fixed(f.r2, 2) + ")";
    return "best focus: the " + where + " show no " + (f.model == CurveModel::Lorentzian ? "peak" : "minimum");
}

}  // namespace velaro::focus
