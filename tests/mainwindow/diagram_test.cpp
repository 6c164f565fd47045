// "Scan Intensity Diagramm", "Clear Diagramm" and the tabs.
#include "tests/mainwindow/diagram_fixture.h"
#include "tests/mainwindow/window_fixture.h"

using namespace velaro;
using namespace velaro::testing;

namespace {

using Diagram = WindowTest;

// Row 3 carries a ramp of red bytes (x mod 256) with green and blue that must not count.
TColor Ramp(int x, int y) { return y == 3 ? RGB(std::uint8_t(x), 200, 100) : RGB(0, 255, 255); }

// The frame is 600 pixels wide, so at ScanX 300 the columns read x = 100 to 500 and none falls
// outside the picture. The red byte wraps on the way: column 155 reads x = 255 and shows 255,
// column 156 reads x = 256 and shows 0.
TEST_F(Diagram, EachColumnShowsThePixelOfTheScanRowAsABar) {
    Open(WriteBmp("frame.bmp", 600, 10, Ramp));
    ScanX = 300;
    ScanY = 3;
    form->SpeedButton5->UserClick();
    ASSERT_TRUE(Errors().empty());
    TBitmap* b = form->Image2->Picture().AsBitmap();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width(), 401);
    EXPECT_EQ(b->Height(), 273);
    for (int k = 0; k <= 400; ++k) ASSERT_EQ(BarValue(*b, k), (300 - 200 + k) % 256) << "column " << k;
    // Column 200 is the scan point itself, and its value is what gets kept and labelled: 300 % 256
    // = 44, although column 155 holds a taller bar.
    EXPECT_EQ(LastIntensity, 300 % 256);
    EXPECT_EQ(form->Label1->Caption(), "max.Peak: 44");
    EXPECT_FALSE(ScanpointShown);
    EXPECT_EQ(form->Image4->Picture().Graphic(), nullptr);  // untouched
    EXPECT_EQ(form->TabControl1->TabIndex(), 0);
}

// Column k samples x = scanX - 200 + k, and a sample outside the picture counts as 255. With scanX
// 250 the last real pixel, x = 299, lands in column 249 and shows 43; from column 250 on the bars
// are full.
TEST_F(Diagram, SamplesOutsideThePictureShowFullBars) {
    Open(WriteBmp("frame.bmp", 300, 10, Ramp));
    struct Case {
        int scanX, scanY;
        std::function<int(int k)> expected;
        const char* label;
    };
    const Case cases[] = {
        {0, 3, [](int k) { return k < 200 ? 255 : k - 200; }, "max.Peak: 0"},  // left of the picture
        {250, 3, [](int k) { return 50 + k >= 300 ? 255 : (50 + k) % 256; }, "max.Peak: 250"},  // right of it
        {10, 10, [](int) { return 255; }, "max.Peak: 255"},  // the row below it
        {10, -1, [](int) { return 255; }, "max.Peak: 255"},  // the row above it
        {210, 5, [](int k) { return 10 + k < 300 ? 0 : 255; }, "max.Peak: 0"},  // a row without red
    };
    // All cases share one form, so each press must wipe the bars of the press before. Leftover
    // blue above a shorter bar would make BarValue return -1.
    for (const Case& c : cases) {
        ScanX = c.scanX;
        ScanY = c.scanY;
        form->SpeedButton5->UserClick();
        TBitmap& b = *form->Image2->Picture().AsBitmap();
        for (int k = 0; k <= 400; ++k)
            ASSERT_EQ(BarValue(b, k), c.expected(k)) << c.scanX << "," << c.scanY << " column " << k;
        EXPECT_EQ(form->Label1->Caption(), c.label);
    }
    EXPECT_TRUE(Errors().empty());
}

// The marker around (50, 10) crosses the scan row, and its red would read as 255, for instance at
// x = 40, column 190. The press reads the file again before sampling, which brings back the 7.
TEST_F(Diagram, TheMarkerNeverEntersTheDiagram) {
    Open(WriteBmp("frame.bmp", 100, 20, Fill(RGB(7, 0, 0))));
    form->ScrollBar1->UserScroll(TScrollCode::scTrack, 50);
    form->ScrollBar2->UserScroll(TScrollCode::scTrack, 10);
    ASSERT_EQ(Px(40, 10), clRed);
    form->SpeedButton5->UserClick();
    EXPECT_EQ(Px(40, 10), RGB(7, 0, 0));
    TBitmap& b = *form->Image2->Picture().AsBitmap();
    // Here x = k - 150, so the 100 pixels of the row fill columns 150 to 249.
    for (int k = 0; k <= 400; ++k) ASSERT_EQ(BarValue(b, k), (k >= 150 && k < 250) ? 7 : 255) << k;
}

