#include "tools/velaro-focus/window/focus_views.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "focus/plot/focus_plot.h"
#include "focus/plot/painter_sink.h"
#include <algorithm>
#include <functional>
#include <limits>
#include <cmath>
#include <vector>

namespace velaro::focus {

Theme Theme::Day() {
    return {.background = QColor(246, 246, 244), .panel = Qt::white, .text = QColor(20, 20, 20),
            .dim = QColor(95, 95, 95), .grid = QColor(226, 226, 226), .hfd = QColor(31, 119, 180),
            .fwhm = QColor(255, 127, 14), .best = QColor(30, 150, 40), .cue = QColor(214, 39, 40),
            .cueText = Qt::white, .night = false};
}

// Only red light, and little of it: the eye's rods barely see deep red, so it
// does not undo their adaptation to the dark.
Theme Theme::Night() {
    return {.background = QColor(8, 0, 0), .panel = QColor(18, 0, 0), .text = QColor(200, 24, 16),
            .dim = QColor(130, 14, 8), .grid = QColor(48, 4, 2), .hfd = QColor(230, 30, 20),
            .fwhm = QColor(140, 40, 10), .best = QColor(255, 70, 40), .cue = QColor(60, 0, 0),
            .cueText = QColor(200, 24, 16), .night = true};
}

namespace {

// Linear from the sky to the peak, then a square root, so that the star's
// faint wings show beside its core.
struct Stretch {
    float low = 0, high = 1;
    int operator()(float v) const {
        const float t = std::clamp((v - low) / (high - low), 0.0f, 1.0f);
        return int(std::sqrt(t) * 255.0f + 0.5f);
    }
};

// Black a few noise deviations above the sky (the median), white at the
// brightest value: the sky's grain goes dark and every star stands out.
Stretch StretchOf(std::vector<float> values, double noiseDeviations) {
    Stretch s;
    if (values.empty()) return s;
    s.high = *std::max_element(values.begin(), values.end());
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    const float median = *middle;
    for (float& v : values) v = std::abs(v - median);
    std::nth_element(values.begin(), middle, values.end());
    const float noise = 1.4826f * *middle;
    s.low = median + float(noiseDeviations) * noise;
    if (!(s.low < s.high)) s.low = median;
    if (!(s.high > s.low)) s.high = s.low + 1;  // a flat picture: all black
    return s;
}

}  // namespace

// ---------------------------------------------------------------- the curve

namespace {

// The figure a sample draws: a star's HFD or FWHM; an extended target's
// sharpness stands in the HFD's place.
std::optional<double> FigureOf(const FocusSample& s, bool hfd) {
    if (s.record.extended) return hfd ? std::optional<double>(s.record.extended->sharpness.value) : std::nullopt;
    return hfd ? s.hfd : s.fwhm;
}

bool HasFigure(const FocusSample& s) { return s.HasStar() || s.record.extended.has_value(); }

QString Decimals(double v, int decimals) { return QString::number(v, 'f', decimals); }

}  // namespace

CurveView::CurveView(QWidget* parent) : QWidget(parent) { setMinimumSize(320, 200); }

CurveView::Axis CurveView::AxisNow() const {
    Axis axis;
    if (!history_ || history_->Samples().empty()) return axis;
    axis.span = history_->Span(wholeRun_);
    const std::vector<FocusSample>& samples = history_->Samples();
    int withFigure = 0, positioned = 0;
    for (std::size_t i = axis.span.first; i < axis.span.end; ++i) {
        const FocusSample& s = samples[i];
        if (s.record.extended) axis.extended = true;
        if (!HasFigure(s)) continue;
        ++withFigure;
        if (s.position) ++positioned;
    }
    // Over the focuser's positions when every frame with a figure has one, as
    // the fit takes them: then turning back draws the same V, not a mirror.
    axis.positions = withFigure > 0 && positioned == withFigure;
    return axis;
}

std::optional<double> CurveView::XOf(const Axis& axis, const FocusSample& s) {
    if (!axis.positions) return double(s.frame);
    return s.position;
}

CurveLook CurveView::Look() const {
    CurveLook look;
    look.width = width();
    look.height = height();
    look.area = {60, 14, std::max(10.0, width() - 60.0 - 16), std::max(10.0, height() - 14.0 - 48)};
    look.fillBackground = true;
    look.background = ToRgba(theme_.panel);
    look.grid = ToRgba(theme_.grid);
    look.frame = look.label = ToRgba(theme_.dim);
    look.text = ToRgba(theme_.text);
    look.best = ToRgba(theme_.best);
    look.cue = ToRgba(theme_.cue);
    look.fit = ToRgba(theme_.night ? theme_.dim : QColor(118, 78, 170));
    look.pixels = 12;
    look.roundedTop = false;
    look.verticalGrid = false;
    look.yParts = 5;
    look.xParts = 8;
    look.dotRadius = 0;
    look.dotOutline = false;
    look.bestRadius = 9;
    look.bestLabelAtTop = false;
    look.legendRight = false;
    QColor shade = theme_.cue;
    shade.setAlpha(theme_.night ? 90 : 45);
    look.shade = ToRgba(shade);
    look.banner = ToRgba(theme_.night ? theme_.text : theme_.cue);
    QColor backing = theme_.panel;
    backing.setAlpha(200);
    look.backing = ToRgba(backing);
    QColor band = theme_.night ? theme_.dim : QColor(118, 78, 170);
    band.setAlpha(theme_.night ? 70 : 40);
    look.band = ToRgba(band);
    return look;
}

QRectF CurveView::PlotArea() const {
    const PlotRect a = Look().area;
    return {a.left, a.top, a.width, a.height};
}

// The span's x from its lowest to its highest point; positions get a little
// room either side, so that no point sits on the frame.
void CurveView::PlaceX(const Axis& axis, CurveChart& chart) const {
    const std::vector<FocusSample>& samples = history_->Samples();
    double lo = INFINITY, hi = -INFINITY;
    for (std::size_t i = axis.span.first; i < axis.span.end; ++i)
        if (const auto x = XOf(axis, samples[i]); x && (!axis.positions || HasFigure(samples[i]))) {
            lo = std::min(lo, *x);
            hi = std::max(hi, *x);
        }
    if (!(lo <= hi)) lo = hi = 0;
    if (axis.positions) {
        const double room = std::max(1.0, (hi - lo) * 0.04);
        chart.xLow = lo - room;
        chart.xHigh = hi + room;
    } else {
        chart.xLow = lo;
        chart.xHigh = std::max(hi, lo + 1);
    }
}

// One figure's curve; however long the run, at most a point or two per
// pixel column: the cost of a frame does not grow with the run. The sharpest
// of each stride is kept, so that no best is lost. The figure that decides
// the best (the HFD, an extended target's sharpness) is drawn boldest.
CurveSeries CurveView::SeriesOf(const Axis& axis, const PlottedFigure& figure, std::size_t stride) const {
    const std::vector<FocusSample>& samples = history_->Samples();
    const bool main = axis.extended || figure.name == "HFD";
    CurveSeries series{.name = figure.name, .colour = ToRgba(main ? theme_.hfd : theme_.fwhm), .width = main ? 2.5 : 1.5};
    for (std::size_t i = axis.span.first; i < axis.span.end; i += stride) {
        std::optional<double> x, y;
        for (std::size_t j = i; j < std::min(i + stride, axis.span.end); ++j) {
            const double v = figure.value(samples[j].record);
            const auto at = XOf(axis, samples[j]);
            if (!std::isfinite(v) || !at) continue;
            if (!y || (axis.extended ? v > *y : v < *y)) x = at, y = v;
        }
        if (!x) {
            if (const auto at = XOf(axis, samples[i])) series.x.push_back(*at), series.y.push_back(NAN);
            continue;
        }
        series.x.push_back(*x);
        series.y.push_back(*y);
    }
    return series;
}

// The sharpest frame shown: the history's best for a star, the highest
// sharpness for an extended target.
std::optional<std::size_t> CurveView::BestShown(const Axis& axis) const {
    const std::vector<FocusSample>& samples = history_->Samples();
    std::optional<std::size_t> best;
    if (axis.extended) {
        for (std::size_t i = axis.span.first; i < axis.span.end; ++i)
            if (const auto v = FigureOf(samples[i], true); v && (!best || *v > *FigureOf(samples[*best], true))) best = i;
    } else if (const auto i = history_->BestIndex(); i && *i >= axis.span.first && *i < axis.span.end) {
        best = i;
    }
    if (best && !XOf(axis, samples[*best])) best.reset();
    return best;
}

void CurveView::AddFit(const Axis& axis, CurveChart& chart) const {
    if (!answer_ || !answer_->fit.ok || answer_->overPositions != axis.positions) return;
    if ((answer_->fit.model == CurveModel::Hyperbola) == axis.extended) return;
    const CurveFit& f = answer_->fit;
    FittedCurve fit{.points = {}, .centre = f.c, .error = f.error, .label = {}};
    constexpr int kSteps = 160;
    for (int i = 0; i <= kSteps; ++i) {
        const double x = chart.xLow + (chart.xHigh - chart.xLow) * i / kSteps;
        fit.points.push_back({x, f.At(x)});
    }
    const int decimals = axis.positions ? 0 : 1;
    fit.label = QString::fromUtf8("fit %1 \u00b1 %2").arg(Decimals(f.c, decimals), Decimals(f.error, decimals)).toStdString();
    chart.fit = std::move(fit);
}

CurveChart CurveView::Chart() const {
    CurveChart chart;
    chart.xName = "frame";
    chart.yName = "pixels";
    chart.empty = "The curve of HFD and FWHM grows here, one point a frame";
    if (!history_ || history_->Samples().empty()) return chart;
    const Axis axis = AxisNow();
    const std::vector<FocusSample>& samples = history_->Samples();
    const bool part = !wholeRun_ && samples.size() > kRecentFrames;
    chart.xName = axis.positions ? "focuser position" : "frame";
    if (part) chart.xName += QString(" (the latest %1; A: the whole run)").arg(kRecentFrames).toStdString();
    chart.yName = axis.extended ? "sharpness (higher is sharper)" : "pixels";
    PlaceX(axis, chart);
    chart.yTop = axis.span.top;

    const std::size_t shown = axis.span.end - axis.span.first;
    const std::size_t stride = std::max<std::size_t>(1, shown / std::max<std::size_t>(1, std::size_t(PlotArea().width())));
    for (const PlottedFigure& figure : PlottedFigures(axis.extended)) chart.series.push_back(SeriesOf(axis, figure, stride));
    for (std::size_t i = axis.span.first; i < axis.span.end; i += stride) {
        const FocusSample& s = samples[i];
        const auto x = XOf(axis, s);
        if (!x) continue;
        if (s.HasStar() && s.saturated) chart.saturated.push_back({*x, *s.hfd});
        else if (!HasFigure(s)) chart.missing.push_back(*x);
    }

    const std::optional<std::size_t> best = BestShown(axis);
    if (best) {
        const FocusSample& b = samples[*best];
        const double v = *FigureOf(b, true);
        chart.best = CurveChart::Best{{*XOf(axis, b), v},
                                      QString("best %1").arg(Decimals(v, axis.extended ? 3 : 2)).toStdString()};
    }
    if (!axis.extended && history_->Best() && history_->PastBest()) {
        // Past the best: the side of the best the focuser went on to.
        const auto latest = XOf(axis, samples.back());
        const double from = best ? chart.best->at.x : chart.xLow;
        chart.pastBestFrom = from;
        chart.pastBestBelow = latest && best && *latest < from;
        chart.pastBestText = "PAST BEST";
    }
    AddFit(axis, chart);
    return chart;
}

std::optional<QPointF> CurveView::PointOf(std::size_t index, bool hfd) const {
    if (!history_) return std::nullopt;
    const Axis axis = AxisNow();
    if (index < axis.span.first || index >= axis.span.end) return std::nullopt;
    const FocusSample& f = history_->Samples()[index];
    const auto v = FigureOf(f, hfd);
    const auto x = XOf(axis, f);
    if (!v || !x) return std::nullopt;
    const CurveScale scale(Chart(), Look());
    const PlotPoint at = scale.At(*x, *v);
    return QPointF(at.x, at.y);
}

void CurveView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    PainterSink sink(p, p.font());
    PaintCurve(Chart(), Look(), sink);
}

