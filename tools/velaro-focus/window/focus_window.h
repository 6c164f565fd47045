// The focus window of velaro-focus: the latest frame's HFD and FWHM in digits
// that can be read at arm's length, the curve of both over the frames with the
// best one marked, the star itself and a preview of the frame. A view over the
// run's history; every decision it shows is FocusHistory's.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>

#include "focus/history/focus_history.h"
#include "tools/velaro-focus/window/focus_feed.h"
#include "tools/velaro-focus/window/focus_views.h"

class QLabel;
class QPushButton;

namespace velaro::focus {

// The point size of the two large figures.
inline constexpr int kFigurePointSize = 54;
// How often the window looks at the file.
inline constexpr int kTickMilliseconds = 100;

class FocusWindow : public QWidget {
public:
    explicit FocusWindow(QWidget* parent = nullptr);
    ~FocusWindow() override;

    // Follows this file or folder from now on; the history starts over.
    void Follow(const std::string& path);
    // Starts the timer that looks at the file every kTickMilliseconds.
    void Start();
    // One look at the file, as the timer makes it: seconds since Follow.
    void Tick(double seconds);

    // The star nearest the frame pixel (x, y) becomes the one measured; the
    // curve starts over with it.
    void ChooseStar(int x, int y);
    void Reset();
    // Without a dialog; false and the reason in the state line when the file
    // cannot be written.
    bool SaveCsv(const std::string& path);
    bool SavePlot(const std::string& path);
    void SetNight(bool night);
    // The file dialog, or the folder dialog; follows what the user picks.
    void AskForPath(bool folder);

    const FocusHistory& History() const { return history_; }
    bool Night() const { return night_; }

private:
    void Build();
    void ApplyTheme();
    void Show(const FeedFrame& frame);
    void Refresh();
    QPushButton* AddButton(const QString& text, const char* name);

    std::unique_ptr<FocusFeed> feed_;
    FocusHistory history_;
    std::shared_ptr<const Plane> plane_;
    QTimer timer_;
    QElapsedTimer clock_;
    bool night_ = false;
    std::string saved_;  // what the last save wrote, for the state line

    QLabel* hfd_ = nullptr;
    QLabel* fwhm_ = nullptr;
    QLabel* hfdBest_ = nullptr;
    QLabel* fwhmBest_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* cue_ = nullptr;
    QLabel* source_ = nullptr;
    QPushButton* nightButton_ = nullptr;
    CurveView* curve_ = nullptr;
    StarView* star_ = nullptr;
    PreviewView* preview_ = nullptr;
};

// velaro-focus --window [PATH]: the window on its own, following PATH or, without
// it, what the user picks. Returns the program's exit code.
int RunFocusWindow(int argc, char** argv, const std::string& path);

}  // namespace velaro::focus
