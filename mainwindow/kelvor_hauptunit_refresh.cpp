// The timed refresh: the watched file is read every tick, and a frame that a
// two-pixel probe finds changed moves the old diagram to "Altes Bild" and draws
// the new one on "Aktuelles Bild".
#include <string>

#include "mainwindow/kelvor_hauptunit.h"
#include "platform/graphics/change_probe.h"

namespace velaro {

void TForm2::SpeedButton8Click(TObject*) {
    if (!TimerRefreshOn) {
        TimerRefreshOn = true;
        Timer1->SetEnabled(true);  // fails when the system has no timer left
        SpeedButton8->SetCaption("Timerrefresh ist an");
        ScrollBar1->SetEnabled(false);
        ScrollBar2->SetEnabled(false);
    } else {
        TimerRefreshOn = false;
        Timer1->SetEnabled(false);
        SpeedButton8->SetCaption("Timerrefresh ist aus");
        ScrollBar1->SetEnabled(true);
        ScrollBar2->SetEnabled(true);
    }
}

void TForm2::Timer1Timer(TObject*) {
    // Image3 serves only the two probes below and is never shown, so only their
    // rows are read: a tick on an unchanged frame then costs next to nothing, at
    // any frame size, and still sees the file as it stands and fails as a full
    // read would.
    const std::vector<int> probeRows = ChangeProbeRows(ScanY);
    LoadCurrentFile(*Image3, &probeRows);
    // Each read asks the image for its canvas, which fails on an icon or metafile.
    const bool changed = ChangeProbeDiffers([&](int x, int y) { return Image1->Canvas().Pixels(x, y); },
                                            [&](int x, int y) { return Image3->Canvas().Pixels(x, y); }, ScanX, ScanY);
    if (!changed) return;

    Label1->SetCaption("max.Peak des alten Bildes: " + std::to_string(LastIntensity));
    ScanpointShown = false;
    DrawIntensityProfile(*Image4);  // the previous frame, as Image1 still holds it
    LoadCurrentFile(*Image1);
    Label1->SetCaption(Label1->Caption() + "               max.Peak des neuen Bildes: " +
                       std::to_string(Schaerfe1->GetMaxPeak()));
    ScanpointShown = false;
    DrawIntensityProfile(*Image2);
}

}  // namespace velaro
