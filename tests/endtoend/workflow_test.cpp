// The whole focusing workflow in the real window: open the frame file, find the
// star, draw its diagram, switch the timed refresh on, and let new frames from
// the star-field simulator arrive between ticks. The ticks are fired by the test
// through the application's timer dispatch, so nothing here sleeps or races.
#include <gtest/gtest.h>

#include <QTabBar>

#include "simulation/starfield/star_field.h"
#include "tests/qt/qt_window_fixture.h"

namespace velaro::qt {
namespace {

using simulation::Frame;
using simulation::StarField;
using simulation::StarFieldOptions;

const std::string kBlanks(15, ' ');

// A small field whose bright star sits in the upper half of the frame, so that a
// bottom-up bitmap cut short after half its rows lacks the star's row. Frame 10
// is at best focus, 6 and 3 ever more blurred; no pixel saturates.
StarFieldOptions FieldOptions() {
    StarFieldOptions o;
    o.width = 200;
    o.height = 150;
    o.faintStars = 8;
    o.seed = 2;
    o.noSaturate = true;
    return o;
}

// Rows of one diagram column drawn in the diagram colour: the bar height.
int BarHeight(const QImage& diagram, int column) {
    int n = 0;
    for (int y = 0; y < diagram.height(); ++y) n += diagram.pixel(column, y) == qRgb(0, 0, 255);
    return n;
}
int BarHeight(TImage* image, int column) {
    TBitmap* b = image->Picture().AsBitmap();
    if (!b) return -1;
    int n = 0;
    for (int y = 0; y < b->Height(); ++y) n += b->Canvas().Pixels(column, y) == clBlue;
    return n;
}

class Workflow : public QtWindowTest {
protected:
    void SetUp() override {
        QtWindowTest::SetUp();
        path_ = PathOf("webcam.bmp");
    }

    void SelectTab(int index) {
        auto* tabs = view_->WidgetOf(form_->TabControl1)->findChild<QTabBar*>();
        ASSERT_NE(tabs, nullptr);
        tabs->setCurrentIndex(index);
        Settle();
    }
    void Write(const Frame& frame) { simulation::WriteFileAtomic(path_, simulation::EncodeBmp(frame)); }

    // Opens the file holding `first`, finds the star, draws the diagram and
    // switches the refresh on, as a user starts a focusing session.
    void StartSession(const Frame& first) {
        Write(first);
        dialogs_.openAnswers.push_back(path_);
        Click(form_->SpeedButton3);
        Click(form_->SpeedButton1);
        Click(form_->SpeedButton5);
        Click(form_->SpeedButton8);
        ASSERT_TRUE(dialogs_.Errors().empty()) << dialogs_.Errors()[0];
    }

    const StarField field_{FieldOptions()};
    const int starX_ = field_.MainStarX();
    const int starY_ = field_.MainStarY();
    std::string path_;
};

TEST_F(Workflow, NewFramesMoveTheDiagramsAndTheScreenFollows) {
    const Frame sharp = field_.Render(10), softer = field_.Render(6), blurred = field_.Render(3);
    const int a = sharp.Red(starX_, starY_), b = softer.Red(starX_, starY_), c = blurred.Red(starX_, starY_);
    ASSERT_TRUE(a != b && b != c && a != c) << a << " " << b << " " << c;

    StartSession(sharp);
    // The search reports the star, and the scan point sits on it.
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].caption, "Velaro Didav");
    EXPECT_EQ(dialogs_.boxes[0].text, "Der größte (R-) Wert beträgt " + std::to_string(a) + " ---  X/Y-Koordinaten:  ( " +
                                          std::to_string(starX_) + " / " + std::to_string(starY_) + " )");
    EXPECT_EQ(ScanX, starX_);
    EXPECT_EQ(ScanY, starY_);
    EXPECT_EQ(form_->Label1->Caption(), "max.Peak: " + std::to_string(a));
    EXPECT_EQ(form_->SpeedButton8->Caption(), "Timerrefresh ist an");
    EXPECT_EQ(view_->WidgetOf<QToolButton>(form_->SpeedButton8)->text(), QString("Timerrefresh ist an"));
    ASSERT_EQ(timers_.intervals.size(), 1u);
    EXPECT_EQ(timers_.intervals.begin()->second, 100);
    EXPECT_EQ(BarHeight(OnScreen(form_->Image2), 200), a);