// ----------------------------------------------------------------- the star

StarView::StarView(QWidget* parent) : QWidget(parent) { setMinimumSize(160, 160); }

void StarView::SetTheme(const Theme& theme) {
    theme_ = theme;
    Render();
    update();
}

void StarView::Show(std::shared_ptr<const Plane> plane, const FocusSample* sample) {
    plane_ = std::move(plane);
    sample_.reset();
    if (sample) sample_ = *sample;
    Render();
    update();
}

void StarView::Refit() {
    fixedHalf_ = 0;
    Render();
    update();
}

// An extended target's region, as measured: at most kRegionPixels on its
// longer side (every step-th pixel), stretched from its darkest to its
// brightest, so that the detail the sharpness weighs shows.
void StarView::RenderRegion(const extended::Region& measured) {
    const int x0 = std::clamp(measured.x, 0, plane_->width - 1), y0 = std::clamp(measured.y, 0, plane_->height - 1);
    const int w = std::clamp(measured.w, 1, plane_->width - x0), h = std::clamp(measured.h, 1, plane_->height - y0);
    constexpr int kRegionPixels = 320;
    const int step = std::max(1, (std::max(w, h) + kRegionPixels - 1) / kRegionPixels);
    const int cw = (w + step - 1) / step, ch = (h + step - 1) / step;
    float low = INFINITY, high = -INFINITY;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const float v = plane_->At(x0 + x * step, y0 + y * step);
            low = std::min(low, v);
            high = std::max(high, v);
        }
    const Stretch stretch{low, high > low ? high : low + 1};
    crop_ = QImage(cw, ch, QImage::Format_RGB32);
    for (int y = 0; y < ch; ++y) {
        auto* row = reinterpret_cast<QRgb*>(crop_.scanLine(y));
        for (int x = 0; x < cw; ++x) row[x] = theme_.Grey(stretch(plane_->At(x0 + x * step, y0 + y * step)));
    }
    regionText_ = QString::fromUtf8("region %1×%2").arg(w).arg(h);
}

