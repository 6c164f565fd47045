#include "focus/plot/curve_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velaro::focus {
namespace {

// A tick's number with as many decimals as the step needs.
std::string TickNumber(double v, double step) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", step < 1 ? (step < 0.1 ? 2 : 1) : 0, v);
    return text;
}

// Grid, frame, ticks, axis names and the title.
void DrawAxes(const CurveChart& chart, const CurveLook& look, const CurveScale& s, CurveSink& sink) {
    const PlotRect& area = s.Area();
    const Pen grid{look.grid};
    for (double v = 0; v <= s.Top() + 1e-9; v += s.Step())
        sink.Line({area.left, s.Y(v)}, {area.Right(), s.Y(v)}, grid);
    const double x0 = chart.xLow, x1 = std::max(chart.xHigh, chart.xLow + 1e-9);
    const double xStep = std::max(1.0, RoundStep(x1 - x0, look.xParts));
    if (look.verticalGrid)
        for (double f = std::ceil(x0 / xStep) * xStep; f <= x1; f += xStep)
            sink.Line({s.X(f), area.top}, {s.X(f), area.Bottom()}, grid);
    sink.Rect(area, Pen{look.frame}, std::nullopt);
    TextStyle label{.colour = look.label, .pixels = look.pixels, .align = Align::Right};
    for (double v = 0; v <= s.Top() + 1e-9; v += s.Step())
        sink.Text({0, s.Y(v) - 10, area.left - 8, 20}, TickNumber(v, s.Step()), label);
    label.align = Align::Centre;
    for (double f = std::ceil(x0 / xStep) * xStep; f <= x1; f += xStep)
        sink.Text({s.X(f) - 30, area.Bottom() + 4, 60, 18}, TickNumber(f, 1), label);
    sink.Text({area.left, look.height - 26, area.width, 20}, chart.xName, label);
    sink.UpwardText({16, area.Centre().y}, {-150, -10, 300, 20}, chart.yName, label);
    if (!chart.title.empty())
        sink.Text({area.left, 10, area.width, 24}, chart.title,
                  {.colour = look.text, .pixels = look.titlePixels, .bold = true, .align = Align::Left});
}

// The fitted curve under the points: the band of the predicted position's
// uncertainty, the position as a line with its label, the curve dashed.
void DrawFit(const FittedCurve& fit, const CurveLook& look, const CurveScale& s, CurveSink& sink) {
    const PlotRect& area = s.Area();
    sink.Clip(area);
    const double left = s.X(fit.centre - fit.error), right = s.X(fit.centre + fit.error);
    sink.Rect({std::min(left, right), area.top, std::max(std::abs(right - left), 1.0), area.height}, std::nullopt,
              look.band);
    const double x = s.X(fit.centre);
    sink.Line({x, area.top}, {x, area.Bottom()}, Pen{look.fit, 1.5});
    std::vector<PlotPoint> points;
    for (const PlotPoint& p : fit.points) points.push_back(s.At(p.x, p.y));
    sink.Path({points}, Pen{look.fit, 2, true});
    sink.Unclip();
    if (!fit.label.empty()) {
        const double w = sink.TextWidth(fit.label, look.pixels, true) + 8;
        const bool right = x < area.Centre().x;
        const double at = std::clamp(right ? x + 6 : x - 6 - w, area.left + 2, std::max(area.left + 2, area.Right() - 2 - w));
        sink.Text({at, area.Bottom() - 24, w, 20}, fit.label,
                  {.colour = look.fit, .pixels = look.pixels, .bold = true, .align = Align::Centre});
    }
}

