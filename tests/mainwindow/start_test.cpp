// The window right after start and its end.
#include "tests/mainwindow/window_fixture.h"

using namespace velaro;
using namespace velaro::testing;

namespace {

using StartState = WindowTest;

// One expected row per control, looked up by name, so the order of the rows in the table doesn't
// matter to the test.
struct Expected {
    const char* name;
    const char* parent;
    // Left, top, width and height, relative to the parent. An empty rectangle means that the place
    // isn't compared; Label3 and Label2 use this.
    TRect bounds;
    const char* caption;
    bool enabled;
    bool visible;
};

// Label3's help text as it must read, written out here rather than taken from
// the program: two blanks after "!!!),", straight quotes around "Altes Bild",
// the misspellings kept.
const char* const kHelpTextAsWritten =
    "Fokussierhilfe zum richtigen Schrfstellen von Webcam's bei der Astrofotografie. Das Intensity-Diagramm "
    "zeigt die Helligkeit der Pixel an, ausgehend von dem roten Scanpoint. Mit dem Timer kann man das "
    "ausegwählte Bild immer wieder aktualisieren lassen, bei einer Veränderung, zum Beispiel wenn man "
    "es neu aufgenommen hat (gleicher Dateiname!!!),  wird das Diagramm mit aktualisiert, das vorige Diagramm "
    "wird in dem Tab \"Altes Bild\" angezeigt, sodass man eine Verbesserung oder Verschlechterung optimal "
    "erkennt!";

// Checks the control tree twice: first the complete list of names in order, then the properties of
// each table row. The list catches an extra or a moved control, which a lookup by name alone would
// let pass.
TEST_F(StartState, EveryControlStandsInItsPlaceInCreationOrder) {
    const Expected table[] = {
        {"Image1", "Form2", {0, 0, 553, 731}, "", true, true},
        {"SpeedButton2", "Form2", {760, 456, 137, 41}, "Refresh Image", false, true},
        {"SpeedButton3", "Form2", {760, 360, 137, 41}, "Open Bitmap", true, true},
        {"SpeedButton1", "Form2", {760, 408, 137, 41}, "Look for Bright Stars", false, true},
        {"SpeedButton4", "Form2", {760, 504, 137, 41}, "Close", true, true},
        {"SpeedButton5", "Form2", {760, 312, 137, 41}, "Scan Intensity Diagramm", false, true},
        {"SpeedButton6", "Form2", {936, 312, 137, 41}, "Clear Diagramm", false, true},
        {"SpeedButton7", "Form2", {936, 360, 137, 41}, "Show/Hide Scanpoint", false, true},
        {"SpeedButton8", "Form2", {760, 552, 137, 49}, "Timerrefresh", false, true},
        {"Image3", "Form2", {0, 0, 553, 729}, "", true, false},
        {"Label3", "Form2", {}, kHelpTextAsWritten, true, true},
        {"Label2", "Form2", {}, "Intensity", true, true},
        {"TabControl1", "Form2", {712, 8, 401, 297}, "", true, true},
        {"Image2", "TabControl1", {0, 24, 401, 273}, "", true, true},
        {"Image4", "TabControl1", {0, 24, 401, 321}, "", true, false},
        {"ScrollBar1", "Form2", {760, 608, 313, 25}, "", true, true},
        {"ScrollBar2", "Form2", {904, 312, 25, 289}, "", true, true},
        {"Panel1", "Form2", {936, 408, 137, 193}, "", true, true},
        {"Label1", "Panel1", {8, 8, 3, 14}, "", true, true},
    };
    std::vector<TControl*> all;
    // A std::function rather than auto, because the lambda has to call itself by name. Each
    // control is recorded before its children, so Image2 and Image4 come straight after
    // TabControl1 and ahead of ScrollBar1. The form itself is not recorded.
    std::function<void(TControl*)> walk = [&](TControl* c) {
        for (TControl* child : c->Children()) {
            all.push_back(child);
            walk(child);
        }
    };
    walk(form);
    // Children are listed per parent; creation order holds within each parent.
    std::vector<std::string> names;
    for (TControl* c : all) names.push_back(c->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"Image1", "SpeedButton2", "SpeedButton3", "SpeedButton1",
                                               "SpeedButton4", "SpeedButton5", "SpeedButton6", "SpeedButton7",
                                               "SpeedButton8", "Image3", "Label3", "Label2", "TabControl1", "Image2",
                                               "Image4", "ScrollBar1", "ScrollBar2", "Panel1", "Label1"}));
    for (const Expected& e : table) {
        auto it = std::find_if(all.begin(), all.end(), [&](TControl* c) { return c->Name() == e.name; });
        // ASSERT, not EXPECT: the next line dereferences the iterator, so a missing control has to
        // end the test here.
        ASSERT_NE(it, all.end()) << e.name;
        TControl* c = *it;
        EXPECT_EQ(c->Parent()->Name(), e.parent) << e.name;
        // A width of 0 marks a row without a rectangle.
        if (e.bounds.Width) {
            EXPECT_EQ(c->BoundsRect(), e.bounds) << e.name;
        }
        EXPECT_EQ(c->Caption(), e.caption) << e.name;
        // Before a picture is chosen only SpeedButton3 and SpeedButton4 are enabled among the
        // buttons; the scroll bars are enabled from the start.
        EXPECT_EQ(c->Enabled(), e.enabled) << e.name;
        EXPECT_EQ(c->Visible(), e.visible) << e.name;
    }
}

