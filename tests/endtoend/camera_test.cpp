// scripts/camera.sh with its test pattern feeding the real window: ffmpeg writes
// a new BMP frame under one name ten times a second, the frames decode with the
// program's own reader and change, and the timed refresh follows them. The
// ticks are fired by the test at the refresh's pace while the frames arrive in
// real time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <chrono>
#include <regex>
#include <set>

#include "platform/imageio/picture_file.h"
#include "platform/qt/qt_services.h"
#include "tests/support/fake_services.h"
#include "tests/qt/live_window.h"

namespace velaro::qt {
namespace {

using Clock = std::chrono::steady_clock;

// The bar heights of a diagram, one per column.
std::vector<int> Bars(TImage* image) {
    std::vector<int> bars;
    TBitmap* b = image->Picture().AsBitmap();
    if (!b) return bars;
    for (int x = 0; x < b->Width(); ++x) {
        int n = 0;
        for (int y = 0; y < b->Height(); ++y) n += b->Canvas().Pixels(x, y) == clBlue;
        bars.push_back(n);
    }
    return bars;
}

// The frame's red bytes as one string, to tell frames apart.
std::string Reds(const TBitmap& b) {
    std::string s;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) s += char(GetRValue(b.ScanLine(y)[x]));
    return s;
}

// Rows without a single lit pixel: rows a half-written file lacks (the sky of
// the pattern is never pure black).
int BlackRows(const TBitmap& b) {
    int black = 0;
    for (int y = 0; y < b.Height(); ++y) {
        bool lit = false;
        for (int x = 0; x < b.Width() && !lit; ++x) lit = b.ScanLine(y)[x] != 0;
        black += !lit;
    }
    return black;
}

class CameraPattern : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_FALSE(QStandardPaths::findExecutable("ffmpeg").isEmpty())
            << "ffmpeg is missing; scripts/deps.sh installs it";
        frame_ = dir_.filePath("webcam.bmp");
        camera_.setProgram("bash");
        camera_.setArguments({VELARO_CAMERA_SCRIPT, "--test-pattern", "--size", "320x240", "--rate", "10",
                              "--duration", "60", frame_});
        camera_.start();
        ASSERT_TRUE(camera_.waitForStarted());
    }
    void TearDown() override {
        // Through the script, which stops ffmpeg; a kill would leave ffmpeg running.
        if (camera_.state() != QProcess::NotRunning) {
            camera_.terminate();
            if (!camera_.waitForFinished(10000)) camera_.kill();
        }
    }

    // Waits (in steps of `step` ms) until `done` holds; false after 30 s.
    static bool WaitFor(const std::function<bool()>& done, int step = 20) {
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (Clock::now() > until) return false;
            QThread::msleep(step);
            Settle();
        }
        return true;
    }
    void Click(TSpeedButton* b) {
        view_->WidgetOf<QToolButton>(b)->click();
        Settle();
    }

    QTemporaryDir dir_;
    QString frame_;
    QProcess camera_;
    testing::FakeDialogs dialogs_;
    testing::FakeTimers timers_;
    QtEventLoop loop_;
    QtTextMeasurer measurer_;
    LiveWindow window_{{dialogs_, timers_, loop_, &measurer_}};
    TForm2* form_ = window_.form;
    FormView* view_ = window_.view.get();
};

TEST_F(CameraPattern, FramesDecodeChangeAndTheRefreshFollowsThem) {
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(frame_); })) << "no frame written";

    // Every read of the file finds a whole frame of the size asked for (ffmpeg
    // renames each finished frame over the last), and they change.
    std::set<std::string> frames;
    ASSERT_TRUE(WaitFor(
        [&] {
            auto picture = imageio::ReadPictureFile(frame_.toStdString());
            EXPECT_EQ(picture->Kind(), GraphicKind::Bitmap);
            auto* bitmap = dynamic_cast<TBitmap*>(picture.get());
            EXPECT_NE(bitmap, nullptr);
            if (!bitmap) return true;
            EXPECT_EQ(bitmap->Width(), 320);
            EXPECT_EQ(bitmap->Height(), 240);
            EXPECT_EQ(BlackRows(*bitmap), 0);
            frames.insert(Reds(*bitmap));
            return frames.size() >= 4;
        },
        50));

    // A focusing session on the frames: the star lies near the middle.
    dialogs_.openAnswers.push_back(frame_.toStdString());
    Click(form_->SpeedButton3);
    Click(form_->SpeedButton1);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_NEAR(ScanX, 160, 4);
    EXPECT_NEAR(ScanY, 120, 4);
    // The new peak of every changed tick is this stored search result.
    const std::string prefix = "maxPeak (rot) : ";
    ASSERT_EQ(form_->Label1->Caption().rfind(prefix, 0), 0u) << form_->Label1->Caption();
    const std::string found = form_->Label1->Caption().substr(prefix.size());
    Click(form_->SpeedButton5);
    Click(form_->SpeedButton8);
    ASSERT_EQ(form_->SpeedButton8->Caption(), "Timerrefresh ist an");

    // Ticks at the refresh's pace while new frames arrive: changed ticks move
    // the diagram of the frame before to "Altes Bild" and draw the new one.
    const std::regex both("max\\.Peak des alten Bildes: [0-9]+ {15}max\\.Peak des neuen Bildes: " + found);
    std::set<std::vector<int>> currentDiagrams;
    int changedTicks = 0;
    auto revision = form_->Image2->Picture().AsBitmap()->Revision();
    ASSERT_TRUE(WaitFor(
        [&] {
            timers_.FireAll();
            Settle();
            const auto now = form_->Image2->Picture().AsBitmap()->Revision();
            if (now != revision) {
                revision = now;
                ++changedTicks;
                EXPECT_TRUE(std::regex_match(form_->Label1->Caption(), both)) << form_->Label1->Caption();
                currentDiagrams.insert(Bars(form_->Image2));
            }
            return changedTicks >= 4;
        },
        100));
    EXPECT_TRUE(dialogs_.Errors().empty()) << dialogs_.Errors()[0];
    EXPECT_GE(currentDiagrams.size(), 3u);
    // The old diagram is a frame before the current one.
    const std::vector<int> old = Bars(form_->Image4);
    ASSERT_EQ(old.size(), 401u);
    EXPECT_NE(old, Bars(form_->Image2));
    EXPECT_GT(*std::max_element(old.begin(), old.end()), 0);

    // Stopped from outside, the script ends ffmpeg and leaves no half frame.
    camera_.terminate();
    ASSERT_TRUE(camera_.waitForFinished(10000));
    EXPECT_EQ(camera_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(camera_.exitCode(), 0) << camera_.readAllStandardError().toStdString();
    EXPECT_TRUE(camera_.readAllStandardOutput().contains("stopped"));
    EXPECT_FALSE(QFile::exists(frame_ + ".tmp"));
}

}  // namespace
}  // namespace velaro::qt
