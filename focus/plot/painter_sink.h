// The curve painter's calls drawn with Qt's painter: into the plot file's
// image and onto the focus window's curve alike.
#pragma once

#include <QFont>
#include <QPainter>

#include "focus/plot/curve_painter.h"

namespace velaro::focus {

class PainterSink : public CurveSink {
public:
    // Text is drawn in `font` at the sizes the painter asks for.
    PainterSink(QPainter& painter, QFont font) : p_(painter), font_(std::move(font)) {}

    void Line(PlotPoint a, PlotPoint b, const Pen& pen) override;
    void Path(const std::vector<std::vector<PlotPoint>>& pieces, const Pen& pen) override;
    void Ellipse(PlotPoint centre, double radius, const std::optional<Pen>& pen,
                 const std::optional<Rgba>& fill) override;
    void Rect(const PlotRect& rect, const std::optional<Pen>& pen, const std::optional<Rgba>& fill) override;
    void Polygon(const std::vector<PlotPoint>& points, const Rgba& fill) override;
    void Text(const PlotRect& box, const std::string& text, const TextStyle& style) override;
    void UpwardText(PlotPoint centre, const PlotRect& box, const std::string& text, const TextStyle& style) override;
    double TextWidth(const std::string& text, double pixels, bool bold) override;
    double TextHeight(double pixels) override;
    void Clip(const PlotRect& rect) override;
    void Unclip() override;

private:
    QFont FontOf(double pixels, bool bold) const;
    void DrawText(const QRectF& box, const std::string& text, const TextStyle& style);

    QPainter& p_;
    QFont font_;
};

QColor ToQColor(const Rgba& c);
Rgba ToRgba(const QColor& c);

}  // namespace velaro::focus