TEST_F(StartState, WindowLabelsFontsAndKeyboardOrder) {
    // The form's caption ends in a blank, the application's title does not.
    EXPECT_EQ(form->Caption(), "Velaro Didav ");
    EXPECT_EQ(desktop.app.Title(), "Velaro Didav");
    EXPECT_EQ(desktop.app.MainForm(), form);
    EXPECT_EQ(form->BoundsRect(), (TRect{0, 0, 1164, 737}));
    EXPECT_EQ(form->Color(), clHighlight);
    EXPECT_EQ(form->BorderStyle(), TBorderStyle::bsSizeable);
    EXPECT_TRUE(form->AutoScroll());
    // SetUp only creates the form. The last test sees it visible once Run is under way.
    EXPECT_FALSE(form->Visible());  // shown by the application's Run

    const TFont formFont{.Name = "Arial", .PixelHeight = 11, .Bold = true, .Color = clWindowText};
    EXPECT_EQ(form->Font(), formFont);
    // These controls set no font of their own that differs from the form's; Label2 below is the
    // exception.
    for (TControl* c : std::initializer_list<TControl*>{form->SpeedButton3, form->Label1, form->Label3, form->Panel1})
        EXPECT_EQ(c->Font(), formFont) << c->Name();
    EXPECT_EQ(form->Label2->Font(), (TFont{.Name = "Terminal", .PixelHeight = 19, .Bold = true,
                                           .Color = clWindowText, .Charset = TFontCharset::Oem}));

    // The help text, wrapped at 494 pixels: no wider, as high as its lines.
    EXPECT_EQ(std::string(kHelpText).size(), 511u);  // bytes: 509 characters, two of them "ä"
    // The table compares the label with this test's own copy of the text; these lines look at the
    // program's constant itself, at the two spots easiest to "correct" by accident.
    EXPECT_NE(std::string(kHelpText).find("(gleicher Dateiname!!!),  wird"), std::string::npos);
    EXPECT_NE(std::string(kHelpText).find("Tab \"Altes Bild\" angezeigt"), std::string::npos);
    // Label3 and Label2 have no rectangle in the table of the first test, so their fixed
    // coordinates are checked here.
    EXPECT_EQ(form->Label3->Left(), 16);
    EXPECT_EQ(form->Label3->Top(), 584);
    EXPECT_LE(form->Label3->Width(), 494);
    EXPECT_TRUE(form->Label3->WordWrap());
    EXPECT_TRUE(form->Label1->WordWrap() && form->Label1->AutoSize());
    EXPECT_EQ(form->Label2->Left(), 896);

    EXPECT_EQ(form->ScrollBar1->TabOrder(), 0);
    EXPECT_EQ(form->ScrollBar2->TabOrder(), 1);
    EXPECT_EQ(form->Panel1->TabOrder(), 2);
    EXPECT_EQ(form->TabControl1->TabOrder(), 3);
    // The control with tab order 0 has the focus at the start.
    EXPECT_EQ(form->ActiveControl(), form->ScrollBar1);
    EXPECT_EQ(form->Panel1->Color(), clBtnFace);
    EXPECT_EQ(form->Panel1->BevelOuter(), TBevelCut::bvRaised);
    EXPECT_EQ(form->Panel1->BevelWidth(), 1);

    EXPECT_EQ(form->TabControl1->Tabs(), (std::vector<std::string>{"Aktuelles Bild", "Altes Bild"}));
    EXPECT_EQ(form->TabControl1->TabIndex(), 0);
    for (TScrollBar* bar : {form->ScrollBar1, form->ScrollBar2}) {
        EXPECT_EQ(bar->Min(), 0);
        // The range before a picture is opened. A picture 100 pixels wide and high changes it to
        // 0..99, as the search tests show.
        EXPECT_EQ(bar->Max(), 100);
        EXPECT_EQ(bar->Position(), 0);
        EXPECT_EQ(bar->SmallChange(), 1);
        EXPECT_EQ(bar->LargeChange(), 1);
        EXPECT_EQ(bar->PageSize(), 0);
    }
    EXPECT_EQ(form->ScrollBar1->Kind(), TScrollBarKind::sbHorizontal);
    EXPECT_EQ(form->ScrollBar2->Kind(), TScrollBarKind::sbVertical);
    EXPECT_TRUE(form->Image1->AutoSize() && form->Image1->Stretch());
    EXPECT_TRUE(form->Image3->AutoSize());
    EXPECT_FALSE(form->Image2->AutoSize() || form->Image4->AutoSize());
}

