// "Timerrefresh" and the ticks of Timer1.
#include "tests/mainwindow/diagram_fixture.h"
#include "tests/mainwindow/window_fixture.h"

using namespace velaro;
using namespace velaro::testing;

namespace {

const char* const kBlanks = "               ";  // 15

class Refresh : public WindowTest {
protected:
    // A 20 x 20 frame: black, with a star at (starX, 5) and a probe pixel at (8, 8).
    std::string WriteFrame(int star, int probe, int starX = 5) {
        return WriteBmp("frame.bmp", 20, 20, [=](int x, int y) {
            if (x == starX && y == 5) return RGB(std::uint8_t(star), 0, 0);
            if (x == 8 && y == 8) return RGB(std::uint8_t(probe), 0, 0);
            return clBlack;
        });
    }
    // A tick a while after the last one: past the hold-back that follows an
    // error box (the hold-back itself is the application's, tested there).
    void Tick() {
        desktop.timers.Advance(TApplication::kTimerErrorHoldBackMs);
        desktop.timers.FireAll();
    }
    TBitmap* Diagram(TImage* image) { return image->Picture().AsBitmap(); }
};

TEST_F(Refresh, ToggleSwitchesTimerCaptionAndBarsOnly) {
    Open(WriteFrame(100, 0));
    ScanX = ScanY = 5;
    form->SpeedButton5->UserClick();
    const std::string label = form->Label1->Caption();
    form->SpeedButton8->UserClick();
    EXPECT_TRUE(TimerRefreshOn);
    EXPECT_TRUE(form->Timer1->Enabled());
    ASSERT_EQ(desktop.timers.intervals.size(), 1u);
    EXPECT_EQ(desktop.timers.intervals.begin()->second, 100);
    EXPECT_EQ(form->SpeedButton8->Caption(), "Timerrefresh ist an");
    EXPECT_FALSE(form->ScrollBar1->Enabled());
    EXPECT_FALSE(form->ScrollBar2->Enabled());
    form->ScrollBar1->UserScroll(TScrollCode::scLineDown);  // locked
    EXPECT_EQ(form->ScrollBar1->Position(), 0);

    form->SpeedButton8->UserClick();
    EXPECT_FALSE(TimerRefreshOn);
    EXPECT_TRUE(desktop.timers.running.empty());
    EXPECT_EQ(form->SpeedButton8->Caption(), "Timerrefresh ist aus");
    EXPECT_TRUE(form->ScrollBar1->Enabled() && form->ScrollBar2->Enabled());
    EXPECT_EQ(form->Label1->Caption(), label);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(Refresh, NoTimerLeftFailsAfterTheFlagAndBeforeCaptionAndBars) {
    Open(WriteFrame(100, 0));
    desktop.timers.refuse = true;
    form->SpeedButton8->UserClick();
    EXPECT_EQ(Errors(), std::vector<std::string>{"Nicht genügend Timer verfügbar."});
    EXPECT_TRUE(TimerRefreshOn);
    EXPECT_EQ(form->SpeedButton8->Caption(), "Timerrefresh");
    EXPECT_TRUE(form->ScrollBar1->Enabled());
    form->SpeedButton8->UserClick();  // the flag is true: this switches off
    EXPECT_FALSE(TimerRefreshOn);
    EXPECT_EQ(form->SpeedButton8->Caption(), "Timerrefresh ist aus");
    EXPECT_EQ(Errors().size(), 1u);
}

TEST_F(Refresh, UnchangedProbesEndTheTickWhateverElseChanged) {
    Open(WriteFrame(100, 40));
    ScanX = ScanY = 5;
    form->SpeedButton5->UserClick();
    form->SpeedButton8->UserClick();
    const auto revision = Diagram(form->Image2)->Revision();
    // Everything but the two probe positions differs.
    WriteBmp("frame.bmp", 20, 20, [](int x, int y) {
        if (x == 5 && y == 5) return RGB(100, 9, 9);
        if (x == 8 && y == 8) return RGB(40, 9, 9);
        return RGB(250, 250, 250);
    });
    Tick();
    Tick();
    EXPECT_TRUE(Errors().empty());
    // Image3 holds the new frame (its probe rows, which is all a tick reads of it).
    EXPECT_EQ(form->Image3->Picture().AsBitmap()->Canvas().Pixels(0, 5), RGB(250, 250, 250));
    EXPECT_EQ(Px(0, 0), clBlack);
    EXPECT_EQ(Diagram(form->Image2)->Revision(), revision);
    EXPECT_EQ(form->Image4->Picture().Graphic(), nullptr);
    EXPECT_EQ(form->Label1->Caption(), "max.Peak: 100");
}

TEST_F(Refresh, AChangedFrameMovesTheOldDiagramAndDrawsTheNewOne) {
    Open(WriteFrame(100, 0));
    form->SpeedButton1->UserClick();  // star at (5, 5): GetMaxPeak 100
    form->SpeedButton5->UserClick();  // LastIntensity 100
    form->SpeedButton8->UserClick();
    WriteFrame(100, 1);  // only (8, 8) differs
    Tick();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(form->Label1->Caption(), std::string("max.Peak des alten Bildes: 100") + kBlanks +
                                           "max.Peak des neuen Bildes: 100");
    EXPECT_EQ(Px(8, 8), RGB(1, 0, 0));
    EXPECT_FALSE(ScanpointShown);
    EXPECT_EQ(BarValue(*Diagram(form->Image4), 200), 100);
    EXPECT_EQ(BarValue(*Diagram(form->Image2), 200), 100);
    EXPECT_EQ(form->TabControl1->TabIndex(), 0);

    // The next changed frame: the old peak is the centre of the last new diagram.
    WriteFrame(60, 1);
    Tick();
    EXPECT_EQ(form->Label1->Caption(), std::string("max.Peak des alten Bildes: 100") + kBlanks +
                                           "max.Peak des neuen Bildes: 100");
    EXPECT_EQ(LastIntensity, 60);
    WriteFrame(30, 1);
    Tick();
    EXPECT_EQ(form->Label1->Caption(), std::string("max.Peak des alten Bildes: 60") + kBlanks +
                                           "max.Peak des neuen Bildes: 100");
    EXPECT_EQ(BarValue(*Diagram(form->Image4), 200), 60);
    EXPECT_EQ(BarValue(*Diagram(form->Image2), 200), 30);
}

TEST_F(Refresh, AChangedTickBeforeAnyDiagramOrSearchShowsZeros) {
    Open(WriteFrame(100, 0));
    form->SpeedButton8->UserClick();
    WriteFrame(100, 200);
    Tick();
    EXPECT_EQ(form->Label1->Caption(), std::string("max.Peak des alten Bildes: 0") + kBlanks +
                                           "max.Peak des neuen Bildes: 0");
}

TEST_F(Refresh, TheMarkerOnImage1CountsAsAChangeUnlessTheStarIsSaturated) {
    // The star at (15, 5): its marker keeps clear of the probe at (8, 8).
    for (int star : {200, 255}) {
        SCOPED_TRACE(star);
        Open(WriteFrame(star, 0, 15));
        form->SpeedButton1->UserClick();  // scan point (15, 5) with the marker
        form->SpeedButton8->UserClick();
        ASSERT_EQ(Px(15, 5), clRed);
        ASSERT_EQ(Px(8, 8), clBlack);
        form->Image4->Picture().Assign(nullptr);
        Tick();
        if (star == 255) {
            EXPECT_EQ(Px(15, 5), clRed);  // unchanged: the marker stays
            EXPECT_EQ(form->Image4->Picture().Graphic(), nullptr);
        } else {
            EXPECT_EQ(Px(15, 5), RGB(200, 0, 0));  // the marker is gone
            TBitmap& old = *Diagram(form->Image4);
            TBitmap& now = *Diagram(form->Image2);
            // On the scan row the marker's centre and sides stood as full bars.
            EXPECT_EQ(BarValue(old, 200), 255);
            EXPECT_EQ(BarValue(old, 190), 255);
            EXPECT_EQ(BarValue(now, 200), 200);
            EXPECT_EQ(BarValue(now, 190), 0);
        }
        form->SpeedButton8->UserClick();
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(Refresh, AFailedFirstReadChangesNothingAndTheNextTickTriesAgain) {
    Open(WriteFrame(100, 0));
    form->SpeedButton8->UserClick();
    Tick();  // Image3 gets the frame
    std::filesystem::remove(dir / "frame.bmp");
    const std::string label = form->Label1->Caption();
    Tick();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].rfind("Datei ", 0), 0u);
    EXPECT_EQ(form->Image3->Picture().AsBitmap()->Width(), 20);
    EXPECT_TRUE(TimerRefreshOn);
    EXPECT_EQ(form->Label1->Caption(), label);
    WriteFrame(100, 3);
    Tick();
    EXPECT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Px(8, 8), RGB(3, 0, 0));
}

TEST_F(Refresh, ASecondReadThatFailsEndsTheTickAfterTheOldDiagram) {
    Open(WriteFrame(100, 0));
    ScanX = ScanY = 5;
    form->SpeedButton5->UserClick();
    form->SpeedButton8->UserClick();
    form->SpeedButton7->UserClick();  // flag false -> draws the marker
    ASSERT_EQ(Px(5, 5), clRed);
    WriteFrame(100, 9);
    // The file goes away right after the first read, as the label changes.
    bool removed = false;
    form->Label1->AddObserver([&] {
        if (!removed) removed = std::filesystem::remove(dir / "frame.bmp");
    });
    const auto image2 = Diagram(form->Image2)->Revision();
    Tick();
    ASSERT_TRUE(removed);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(form->Label1->Caption(), "max.Peak des alten Bildes: 100");
    EXPECT_FALSE(ScanpointShown);
    EXPECT_EQ(BarValue(*Diagram(form->Image4), 200), 255);  // the marker's red at the scan point
    EXPECT_EQ(Px(5, 5), clRed);                             // previous frame, marker included
    EXPECT_EQ(Diagram(form->Image2)->Revision(), image2);
}

TEST_F(Refresh, NotABitmapFailsEveryTickAtTheProbe) {
    Open(WriteFile("star.ico", Icon32(8, clWhite)));
    form->SpeedButton8->UserClick();
    Tick();
    Tick();
    EXPECT_EQ(Errors(), std::vector<std::string>(2, "Bild kann nur geändert werden, wenn es ein Bitmap enthält."));
}

TEST_F(Refresh, WithoutAFileEveryTickFailsOneBoxAtATime) {
    Open(std::nullopt);
    form->SpeedButton8->UserClick();
    int nested = 0;
    desktop.dialogs.whileOpen = [&](const Box&) {
        for (int i = 0; i < 3; ++i, ++nested) Tick();  // the timer runs on while the box is open
    };
    Tick();
    Tick();
    EXPECT_EQ(nested, 6);
    EXPECT_EQ(Errors(), std::vector<std::string>(2, kNoFileError));
    EXPECT_EQ(desktop.dialogs.mostOpenBoxes, 1);
    EXPECT_TRUE(TimerRefreshOn);
}

// The refresh reads only the probe rows into Image3; a search that moves the
// scan point to another row while it runs must move the probe with it.
TEST_F(Refresh, ASearchWhileTheRefreshRunsMovesTheProbeToTheNewRow) {
    // A saturated star at (15, 12): the marker drawn over it keeps red 255, so an
    // unchanged file counts as unchanged at the new scan point.
    const auto frame = [&](int star, int probe) {
        return WriteBmp("frame.bmp", 30, 30, [=](int x, int y) {
            if (x == 15 && y == 12) return RGB(std::uint8_t(star), 0, 0);
            if (x == 8 && y == 8) return RGB(std::uint8_t(probe), 0, 0);
            return clBlack;
        });
    };
    Open(frame(255, 0));
    ScanX = ScanY = 2;
    form->SpeedButton5->UserClick();
    form->SpeedButton8->UserClick();
    int ticksInBox = 0;
    desktop.dialogs.whileOpen = [&](const Box& box) {
        if (box.kind != Box::Message) return;
        Tick();  // still at the old scan point (2, 2): unchanged
        ++ticksInBox;
    };
    form->SpeedButton1->UserClick();
    desktop.dialogs.whileOpen = nullptr;
    ASSERT_EQ(ticksInBox, 1);
    ASSERT_EQ(ScanY, 12);
    const std::string label = form->Label1->Caption();
    EXPECT_EQ(label, "maxPeak (rot) : 255");
    const auto rev2 = Diagram(form->Image2)->Revision();
    ASSERT_EQ(Diagram(form->Image4), nullptr);  // no changed tick yet

    // The file as it was: row 12 is probed, and the star equals the marker.
    // Had the tick read row 2 instead, (15, 12) would read black: a change.
    Tick();
    EXPECT_EQ(form->Label1->Caption(), label);
    EXPECT_EQ(Diagram(form->Image2)->Revision(), rev2);
    EXPECT_EQ(Diagram(form->Image4), nullptr);

    // Only the star changes: seen on the new row.
    frame(254, 0);
    Tick();
    EXPECT_EQ(form->Label1->Caption(), std::string("max.Peak des alten Bildes: 0") + kBlanks +
                                           "max.Peak des neuen Bildes: 255");
    EXPECT_EQ(BarValue(*Diagram(form->Image2), 200), 254);  // row 12 of the new frame, clean
    ASSERT_NE(Diagram(form->Image4), nullptr);
    EXPECT_EQ(BarValue(*Diagram(form->Image4), 200), 255);  // the old frame with the marker
    EXPECT_TRUE(Errors().empty());
}

TEST_F(Refresh, ATickRunsInsideTheSearchBoxWithTheOldScanPoint) {
    Open(WriteFrame(100, 0));
    ScanX = ScanY = 2;
    form->SpeedButton5->UserClick();
    form->SpeedButton8->UserClick();
    WriteFrame(150, 0);  // the star brightens; (2, 2) and (8, 8) stay black
    std::vector<std::string> seen;
    desktop.dialogs.whileOpen = [&](const Box& box) {
        if (box.kind != Box::Message) return;
        Tick();
        seen.push_back(std::to_string(ScanX) + "," + std::to_string(ScanY) + " " + form->Label1->Caption());
    };
    form->SpeedButton1->UserClick();
    EXPECT_EQ(seen, std::vector<std::string>{"2,2 max.Peak: 0"});  // unchanged at the old probes
    EXPECT_EQ(ScanX, 5);
    EXPECT_EQ(form->Label1->Caption(), "maxPeak (rot) : 100");
    EXPECT_TRUE(Errors().empty());
}

}  // namespace