// One figure's curve with a dot per point; points without a figure leave a
// gap. Points above a scale that is not rounded up lie above the plot: an
// arrow at its top shows them.
void DrawSeries(const CurveSeries& series, const CurveLook& look, const CurveScale& s, CurveSink& sink) {
    std::vector<std::vector<PlotPoint>> pieces;
    std::vector<PlotPoint> dots;
    bool open = false;
    for (std::size_t i = 0; i < std::min(series.x.size(), series.y.size()); ++i) {
        if (!std::isfinite(series.y[i])) {
            open = false;
            continue;
        }
        const PlotPoint at = s.At(series.x[i], series.y[i]);
        if (!open) pieces.emplace_back();
        pieces.back().push_back(at);
        dots.push_back(at);
        open = true;
    }
    const PlotRect& area = s.Area();
    if (!look.roundedTop) sink.Clip({area.left, area.top - 1, area.width, area.height + 1});
    sink.Path(pieces, Pen{series.colour, series.width});
    const double radius = look.dotRadius > 0 ? look.dotRadius : series.width + 1;
    const std::optional<Pen> outline = look.dotOutline ? std::optional<Pen>(Pen{series.colour, series.width}) : std::nullopt;
    for (const PlotPoint& at : dots) {
        if (at.y >= area.top) {
            sink.Ellipse(at, radius, outline, series.colour);
        } else {
            const double x = at.x;
            sink.Polygon({{x, area.top + 1}, {x - 4, area.top + 8}, {x + 4, area.top + 8}}, series.colour);
        }
    }
    if (!look.roundedTop) sink.Unclip();
}

// Clipped stars (their figures read wide: a square says why) and frames
// without a figure (a cross on the axis).
void DrawMarks(const CurveChart& chart, const CurveLook& look, const CurveScale& s, CurveSink& sink) {
    for (const PlotPoint& p : chart.saturated) {
        const PlotPoint at = s.At(p.x, p.y);
        sink.Rect({at.x - 6, std::max(at.y, s.Area().top) - 6, 12, 12}, Pen{look.cue, 2}, std::nullopt);
    }
    for (double x : chart.missing) {
        const PlotPoint at = s.At(x, 0);
        const Pen pen{look.frame, 1.5};
        sink.Line({at.x - 4, at.y - 10}, {at.x + 4, at.y - 2}, pen);
        sink.Line({at.x - 4, at.y - 2}, {at.x + 4, at.y - 10}, pen);
    }
}

// The sharpest frame: a dashed line through it, a ring on its figure and its
// figures written on the side of the line with more room.
void DrawBest(const CurveChart::Best& best, const CurveLook& look, const CurveScale& s, CurveSink& sink) {
    const PlotRect& area = s.Area();
    const PlotPoint at = s.At(best.at.x, best.at.y);
    sink.Line({at.x, area.top}, {at.x, area.Bottom()}, Pen{look.best, 2, true});
    sink.Ellipse({at.x, std::max(at.y, area.top)}, look.bestRadius, Pen{look.best, 3}, std::nullopt);
    const bool right = at.x < area.Centre().x;
    const TextStyle style{.colour = look.best, .pixels = look.pixels, .align = right ? Align::Left : Align::Right};
    if (look.bestLabelAtTop) {
        sink.Text({right ? at.x + 8 : at.x - 258, area.top + 6, 250, 20}, best.label, style);
        return;
    }
    // Beside the ring, inside the plot wherever the ring is: never cut by its edge.
    const double w = sink.TextWidth(best.label, look.pixels, false) + 4, h = sink.TextHeight(look.pixels);
    const double x = std::clamp(right ? at.x + 12 : at.x - 12 - w, area.left + 2, std::max(area.left + 2, area.Right() - 2 - w));
    const double y = std::clamp(at.y + 10, area.top + 2, std::max(area.top + 2, area.Bottom() - 2 - h));
    sink.Text({x, y, w, h}, best.label, {.colour = look.best, .pixels = look.pixels});
}

// A line for each curve, and the square when a frame was saturated.
void DrawLegend(const CurveChart& chart, const CurveLook& look, const CurveScale& s, CurveSink& sink) {
    const PlotPoint legend{look.legendRight ? s.Area().Right() - 150 : s.Area().left + 10, s.Area().top + 14};
    const TextStyle text{.colour = look.text, .pixels = look.pixels, .align = Align::Left};
    int row = 0;
    for (auto series = chart.series.rbegin(); series != chart.series.rend(); ++series) {
        const double y = legend.y + 20 * row++;
        sink.Line({legend.x, y}, {legend.x + 28, y}, Pen{series->colour, series->width});
        sink.Text({legend.x + 36, y - 10, 110, 20}, series->name, text);
    }
    if (!chart.saturated.empty()) {
        const double y = legend.y + 20 * row++;
        sink.Rect({legend.x + 8, y - 6, 12, 12}, Pen{look.cue, 2}, std::nullopt);
        sink.Text({legend.x + 36, y - 10, 110, 20}, "saturated", text);
    }
}

