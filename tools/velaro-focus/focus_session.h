// What velaro-focus does with a frame file, apart from the command line and the
// clock: measuring one frame, and watching the file as the window's timed
// refresh does, one tick at a time, so that a test can drive the ticks itself.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/focus/star_measure.h"
#include "platform/graphics/graphic.h"

namespace velaro::focus {

// Reads the file with the window's readers and measures its brightest star
// (or with options.stars the median of several). A file the window cannot
// read, or whose picture is not a bitmap, raises the platform error the window
// would show; a frame without a star gives the reason. `note`, when given,
// learns what the read noticed without failing (pixel data that ended early).
StarResult MeasureFile(const std::string& fileName, const MeasureOptions& options = {}, std::string* note = nullptr);

// The line for a failure with this message: the tool's name, then the text the
// window's error box shows.
std::string ErrorText(const std::string& message);

// The one-shot line of figures (focus_figures.h).
std::string MeasurementLine(const StarMeasurement& m, bool severalStars = false);

struct FrameRecord {
    int frame = 0;      // 1 for the first frame read
    double time = 0;    // seconds since the watch started
    std::optional<StarMeasurement> star;
};

// Watches one file. Every tick reads the rows of the two probe pixels (the
// star's peak and (8, 8)); when their red bytes differ from the frame held, or
// no frame is held yet, the whole file is read and measured, and one line goes
// to `out`. A failing read is told on `err` once per run of failures; the watch
// carries on with the next tick.
class FocusWatch {
public:
    FocusWatch(std::string fileName, std::ostream& out, std::ostream& err);
    ~FocusWatch();

    void Tick(double seconds);
    // How stars are measured: with options.stars, the median of several.
    void SetOptions(const MeasureOptions& options) { options_ = options; }

    const std::vector<FrameRecord>& Frames() const { return frames_; }
    // The sharpest frame so far: the smallest HFD, an unsaturated star before
    // any saturated one; nullptr before any star.
    const FrameRecord* Best() const;
    // A header row, then one row per frame.
    void WriteCsv(std::ostream& csv) const;
    // "best=<n> time=... fwhm=... hfd=..." or "best=none".
    std::string BestLine() const;

private:
    void Failed(const std::string& message);
    bool Changed();

    std::string fileName_;
    std::ostream& out_;
    std::ostream& err_;
    std::unique_ptr<TGraphic> held_;
    int scanX_ = 0, scanY_ = 0;
    bool failing_ = false;
    std::vector<FrameRecord> frames_;
    std::optional<std::size_t> best_;
    MeasureOptions options_;
};

}  // namespace velaro::focus
