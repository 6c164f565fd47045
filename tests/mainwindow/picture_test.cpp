// Opening and re-reading the picture file, the scroll bars and the marker.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "tests/mainwindow/window_fixture.h"

using namespace velaro;
using namespace velaro::testing;

namespace {

using PictureFile = WindowTest;

bool AllSixEnabled(TForm2* f) {
    for (TSpeedButton* b : {f->SpeedButton1, f->SpeedButton2, f->SpeedButton5, f->SpeedButton6, f->SpeedButton7,
                            f->SpeedButton8})
        if (!b->Enabled()) return false;
    return true;
}

// Which pixels of Image1 are marker red, as rows of '#' and '.'.
std::string RedMask(TBitmap& b) {
    std::string out;
    for (int y = 0; y < b.Height(); ++y) {
        for (int x = 0; x < b.Width(); ++x) out += b.Canvas().Pixels(x, y) == clRed ? '#' : '.';
        out += '\n';
    }
    return out;
}

TEST_F(PictureFile, OpeningAPictureSizesImage1AndTheScrollRanges) {
    const std::string path = WriteBmp("frame.bmp", 640, 480, Star(5, 6, RGB(200, 1, 2)));
    Open(path);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(form->OpenDialog1->FileName(), path);
    EXPECT_EQ(form->Image1->BoundsRect(), (TRect{0, 0, 640, 480}));
    EXPECT_EQ(Px(5, 6), RGB(200, 1, 2));
    EXPECT_EQ(form->ScrollBar1->Max(), 639);
    EXPECT_EQ(form->ScrollBar2->Max(), 479);
    EXPECT_TRUE(AllSixEnabled(form));
    EXPECT_EQ(desktop.dialogs.openInitialNames, std::vector<std::string>{""});
    // The dialog starts with the current name the next time.
    Open(std::nullopt);
    EXPECT_EQ(desktop.dialogs.openInitialNames.back(), path);
    EXPECT_EQ(form->OpenDialog1->FileName(), path);
}

TEST_F(PictureFile, CancelAtFirstUseEnablesTheButtonsButNoFileCanBeRead) {
    Open(std::nullopt);
    EXPECT_EQ(form->ScrollBar1->Max(), 552);
    EXPECT_EQ(form->ScrollBar2->Max(), 730);
    EXPECT_TRUE(AllSixEnabled(form));
    EXPECT_TRUE(Errors().empty());
    form->SpeedButton2->UserClick();
    EXPECT_EQ(Errors(), std::vector<std::string>{kNoFileError});
}

TEST_F(PictureFile, MovingABarBeforeAnyFileSetsTheScanPointAndFails) {
    form->ScrollBar1->UserScroll(TScrollCode::scLineDown);
    EXPECT_EQ(ScanX, 1);
    form->ScrollBar2->UserScroll(TScrollCode::scBottom);
    EXPECT_EQ(ScanY, 100);
    EXPECT_EQ(Errors(), (std::vector<std::string>{kNoFileError, kNoFileError}));
    EXPECT_EQ(Bitmap1()->Width(), 0);  // nothing drawn
}

TEST_F(PictureFile, AFailedOpenKeepsTheNameButNothingElse) {
    const std::string good = WriteBmp("good.bmp", 50, 40, Fill(RGB(9, 9, 9)));
    const std::string jpg = WriteFile("photo.jpg", {1, 2, 3});
    Open(jpg);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Unbekannte Bilddateierweiterung (.jpg)"});
    EXPECT_EQ(form->OpenDialog1->FileName(), jpg);
    EXPECT_EQ(form->ScrollBar1->Max(), 100);
    EXPECT_FALSE(form->SpeedButton2->Enabled());  // the buttons stay as they were

    Open(good);
    form->ScrollBar1->UserScroll(TScrollCode::scTrack, 10);  // marker drawn
    const std::string missing = (dir / "gone.BMP").string();
    Open(missing);
    ASSERT_EQ(Errors().size(), 2u);
    EXPECT_EQ(Errors()[1].rfind("Datei " + missing + " kann nicht geöffnet werden. ", 0), 0u) << Errors()[1];
    EXPECT_EQ(Errors()[1].back(), '.');
    EXPECT_EQ(Bitmap1()->Width(), 50);
    EXPECT_EQ(Px(10, 10), clRed);  // old picture with its marker
    EXPECT_EQ(form->ScrollBar1->Max(), 49);
    // The failed name is current: every re-read fails alike.
    form->SpeedButton2->UserClick();
    EXPECT_EQ(Errors().size(), 3u);
}

TEST_F(PictureFile, ExtensionInCapitalsIsReadAsBitmap) {
    Open(WriteBmp("FRAME.BMP", 3, 2, Fill(RGB(1, 2, 3))));
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(form->Image1->Width(), 3);
}

TEST_F(PictureFile, ANarrowerPictureDropsTheBarAndDrawsTheMarkerThere) {
    const std::string path = WriteBmp("frame.bmp", 640, 480, Fill(clBlack));
    Open(path);
    form->ScrollBar1->UserScroll(TScrollCode::scTrack, 500);
    form->ScrollBar2->UserScroll(TScrollCode::scTrack, 30);
    form->ScrollBar1->SetEnabled(false);  // as while the timed refresh runs
    WriteBmp("frame.bmp", 320, 240, Fill(clBlack));
    Open(path);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(form->ScrollBar1->Position(), 319);
    EXPECT_TRUE(form->ScrollBar1->Enabled());
    EXPECT_EQ(ScanX, 319);
    EXPECT_EQ(ScanY, 30);
    EXPECT_EQ(form->Image1->Width(), 320);
    EXPECT_EQ(Px(309, 30), clRed);  // left side of the marker at (319, 30)
    EXPECT_EQ(Px(319, 40), clRed);  // its bottom side
    EXPECT_EQ(form->ScrollBar2->Position(), 30);
}

TEST_F(PictureFile, ABarHandlerFailingInsideOpenBitmapEndsItBeforeTheSecondRange) {
    form->ScrollBar1->UserScroll(TScrollCode::scTrack, 50);  // fails, no file yet; the position is taken
    const std::string path = WriteBmp("small.bmp", 20, 10, Fill(clBlack));
    // The file vanishes right after Open Bitmap has read it, before the bar's re-read.
    bool removed = false;
    form->Image1->AddObserver([&] {
        if (!removed && form->Image1->Width() == 20) removed = std::filesystem::remove(path);
    });
    Open(path);
    ASSERT_TRUE(removed);
    EXPECT_EQ(form->ScrollBar1->Position(), 19);
    EXPECT_EQ(ScanX, 19);
    ASSERT_EQ(Errors().size(), 2u);
    EXPECT_EQ(Errors()[1].rfind("Datei ", 0), 0u);
    EXPECT_EQ(form->ScrollBar2->Max(), 100);
    EXPECT_FALSE(AllSixEnabled(form));
    EXPECT_FALSE(form->SpeedButton1->Enabled());
}

TEST_F(PictureFile, RefreshAfterTheFileGrewKeepsTheRanges) {
    const std::string path = WriteBmp("frame.bmp", 100, 80, Fill(clBlack));
    Open(path);
    ScanX = 5;
    ScanY = 5;
    form->SpeedButton7->UserClick();  // hides (the flag is true since start)
    form->SpeedButton7->UserClick();  // draws
    EXPECT_EQ(Px(0, 0), clRed);
    WriteBmp("frame.bmp", 200, 150, Fill(RGB(1, 1, 1)));
    form->SpeedButton2->UserClick();
    EXPECT_EQ(form->Image1->BoundsRect(), (TRect{0, 0, 200, 150}));
    EXPECT_EQ(Px(0, 0), RGB(1, 1, 1));  // marker gone
    EXPECT_EQ(form->ScrollBar1->Max(), 99);
    EXPECT_EQ(form->ScrollBar2->Max(), 79);
    EXPECT_TRUE(ScanpointShown);

    // An emptied file reads as an empty picture; Image1 keeps its size.
    WriteFile("frame.bmp", {});
    form->SpeedButton2->UserClick();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(Bitmap1()->Width(), 0);
    EXPECT_EQ(form->Image1->Width(), 200);
}

TEST_F(PictureFile, MarkerIsASquareWithItsDiagonalsClippedAtTheEdges) {
    const std::string path = WriteBmp("frame.bmp", 31, 31, Fill(clBlack));
    Open(path);
    ScanX = 15;
    ScanY = 15;
    form->DrawScanpointMarker();
    TBitmap& b = *Bitmap1();
    // Corners, side middles and diagonal points, and a spot inside off the lines.
    for (auto [x, y] : {std::pair{5, 5}, {25, 5}, {25, 25}, {5, 25}, {15, 5}, {25, 15}, {15, 25}, {5, 15}, {15, 15},
                        {10, 10}, {20, 10}, {10, 20}, {20, 20}})
        EXPECT_EQ(b.Canvas().Pixels(x, y), clRed) << x << "," << y;
    EXPECT_EQ(b.Canvas().Pixels(15, 9), clBlack);
    EXPECT_EQ(b.Canvas().Pixels(2, 2), clBlack);
    EXPECT_EQ(b.Canvas().Pen.Width, 3);

    // At (0, 0) only the parts inside show; far outside nothing, and no error.
    form->SpeedButton2->UserClick();
    ScanX = ScanY = 0;
    form->DrawScanpointMarker();
    EXPECT_EQ(Px(0, 0), clRed);
    EXPECT_EQ(Px(10, 5), clRed);
    form->SpeedButton2->UserClick();
    const std::string clean = RedMask(*Bitmap1());
    for (auto [x, y] : {std::pair{-12, 15}, {45, 45}, {INT32_MIN + 20, 0}, {0, INT32_MAX - 20}}) {
        ScanX = x;
        ScanY = y;
        form->DrawScanpointMarker();
        EXPECT_EQ(RedMask(*Bitmap1()), clean) << x << "," << y;
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(PictureFile, ShowHideTogglesWithTheFlagChangedFirst) {
    const std::string path = WriteBmp("frame.bmp", 40, 40, Fill(clBlack));
    Open(path);
    // First press: the hiding way (the flag is true since start).
    form->SpeedButton7->UserClick();
    EXPECT_FALSE(ScanpointShown);
    EXPECT_EQ(Px(0, 0), clBlack);
    form->SpeedButton7->UserClick();
    EXPECT_TRUE(ScanpointShown);
    EXPECT_EQ(Px(0, 0), clRed);  // at (0, 0): nothing set the scan point
    form->SpeedButton7->UserClick();
    EXPECT_EQ(Px(0, 0), clBlack);

    // After hiding, a bar draws the marker with the flag left false.
    form->ScrollBar2->UserScroll(TScrollCode::scTrack, 20);
    EXPECT_FALSE(ScanpointShown);
    EXPECT_EQ(Px(0, 10), clRed);

    // Hiding fails: the flag is already false, the marker stays.
    form->SpeedButton7->UserClick();  // draws, flag true
    std::filesystem::remove(path);
    form->SpeedButton7->UserClick();
    EXPECT_FALSE(ScanpointShown);
    EXPECT_EQ(Px(0, 10), clRed);
    EXPECT_EQ(Errors().size(), 1u);
}

TEST_F(PictureFile, AFailingBarHandlerKeepsTheNewCoordinateAndTheOldMarker) {
    const std::string path = WriteBmp("frame.bmp", 60, 60, Fill(clBlack));
    Open(path);
    form->ScrollBar1->UserScroll(TScrollCode::scTrack, 20);
    EXPECT_EQ(Px(10, 0), clRed);
    WriteFile("frame.bmp", {'B', 'M', 0, 0});
    form->ScrollBar1->UserScroll(TScrollCode::scTrack, 40);
    EXPECT_EQ(ScanX, 40);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Stream-Lesefehler."});
    EXPECT_EQ(Px(10, 0), clRed);
    EXPECT_EQ(Px(50, 5), clBlack);  // where the new marker's right side would be
}

TEST_F(PictureFile, AnIconLoadsAndTheNextMarkerReplacesItByAnEmptyBitmap) {
    Open(WriteFile("star.ico", Icon32(16, RGB(255, 255, 255))));
    EXPECT_TRUE(Errors().empty());
    ASSERT_NE(form->Image1->Picture().Graphic(), nullptr);
    EXPECT_EQ(form->Image1->Picture().Graphic()->Kind(), GraphicKind::Icon);
    EXPECT_EQ(form->Image1->Width(), 16);
    EXPECT_EQ(form->ScrollBar1->Max(), 15);
    form->SpeedButton7->UserClick();  // hides: reads the icon again
    form->SpeedButton7->UserClick();  // draws: the icon gives way
    ASSERT_NE(Bitmap1(), nullptr);
    EXPECT_EQ(Bitmap1()->Width(), 0);
    EXPECT_EQ(form->Image1->Width(), 16);
    EXPECT_TRUE(Errors().empty());
}

}  // namespace

// A large but legal picture on a machine short of memory: 16384 x 16384 needs
// 1 GiB of pixels, the address space is held to 600 MiB. "Refresh Image" fails
// with the platform's out-of-memory text and keeps the old picture, as any
// failed read does. Run in a child process, which alone takes the limit; the
// address sanitizer reserves far more address space than that, so not there.
TEST_F(PictureFile, RunningOutOfMemoryIsThePlatformsErrorAndKeepsThePicture) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not work under the address sanitizer";
#else
    const std::string path = WriteBmp("frame.bmp", 40, 30, Star(5, 6, clRed));
    Open(path);
    testbmp::BmpSpec huge;
    huge.width = 16384;
    huge.height = 16384;
    WriteFile("frame.bmp", testbmp::BuildBmp(huge));  // headers only: the pixels are still to come
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{rlim_t(600) << 20, rlim_t(600) << 20};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        form->SpeedButton2->UserClick();
        const bool boxRight = Errors() == std::vector<std::string>{"Zu wenig Arbeitsspeicher."};
        const bool pictureKept = Bitmap1() && Bitmap1()->Width() == 40 && Px(5, 6) == clRed;
        _exit(boxRight ? (pictureKept ? 0 : 2) : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong box text, 2: picture not kept, 3: no limit";
#endif
}
