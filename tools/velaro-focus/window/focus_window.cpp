#include "tools/velaro-focus/window/focus_window.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <cmath>
#include <fstream>

#include "platform/qt/desktop_session.h"

namespace velaro::focus {
namespace {

QString Number(double v) { return QString::number(v, 'f', 2); }

// "−0.12 sharper" or "+0.30 softer": smaller is sharper for both figures.
QString Change(const std::optional<double>& change) {
    if (!change) return QString();
    if (std::abs(*change) < 0.005) return "no change";
    const QString sign = *change < 0 ? QString::fromUtf8("\u2212") : QString("+");
    return QString("%1%2 %3").arg(sign, Number(std::abs(*change)), *change < 0 ? "sharper" : "softer");
}

QLabel* MakeLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

}  // namespace

FocusWindow::FocusWindow(QWidget* parent) : QWidget(parent) {
    setObjectName("focusWindow");
    setWindowTitle("Velaro Focus");
    Build();
    ApplyTheme();
    Refresh();
    timer_.setInterval(kTickMilliseconds);
    QObject::connect(&timer_, &QTimer::timeout, this,
                     [this] { Tick(double(clock_.nsecsElapsed()) / 1e9); });
}

FocusWindow::~FocusWindow() = default;

QPushButton* FocusWindow::AddButton(const QString& text, const char* name) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setFocusPolicy(Qt::NoFocus);  // no focus frame lighting up in the dark
    return b;
}

void FocusWindow::Build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);

    // The two figures, side by side.
    auto* figures = new QGridLayout;
    figures->setHorizontalSpacing(28);
    figures->setVerticalSpacing(0);
    QFont big = font();
    big.setPointSize(kFigurePointSize);
    big.setBold(true);
    int column = 0;
    for (auto [name, value, best] : {std::tuple{"HFD", &hfd_, &hfdBest_}, std::tuple{"FWHM", &fwhm_, &fwhmBest_}}) {
        auto* caption = MakeLabel(QString("%1 (px)").arg(name), "caption", this);
        *value = MakeLabel("–", name == std::string("HFD") ? "hfdValue" : "fwhmValue", this);
        (*value)->setFont(big);
        (*value)->setMinimumWidth(QFontMetrics(big).horizontalAdvance("88.88") + 8);
        *best = MakeLabel("", name == std::string("HFD") ? "hfdBest" : "fwhmBest", this);
        figures->addWidget(caption, 0, column);
        figures->addWidget(*value, 1, column);
        figures->addWidget(*best, 2, column);
        ++column;
    }
    figures->setColumnStretch(2, 1);
    cue_ = MakeLabel("", "pastBest", this);
    cue_->setAlignment(Qt::AlignCenter);
    cue_->setWordWrap(true);
    QFont cueFont = font();
    cueFont.setPointSize(20);
    cueFont.setBold(true);
    cue_->setFont(cueFont);
    cue_->setVisible(false);
    figures->addWidget(cue_, 0, 2, 3, 1);
    layout->addLayout(figures);

    // The curve on the left, the star and the frame on the right.
    auto* middle = new QHBoxLayout;
    curve_ = new CurveView(this);
    curve_->setObjectName("curve");
    curve_->SetHistory(&history_);
    middle->addWidget(curve_, 3);
    auto* side = new QVBoxLayout;
    side->addWidget(MakeLabel("Star", "caption", this));
    star_ = new StarView(this);
    star_->setObjectName("star");
    side->addWidget(star_, 3);
    side->addWidget(MakeLabel("Frame: click a star to measure it", "caption", this));
    preview_ = new PreviewView(this);
    preview_->setObjectName("preview");
    preview_->OnChoose([this](int x, int y) { ChooseStar(x, y); });
    side->addWidget(preview_, 2);
    middle->addLayout(side, 1);
    layout->addLayout(middle, 1);

    state_ = MakeLabel("", "state", this);
    state_->setWordWrap(true);
    QFont stateFont = font();
    stateFont.setPointSize(13);
    stateFont.setBold(true);
    state_->setFont(stateFont);
    layout->addWidget(state_);

    auto* buttons = new QHBoxLayout;
    QPushButton* openFile = AddButton("Open file…", "openFile");
    QPushButton* openFolder = AddButton("Open folder…", "openFolder");
    QPushButton* reset = AddButton("Reset", "reset");
    QPushButton* csv = AddButton("Save CSV", "saveCsv");
    QPushButton* plot = AddButton("Save plot", "savePlot");
    nightButton_ = AddButton("Night mode", "night");
    nightButton_->setCheckable(true);
    nightButton_->setToolTip("Dim red on black, for the eyes at the telescope (key N)");
    new QShortcut(QKeySequence(Qt::Key_N), this, [this] { SetNight(!night_); });
    for (QPushButton* b : {openFile, openFolder, reset, csv, plot, nightButton_}) buttons->addWidget(b);
    source_ = MakeLabel("", "source", this);
    source_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    buttons->addWidget(source_, 1);
    layout->addLayout(buttons);

    QObject::connect(openFile, &QPushButton::clicked, this, [this] { AskForPath(false); });
    QObject::connect(openFolder, &QPushButton::clicked, this, [this] { AskForPath(true); });
    QObject::connect(reset, &QPushButton::clicked, this, [this] { Reset(); });
    QObject::connect(csv, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, "Save CSV", "focus.csv", "CSV files (*.csv)");
        if (!path.isEmpty()) SaveCsv(path.toStdString());
    });
    QObject::connect(plot, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, "Save plot", "focus.png", "PNG pictures (*.png)");
        if (!path.isEmpty()) SavePlot(path.toStdString());
    });
    QObject::connect(nightButton_, &QPushButton::toggled, this, [this](bool on) { SetNight(on); });
}

