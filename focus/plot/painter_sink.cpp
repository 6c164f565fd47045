#include "focus/plot/painter_sink.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>

namespace velaro::focus {
namespace {

QPointF Q(PlotPoint p) { return {p.x, p.y}; }
QRectF Q(const PlotRect& r) { return {r.left, r.top, r.width, r.height}; }

QPen QtPen(const Pen& pen) {
    return QPen(QBrush(ToQColor(pen.colour)), pen.width, pen.dashed ? Qt::DashLine : Qt::SolidLine);
}

void SetPenAndBrush(QPainter& p, const std::optional<Pen>& pen, const std::optional<Rgba>& fill) {
    if (pen) p.setPen(QtPen(*pen));
    else p.setPen(Qt::NoPen);
    if (fill) p.setBrush(ToQColor(*fill));
    else p.setBrush(Qt::NoBrush);
}

}  // namespace

QColor ToQColor(const Rgba& c) { return QColor(c.r, c.g, c.b, c.a); }
Rgba ToRgba(const QColor& c) { return {c.red(), c.green(), c.blue(), c.alpha()}; }

void PainterSink::Line(PlotPoint a, PlotPoint b, const Pen& pen) {
    p_.setPen(QtPen(pen));
    p_.drawLine(Q(a), Q(b));
}

void PainterSink::Path(const std::vector<std::vector<PlotPoint>>& pieces, const Pen& pen) {
    QPainterPath path;
    for (const auto& piece : pieces)
        for (std::size_t i = 0; i < piece.size(); ++i) i == 0 ? path.moveTo(Q(piece[i])) : path.lineTo(Q(piece[i]));
    SetPenAndBrush(p_, pen, std::nullopt);
    p_.drawPath(path);
}

void PainterSink::Ellipse(PlotPoint centre, double radius, const std::optional<Pen>& pen,
                          const std::optional<Rgba>& fill) {
    SetPenAndBrush(p_, pen, fill);
    p_.drawEllipse(Q(centre), radius, radius);
}

void PainterSink::Rect(const PlotRect& rect, const std::optional<Pen>& pen, const std::optional<Rgba>& fill) {
    if (!pen && fill) {
        p_.fillRect(Q(rect), ToQColor(*fill));
        return;
    }
    SetPenAndBrush(p_, pen, fill);
    p_.drawRect(Q(rect));
}

void PainterSink::Polygon(const std::vector<PlotPoint>& points, const Rgba& fill) {
    QPolygonF polygon;
    for (const PlotPoint& at : points) polygon << Q(at);
    SetPenAndBrush(p_, std::nullopt, fill);
    p_.drawPolygon(polygon);
}

QFont PainterSink::FontOf(double pixels, bool bold) const {
    QFont font = font_;
    if (bold) font.setBold(true);
    font.setPixelSize(std::max(1, int(pixels + 0.5)));
    return font;
}

void PainterSink::DrawText(const QRectF& box, const std::string& text, const TextStyle& style) {
    p_.setFont(FontOf(style.pixels, style.bold));
    p_.setPen(ToQColor(style.colour));
    int flags = Qt::AlignVCenter;
    flags |= style.align == Align::Left ? Qt::AlignLeft : style.align == Align::Right ? Qt::AlignRight : Qt::AlignHCenter;
    if (style.wrap) flags |= Qt::TextWordWrap;
    p_.drawText(box, flags, QString::fromStdString(text));
}

void PainterSink::Text(const PlotRect& box, const std::string& text, const TextStyle& style) {
    DrawText(Q(box), text, style);
}

void PainterSink::UpwardText(PlotPoint centre, const PlotRect& box, const std::string& text, const TextStyle& style) {
    p_.save();
    p_.translate(Q(centre));
    p_.rotate(-90);
    DrawText(Q(box), text, style);
    p_.restore();
}

double PainterSink::TextWidth(const std::string& text, double pixels, bool bold) {
    return QFontMetricsF(FontOf(pixels, bold)).horizontalAdvance(QString::fromStdString(text));
}

double PainterSink::TextHeight(double pixels) { return QFontMetricsF(FontOf(pixels, false)).height(); }

void PainterSink::Clip(const PlotRect& rect) {
    p_.save();
    p_.setClipRect(Q(rect));
}

void PainterSink::Unclip() { p_.restore(); }

}  // namespace velaro::focus