void StarView::Render() {
    crop_ = QImage();
    half_ = 0;
    regionText_.clear();
    if (plane_ && !plane_->Empty() && sample_ && sample_->record.extended) return RenderRegion(sample_->record.extended->region);
    if (!plane_ || plane_->Empty() || !sample_ || !sample_->HasStar()) return;
    // Wide enough for the wings and some sky around them, at the first star
    // of the run; then kept, so the star's growing and shrinking shows.
    if (fixedHalf_ == 0) fixedHalf_ = std::clamp(int(std::ceil(2.5 * *sample_->hfd)), 8, 96);
    half_ = fixedHalf_;
    left_ = int(std::lround(sample_->x)) - half_;
    top_ = int(std::lround(sample_->y)) - half_;
    const int side = 2 * half_ + 1;
    std::vector<float> values;
    values.reserve(std::size_t(side) * side);
    for (int y = top_; y < top_ + side; ++y)
        for (int x = left_; x < left_ + side; ++x)
            if (x >= 0 && y >= 0 && x < plane_->width && y < plane_->height) values.push_back(plane_->At(x, y));
    const Stretch stretch = StretchOf(std::move(values), 1.0);
    crop_ = QImage(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        auto* row = reinterpret_cast<QRgb*>(crop_.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const int fx = left_ + x, fy = top_ + y;
            const bool inside = fx >= 0 && fy >= 0 && fx < plane_->width && fy < plane_->height;
            row[x] = inside ? theme_.Grey(stretch(plane_->At(fx, fy))) : theme_.panel.rgb();
        }
    }
}

void StarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme_.panel);
    if (crop_.isNull()) {
        p.setPen(theme_.dim);
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, "No star to show");
        return;
    }
    const double scale = std::min(width(), height()) / double(crop_.width());
    const QRectF target((width() - crop_.width() * scale) / 2, (height() - crop_.height() * scale) / 2,
                        crop_.width() * scale, crop_.height() * scale);
    if (!regionText_.isEmpty()) {
        // The region keeps its shape: it is not square like a star's crop.
        const double fit = std::min(width() / double(crop_.width()), height() / double(crop_.height()));
        const QRectF box((width() - crop_.width() * fit) / 2, (height() - crop_.height() * fit) / 2,
                         crop_.width() * fit, crop_.height() * fit);
        p.drawImage(box, crop_);
        Caption(p, box.topLeft(), regionText_);
        return;
    }
    p.drawImage(target, crop_);  // pixel blocks: no smoothing, the pixels are the data
    p.setRenderHint(QPainter::Antialiasing);
    // Pixel i covers [i - 0.5, i + 0.5] in the centroid's coordinates.
    const QPointF centre(target.left() + (sample_->x - left_ + 0.5) * scale,
                         target.top() + (sample_->y - top_ + 0.5) * scale);
    const double radius = *sample_->hfd / 2 * scale;
    p.setPen(QPen(theme_.night ? theme_.best : QColor(60, 220, 60), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, radius, radius);
    p.setPen(QPen(theme_.night ? theme_.text : QColor(255, 60, 60), 1.5));
    const double arm = std::max(6.0, radius * 0.4);
    p.drawLine(centre - QPointF(arm, 0), centre + QPointF(arm, 0));
    p.drawLine(centre - QPointF(0, arm), centre + QPointF(0, arm));
    Caption(p, target.topLeft(), QString("×%1").arg(scale, 0, 'f', scale < 10 ? 1 : 0));
}