TEST_F(Diagram, ClearWhitensBothImagesOverImage2sArea) {
    Open(WriteBmp("frame.bmp", 10, 10, Fill(clBlack)));
    form->Label1->SetCaption("bleibt");
    form->SpeedButton6->UserClick();  // before any diagram: white bitmaps of each image's size
    TBitmap* b2 = form->Image2->Picture().AsBitmap();
    TBitmap* b4 = form->Image4->Picture().AsBitmap();
    ASSERT_TRUE(b2 && b4);
    EXPECT_EQ(b4->Width(), 401);
    EXPECT_EQ(b4->Height(), 321);
    for (TBitmap* b : {b2, b4})
        for (int y = 0; y < b->Height(); ++y)
            for (int x = 0; x < 401; ++x) ASSERT_EQ(b->Canvas().Pixels(x, y), clWhite);
    EXPECT_EQ(form->Label1->Caption(), "bleibt");

    // Image4's rows below 273 are not part of the cleared area.
    b4->Canvas().SetPixels(5, 300, clBlue);
    // Row 200 lies inside the cleared rows 0 to 272, row 300 below them.
    b4->Canvas().SetPixels(5, 200, clBlue);
    b4->Canvas().Pen.Color = clBlue;
    // This press has to paint into the existing bitmap: b4 is read again afterwards, and a fresh
    // bitmap would lose the blue pixel in row 300.
    form->SpeedButton6->UserClick();
    EXPECT_EQ(b4->Canvas().Pixels(5, 300), clBlue);
    EXPECT_EQ(b4->Canvas().Pixels(5, 200), clWhite);
    EXPECT_EQ(b4->Canvas().Pen.Width, 1);
}

TEST_F(Diagram, FailuresLeaveTheDiagramAndLabelAsTheStepsLeftThem) {
    // No file: fails at the re-read with the flag already false, nothing drawn.
    Open(std::nullopt);
    form->SpeedButton5->UserClick();
    EXPECT_EQ(Errors(), std::vector<std::string>{kNoFileError});
    EXPECT_FALSE(ScanpointShown);
    EXPECT_EQ(form->Image2->Picture().Graphic(), nullptr);

    // An icon: the diagram is cleared, then the first pixel read fails.
    Open(WriteBmp("frame.bmp", 50, 50, Fill(RGB(90, 0, 0))));
    // A successful diagram comes first, so that the bars of 0 further down prove a clearing and
    // the label a value that was kept.
    form->SpeedButton5->UserClick();
    ASSERT_EQ(form->Label1->Caption(), "max.Peak: 90");
    // The answer must be queued before the click that opens the dialog.
    desktop.dialogs.openAnswers.push_back(WriteFile("star.ico", Icon32(4, clWhite)));
    form->SpeedButton3->UserClick();
    form->SpeedButton5->UserClick();
    EXPECT_EQ(Errors().back(), "Bild kann nur geändert werden, wenn es ein Bitmap enthält.");
    TBitmap& b = *form->Image2->Picture().AsBitmap();
    for (int k = 0; k <= 400; ++k) ASSERT_EQ(BarValue(b, k), 0) << k;
    EXPECT_EQ(form->Label1->Caption(), "max.Peak: 90");
}

TEST_F(Diagram, TabsShowOneImageAtATimeAndKeepBothDiagrams) {
    Open(WriteBmp("frame.bmp", 10, 10, Fill(RGB(30, 0, 0))));
    form->SpeedButton5->UserClick();
    // The second press draws the same bars from the same file, so only the revision can show that
    // the hidden image was redrawn.
    const auto revision = form->Image2->Picture().AsBitmap()->Revision();
    form->TabControl1->UserSelectTab(1);
    EXPECT_FALSE(form->Image2->Visible());
    EXPECT_TRUE(form->Image4->Visible());
    form->SpeedButton5->UserClick();  // redraws Image2 while hidden
    EXPECT_FALSE(form->Image2->Visible());
    form->TabControl1->UserSelectTab(0);
    EXPECT_TRUE(form->Image2->Visible());
    EXPECT_FALSE(form->Image4->Visible());
    EXPECT_GT(form->Image2->Picture().AsBitmap()->Revision(), revision);
    EXPECT_EQ(BarValue(*form->Image2->Picture().AsBitmap(), 200), 30);
}

}  // namespace