TEST_F(StartState, PicturesTimerDialogAndUnitVariables) {
    // Image1 starts with a bitmap of 0 by 0 pixels, while the other three images hold no graphic
    // at all. The ASSERT guards the two dereferences that follow.
    ASSERT_NE(Bitmap1(), nullptr);
    EXPECT_EQ(Bitmap1()->Width(), 0);
    EXPECT_EQ(Bitmap1()->Height(), 0);
    EXPECT_EQ(form->Image2->Picture().Graphic(), nullptr);
    EXPECT_EQ(form->Image4->Picture().Graphic(), nullptr);
    EXPECT_EQ(form->Image3->Picture().Graphic(), nullptr);
    EXPECT_FALSE(form->Timer1->Enabled());
    // The interval is set although the timer is off, so no timer is running on the desktop yet.
    EXPECT_EQ(form->Timer1->Interval(), 100);
    EXPECT_TRUE(desktop.timers.running.empty());
    EXPECT_EQ(form->OpenDialog1->FileName(), "");

    // These variables belong to the unit, not to the form, and outlive a single test. The values
    // hold here because creating a window resets them.
    EXPECT_EQ(ScanX, 0);
    EXPECT_EQ(ScanY, 0);
    EXPECT_TRUE(ScanpointShown);
    EXPECT_FALSE(TimerRefreshOn);
    EXPECT_EQ(LastIntensity, 0);
    EXPECT_EQ(DiagramColor, clBlue);
    ASSERT_NE(Schaerfe1, nullptr);
    EXPECT_EQ(Schaerfe1->GetMaxPeak(), 0);
    EXPECT_TRUE(desktop.dialogs.boxes.empty());
}

// Spoils three unit variables and expects a second window to restore them: 17 to 0, false to true,
// 99 to 0. The other tests rely on this, since each SetUp creates a new form in the same process.
TEST_F(StartState, ANewWindowStartsFromTheInitialStateAgain) {
    ScanX = 17;
    ScanpointShown = false;
    LastIntensity = 99;
    TForm2 second;
    EXPECT_EQ(ScanX, 0);
    EXPECT_TRUE(ScanpointShown);
    EXPECT_EQ(LastIntensity, 0);
}

TEST_F(StartState, CloseEndsTheProgramAlsoWhileTheRefreshRuns) {
    // The script has to be set before Run, which plays it in place of a user at the message loop.
    desktop.loop.script = [&] {
        EXPECT_TRUE(form->Visible());
        // SpeedButton8 starts disabled. Cancelling the dialog is enough to enable it, so no
        // picture file is needed here.
        Open(std::nullopt);
        form->SpeedButton8->UserClick();
        // Makes sure that the refresh really is running when Close is clicked; otherwise the test
        // would only cover the plain case.
        EXPECT_FALSE(desktop.timers.running.empty());
        form->SpeedButton4->UserClick();
    };
    desktop.app.Run();
    // Checked after Run has returned: the application is marked as terminated, the loop was told
    // to quit and the window is hidden again.
    EXPECT_TRUE(desktop.app.Terminated());
    EXPECT_TRUE(desktop.loop.quitCalled);
    EXPECT_FALSE(form->Visible());
    EXPECT_TRUE(Errors().empty());
}

}  // namespace