// Past the best: the plot right of the best shaded, and the banner over the
// curves, so that no line crosses it.
void DrawPastBestShade(double from, bool below, const CurveLook& look, const CurveScale& s, CurveSink& sink) {
    const PlotRect& area = s.Area();
    const double x = std::clamp(s.X(from), area.left, area.Right());
    if (below) sink.Rect({area.left, area.top, x - area.left, area.height}, std::nullopt, look.shade);
    else sink.Rect({x, area.top, area.Right() - x, area.height}, std::nullopt, look.shade);
}

void DrawPastBestBanner(const std::string& text, const CurveLook& look, const CurveScale& s, CurveSink& sink) {
    const PlotRect& area = s.Area();
    const double pixels = 20;
    const double w = sink.TextWidth(text, pixels, true) + 8;
    const PlotRect box{std::max(area.left + 4, area.Right() - 6 - w), area.top + 4, w, 28};
    sink.Rect(box, std::nullopt, look.backing);
    sink.Text(box, text, {.colour = look.banner, .pixels = pixels, .bold = true});
}

}  // namespace

double RoundStep(double span, int parts) {
    const double raw = span / parts;
    if (!(raw > 0) || !std::isfinite(raw)) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw) return m * power;
    return 10 * power;
}

CurveScale::CurveScale(const CurveChart& chart, const CurveLook& look) : area_(look.area) {
    x0_ = chart.xLow;
    x1_ = chart.xHigh > chart.xLow ? chart.xHigh : chart.xLow + 1;
    const double top = chart.yTop > 0 && std::isfinite(chart.yTop) ? chart.yTop : 1;
    if (look.roundedTop) {
        step_ = RoundStep(top * 1.1, look.yParts);
        top_ = std::ceil(top * 1.1 / step_) * step_;
    } else {
        // The scale's top as it is, not rounded up to a grid line: near focus
        // every pixel of height goes to the bottom of the V.
        top_ = top;
        step_ = RoundStep(top, look.yParts);
    }
}

double CurveScale::X(double x) const { return area_.left + (x - x0_) / (x1_ - x0_) * area_.width; }
double CurveScale::Y(double value) const { return area_.Bottom() - value / top_ * area_.height; }

void PaintCurve(const CurveChart& chart, const CurveLook& look, CurveSink& sink) {
    if (look.fillBackground) sink.Rect({0, 0, look.width, look.height}, std::nullopt, look.background);
    const CurveScale s(chart, look);
    DrawAxes(chart, look, s, sink);
    const bool anyPoint = std::any_of(chart.series.begin(), chart.series.end(), [](const CurveSeries& c) {
        return std::any_of(c.y.begin(), c.y.end(), [](double v) { return std::isfinite(v); });
    });
    if (!anyPoint && chart.missing.empty() && !chart.empty.empty()) {
        sink.Text(s.Area(), chart.empty, {.colour = look.frame, .pixels = look.pixels, .wrap = true});
        return;
    }
    if (chart.pastBestFrom) DrawPastBestShade(*chart.pastBestFrom, chart.pastBestBelow, look, s, sink);
    if (chart.fit) DrawFit(*chart.fit, look, s, sink);
    for (const CurveSeries& series : chart.series) DrawSeries(series, look, s, sink);
    if (!chart.pastBestText.empty()) DrawPastBestBanner(chart.pastBestText, look, s, sink);
    DrawMarks(chart, look, s, sink);
    if (chart.best) DrawBest(*chart.best, look, s, sink);
    DrawLegend(chart, look, s, sink);
}

}  // namespace velaro::focus