    // The focus ring turns: a new frame. The tick draws both diagrams into the
    // bitmaps; the screen shows them once control is back in the event loop.
    Write(softer);
    Tick();
    EXPECT_EQ(BarHeight(form_->Image4, 200), a);
    EXPECT_EQ(BarHeight(form_->Image2, 200), b);
    EXPECT_EQ(BarHeight(OnScreen(form_->Image2), 200), a);
    Settle();
    EXPECT_EQ(BarHeight(OnScreen(form_->Image2), 200), b);
    // The new peak is the stored search result, not a search of the new frame.
    EXPECT_EQ(form_->Label1->Caption(),
              "max.Peak des alten Bildes: " + std::to_string(a) + kBlanks + "max.Peak des neuen Bildes: " + std::to_string(a));
    // Image1 shows the new frame, 1:1 and without the marker.
    const QImage shown = OnScreen(form_->Image1);
    for (const QPoint p : {QPoint(starX_, starY_), QPoint(starX_ - 3, starY_ - 3), QPoint(0, 0), QPoint(199, 149)})
        EXPECT_EQ(qRed(shown.pixel(p)), softer.Red(p.x(), p.y())) << p.x() << "," << p.y();

    // The same file again: nothing is redrawn and nothing changes.
    const auto rev2 = form_->Image2->Picture().AsBitmap()->Revision();
    const auto rev4 = form_->Image4->Picture().AsBitmap()->Revision();
    const std::string label = form_->Label1->Caption();
    Tick();
    Tick();
    Settle();
    EXPECT_EQ(form_->Image2->Picture().AsBitmap()->Revision(), rev2);
    EXPECT_EQ(form_->Image4->Picture().AsBitmap()->Revision(), rev4);
    EXPECT_EQ(form_->Label1->Caption(), label);

    // A second new frame: the old peak is the previous frame's value at the scan point.
    Write(blurred);
    Tick();
    Settle();
    EXPECT_EQ(form_->Label1->Caption(),
              "max.Peak des alten Bildes: " + std::to_string(b) + kBlanks + "max.Peak des neuen Bildes: " + std::to_string(a));
    EXPECT_EQ(BarHeight(OnScreen(form_->Image2), 200), c);
    // Tab "Altes Bild" brings the previous frame's diagram to the screen.
    SelectTab(1);
    EXPECT_TRUE(view_->WidgetOf(form_->Image2)->isHidden());
    const QImage old = OnScreen(form_->Image4);
    EXPECT_EQ(BarHeight(old, 200), b);
    // The whole old diagram, not only its centre: every column as the frame's row.
    for (int k = 0; k < 401; k += 25) {
        const int x = starX_ - 200 + k;
        const int expected = x < 0 || x >= softer.width ? 255 : softer.Red(x, starY_);
        EXPECT_EQ(BarHeight(old, k), expected) << "column " << k;
    }
    EXPECT_TRUE(dialogs_.Errors().empty());
    EXPECT_EQ(dialogs_.boxes.size(), 1u);
}

