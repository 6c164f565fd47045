// The window's controls with their places, captions and settings, in creation
// order: later controls of a parent paint over earlier ones.
#include "mainwindow/kelvor_hauptunit.h"

namespace velaro {

// Builds the window's controls and gives them their starting settings. The constructor calls
// CreateControls once, and it must finish before BindHandlers and FormCreate, which dereference
// the control pointers filled in here. As no handler is bound yet, the setters here run none of
// the window's own handlers. Limits that depend on a picture are only provisional and are replaced
// when SpeedButton3Click runs.
const char* const kHelpText =
    "Fokussierhilfe zum richtigen Schrfstellen von Webcam's bei der Astrofotografie. "
    "Das Intensity-Diagramm zeigt die Helligkeit der Pixel an, ausgehend von dem roten Scanpoint. "
    "Mit dem Timer kann man das ausegwählte Bild immer wieder aktualisieren lassen, "
    "bei einer Veränderung, zum Beispiel wenn man es neu aufgenommen hat (gleicher Dateiname!!!),  "
    "wird das Diagramm mit aktualisiert, das vorige Diagramm wird in dem Tab "
    "\"Altes Bild\""
    " angezeigt, sodass man eine Verbesserung oder Verschlechterung optimal erkennt!";

namespace {

// Hands back the pointer it was given, so a button can be made, set up and stored in its member in
// one statement.
TSpeedButton* Button(TSpeedButton* b, int left, int top, int width, int height, const char* caption, bool enabled) {
    b->SetBounds(left, top, width, height);
    b->SetCaption(caption);
    b->SetEnabled(enabled);
    return b;
}

// The range 0 to 100 holds only until SpeedButton3Click sets the maximum from Image1's size. The
// position is used directly as ScanX or ScanY, so a step of 1 moves the scan point by one pixel.
void SetUpScanBar(TScrollBar* bar, TScrollBarKind kind, int tabOrder) {
    bar->SetKind(kind);
    bar->SetParams(0, 0, 100);
    bar->SetSmallChange(1);
    bar->SetLargeChange(1);
    bar->SetPageSize(0);
    bar->SetTabOrder(tabOrder);
}

}  // namespace

// Image1 comes before the labels and buttons because Label3 lies inside its area and a large
// picture can grow beneath the others.
void TForm2::CreateControls() {
    SetUpWindow();
    CreateMainPicture();
    CreateSpeedButtons();
    CreateHiddenPicture();
    CreateLabels();
    CreateDiagramTabs();
    CreateScanBars();
    CreateResultPanel();
    // No type filter, title or folder of its own; the name box starts empty.
    OpenDialog1 = Make<TOpenDialog>("OpenDialog1");
    Timer1 = Make<TTimer>("Timer1");
    Timer1->SetEnabled(false);
    // In milliseconds: while the refresh is on, the file is probed up to ten times a second.
    Timer1->SetInterval(100);
}

void TForm2::SetUpWindow() {
    SetCaption("Velaro Didav ");
    SetBounds(0, 0, 1164, 737);
    SetBorderStyle(TBorderStyle::bsSizeable);
    SetBorderIcons({.SystemMenu = true, .Minimize = true, .Maximize = true});
    SetColor(clHighlight);
    SetFont(TFont{.Name = "Arial", .PixelHeight = 11, .Bold = true, .Color = clWindowText, .Charset = TFontCharset::Ansi});
    SetAutoScroll(true);
}

void TForm2::CreateMainPicture() {
    Image1 = Make<TImage>("Image1", this);
    Image1->SetBounds(0, 0, 553, 731);
    // Image1 takes the size of its picture, and SpeedButton3Click derives the scan range from
    // that: 640 x 480 gives maxima of 639 and 479.
    Image1->SetAutoSize(true);
    Image1->SetStretch(true);
}

// Buttons created disabled stay so until SpeedButton3Click enables them. Rows are 48 apart, 41 for
// the button and 7 for the gap.
void TForm2::CreateSpeedButtons() {
    SpeedButton2 = Button(Make<TSpeedButton>("SpeedButton2", this), 760, 456, 137, 41, "Refresh Image", false);
    SpeedButton3 = Button(Make<TSpeedButton>("SpeedButton3", this), 760, 360, 137, 41, "Open Bitmap", true);
    SpeedButton1 = Button(Make<TSpeedButton>("SpeedButton1", this), 760, 408, 137, 41, "Look for Bright Stars", false);
    SpeedButton4 = Button(Make<TSpeedButton>("SpeedButton4", this), 760, 504, 137, 41, "Close", true);
    SpeedButton5 = Button(Make<TSpeedButton>("SpeedButton5", this), 760, 312, 137, 41, "Scan Intensity Diagramm", false);
    SpeedButton6 = Button(Make<TSpeedButton>("SpeedButton6", this), 936, 312, 137, 41, "Clear Diagramm", false);
    SpeedButton7 = Button(Make<TSpeedButton>("SpeedButton7", this), 936, 360, 137, 41, "Show/Hide Scanpoint", false);
    SpeedButton8 = Button(Make<TSpeedButton>("SpeedButton8", this), 760, 552, 137, 49, "Timerrefresh", false);
}

// The picture the timed refresh reads a new frame into before comparing it.
void TForm2::CreateHiddenPicture() {
    Image3 = Make<TImage>("Image3", this);
    Image3->SetBounds(0, 0, 553, 729);
    Image3->SetVisible(false);
    Image3->SetAutoSize(true);
}

// Labels are set up with auto size off and size themselves once everything is
// in place: the help text wraps at its design width of 494.
void TForm2::CreateLabels() {
    Label3 = Make<TLabel>("Label3", this);
    Label3->SetAutoSize(false);
    Label3->SetBounds(16, 584, 494, 98);
    Label3->SetWordWrap(true);
    Label3->SetCaption(kHelpText);
    Label3->SetAutoSize(true);

    Label2 = Make<TLabel>("Label2", this);
    Label2->SetAutoSize(false);
    Label2->SetBounds(896, 8, 100, 18);
    Label2->SetFont(TFont{.Name = "Terminal", .PixelHeight = 19, .Bold = true, .Color = clWindowText, .Charset = TFontCharset::Oem});
    Label2->SetCaption("Intensity");
    Label2->SetAutoSize(true);
}

void TForm2::CreateDiagramTabs() {
    TabControl1 = Make<TTabControl>("TabControl1", this);
    TabControl1->SetBounds(712, 8, 401, 297);
    TabControl1->SetTabs({"Aktuelles Bild", "Altes Bild"});
    TabControl1->SetTabIndex(0);
    TabControl1->SetTabOrder(3);

    Image2 = Make<TImage>("Image2", TabControl1);
    // The size fits DrawIntensityProfile: 401 / 2 gives middle column 200, with 200 columns on
    // each side, so the bars fill columns 0 to 400. The height must exceed the bars' baseline at
    // row 255.
    Image2->SetBounds(0, 24, 401, 273);

    Image4 = Make<TImage>("Image4", TabControl1);
    Image4->SetBounds(0, 24, 401, 321);
    // Matches tab index 0 set above; from then on TabControl1Change swaps the two images, which
    // share one place.
    Image4->SetVisible(false);
}

// The vertical bar stands in the gap between the button columns (897 to 936); the horizontal one
// runs below both, from 760 to 1073.
void TForm2::CreateScanBars() {
    ScrollBar1 = Make<TScrollBar>("ScrollBar1", this);
    ScrollBar1->SetBounds(760, 608, 313, 25);
    SetUpScanBar(ScrollBar1, TScrollBarKind::sbHorizontal, 0);

    ScrollBar2 = Make<TScrollBar>("ScrollBar2", this);
    ScrollBar2->SetBounds(904, 312, 25, 289);
    SetUpScanBar(ScrollBar2, TScrollBarKind::sbVertical, 1);
}

void TForm2::CreateResultPanel() {
    Panel1 = Make<TPanel>("Panel1", this);
    Panel1->SetBounds(936, 408, 137, 193);
    Panel1->SetCaption("");
    Panel1->SetBevelOuter(TBevelCut::bvRaised);
    Panel1->SetBevelWidth(1);
    Panel1->SetColor(clBtnFace);
    Panel1->SetTabOrder(2);

    // Panel1 is the parent, so the bounds count from the panel's corner. SpeedButton5Click and
    // Timer1Timer write their peak values here.
    Label1 = Make<TLabel>("Label1", Panel1);
    Label1->SetAutoSize(false);
    Label1->SetBounds(8, 8, 3, 14);
    Label1->SetWordWrap(true);
    Label1->SetCaption("");
    Label1->SetAutoSize(true);
}

}  // namespace velaro
