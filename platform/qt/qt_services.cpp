#include "platform/qt/qt_services.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "platform/qt/guard.h"

namespace velaro::qt {

QFont ToQFont(const TFont& font) {
    QFont f(QString::fromStdString(font.Name));
    f.setPixelSize(font.PixelHeight > 0 ? font.PixelHeight : 1);
    f.setBold(font.Bold);
    if (font.Name == "Terminal") {
        f.setStyleHint(QFont::TypeWriter);
        f.setFixedPitch(true);
    }
    return f;
}

namespace {

// The window a dialog or box stands over, centred: the box already open if
// there is one (a tick's error inside the search result box), else the active
// window, else the program's visible window (a tick's error while another
// program has the focus).
QWidget* DialogOwner() {
    if (QWidget* w = QApplication::activeModalWidget()) return w;
    if (QWidget* w = QApplication::activeWindow()) return w;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        if (w->isVisible() && (type == Qt::Window || type == Qt::Dialog)) return w;
    }
    return nullptr;
}

// Application modal, centred over `owner`, or over the screen without one.
// exec() runs a loop of its own, so timer ticks go on meanwhile.
void ShowBox(QWidget* owner, const std::string& caption, const std::string& text, QMessageBox::Icon icon) {
    QMessageBox box(owner);
    box.setIcon(icon);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

}  // namespace

std::optional<std::string> QtDialogService::OpenFile(const std::string& initialName) {
    // No title and no filter of our own; the name box starts with the current
    // name, and a typed name of a file that does not exist yet is taken as it is.
    QFileDialog dialog(DialogOwner());
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (!initialName.empty()) dialog.selectFile(QString::fromStdString(initialName));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return files.first().toStdString();
}

void QtDialogService::ShowMessage(const std::string& caption, const std::string& text) {
    // The simple message box stands in the middle of the screen, wherever the
    // window is.
    ShowBox(nullptr, caption, text, QMessageBox::NoIcon);
}

void QtDialogService::ShowError(const std::string& caption, const std::string& text) {
    ShowBox(DialogOwner(), caption, text, QMessageBox::Critical);
}

struct QtTimerService::Entry {
    QTimer* timer = nullptr;  // deleted later: StopTimer may run inside its own tick
};

QtTimerService::QtTimerService() = default;

QtTimerService::~QtTimerService() {
    for (auto& [id, entry] : timers_) delete entry->timer;
}

int QtTimerService::StartTimer(int intervalMs, std::function<void()> tick) {
    // A QTimer lives on the GUI thread and posts its ticks there. While the
    // thread is busy, a due tick is kept once and delivered when it is free;
    // ticks never queue up behind each other.
    auto* timer = new QTimer;
    timer->setTimerType(Qt::CoarseTimer);
    timer->setInterval(intervalMs < 0 ? 0 : intervalMs);
    QObject::connect(timer, &QTimer::timeout, timer, [tick = std::move(tick)] { Guard(tick); });
    timer->start();
    if (!timer->isActive()) {  // the system has no timer left
        delete timer;
        return 0;
    }
    const int id = nextId_++;
    auto entry = std::make_unique<Entry>();
    entry->timer = timer;
    timers_.emplace(id, std::move(entry));
    return id;
}

void QtTimerService::StopTimer(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->timer->stop();
    it->second->timer->deleteLater();
    timers_.erase(it);
}

void QtEventLoop::Run() {
    QEventLoop loop;
    running_ = &loop;
    loop.exec();
    running_ = nullptr;
}

void QtEventLoop::Quit() {
    if (running_) running_->exit(0);
}

int QtTextMeasurer::TextWidth(const TFont& font, const std::string& text) {
    return QFontMetrics(ToQFont(font)).horizontalAdvance(QString::fromStdString(text));
}

int QtTextMeasurer::LineHeight(const TFont& font) {
    return QFontMetrics(ToQFont(font)).height();
}

}  // namespace velaro::qt
