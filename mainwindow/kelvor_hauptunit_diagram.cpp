// The intensity diagram: the red bytes of Image1's row through the scan point as
// blue bars on white, the scan point's own pixel in the middle column.
#include <string>

#include "mainwindow/kelvor_hauptunit.h"

namespace velaro {

namespace {
constexpr int kBaseline = 255;

void DrawBar(TCanvas& canvas, int column, int value) {
    canvas.MoveTo(column, kBaseline);
    canvas.LineTo(column, kBaseline - value);  // the end point stays white
}
}  // namespace

void TForm2::ClearDiagram(TImage& image) {
    // The first use of a diagram image gives it a white bitmap of its own size.
    TCanvas& canvas = image.Canvas();
    canvas.ResetDrawingTools();
    canvas.Pen.Color = clWhite;
    // Both images are cleared over Image2's area; Image4's lower rows stay as they are.
    canvas.Rectangle(0, 0, Image2->Width(), Image2->Height());
}

void TForm2::DrawIntensityProfile(TImage& image) {
    ClearDiagram(image);
    TCanvas& canvas = image.Canvas();
    canvas.Pen.Color = DiagramColor;
    const int h = image.Width() / 2;
    // Every sample asks Image1 anew for its canvas: an icon or metafile fails at
    // the first read, with the diagram already cleared.
    for (int i = 1; i <= h; ++i) {
        LastIntensity = Intensity(Image1->Canvas().Pixels(ScanX - i, ScanY));
        DrawBar(canvas, h - i, LastIntensity);
    }
    for (int j = 1; j <= h; ++j) {
        LastIntensity = Intensity(Image1->Canvas().Pixels(ScanX + j, ScanY));
        DrawBar(canvas, h + j, LastIntensity);
    }
    // The centre last, so that LastIntensity ends as the scan point's intensity.
    LastIntensity = Intensity(Image1->Canvas().Pixels(ScanX, ScanY));
    DrawBar(canvas, h, LastIntensity);
}

void TForm2::SpeedButton5Click(TObject*) {
    ScanpointShown = false;
    LoadCurrentFile(*Image1);  // the marker must not enter the diagram
    DrawIntensityProfile(*Image2);
    Label1->SetCaption("max.Peak: " + std::to_string(LastIntensity));
}

void TForm2::SpeedButton6Click(TObject*) {
    ClearDiagram(*Image2);
    ClearDiagram(*Image4);
}

void TForm2::TabControl1Change(TObject*) {
    if (TabControl1->TabIndex() == 1) {
        Image2->SetVisible(false);
        Image4->SetVisible(true);
    } else {
        Image2->SetVisible(true);
        Image4->SetVisible(false);
    }
}

}  // namespace velaro
