// Where the focus window gets its frames from: the one place that knows the
// watch and the measurement. Every tick it asks the watch for a new frame and
// hands the window that frame's figures together with its brightness, which the
// window needs for the star's crop and the preview. Free of Qt.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "analysis/focus/plane.h"
#include "tools/velaro-focus/focus_history.h"

namespace velaro {
class TBitmap;
}

namespace velaro::focus {

class FocusWatch;

struct FeedFrame {
    FocusSample sample;
    // The frame the figures were measured on; null when it could not be read
    // again for showing (the window then keeps the last picture it has).
    std::shared_ptr<const Plane> plane;
};

// The reason given for a frame in which no star stands out.
inline constexpr char kNoStarText[] = "no star stands above the sky noise";

class FocusFeed {
public:
    // PATH is the frame file (or the folder) the capture program writes.
    explicit FocusFeed(std::string path);
    ~FocusFeed();

    const std::string& Path() const { return path_; }

    // One look at the file. Gives the newest frame when there is a new one.
    std::optional<FeedFrame> Tick(double seconds);

    // Why the file cannot be read, as long as that lasts; empty otherwise.
    const std::string& Failure() const { return failure_; }

    // The star nearest the pixel (x, y) of the shown frame is measured from now
    // on, and followed from frame to frame. Gives the shown frame measured anew
    // on that star, or nothing when no frame is shown yet.
    std::optional<FeedFrame> ChooseStar(int x, int y);

    // The curve as a PNG picture (the picture velaro-focus --watch --plot writes);
    // false when it cannot be written.
    static bool SavePlot(const FocusHistory& history, const std::string& title, const std::string& path);

private:
    std::optional<FeedFrame> NextFrame(double seconds);
    // The chosen star in the frame, which then becomes the star followed.
    FocusSample MeasureChosen(const TBitmap& frame, int number, double time);

    std::string path_;
    std::ostringstream lines_;  // the watch's text lines: the window shows figures instead
    std::ostringstream errors_;
    std::unique_ptr<FocusWatch> watch_;
    std::size_t seen_ = 0;  // frames of the watch handed on
    std::string failure_;
    // The frame shown last, kept for measuring another star on it.
    std::unique_ptr<TBitmap> picture_;
    std::optional<FeedFrame> shown_;
    struct Chosen {
        int x, y;
        double hfd;
    };
    std::optional<Chosen> chosen_;
};

}  // namespace velaro::focus