// A caption on a patch of the panel at the picture's corner, so that it
// reads over the sky.
void StarView::Caption(QPainter& p, QPointF corner, const QString& text) const {
    const QRectF label(corner.x() + 4, corner.y() + 4, p.fontMetrics().horizontalAdvance(text) + 10,
                       p.fontMetrics().height() + 4);
    p.setPen(Qt::NoPen);
    p.setBrush(theme_.panel);
    p.drawRoundedRect(label, 3, 3);
    p.setPen(theme_.text);
    p.drawText(label, Qt::AlignCenter, text);
}

// -------------------------------------------------------------- the preview

PreviewView::PreviewView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(160, 90);
    setCursor(Qt::CrossCursor);
    setToolTip("Click a star to measure that one");
}

void PreviewView::SetTheme(const Theme& theme) {
    theme_ = theme;
    Render();
    update();
}

void PreviewView::Show(std::shared_ptr<const Plane> plane, const FocusSample* sample) {
    const bool sameFrame = plane && plane == plane_;
    plane_ = std::move(plane);
    sample_.reset();
    if (sample) sample_ = *sample;
    if (!sameFrame) Render();
    update();
}

void PreviewView::Render() {
    small_ = QImage();
    if (!plane_ || plane_->Empty()) return;
    // Each preview pixel is the brightest of its block, so that stars of a
    // pixel or two stay visible however far the frame is shrunk.
    const int block = std::max(1, int(std::ceil(std::max(plane_->width / 480.0, plane_->height / 320.0))));
    const int w = (plane_->width + block - 1) / block, h = (plane_->height + block - 1) / block;
    std::vector<float> maxima(std::size_t(w) * h, -std::numeric_limits<float>::infinity());
    for (int y = 0; y < plane_->height; ++y) {
        const float* row = plane_->pixels.data() + std::size_t(y) * plane_->width;
        float* out = maxima.data() + std::size_t(y / block) * w;
        for (int x = 0; x < plane_->width; ++x) out[x / block] = std::max(out[x / block], row[x]);
    }
    Stretch stretch = StretchOf(maxima, 3.0);
    // White at the brightest block that has light beside it: a hot pixel is
    // a lone block far above every star, and white at its level would leave
    // the field black. A star's light spills into the blocks around its peak.
    float brightest = -std::numeric_limits<float>::infinity();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = maxima[std::size_t(y) * w + x];
            if (!(v > brightest) || !(v > stretch.low)) continue;
            const float spill = stretch.low + (v - stretch.low) / 8;
            auto lit = [&](int nx, int ny) {
                return nx >= 0 && ny >= 0 && nx < w && ny < h && maxima[std::size_t(ny) * w + nx] >= spill;
            };
            if (lit(x - 1, y) || lit(x + 1, y) || lit(x, y - 1) || lit(x, y + 1)) brightest = v;
        }
    if (brightest > stretch.low) stretch.high = brightest;
    small_ = QImage(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(small_.scanLine(y));
        for (int x = 0; x < w; ++x) row[x] = theme_.Grey(stretch(maxima[std::size_t(y) * w + x]));
    }
}

