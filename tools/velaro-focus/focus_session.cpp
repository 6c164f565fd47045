#include "tools/velaro-focus/focus_session.h"

#include <cmath>
#include <cstdio>
#include <ostream>

#include "platform/controls/application.h"
#include "platform/core/errors.h"
#include "platform/graphics/change_probe.h"
#include "platform/imageio/bmp_reader.h"
#include "platform/imageio/picture_file.h"
#include "tools/velaro-focus/focus_figures.h"

namespace velaro::focus {
namespace {

// The measurement needs a bitmap's pixels; the window's star search fails on
// anything else with the canvas error.
const TBitmap& BitmapOf(const TGraphic& picture) {
    if (picture.Kind() != GraphicKind::Bitmap) throw EInvalidOperation(texts::kCanvasNeedsBitmap);
    return static_cast<const TBitmap&>(picture);
}

TColor PixelOf(const TGraphic& picture, int x, int y) {
    return const_cast<TBitmap&>(BitmapOf(picture)).Canvas().Pixels(x, y);
}

}  // namespace

StarResult MeasureFile(const std::string& fileName, const MeasureOptions& options, std::string* note) {
    imageio::DecodeNotes notes;
    const auto picture = imageio::ReadPictureFile(fileName, &notes);
    if (note) *note = notes.note;
    return MeasureStar(BitmapOf(*picture), options);
}

std::string ErrorText(const std::string& message) { return "velaro-focus: " + TApplication::ErrorBoxText(message); }

std::string MeasurementLine(const StarMeasurement& m, bool severalStars) {
    return FiguresLine(m, false, severalStars);
}

FocusWatch::FocusWatch(std::string fileName, std::ostream& out, std::ostream& err)
    : fileName_(std::move(fileName)), out_(out), err_(err) {}

FocusWatch::~FocusWatch() = default;

void FocusWatch::Failed(const std::string& message) {
    if (!failing_) err_ << ErrorText(message) << std::endl;
    failing_ = true;
}

bool FocusWatch::Changed() {
    if (!held_) return true;
    const std::vector<int> rows = ChangeProbeRows(scanY_);
    const auto fresh = imageio::ReadPictureFileRows(fileName_, rows);
    return ChangeProbeDiffers([&](int x, int y) { return PixelOf(*held_, x, y); },
                              [&](int x, int y) { return PixelOf(*fresh, x, y); }, scanX_, scanY_);
}

void FocusWatch::Tick(double seconds) {
    std::unique_ptr<TGraphic> picture;
    std::optional<StarMeasurement> star;
    try {
        if (!Changed()) {
            failing_ = false;
            return;
        }
        picture = imageio::ReadPictureFile(fileName_);
        const FrameRecord* last = frames_.empty() ? nullptr : &frames_.back();
        // The star of the last frame is looked for where it was.
        std::optional<SearchHint> hint;
        if (last && last->star) hint = SearchHint{last->star->peakX, last->star->peakY, last->star->hfd};
        star = MeasureStar(BitmapOf(*picture), options_, hint ? &*hint : nullptr);
    } catch (const Exception& e) {
        Failed(e.Message());
        return;
    }
    failing_ = false;
    held_ = std::move(picture);
    if (star) {
        scanX_ = star->peakX;
        scanY_ = star->peakY;
    }

    FrameRecord record{int(frames_.size()) + 1, seconds, star};
    frames_.push_back(record);
    // A clipped star's HFD reads wide for lack of its core's light, not for its
    // focus: it is never the best while an unclipped frame exists.
    auto better = [](const StarMeasurement& a, const StarMeasurement& b) {
        return a.saturated != b.saturated ? !a.saturated : a.hfd < b.hfd;
    };
    if (star && std::isfinite(star->hfd) && (!best_ || better(*star, *frames_[*best_].star)))
        best_ = frames_.size() - 1;

    std::string line = "frame=" + std::to_string(record.frame) + " time=" + Fixed(seconds, 3);
    if (star) {
        line += ' ';
        line += FiguresLine(*star, true, options_.stars > 1);
    } else {
        line += " star=none";
    }
    line += " best=" + (best_ ? std::to_string(frames_[*best_].frame) : std::string("none"));
    out_ << line << std::endl;
}

const FrameRecord* FocusWatch::Best() const { return best_ ? &frames_[*best_] : nullptr; }

void FocusWatch::WriteCsv(std::ostream& csv) const {
    csv << "frame,time," << CsvColumns() << '\n';
    for (const FrameRecord& r : frames_) csv << r.frame << ',' << Fixed(r.time, 3) << ',' << CsvCells(r.star) << '\n';
}

std::string FocusWatch::BestLine() const {
    const FrameRecord* b = Best();
    if (!b) return "best=none";
    std::string line = "best=" + std::to_string(b->frame) + " time=" + Fixed(b->time, 3);
    if (b->star->HasFwhm()) line += " fwhm=" + Fixed(b->star->fwhm, 3);
    return line + " hfd=" + Fixed(b->star->hfd, 3);
}

}  // namespace velaro::focus