TEST_F(Workflow, HalfWrittenFrameReadsPartlyBlackThenCountsAsChangedAgain) {
    const Frame sharp = field_.Render(10), softer = field_.Render(6);
    const int a = sharp.Red(starX_, starY_), b = softer.Red(starX_, starY_);
    StartSession(sharp);

    // The capture software rewrites the file in place, one row per write; a tick
    // falls due when the bottom rows are in but the star's row is not yet.
    const int stride = (softer.width * 3 + 3) / 4 * 4;
    const std::size_t cut = 54 + std::size_t(stride) * std::size_t(softer.height - starY_ - 10);
    simulation::InPlaceOptions how;
    how.chunk = std::size_t(stride);
    bool ticked = false;
    how.progress = [&](std::size_t written) {
        if (ticked || written < cut) return;
        ticked = true;
        Tick();
        Settle();
        // What was read counts as the frame: the missing top rows are black.
        TCanvas& read = form_->Image1->Canvas();
        EXPECT_EQ(read.Pixels(starX_, starY_), clBlack);
        EXPECT_EQ(read.Pixels(0, 0), clBlack);
        EXPECT_EQ(int(GetRValue(read.Pixels(5, softer.height - 1))), softer.Red(5, softer.height - 1));
        EXPECT_EQ(BarHeight(form_->Image4, 200), a);
        EXPECT_EQ(BarHeight(OnScreen(form_->Image2), 200), 0);  // black leaves the column white
        EXPECT_EQ(form_->Label1->Caption(), "max.Peak des alten Bildes: " + std::to_string(a) + kBlanks +
                                                "max.Peak des neuen Bildes: " + std::to_string(a));
    };
    simulation::WriteFileInPlace(path_, simulation::EncodeBmp(softer), how);
    ASSERT_TRUE(ticked);

    // The complete frame differs from the half one at the star: changed again.
    Tick();
    Settle();
    EXPECT_EQ(BarHeight(form_->Image4, 200), 0);
    EXPECT_EQ(BarHeight(OnScreen(form_->Image2), 200), b);
    EXPECT_EQ(form_->Label1->Caption(),
              "max.Peak des alten Bildes: 0" + kBlanks + "max.Peak des neuen Bildes: " + std::to_string(a));
    EXPECT_TRUE(dialogs_.Errors().empty());
}

TEST_F(Workflow, UnreadableFileShowsOneErrorBoxAtATimeAndTheRefreshCarriesOn) {
    const Frame sharp = field_.Render(10), softer = field_.Render(6);
    StartSession(sharp);

    simulation::WriteFileAtomic(path_, std::vector<std::uint8_t>(64, 'x'));
    // While the box is open its own loop keeps dispatching ticks, each of which
    // would fail again.
    int nestedTicks = 0;
    dialogs_.whileOpen = [&](const testing::Box&) {
        for (int i = 0; i < 3; ++i, ++nestedTicks) Tick();
    };
    Tick();
    EXPECT_EQ(nestedTicks, 3);
    EXPECT_EQ(dialogs_.mostOpenBoxes, 1);
    EXPECT_EQ(dialogs_.Errors(), std::vector<std::string>{"Bitmap ist ungültig."});
    EXPECT_EQ(dialogs_.boxes.back().caption, "Velaro Didav");

    // Closed: a tick within the hold-back does nothing; the next one after it
    // tries again and reports again, still one box at a time.
    timers_.Advance(TApplication::kTimerErrorHoldBackMs - 1);
    Tick();
    EXPECT_EQ(dialogs_.Errors().size(), 1u);
    timers_.Advance(1);
    Tick();
    EXPECT_EQ(dialogs_.Errors().size(), 2u);
    EXPECT_EQ(dialogs_.mostOpenBoxes, 1);
    EXPECT_TRUE(TimerRefreshOn);
    EXPECT_EQ(timers_.running.size(), 1u);

    // The frame is readable again: the refresh picks it up.
    dialogs_.whileOpen = nullptr;
    Write(softer);
    timers_.Advance(TApplication::kTimerErrorHoldBackMs);
    Tick();
    Settle();
    EXPECT_EQ(dialogs_.Errors().size(), 2u);
    EXPECT_EQ(BarHeight(form_->Image4, 200), sharp.Red(starX_, starY_));
    EXPECT_EQ(BarHeight(OnScreen(form_->Image2), 200), softer.Red(starX_, starY_));
}

}  // namespace
}  // namespace velaro::qt
