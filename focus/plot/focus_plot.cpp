#include "focus/plot/focus_plot.h"

#include "focus/plot/painter_sink.h"
#include "focus/session/focus_figures.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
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

const Rgba kCurveColours[] = {{255, 127, 14}, {31, 119, 180}};

// The run as the painter draws it: frames along x with half a frame of margin
// either side, the figures up from 0.
CurveChart ChartOf(const std::vector<FrameRecord>& frames, const FrameRecord* best, const std::string& title) {
    CurveChart chart;
    const bool extended = std::any_of(frames.begin(), frames.end(), [](const FrameRecord& r) { return bool(r.extended); });
    chart.title = title;
    chart.xName = "frame";
    chart.yName = extended ? "sharpness (higher is sharper)" : "pixels";
    const int first = frames.empty() ? 1 : frames.front().frame;
    const int last = frames.empty() ? 1 : frames.back().frame;
    chart.xLow = first - 0.5;
    chart.xHigh = std::max(last, first + 1) + 0.5;
    chart.yTop = 1;
    const std::vector<PlottedFigure> plotted = PlottedFigures(extended);
    for (std::size_t i = 0; i < plotted.size(); ++i) {
        CurveSeries series{.name = plotted[i].name, .colour = kCurveColours[i % 2]};
        for (const FrameRecord& r : frames) {
            series.x.push_back(r.frame);
            series.y.push_back(plotted[i].value(r));
            if (std::isfinite(series.y.back())) chart.yTop = std::max(chart.yTop, series.y.back());
        }
        chart.series.push_back(std::move(series));
    }
    for (const FrameRecord& r : frames)
        if (r.star && r.star->saturated && std::isfinite(r.star->hfd)) chart.saturated.push_back({double(r.frame), r.star->hfd});
    if (best && (best->star || best->extended)) {
        const double v = best->extended ? best->extended->sharpness.value : best->star->hfd;
        const QString label = best->extended
                                  ? QString("best: frame %1, sharpness %2").arg(best->frame).arg(v, 0, 'f', 2)
                                  : QString("best: frame %1, HFD %2 px").arg(best->frame).arg(v, 0, 'f', 2);
        chart.best = CurveChart::Best{{double(best->frame), v}, label.toStdString()};
    }
    return chart;
}

}  // namespace

std::vector<PlottedFigure> PlottedFigures(bool extended) {
    std::vector<PlottedFigure> plotted;
    for (const Figure& f : Figures()) {
        const std::string name = QString(f.name).toUpper().toStdString();
        if (extended && f.extendedPlotted)
            plotted.push_back({name, [&f](const FrameRecord& r) { return r.extended ? f.extendedPlotted(*r.extended) : NAN; }});
        if (!extended && f.plotted)
            plotted.push_back({name, [&f](const FrameRecord& r) { return r.star ? f.plotted(*r.star) : NAN; }});
    }
    return plotted;
}

bool WriteFocusPlot(const std::vector<FrameRecord>& frames, const FrameRecord* best, const std::string& title,
                    const std::string& path) {
    EnsureGuiApplication();
    QImage image(kPlotWidth, kPlotHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    CurveLook look;
    look.width = kPlotWidth;
    look.height = kPlotHeight;
    look.area = {70, 45, kPlotWidth - 70 - 25, kPlotHeight - 45 - 55};
    PainterSink sink(p, p.font());
    PaintCurve(ChartOf(frames, best, title), look, sink);
    p.end();
    return image.save(QString::fromStdString(path), "PNG");
}

}  // namespace velaro::focus
