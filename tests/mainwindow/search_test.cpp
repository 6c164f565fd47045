// "Look for Bright Stars".
#include "tests/mainwindow/window_fixture.h"

using namespace velaro;
using namespace velaro::testing;

namespace {

using StarSearch = WindowTest;

std::vector<Box> Messages(const FakeDialogs& d) {
    std::vector<Box> out;
    for (const Box& b : d.boxes)
        if (b.kind == Box::Message) out.push_back(b);
    return out;
}

TEST_F(StarSearch, ReportsTheStarMovesTheScanPointAndMarksIt) {
    Open(WriteBmp("frame.bmp", 400, 200, Star(318, 95, RGB(212, 0, 0))));
    std::vector<std::pair<int, int>> duringBox;
    desktop.dialogs.whileOpen = [&](const Box&) { duringBox.emplace_back(ScanX, ScanY); };
    form->SpeedButton1->UserClick();

    const auto messages = Messages(desktop.dialogs);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Velaro Didav");
    EXPECT_EQ(messages[0].text, "Der größte (R-) Wert beträgt 212 ---  X/Y-Koordinaten:  ( 318 / 95 )");
    EXPECT_EQ(duringBox, (std::vector<std::pair<int, int>>{{0, 0}}));  // the scan point moves after the box
    EXPECT_EQ(ScanX, 318);
    EXPECT_EQ(ScanY, 95);
    EXPECT_TRUE(ScanpointShown);
    EXPECT_EQ(form->ScrollBar1->Position(), 318);
    EXPECT_EQ(form->ScrollBar2->Position(), 95);
    EXPECT_EQ(Px(308, 95), clRed);
    EXPECT_EQ(Px(318, 95), clRed);
    EXPECT_EQ(form->Label1->Caption(), "maxPeak (rot) : 212");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(StarSearch, AllBlackGivesZeroAtTheOriginWithoutMovingTheBars) {
    const std::string path = WriteBmp("frame.bmp", 30, 30, Fill(RGB(0, 255, 255)));  // no red at all
    Open(path);
    std::filesystem::remove(path);  // a re-read would fail: no bar may move
    ScanpointShown = false;
    form->SpeedButton1->UserClick();
    ASSERT_EQ(Messages(desktop.dialogs).size(), 1u);
    EXPECT_EQ(Messages(desktop.dialogs)[0].text, "Der größte (R-) Wert beträgt 0 ---  X/Y-Koordinaten:  ( 0 / 0 )");
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(ScanpointShown);
    EXPECT_EQ(Px(0, 0), clRed);  // the marker of the search itself, clipped
    EXPECT_EQ(Px(10, 10), clRed);
    EXPECT_EQ(form->Label1->Caption(), "maxPeak (rot) : 0");
}

TEST_F(StarSearch, ASecondSearchFindsTheMarkerAndWalksToItsTopLeft) {
    Open(WriteBmp("frame.bmp", 100, 100, Star(50, 40, RGB(200, 0, 0))));
    form->SpeedButton1->UserClick();
    // The first red pixel in column order is the marker's top-left corner.
    int firstX = -1, firstY = -1;
    for (int x = 0; x < 100 && firstX < 0; ++x)
        for (int y = 0; y < 100; ++y)
            if (Px(x, y) == clRed) {
                firstX = x;
                firstY = y;
                break;
            }
    ASSERT_GE(firstX, 38);
    EXPECT_LE(firstX, 40);
    EXPECT_LE(firstY, 30);
    EXPECT_GE(firstY, 28);
    form->SpeedButton1->UserClick();
    EXPECT_EQ(Messages(desktop.dialogs)[1].text, "Der größte (R-) Wert beträgt 255 ---  X/Y-Koordinaten:  ( " +
                                                    std::to_string(firstX) + " / " + std::to_string(firstY) + " )");
    EXPECT_EQ(ScanX, firstX);
    EXPECT_EQ(ScanY, firstY);
    EXPECT_EQ(form->Label1->Caption(), "maxPeak (rot) : 255");
    // After a re-read the star is found again.
    form->SpeedButton2->UserClick();
    form->SpeedButton1->UserClick();
    EXPECT_EQ(ScanX, 50);
    EXPECT_EQ(ScanY, 40);
}

TEST_F(StarSearch, AStarBeyondTheBarsRangeLeavesTheMarkerAtTheClampedPlace) {
    const std::string path = WriteBmp("frame.bmp", 100, 100, Fill(clBlack));
    Open(path);
    WriteBmp("frame.bmp", 200, 200, Star(150, 20, RGB(212, 0, 0)));
    form->SpeedButton2->UserClick();  // the file grew; the ranges stay 0..99
    form->SpeedButton1->UserClick();
    EXPECT_EQ(Messages(desktop.dialogs)[0].text, "Der größte (R-) Wert beträgt 212 ---  X/Y-Koordinaten:  ( 150 / 20 )");
    EXPECT_EQ(form->ScrollBar1->Position(), 99);
    EXPECT_EQ(ScanX, 99);  // taken from the bar by its handler
    EXPECT_EQ(ScanY, 20);
    EXPECT_EQ(Px(89, 20), clRed);
    EXPECT_EQ(Px(140, 20), clBlack);  // the marker drawn at the star was read away
    EXPECT_EQ(Px(150, 20), RGB(212, 0, 0));
    EXPECT_EQ(form->Label1->Caption(), "maxPeak (rot) : 212");
}

TEST_F(StarSearch, OnlyTheBarThatMovesIsEnabledWhileTheRefreshRuns) {
    Open(WriteBmp("frame.bmp", 50, 50, Star(10, 0, RGB(99, 0, 0))));
    form->SpeedButton8->UserClick();
    ASSERT_FALSE(form->ScrollBar1->Enabled());
    form->SpeedButton1->UserClick();
    EXPECT_TRUE(form->ScrollBar1->Enabled());
    EXPECT_FALSE(form->ScrollBar2->Enabled());
}

TEST_F(StarSearch, ScrollBar1FailingEndsTheCommandBeforeScrollBar2) {
    const std::string path = WriteBmp("frame.bmp", 100, 100, Star(60, 40, RGB(180, 0, 0)));
    Open(path);
    form->Label1->SetCaption("vorher");
    std::filesystem::remove(path);  // ScrollBar1's handler cannot read the file again
    form->SpeedButton1->UserClick();

    EXPECT_EQ(Messages(desktop.dialogs).size(), 1u);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Datei " + path +
                                                 " kann nicht geöffnet werden. Das System kann die angegebene Datei "
                                                 "nicht finden."});
    // The new scan point stands; ScrollBar1 moved and ran its handler, ScrollBar2 was never set.
    EXPECT_EQ(ScanX, 60);
    EXPECT_EQ(ScanY, 40);
    EXPECT_EQ(form->ScrollBar1->Position(), 60);
    EXPECT_EQ(form->ScrollBar2->Position(), 0);
    // The marker of the search itself stays on the picture as it was; the label keeps its text.
    EXPECT_EQ(Px(50, 30), clRed);
    EXPECT_EQ(Px(70, 50), clRed);
    EXPECT_EQ(Px(20, 20), clBlack);
    EXPECT_EQ(form->Label1->Caption(), "vorher");
    EXPECT_TRUE(ScanpointShown);
}

