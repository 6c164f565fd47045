// "Look for Bright Stars": the brightest pixel of the main picture becomes the
// scan point.
#include <string>

#include "mainwindow/kelvor_hauptunit.h"

namespace velaro {

void TForm2::SpeedButton1Click(TObject*) {
    ScanpointShown = true;
    // The picture as it stands, an earlier marker included; the file is not read.
    Schaerfe1->FindMaximum(Image1->Width(), Image1->Height(), *Image1);
    ShowMessage("Der größte (R-) Wert beträgt " + std::to_string(Schaerfe1->GetMaxPeak()) +
                " ---  X/Y-Koordinaten:  ( " + std::to_string(Schaerfe1->GetPeakX()) + " / " +
                std::to_string(Schaerfe1->GetPeakY()) + " )");
    ScanX = Schaerfe1->GetPeakX();
    ScanY = Schaerfe1->GetPeakY();
    DrawScanpointMarker();
    // A bar that moves re-reads the file and draws the marker afresh in its
    // handler, which runs before the next line.
    ScrollBar1->SetPosition(ScanX);
    ScrollBar2->SetPosition(ScanY);
    Label1->SetCaption("maxPeak (rot) : " + std::to_string(Schaerfe1->GetMaxPeak()));
}

}  // namespace velaro