QRectF PreviewView::Target() const {
    if (!plane_ || plane_->Empty()) return {};
    const double scale = std::min(width() / double(plane_->width), height() / double(plane_->height));
    const double w = plane_->width * scale, h = plane_->height * scale;
    return {(width() - w) / 2, (height() - h) / 2, w, h};
}

QPointF PreviewView::WidgetPoint(double x, double y) const {
    const QRectF t = Target();
    if (t.isEmpty()) return {};
    return {t.left() + (x + 0.5) / plane_->width * t.width(), t.top() + (y + 0.5) / plane_->height * t.height()};
}

std::optional<QPoint> PreviewView::FramePixel(QPointF at) const {
    const QRectF t = Target();
    if (t.isEmpty() || !t.contains(at)) return std::nullopt;
    const int x = std::clamp(int((at.x() - t.left()) / t.width() * plane_->width), 0, plane_->width - 1);
    const int y = std::clamp(int((at.y() - t.top()) / t.height() * plane_->height), 0, plane_->height - 1);
    return QPoint(x, y);
}

void PreviewView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme_.panel);
    if (small_.isNull()) {
        p.setPen(theme_.dim);
        p.drawText(rect(), Qt::AlignCenter, "No frame yet");
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(Target(), small_);
    if (sample_ && sample_->record.extended) {
        // The region measured, in the frame's pixels' corners.
        const extended::Region& r = sample_->record.extended->region;
        p.setPen(QPen(theme_.night ? theme_.best : QColor(60, 220, 60), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(WidgetPoint(r.x - 0.5, r.y - 0.5), WidgetPoint(r.x + r.w - 0.5, r.y + r.h - 0.5)));
    } else if (sample_ && sample_->HasStar()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme_.night ? theme_.best : QColor(60, 220, 60), 2));
        p.setBrush(Qt::NoBrush);
        const QPointF at = WidgetPoint(sample_->x, sample_->y);
        p.drawRect(QRectF(at - QPointF(7, 7), QSizeF(14, 14)));
    }
    if (pressed_ && dragged_) {
        p.setPen(QPen(theme_.night ? theme_.best : QColor(60, 220, 60), 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(*pressed_, *dragged_).normalized());
    }
}

void PreviewView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressed_ = event->position();
    dragged_.reset();
}

void PreviewView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) return;
    dragged_ = event->position();
    update();
}

// A click chooses a star; a drag further than a few pixels sets the region.
void PreviewView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    const QPointF from = *pressed_, to = event->position();
    pressed_.reset();
    dragged_.reset();
    update();
    const auto a = FramePixel(from);
    if ((to - from).manhattanLength() < 6) {
        if (a && choose_) choose_(a->x(), a->y());
        return;
    }
    const auto b = FramePixel(to);
    if (a && b && region_) region_(*a, *b);
}