TEST_F(StarSearch, AnIconFailsAtTheFirstPixelWithTheFlagAlreadySet) {
    Open(WriteFile("star.ico", Icon32(8, clWhite)));
    form->Label1->SetCaption("vorher");
    ScanpointShown = false;
    form->SpeedButton1->UserClick();
    EXPECT_EQ(Errors(), std::vector<std::string>{"Bild kann nur geändert werden, wenn es ein Bitmap enthält."});
    EXPECT_TRUE(Messages(desktop.dialogs).empty());
    EXPECT_TRUE(ScanpointShown);
    EXPECT_EQ(form->Label1->Caption(), "vorher");
    EXPECT_EQ(form->Image1->Picture().Graphic()->Kind(), GraphicKind::Icon);
}

TEST_F(StarSearch, BeforeAnyFileTheEmptyPictureReads255) {
    Open(std::nullopt);
    form->SpeedButton1->UserClick();
    EXPECT_EQ(Messages(desktop.dialogs)[0].text, "Der größte (R-) Wert beträgt 255 ---  X/Y-Koordinaten:  ( 0 / 0 )");
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(form->Label1->Caption(), "maxPeak (rot) : 255");

    // A bar that has to move back to 0 fails in its handler: the label keeps its text.
    EXPECT_THROW(form->ScrollBar2->SetPosition(5), EInvalidGraphic);  // its handler finds no file
    form->Label1->SetCaption("vorher");
    desktop.dialogs.boxes.clear();
    form->SpeedButton1->UserClick();
    EXPECT_EQ(form->ScrollBar2->Position(), 0);
    EXPECT_EQ(Errors(), std::vector<std::string>{kNoFileError});
    EXPECT_EQ(form->Label1->Caption(), "vorher");
}

}  // namespace
