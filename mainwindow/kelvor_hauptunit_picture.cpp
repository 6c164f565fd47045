// The current picture file, the scroll bars that move the scan point, and the
// scan-point marker. The file on disk is the only clean copy of the picture:
// erasing the marker means reading the file again.
#include "mainwindow/kelvor_hauptunit.h"
#include "platform/imageio/picture_file.h"

namespace velaro {

void TForm2::LoadCurrentFile(TImage& target, const std::vector<int>* onlyRows) {
    // Read first, replace after: a failed read leaves the target as it was.
    std::unique_ptr<TGraphic> picture = onlyRows ? imageio::ReadPictureFileRows(OpenDialog1->FileName(), *onlyRows)
                                                 : imageio::ReadPictureFile(OpenDialog1->FileName());
    target.Picture().Assign(std::move(picture));
}

void TForm2::DrawScanpointMarker() {
    // An icon or metafile gives way to an empty bitmap here.
    TCanvas& canvas = Image1->Picture().Bitmap().Canvas();
    canvas.Pen.Color = clRed;
    canvas.Pen.Width = 3;
    canvas.Pen.Style = TPenStyle::psSolid;
    const int x = ScanX, y = ScanY;
    canvas.MoveTo(x - 10, y - 10);
    canvas.LineTo(x + 10, y - 10);
    canvas.LineTo(x + 10, y + 10);
    canvas.LineTo(x - 10, y + 10);
    canvas.LineTo(x - 10, y - 10);
    canvas.LineTo(x + 10, y + 10);
    canvas.MoveTo(x + 10, y - 10);
    canvas.LineTo(x - 10, y + 10);
}

void TForm2::SpeedButton3Click(TObject*) {
    if (OpenDialog1->Execute()) LoadCurrentFile(*Image1);
    // A bar standing beyond its new maximum drops to it and runs its handler
    // right here, before the next line.
    ScrollBar1->SetMax(Image1->Width() - 1);
    ScrollBar2->SetMax(Image1->Height() - 1);
    for (TSpeedButton* b : {SpeedButton1, SpeedButton2, SpeedButton5, SpeedButton6, SpeedButton7, SpeedButton8})
        b->SetEnabled(true);
}

void TForm2::SpeedButton2Click(TObject*) { LoadCurrentFile(*Image1); }

void TForm2::ScrollBar1Change(TObject*) {
    ScanX = ScrollBar1->Position();
    LoadCurrentFile(*Image1);
    DrawScanpointMarker();
}

void TForm2::ScrollBar2Change(TObject*) {
    ScanY = ScrollBar2->Position();
    LoadCurrentFile(*Image1);
    DrawScanpointMarker();
}

void TForm2::SpeedButton7Click(TObject*) {
    if (ScanpointShown) {
        ScanpointShown = false;
        LoadCurrentFile(*Image1);
    } else {
        ScanpointShown = true;
        DrawScanpointMarker();
    }
}

}  // namespace velaro
