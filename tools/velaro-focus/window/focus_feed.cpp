#include "tools/velaro-focus/window/focus_feed.h"

#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include "analysis/focus/star_measure.h"
#include "platform/core/errors.h"
#include "platform/graphics/bitmap.h"
#include "platform/imageio/picture_file.h"
#include "tools/velaro-focus/focus_plot.h"
#include "tools/velaro-focus/focus_session.h"

namespace velaro::focus {
namespace {

FocusSample SampleOf(int frame, double time, const std::optional<StarMeasurement>& star) {
    FocusSample s;
    s.frame = frame;
    s.time = time;
    if (!star || !std::isfinite(star->hfd)) {
        s.noStar = kNoStarText;
        return s;
    }
    s.hfd = star->hfd;
    if (std::isfinite(star->fwhm) && star->fwhm > 0) s.fwhm = star->fwhm;
    s.x = star->x;
    s.y = star->y;
    s.peak = star->peak;
    s.saturated = star->saturated;
    return s;
}

// The frame read again for showing; null when that fails or it is no bitmap.
std::unique_ptr<TBitmap> ReadForShowing(const std::string& path) {
    try {
        std::unique_ptr<TGraphic> picture = imageio::ReadPictureFile(path);
        if (picture->Kind() != GraphicKind::Bitmap) return nullptr;
        return std::unique_ptr<TBitmap>(static_cast<TBitmap*>(picture.release()));
    } catch (const Exception&) {
        return nullptr;
    }
}

// The brightness the measurement sees: the red byte of every pixel.
std::shared_ptr<const Plane> PlaneOf(const TBitmap& bitmap) {
    auto plane = std::make_shared<Plane>();
    plane->width = bitmap.Width();
    plane->height = bitmap.Height();
    plane->pixels.resize(std::size_t(plane->width) * std::size_t(plane->height));
    float* out = plane->pixels.data();
    for (int y = 0; y < plane->height; ++y) {
        const TColor* row = bitmap.ScanLine(y);
        for (int x = 0; x < plane->width; ++x) *out++ = float(row[x] & 0xFF);
    }
    return plane;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

FocusFeed::FocusFeed(std::string path)
    : path_(std::move(path)), watch_(std::make_unique<FocusWatch>(path_, lines_, errors_)) {}

FocusFeed::~FocusFeed() = default;

FocusSample FocusFeed::MeasureChosen(const TBitmap& frame, int number, double time) {
    const SearchHint hint{chosen_->x, chosen_->y, chosen_->hfd};
    const std::optional<StarMeasurement> star = MeasureStar(frame, &hint);
    if (star) chosen_ = Chosen{star->peakX, star->peakY, std::isfinite(star->hfd) ? star->hfd : 0.0};
    return SampleOf(number, time, star);
}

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
    watch_->Tick(seconds);
    lines_.str("");
    if (!errors_.str().empty()) {
        // The watch tells a failure once per run of failures; it lasts until the
        // next frame is read.
        failure_ = Trimmed(errors_.str());
        errors_.str("");
    }
    const std::vector<FrameRecord>& frames = watch_->Frames();
    if (frames.size() == seen_) return std::nullopt;
    const int skipped = int(frames.size() - seen_) - 1;
    seen_ = frames.size();
    failure_.clear();

    const FrameRecord& record = frames.back();
    FeedFrame out;
    std::unique_ptr<TBitmap> picture = ReadForShowing(path_);
    if (picture && chosen_)
        out.sample = MeasureChosen(*picture, record.frame, record.time);
    else
        out.sample = SampleOf(record.frame, record.time, record.star);
    out.sample.skipped = skipped;
    if (picture) {
        out.plane = PlaneOf(*picture);
        picture_ = std::move(picture);
    }
    shown_ = out;
    return out;
}

std::optional<FeedFrame> FocusFeed::ChooseStar(int x, int y) {
    if (!picture_ || !shown_ || x < 0 || y < 0 || x >= picture_->Width() || y >= picture_->Height())
        return std::nullopt;
    chosen_ = Chosen{x, y, 0.0};
    FeedFrame out = *shown_;
    try {
        out.sample = MeasureChosen(*picture_, shown_->sample.frame, shown_->sample.time);
    } catch (const std::exception& e) {
        failure_ = e.what();
        return std::nullopt;
    }
    shown_ = out;
    return out;
}

bool FocusFeed::SavePlot(const FocusHistory& history, const std::string& title, const std::string& path) {
    std::vector<FrameRecord> frames;
    frames.reserve(history.Samples().size());
    for (const FocusSample& s : history.Samples()) {
        FrameRecord r{s.frame, s.time, std::nullopt};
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
