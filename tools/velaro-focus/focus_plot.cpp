#include "tools/velaro-focus/focus_plot.h"

#include "tools/velaro-focus/focus_figures.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

namespace velaro::focus {
namespace {

// Qt's own warnings ("QStandardPaths: XDG_RUNTIME_DIR not set", font
// fallbacks) say nothing about the plot and would stand in the tool's output
// among its lines; the tool reports what went wrong itself.
void IgnoreQtMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

// Text needs a running application object; a tool has none of its own.
void EnsureGuiApplication() {
    if (QCoreApplication::instance()) return;
    qInstallMessageHandler(IgnoreQtMessages);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "velaro-focus";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

// A step of 1, 2 or 5 times a power of ten that gives about `count` ticks.
double NiceStep(double range, int count) {
    const double raw = range / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return m * power;
    return 10 * power;
}

QString Number(double v, double step) { return QString::number(v, 'f', step < 1 ? (step < 0.1 ? 2 : 1) : 0); }

}  // namespace

bool WriteFocusPlot(const std::vector<FrameRecord>& frames, const FrameRecord* best, const std::string& title,
                    const std::string& path) {
    EnsureGuiApplication();
    QImage image(kPlotWidth, kPlotHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(13);
    p.setFont(font);

    const QRectF area(70, 45, kPlotWidth - 70 - 25, kPlotHeight - 45 - 55);
    const int first = frames.empty() ? 1 : frames.front().frame;
    const int last = frames.empty() ? 1 : frames.back().frame;
    const double x0 = first - 0.5, x1 = std::max(last, first + 1) + 0.5;
    // The curves: the figures the table marks for the plot (HFD and FWHM).
    std::vector<const Figure*> plotted;
    for (const Figure& f : Figures())
        if (f.plotted) plotted.push_back(&f);
    double top = 1;
    for (const FrameRecord& r : frames)
        if (r.star)
            for (const Figure* f : plotted)
                if (const double v = f->plotted(*r.star); std::isfinite(v)) top = std::max(top, v);
    const double yStep = NiceStep(top * 1.1, 6);
    const double y1 = std::ceil(top * 1.1 / yStep) * yStep;
    auto px = [&](double f) { return area.left() + (f - x0) / (x1 - x0) * area.width(); };
    auto py = [&](double v) { return area.bottom() - v / y1 * area.height(); };

    // Grid, ticks and labels.
    p.setPen(QColor(225, 225, 225));
    for (double v = 0; v <= y1 + 1e-9; v += yStep) p.drawLine(QPointF(area.left(), py(v)), QPointF(area.right(), py(v)));
    const double xStep = std::max(1.0, NiceStep(x1 - x0, 10));
    for (double f = std::ceil(x0 / xStep) * xStep; f <= x1; f += xStep)
        p.drawLine(QPointF(px(f), area.top()), QPointF(px(f), area.bottom()));
    p.setPen(Qt::black);
    p.drawRect(area);
    for (double v = 0; v <= y1 + 1e-9; v += yStep)
        p.drawText(QRectF(0, py(v) - 10, area.left() - 8, 20), Qt::AlignRight | Qt::AlignVCenter, Number(v, yStep));
    for (double f = std::ceil(x0 / xStep) * xStep; f <= x1; f += xStep)
        p.drawText(QRectF(px(f) - 30, area.bottom() + 4, 60, 18), Qt::AlignCenter, Number(f, 1));
    p.drawText(QRectF(area.left(), kPlotHeight - 26, area.width(), 20), Qt::AlignCenter, "frame");
    p.save();
    p.translate(16, area.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-100, -10, 200, 20), Qt::AlignCenter, "pixels");
    p.restore();
    QFont bold = font;
    bold.setBold(true);
    bold.setPixelSize(15);
    p.setFont(bold);
    p.drawText(QRectF(area.left(), 10, area.width(), 24), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(title));
    p.setFont(font);

    // One curve per figure; frames without a star leave a gap.
    auto curve = [&](const QColor& colour, const std::function<double(const StarMeasurement&)>& value) {
        p.setPen(QPen(colour, 2));
        QPainterPath path;
        bool open = false;
        for (const FrameRecord& r : frames) {
            const double v = r.star ? value(*r.star) : NAN;
            if (!std::isfinite(v)) {
                open = false;
                continue;
            }
            const QPointF at(px(r.frame), py(v));
            if (open) path.lineTo(at);
            else path.moveTo(at);
            open = true;
        }
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setBrush(colour);
        for (const FrameRecord& r : frames)
            if (r.star && std::isfinite(value(*r.star))) p.drawEllipse(QPointF(px(r.frame), py(value(*r.star))), 3, 3);
    };
    const QColor palette[] = {QColor(255, 127, 14), QColor(31, 119, 180)}, bestColour(44, 160, 44);
    const QColor saturatedColour(214, 39, 40);
    std::vector<std::pair<QString, QColor>> legendRows;
    for (std::size_t i = 0; i < plotted.size(); ++i) {
        const QColor colour = palette[i % 2];
        curve(colour, [f = plotted[i]](const StarMeasurement& m) { return f->plotted(m); });
        legendRows.insert(legendRows.begin(), {QString(plotted[i]->name).toUpper(), colour});
    }
    // Frames whose star is clipped: their figures read wide, and a red square
    // on the HFD says why.
    bool anySaturated = false;
    p.setPen(QPen(saturatedColour, 2));
    p.setBrush(Qt::NoBrush);
    for (const FrameRecord& r : frames)
        if (r.star && r.star->saturated && std::isfinite(r.star->hfd)) {
            p.drawRect(QRectF(px(r.frame) - 6, py(r.star->hfd) - 6, 12, 12));
            anySaturated = true;
        }

    if (best && best->star) {
        p.setPen(QPen(bestColour, 2, Qt::DashLine));
        p.drawLine(QPointF(px(best->frame), area.top()), QPointF(px(best->frame), area.bottom()));
        p.setPen(QPen(bestColour, 3));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(px(best->frame), py(best->star->hfd)), 8, 8);
        const QString label = QString("best: frame %1, HFD %2 px").arg(best->frame).arg(best->star->hfd, 0, 'f', 2);
        const bool right = px(best->frame) < area.center().x();
        p.drawText(QRectF(right ? px(best->frame) + 8 : px(best->frame) - 258, area.top() + 6, 250, 20),
                   (right ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, label);
    }

    // Legend, top right.
    const QPointF legend(area.right() - 150, area.top() + 14);
    int row = 0;
    for (const auto& [name, colour] : legendRows) {
        const double y = legend.y() + 20 * row++;
        p.setPen(QPen(colour, 2));
        p.drawLine(QPointF(legend.x(), y), QPointF(legend.x() + 28, y));
        p.setPen(Qt::black);
        p.drawText(QRectF(legend.x() + 36, y - 10, 110, 20), Qt::AlignLeft | Qt::AlignVCenter, name);
    }
    if (anySaturated) {
        const double y = legend.y() + 20 * row++;
        p.setPen(QPen(saturatedColour, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(legend.x() + 8, y - 6, 12, 12));
        p.setPen(Qt::black);
        p.drawText(QRectF(legend.x() + 36, y - 10, 110, 20), Qt::AlignLeft | Qt::AlignVCenter, "saturated");
    }
    p.end();
    return image.save(QString::fromStdString(path), "PNG");
}

}  // namespace velaro::focus