// -------------------------------------------------------------- the readout

QString TrendWord(const FocusHistory& history) {
    if (const FocusSample* latest = history.Latest(); latest && latest->record.extended) {
        if (history.Samples().size() < 2) return QString();
        switch (latest->record.change) {
            case extended::SeeingChange::Sharper: return "better";
            case extended::SeeingChange::Softer: return "worse";
            case extended::SeeingChange::Within: return "within seeing";
        }
    }
    const std::optional<double> change = history.HfdChange();
    if (!change) return QString();
    if (std::abs(*change) < 0.005) return "same";
    return *change < 0 ? "better" : "worse";
}

const FocusSample* SharpestExtended(const FocusHistory& history) {
    const FocusSample* sharpest = nullptr;
    for (const FocusSample& s : history.Samples())
        if (s.record.extended &&
            (!sharpest || s.record.extended->sharpness.value > sharpest->record.extended->sharpness.value))
            sharpest = &s;
    return sharpest;
}

ReadoutView::ReadoutView(QWidget* parent) : QWidget(parent) { setObjectName("readout"); }

void ReadoutView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme_.background);
    p.setRenderHint(QPainter::Antialiasing);
    const FocusSample* latest = history_ ? history_->Latest() : nullptr;
    const FocusSample* best = history_ ? history_->Best() : nullptr;
    const double h = height(), w = width();
    auto text = [&](QRectF box, const QString& t, double pixels, const QColor& colour, bool bold) {
        QFont f = font();
        f.setPixelSize(std::max(8, int(pixels)));
        f.setBold(bold);
        // Smaller until it fits the width.
        while (f.pixelSize() > 8 && QFontMetricsF(f).horizontalAdvance(t) > box.width())
            f.setPixelSize(f.pixelSize() * 9 / 10);
        p.setFont(f);
        p.setPen(colour);
        p.drawText(box, Qt::AlignCenter, t);
    };
    // An extended target's sharpness in the HFD's place: higher is sharper.
    const bool extended = latest && latest->record.extended;
    const FocusSample* sharpest = extended ? SharpestExtended(*history_) : nullptr;
    text(QRectF(0, h * 0.02, w, h * 0.1), extended ? "SHARPNESS (higher is sharper)" : "HFD", h * 0.06, theme_.dim, false);
    QString value = latest && latest->hfd ? QString::number(*latest->hfd, 'f', 2) : QString::fromUtf8("–");
    if (extended) value = QString::number(latest->record.extended->sharpness.value, 'f', 2);
    text(QRectF(0, h * 0.1, w, h * 0.45), value, h * 0.4, theme_.text, true);
    const QString trend = history_ ? TrendWord(*history_) : QString();
    if (!trend.isEmpty()) {
        const QString arrow = trend == "better" ? QString::fromUtf8(extended ? "\u25B2 " : "\u25BC ")
                              : trend == "worse" ? QString::fromUtf8(extended ? "\u25BC " : "\u25B2 ")
                                                 : "";
        text(QRectF(0, h * 0.55, w, h * 0.2), arrow + trend, h * 0.15,
             trend == "worse" && !theme_.night ? theme_.cue : theme_.text,
             true);
    }
    QString bottom;
    if (sharpest)
        bottom = QString("best %1 (frame %2)").arg(sharpest->record.extended->sharpness.value, 0, 'f', 2).arg(sharpest->frame);
    else if (best && best->hfd)
        bottom = QString("best %1 (frame %2)").arg(*best->hfd, 0, 'f', 2).arg(best->frame);
    if (history_ && history_->PastBest()) bottom += "   PAST BEST";
    text(QRectF(0, h * 0.78, w, h * 0.12), bottom, h * 0.07, theme_.dim, false);
    text(QRectF(0, h * 0.92, w, h * 0.06), "F or a click: back to the window", h * 0.025, theme_.dim, false);
}

void ReadoutView::mousePressEvent(QMouseEvent*) {
    if (leave_) leave_();
}

}  // namespace velaro::focus
