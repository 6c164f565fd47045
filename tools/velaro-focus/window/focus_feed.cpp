#include "tools/velaro-focus/window/focus_feed.h"

#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include "analysis/focus/star_measure.h"
#include "focus/plot/focus_plot.h"
#include "focus/session/focus_session.h"
#include "platform/controls/application.h"
#include "platform/core/errors.h"

namespace velaro::focus {
namespace {

FocusSample SampleOf(const FrameRecord& record, int scale) {
    FocusSample s;
    s.frame = record.frame;
    s.time = record.time;
    s.skipped = record.skipped;
    const std::optional<StarMeasurement>& star = record.star;
    if (!star || !std::isfinite(star->hfd)) {
        s.noStar = record.reason.empty() ? "no star" : record.reason;
        return s;
    }
    s.hfd = star->hfd;
    if (star->HasFwhm()) s.fwhm = star->fwhm;
    // The crop is drawn on the channel measured, whose pixels are 2x2 file
    // pixels in a Bayer frame.
    const double half = (scale - 1) / 2.0;
    s.x = (star->x - half) / scale;
    s.y = (star->y - half) / scale;
    s.peak = star->peak;
    s.saturated = star->saturated;
    return s;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

FocusFeed::FocusFeed(std::string path) : path_(std::move(path)) {
    try {
        watch_ = std::make_unique<FocusWatch>(path_, lines_, errors_);
    } catch (const Exception& e) {
        failure_ = TApplication::ErrorBoxText(e.Message());
    }
}

FocusFeed::~FocusFeed() = default;

std::optional<FeedFrame> FocusFeed::Tick(double seconds) {
    try {
        return NextFrame(seconds);
    } catch (const std::exception& e) {
        // Whatever a frame does to the reading or the measurement, the window
        // says so and looks again at the next tick.
        failure_ = e.what();
        return std::nullopt;
    }
}

std::optional<FeedFrame> FocusFeed::NextFrame(double seconds) {
    if (!watch_) return std::nullopt;
    const std::vector<FrameRecord> added = watch_->Poll(seconds);
    lines_.str("");
    if (!errors_.str().empty()) {
        // The watch tells a failure once; it lasts until the next frame is read.
        failure_ = Trimmed(errors_.str());
        const std::string tool = "velaro-focus: ";
        if (failure_.rfind(tool, 0) == 0) failure_.erase(0, tool.size());
        errors_.str("");
    }
    if (added.empty()) return std::nullopt;
    failure_.clear();
    FeedFrame out;
    out.sample = SampleOf(added.back(), watch_->LastScale());
    out.plane = watch_->LastPlane();
    shown_ = out;
    return out;
}

std::optional<FeedFrame> FocusFeed::ChooseStar(int x, int y) {
    if (!watch_ || !shown_ || !shown_->plane) return std::nullopt;
    const Plane& plane = *shown_->plane;
    if (x < 0 || y < 0 || x >= plane.width || y >= plane.height) return std::nullopt;
    const int scale = watch_->LastScale();
    const double half = (scale - 1) / 2.0;
    try {
        const StarResult star = watch_->ChooseStar(x * scale + half, y * scale + half);
        if (!star) {
            failure_ = star.Reason();
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        failure_ = e.what();
        return std::nullopt;
    }
    FeedFrame out = *shown_;
    out.sample = SampleOf(watch_->Frames().back(), scale);
    shown_ = out;
    return out;
}

bool FocusFeed::SavePlot(const FocusHistory& history, const std::string& title, const std::string& path) {
    std::vector<FrameRecord> frames;
    frames.reserve(history.Samples().size());
    for (const FocusSample& s : history.Samples()) {
        FrameRecord r;
        r.frame = s.frame;
        r.time = s.time;
        if (s.HasStar()) {
            StarMeasurement m;
            m.x = s.x;
            m.y = s.y;
            m.peak = int(std::lround(s.peak));
            m.saturated = s.saturated;
            m.hfd = *s.hfd;
            m.fwhm = s.fwhm.value_or(std::numeric_limits<double>::quiet_NaN());
            r.star = m;
        }
        frames.push_back(r);
    }
    const FrameRecord* best = history.BestIndex() ? &frames[*history.BestIndex()] : nullptr;
    return WriteFocusPlot(frames, best, title, path);
}

}  // namespace velaro::focus