void FocusWindow::ApplyTheme() {
    const Theme t = night_ ? Theme::Night() : Theme::Day();
    auto css = [](const QColor& c) { return c.name(); };
    setStyleSheet(QString("QWidget#focusWindow { background: %1; }"
                          "QLabel { color: %2; }"
                          "QLabel#caption, QLabel#hfdBest, QLabel#fwhmBest, QLabel#source { color: %3; }"
                          "QLabel#pastBest { background: %4; color: %5; border-radius: 6px; padding: 8px; }"
                          "QPushButton { background: %6; color: %2; border: 1px solid %3; border-radius: 4px;"
                          " padding: 6px 14px; }"
                          "QPushButton:checked { background: %7; }"
                          "QPushButton:pressed { background: %7; }")
                      .arg(css(t.background), css(t.text), css(t.dim), css(t.cue), css(t.cueText), css(t.panel),
                           css(t.grid)));
    curve_->SetTheme(t);
    star_->SetTheme(t);
    preview_->SetTheme(t);
}

void FocusWindow::SetNight(bool night) {
    if (night == night_) return;
    night_ = night;
    if (nightButton_->isChecked() != night) nightButton_->setChecked(night);
    ApplyTheme();
}

void FocusWindow::Follow(const std::string& path) {
    feed_ = std::make_unique<FocusFeed>(path);
    plane_.reset();
    history_.Reset();
    saved_.clear();
    clock_.start();
    star_->Show(nullptr, nullptr);
    preview_->Show(nullptr, nullptr);
    Refresh();
}

void FocusWindow::Start() {
    if (!clock_.isValid()) clock_.start();
    timer_.start();
}

void FocusWindow::Tick(double seconds) {
    if (!feed_) return;
    const std::string failedBefore = feed_->Failure();
    if (const std::optional<FeedFrame> frame = feed_->Tick(seconds)) {
        Show(*frame);
    } else if (feed_->Failure() != failedBefore) {
        Refresh();
    }
}

void FocusWindow::Show(const FeedFrame& frame) {
    history_.Add(frame.sample);
    if (frame.plane) plane_ = frame.plane;
    const FocusSample* latest = history_.Latest();
    star_->Show(plane_, latest);
    preview_->Show(plane_, latest);
    Refresh();
}

void FocusWindow::ChooseStar(int x, int y) {
    if (!feed_) return;
    if (const std::optional<FeedFrame> frame = feed_->ChooseStar(x, y)) {
        // Another star's figures on the same curve would compare unlike with unlike.
        history_.Reset();
        Show(*frame);
    }
}

void FocusWindow::Reset() {
    history_.Reset();
    saved_.clear();
    Refresh();
}

