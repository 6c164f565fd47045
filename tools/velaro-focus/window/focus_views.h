// The pictures of the focus window: the curve of HFD and FWHM over the frames,
// the star's zoomed crop, and the preview of the whole frame where a click
// chooses the star. Each paints from what it was last given and holds no
// state of the run beyond that.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "analysis/focus/plane.h"
#include "focus/history/focus_history.h"

namespace velaro::focus {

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

class CurveView : public QWidget {
public:
    explicit CurveView(QWidget* parent = nullptr);
    void SetHistory(const FocusHistory* history) { history_ = history; update(); }
    void SetTheme(const Theme& theme) { theme_ = theme; update(); }
    // Where the point of the sample with this index is drawn, HFD or FWHM;
    // nothing for a figure the sample lacks.
    std::optional<QPointF> PointOf(std::size_t index, bool hfd) const;
    QSize sizeHint() const override { return {560, 300}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Scale {
        QRectF plot;
        int firstFrame = 0, lastFrame = 1;
        double top = 1;
        QPointF At(int frame, double value) const;
    };
    Scale ScaleNow() const;

    const FocusHistory* history_ = nullptr;
    Theme theme_ = Theme::Day();
};

// The star, zoomed: a stretched crop around the centroid with the centroid's
// cross and the circle of half the flux (the HFD's diameter) drawn on it.
class StarView : public QWidget {
public:
    explicit StarView(QWidget* parent = nullptr);
    void Show(std::shared_ptr<const Plane> plane, const FocusSample* sample);
    void SetTheme(const Theme& theme);
    // Pixels of the frame from the centroid to the crop's edge; 0 without a star.
    int HalfSize() const { return half_; }
    QSize sizeHint() const override { return {260, 260}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void Render();

    std::shared_ptr<const Plane> plane_;
    std::optional<FocusSample> sample_;
    Theme theme_ = Theme::Day();
    QImage crop_;
    int half_ = 0, left_ = 0, top_ = 0;
};

// The whole frame, small, with the measured star boxed. A click asks for the
// star nearest the pixel clicked.
class PreviewView : public QWidget {
public:
    explicit PreviewView(QWidget* parent = nullptr);
    void Show(std::shared_ptr<const Plane> plane, const FocusSample* sample);
    void SetTheme(const Theme& theme);
    void OnChoose(std::function<void(int x, int y)> choose) { choose_ = std::move(choose); }
    // The widget position that shows the frame pixel (x, y), and back.
    QPointF WidgetPoint(double x, double y) const;
    std::optional<QPoint> FramePixel(QPointF at) const;
    QSize sizeHint() const override { return {260, 150}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void Render();
    QRectF Target() const;

    std::shared_ptr<const Plane> plane_;
    std::optional<FocusSample> sample_;
    Theme theme_ = Theme::Day();
    QImage small_;
    std::function<void(int, int)> choose_;
};

}  // namespace velaro::focus
