// The pictures of the focus window: the focus curve,
// the star's zoomed crop, and the preview of the whole frame where a click
// chooses the star. Each paints from what it was last given and holds no
// state of the run beyond that.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "platform/graphics/plane.h"
#include "focus/history/focus_history.h"
#include "focus/plot/curve_painter.h"
#include "focus/session/focus_answer.h"

namespace velaro::focus {

struct PlottedFigure;

// The colours of one look: by day, and the night look that keeps the eyes
// dark-adapted (nothing but dim red on black).
struct Theme {
    QColor background, panel, text, dim, grid, hfd, fwhm, best, cue, cueText;
    bool night = false;
    // The grey level v (0..255) of a star picture in this look.
    QRgb Grey(int v) const { return night ? qRgb(v, v / 12, v / 24) : qRgb(v, v, v); }

    static Theme Day();
    static Theme Night();
};

// The curve over the frames, or over the focuser's positions when the frames
// carry them: HFD and FWHM of a star, or an extended target's sharpness
// (higher is sharper); the best frame, the fitted curve with its predicted
// position and band, and the past-best shade. Drawn by the curve painter that
// draws the plot file too.
class CurveView : public QWidget {
public:
    explicit CurveView(QWidget* parent = nullptr);
    void SetHistory(const FocusHistory* history) { history_ = history; update(); }
    void SetTheme(const Theme& theme) { theme_ = theme; update(); }
    // The curve fitted through the run, drawn when it gave an answer.
    void SetAnswer(const std::optional<FocusAnswer>& answer) { answer_ = answer; update(); }
    // The whole run, or its latest kRecentFrames.
    void SetWholeRun(bool whole) { wholeRun_ = whole; update(); }
    bool WholeRun() const { return wholeRun_; }
    // Where the point of the sample with this index is drawn, HFD (or an
    // extended target's sharpness) or FWHM; nothing for a figure the sample
    // lacks or a sample not shown. A point above the scale lies above the
    // plot: it is drawn clipped at its top.
    std::optional<QPointF> PointOf(std::size_t index, bool hfd) const;
    // The plot's area in the widget.
    QRectF PlotArea() const;
    // What the curve shows now, in the figures' units; for the tests.
    CurveChart Chart() const;
    QSize sizeHint() const override { return {560, 300}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // What the span shown is drawn over.
    struct Axis {
        CurveSpan span;
        bool positions = false;  // the focuser's, for every frame with a figure
        bool extended = false;   // an extended target's sharpness instead of a star's widths
    };
    Axis AxisNow() const;
    static std::optional<double> XOf(const Axis& axis, const FocusSample& s);
    CurveLook Look() const;
    void PlaceX(const Axis& axis, CurveChart& chart) const;
    CurveSeries SeriesOf(const Axis& axis, const PlottedFigure& figure, std::size_t stride) const;
    std::optional<std::size_t> BestShown(const Axis& axis) const;
    void AddFit(const Axis& axis, CurveChart& chart) const;

    const FocusHistory* history_ = nullptr;
    std::optional<FocusAnswer> answer_;
    bool wholeRun_ = false;
    Theme theme_ = Theme::Day();
};

// The star, zoomed: a stretched crop around the centroid with the centroid's
// cross and the circle of half the flux (the HFD's diameter) drawn on it; for
// an extended target, the region its sharpness is measured in.
class StarView : public QWidget {
public:
    explicit StarView(QWidget* parent = nullptr);
    void Show(std::shared_ptr<const Plane> plane, const FocusSample* sample);
    void SetTheme(const Theme& theme);
    // Pixels of the frame from the centroid to the crop's edge; 0 without a star.
    // Chosen for the first star of a run and kept until Refit.
    int HalfSize() const { return half_; }
    // The next star shown sets the zoom anew.
    void Refit();
    QSize sizeHint() const override { return {260, 260}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void Render();
    void RenderRegion(const extended::Region& measured);
    void Caption(QPainter& p, QPointF corner, const QString& text) const;

    std::shared_ptr<const Plane> plane_;
    std::optional<FocusSample> sample_;
    Theme theme_ = Theme::Day();
    QImage crop_;
    QString regionText_;  // "region W×H" while the crop is an extended target's region
    int half_ = 0, left_ = 0, top_ = 0;
    int fixedHalf_ = 0;  // the run's zoom; 0 until a star sets it
};

// The whole frame, small, with the measured star boxed. A click asks for the
// star nearest the pixel clicked.
class PreviewView : public QWidget {
public:
    explicit PreviewView(QWidget* parent = nullptr);
    void Show(std::shared_ptr<const Plane> plane, const FocusSample* sample);
    void SetTheme(const Theme& theme);
    void OnChoose(std::function<void(int x, int y)> choose) { choose_ = std::move(choose); }
    // A rectangle dragged over the frame: its corners, in frame pixels.
    void OnRegion(std::function<void(QPoint, QPoint)> region) { region_ = std::move(region); }
    // The widget position that shows the frame pixel (x, y), and back.
    QPointF WidgetPoint(double x, double y) const;
    std::optional<QPoint> FramePixel(QPointF at) const;
    QSize sizeHint() const override { return {260, 150}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Render();
    QRectF Target() const;
    std::optional<QPointF> pressed_, dragged_;  // a drag under way, in the widget
    std::function<void(QPoint, QPoint)> region_;

    std::shared_ptr<const Plane> plane_;
    std::optional<FocusSample> sample_;
    Theme theme_ = Theme::Day();
    QImage small_;
    std::function<void(int, int)> choose_;
};

// The readout for the dark, filling the screen: the latest HFD in digits as
// large as the screen allows, whether it got better or worse, and the best so
// far. A click leaves it.
class ReadoutView : public QWidget {
public:
    explicit ReadoutView(QWidget* parent = nullptr);
    void SetHistory(const FocusHistory* history) { history_ = history; update(); }
    void SetTheme(const Theme& theme) { theme_ = theme; update(); }
    void OnLeave(std::function<void()> leave) { leave_ = std::move(leave); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    const FocusHistory* history_ = nullptr;
    Theme theme_ = Theme::Day();
    std::function<void()> leave_;
};

// "better", "worse" or "same": the latest HFD against the frame before with
// a star; empty before there are two. For an extended target, whether its
// sharpness stands above or below the seeing's band ("better", "worse") or
// within it ("within seeing").
QString TrendWord(const FocusHistory& history);

// An extended target's sharpest frame: the highest sharpness, the earliest
// among equals; nullptr without one.
const FocusSample* SharpestExtended(const FocusHistory& history);

}  // namespace velaro::focus
