// The main window of the focusing aid: TForm2 with its controls and handlers, and
// the state the handlers share, kept in module-level variables of this unit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/mSchaerfe_klasse.h"
#include "platform/controls/controls.h"

namespace velaro {

class TForm2 : public TForm {
public:
    // Builds every control with its settings, binds the handlers and runs
    // FormCreate. The unit's variables start afresh with every TForm2, as at the
    // start of the program, so each window (and each test) begins in the same state.
    TForm2();

    TImage* Image1 = nullptr;
    TSpeedButton* SpeedButton1 = nullptr;
    TSpeedButton* SpeedButton2 = nullptr;
    TSpeedButton* SpeedButton3 = nullptr;
    TOpenDialog* OpenDialog1 = nullptr;
    TSpeedButton* SpeedButton4 = nullptr;
    TSpeedButton* SpeedButton5 = nullptr;
    TScrollBar* ScrollBar1 = nullptr;
    TScrollBar* ScrollBar2 = nullptr;
    TSpeedButton* SpeedButton6 = nullptr;
    TSpeedButton* SpeedButton7 = nullptr;
    TPanel* Panel1 = nullptr;
    TLabel* Label1 = nullptr;
    TTimer* Timer1 = nullptr;
    TSpeedButton* SpeedButton8 = nullptr;
    TImage* Image3 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label3 = nullptr;
    TTabControl* TabControl1 = nullptr;
    TImage* Image2 = nullptr;
    TImage* Image4 = nullptr;

    void SpeedButton3Click(TObject* Sender);  // "Open Bitmap"
    void FormCreate(TObject* Sender);
    void SpeedButton1Click(TObject* Sender);  // "Look for Bright Stars"
    void SpeedButton2Click(TObject* Sender);  // "Refresh Image"
    void SpeedButton4Click(TObject* Sender);  // "Close"
    void SpeedButton5Click(TObject* Sender);  // "Scan Intensity Diagramm"
    void ScrollBar2Change(TObject* Sender);
    void ScrollBar1Change(TObject* Sender);
    void SpeedButton6Click(TObject* Sender);  // "Clear Diagramm"
    void SpeedButton7Click(TObject* Sender);  // "Show/Hide Scanpoint"
    void SpeedButton8Click(TObject* Sender);  // "Timerrefresh"
    void Timer1Timer(TObject* Sender);
    void TabControl1Change(TObject* Sender);

    // Reads the current file (OpenDialog1's FileName) into the target's picture.
    // On failure the target keeps its picture, drawing and size. With `onlyRows`,
    // a bitmap holds just those rows (for a target whose few pixels are probed and
    // which is never shown); which files fail, and how, stays the same.
    void LoadCurrentFile(TImage& target, const std::vector<int>* onlyRows = nullptr);
    // Draws the red scan-point marker at (ScanX, ScanY) into Image1's bitmap.
    void DrawScanpointMarker();
    // Paints the diagram area of a diagram image white.
    void ClearDiagram(TImage& image);
    // Draws the intensities of Image1's row through the scan point as bars.
    void DrawIntensityProfile(TImage& image);

private:
    // The controls in creation order (later ones paint over earlier ones of
    // the same parent), in the groups the window shows.
    void CreateControls();
    void SetUpWindow();
    void CreateMainPicture();
    void CreateSpeedButtons();
    void CreateHiddenPicture();
    void CreateLabels();
    void CreateDiagramTabs();
    void CreateScanBars();
    void CreateResultPanel();
    void BindHandlers();
};

// The window state shared by the handlers.
extern std::int32_t ScanX;
extern std::int32_t ScanY;
extern bool ScanpointShown;
extern bool TimerRefreshOn;
extern std::int32_t LastIntensity;
extern TColor DiagramColor;
extern std::unique_ptr<analysis::Schaerfe> Schaerfe1;

// The one window of the program.
extern TForm2* Form2;

// The help text shown at the bottom left of the window.
extern const char* const kHelpText;

}  // namespace velaro