bool FocusWindow::SaveCsv(const std::string& path) {
    std::ofstream out(path);
    history_.WriteCsv(out);
    out.close();
    saved_ = out ? "Saved " + path : "Cannot write " + path;
    Refresh();
    return bool(out);
}

bool FocusWindow::SavePlot(const std::string& path) {
    const std::string title = "Velaro Focus: " + (feed_ ? feed_->Path() : std::string());
    const bool ok = FocusFeed::SavePlot(history_, title, path);
    saved_ = ok ? "Saved " + path : "Cannot write " + path;
    Refresh();
    return ok;
}

void FocusWindow::AskForPath(bool folder) {
    const QString path = folder ? QFileDialog::getExistingDirectory(this, "Follow the frames in a folder")
                                : QFileDialog::getOpenFileName(this, "Follow a frame file", QString(),
                                                               "Frames (*.bmp *.fits *.fit *.fts *.png *.tif *.tiff);;"
                                                               "All files (*)");
    if (path.isEmpty()) return;
    Follow(path.toStdString());
    Start();
}

void FocusWindow::Refresh() {
    const FocusSample* latest = history_.Latest();
    const FocusSample* best = history_.Best();
    hfd_->setText(latest && latest->hfd ? Number(*latest->hfd) : "–");
    fwhm_->setText(latest && latest->fwhm ? Number(*latest->fwhm) : "–");
    auto bestLine = [&](const std::optional<double>& bestValue, const std::optional<double>& change) {
        QStringList parts;
        if (best && bestValue) parts << QString("best %1 (frame %2)").arg(Number(*bestValue)).arg(best->frame);
        if (change) parts << Change(change);
        return parts.join("   ");
    };
    hfdBest_->setText(bestLine(best ? best->hfd : std::nullopt, history_.HfdChange()));
    fwhmBest_->setText(bestLine(best ? best->fwhm : std::nullopt, history_.FwhmChange()));

    const bool past = history_.PastBest();
    cue_->setVisible(past);
    if (past) cue_->setText(QString("PAST BEST\nturn back towards frame %1").arg(best->frame));

    QString state;
    if (!feed_) {
        state = "Choose a frame file or a folder to follow.";
    } else if (!feed_->Failure().empty()) {
        state = "Cannot read the file: " + QString::fromStdString(feed_->Failure());
    } else if (!latest) {
        state = "Waiting for the first frame of " + QString::fromStdString(feed_->Path());
    } else if (!latest->HasStar()) {
        state = "No star: " + QString::fromStdString(latest->noStar);
    } else if (latest->saturated) {
        state = "Saturated star: its core is clipped, so the figures follow its wings. "
                "Shorten the exposure or click a fainter star.";
    } else if (!saved_.empty()) {
        state = QString::fromStdString(saved_);
    }
    state_->setText(state);

    QString source = feed_ ? QFileInfo(QString::fromStdString(feed_->Path())).fileName() : QString();
    if (latest) source += QString("   frame %1").arg(latest->frame);
    if (history_.Skipped() > 0) source += QString("   %1 skipped").arg(history_.Skipped());
    source_->setText(source);
    curve_->update();
}

int RunFocusWindow(int argc, char** argv, const std::string& path) {
    if (!qt::ExplainMissingDisplay("velaro-focus")) return 1;
    // The desktop matches the window to its own .desktop entry by this id: the
    // Wayland app id, and on X11 the window's class, which is the application name.
    QGuiApplication::setDesktopFileName(QStringLiteral(VELARO_FOCUS_DESKTOP_ID));
    QCoreApplication::setApplicationName(QStringLiteral(VELARO_FOCUS_DESKTOP_ID));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velaro Focus"));
    auto platformGuard = std::make_unique<qt::PlatformFailureGuard>("velaro-focus");
    QApplication app(argc, argv);
    platformGuard.reset();
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/focus-icons/%1x%1/apps/" VELARO_FOCUS_DESKTOP_ID ".png").arg(size),
                     QSize(size, size));
    QApplication::setWindowIcon(icon);

    FocusWindow window;
    window.resize(1100, 720);
    window.show();
    if (path.empty()) {
        // Once the window stands, so that the dialog has it as its parent.
        QTimer::singleShot(0, &window, [&window] { window.AskForPath(false); });
    } else {
        window.Follow(path);
        window.Start();
    }
    return app.exec();
}

}  // namespace velaro::focus
