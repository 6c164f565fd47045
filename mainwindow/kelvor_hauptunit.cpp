// The window's start state, its creation and its end.
#include "mainwindow/kelvor_hauptunit.h"

namespace velaro {

std::int32_t ScanX = 0;
std::int32_t ScanY = 0;
bool ScanpointShown = false;
bool TimerRefreshOn = false;
std::int32_t LastIntensity = 0;
TColor DiagramColor = clBlack;
std::unique_ptr<analysis::Schaerfe> Schaerfe1;
TForm2* Form2 = nullptr;

namespace {
// The variables as the program finds them before the window is created.
void ResetUnitState() {
    ScanX = 0;
    ScanY = 0;
    ScanpointShown = false;
    TimerRefreshOn = false;
    LastIntensity = 0;
    DiagramColor = clBlack;
    Schaerfe1.reset();
}
}  // namespace

TForm2::TForm2() : TForm("Form2") {
    ResetUnitState();
    CreateControls();
    BindHandlers();
    FormCreate(this);
}

void TForm2::BindHandlers() {
    SpeedButton1->OnClick = [this](TObject* s) { SpeedButton1Click(s); };
    SpeedButton2->OnClick = [this](TObject* s) { SpeedButton2Click(s); };
    SpeedButton3->OnClick = [this](TObject* s) { SpeedButton3Click(s); };
    SpeedButton4->OnClick = [this](TObject* s) { SpeedButton4Click(s); };
    SpeedButton5->OnClick = [this](TObject* s) { SpeedButton5Click(s); };
    SpeedButton6->OnClick = [this](TObject* s) { SpeedButton6Click(s); };
    SpeedButton7->OnClick = [this](TObject* s) { SpeedButton7Click(s); };
    SpeedButton8->OnClick = [this](TObject* s) { SpeedButton8Click(s); };
    ScrollBar1->OnChange = [this](TObject* s) { ScrollBar1Change(s); };
    ScrollBar2->OnChange = [this](TObject* s) { ScrollBar2Change(s); };
    TabControl1->OnChange = [this](TObject* s) { TabControl1Change(s); };
    // Binding the tick starts no timer: Timer1 is disabled until the toggle.
    Timer1->SetOnTimer([this](TObject* s) { Timer1Timer(s); });
}

void TForm2::FormCreate(TObject*) {
    Schaerfe1 = std::make_unique<analysis::Schaerfe>();
    LastIntensity = 0;
    // An empty 0 x 0 bitmap; Image1 keeps its size, as auto size skips it.
    Image1->Picture().Bitmap();
    ScanpointShown = true;
    TimerRefreshOn = false;
    DiagramColor = clBlue;
}

void TForm2::SpeedButton4Click(TObject*) { Close(); }

}  // namespace velaro
