// The focus curve, drawn once for every place that shows it: the plot file a
// run leaves and the focus window's live curve. The painter decides what goes
// where (scale, grid, points, marks, legend) and hands plain drawing calls to
// a sink; a sink draws them with whatever it has (QPainter in the window and
// for the PNG). No toolkit here, so the layout can be tested without one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velaro::focus {

struct Rgba {
    int r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

struct PlotPoint {
    double x = 0, y = 0;
};

struct PlotRect {
    double left = 0, top = 0, width = 0, height = 0;
    double Right() const { return left + width; }
    double Bottom() const { return top + height; }
    PlotPoint Centre() const { return {left + width / 2, top + height / 2}; }
};

struct Pen {
    Rgba colour;
    double width = 1;
    bool dashed = false;
};

enum class Align { Left, Centre, Right };

struct TextStyle {
    Rgba colour;
    double pixels = 13;
    bool bold = false;
    Align align = Align::Centre;  // across; always centred up and down
    bool wrap = false;
};

// What a painter draws on. Every call carries all it needs; a sink keeps no
// state between calls but the clip.
class CurveSink {
public:
    virtual ~CurveSink() = default;
    virtual void Line(PlotPoint a, PlotPoint b, const Pen& pen) = 0;
    // Connected points, one stroke for all the pieces (a gap between pieces).
    virtual void Path(const std::vector<std::vector<PlotPoint>>& pieces, const Pen& pen) = 0;
    virtual void Ellipse(PlotPoint centre, double radius, const std::optional<Pen>& pen,
                         const std::optional<Rgba>& fill) = 0;
    virtual void Rect(const PlotRect& rect, const std::optional<Pen>& pen, const std::optional<Rgba>& fill) = 0;
    virtual void Polygon(const std::vector<PlotPoint>& points, const Rgba& fill) = 0;
    virtual void Text(const PlotRect& box, const std::string& text, const TextStyle& style) = 0;
    // Text read upwards, turned a quarter about `centre`; `box` is relative to it.
    virtual void UpwardText(PlotPoint centre, const PlotRect& box, const std::string& text, const TextStyle& style) = 0;
    virtual double TextWidth(const std::string& text, double pixels, bool bold) = 0;
    virtual double TextHeight(double pixels) = 0;
    // Drawing outside `rect` is cut off until Unclip.
    virtual void Clip(const PlotRect& rect) = 0;
    virtual void Unclip() = 0;
};

// A step of 1, 2 or 5 times a power of ten that cuts `span` into about `parts`.
double RoundStep(double span, int parts);

// One figure's points: its value over x (a frame or a focuser position); a
// NaN value leaves a gap.
struct CurveSeries {
    std::string name;  // in the legend
    Rgba colour;
    double width = 2;
    std::vector<double> x{}, y{};
};

// The fitted curve: its points, the position it predicts and that
// position's uncertainty, shown as a band.
struct FittedCurve {
    std::vector<PlotPoint> points;
    double centre = 0, error = 0;
    std::string label;  // beside the predicted position
};

// What a picture of the curve shows, in the figures' own units.
struct CurveChart {
    std::string title;  // empty: none
    std::string xName, yName;
    std::vector<CurveSeries> series;  // drawn in this order; the legend lists the last first
    double xLow = 0, xHigh = 1;       // the x the plot spans
    double yTop = 1;                  // the figure at the top of the scale (its bottom is 0)
    std::vector<PlotPoint> saturated;  // points whose star is clipped: a square
    std::vector<double> missing;       // x of frames without a figure: a cross on the axis
    struct Best {
        PlotPoint at;
        std::string label;
    };
    std::optional<Best> best;
    std::optional<FittedCurve> fit;
    std::optional<double> pastBestFrom;  // the plot turns the cue's colour right of this x,
    bool pastBestBelow = false;          // or left of it
    std::string pastBestText;            // in large type over the curves
    std::string empty;                   // said in the plot while it has no series
};

// How a picture looks: its size and plot area, colours and type sizes.
struct CurveLook {
    double width = 900, height = 520;
    PlotRect area;
    Rgba background{255, 255, 255}, grid{225, 225, 225}, frame{0, 0, 0}, text{0, 0, 0}, label{0, 0, 0};
    Rgba best{44, 160, 44}, cue{214, 39, 40}, fit{120, 120, 120};
    bool fillBackground = false;
    double pixels = 13, titlePixels = 15;
    // The plot file's scale starts at 0 and ends on a grid line above the
    // highest point; the window's ends at yTop itself, points above it drawn
    // as arrows at its top.
    bool roundedTop = true;
    bool verticalGrid = true;
    int yParts = 6, xParts = 10;
    double dotRadius = 3;  // beside each series' line; 0: the line's width + 1
    bool dotOutline = true;
    double bestRadius = 8;
    bool bestLabelAtTop = true;  // else beside the best point
    bool legendRight = true;
    // Past the best: the shade right of the best and the banner's type and backing.
    Rgba shade{214, 39, 40, 45}, banner{214, 39, 40}, backing{255, 255, 255, 200};
    Rgba band{120, 120, 120, 40};  // the fitted position's uncertainty
};

// Where a figure lands in the picture.
class CurveScale {
public:
    CurveScale(const CurveChart& chart, const CurveLook& look);
    double X(double x) const;
    double Y(double value) const;
    PlotPoint At(double x, double value) const { return {X(x), Y(value)}; }
    const PlotRect& Area() const { return area_; }
    double Top() const { return top_; }
    double Step() const { return step_; }

private:
    PlotRect area_;
    double x0_ = 0, x1_ = 1, top_ = 1, step_ = 1;
};

void PaintCurve(const CurveChart& chart, const CurveLook& look, CurveSink& sink);

}  // namespace velaro::focus
