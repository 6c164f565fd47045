#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/controls/controls.h"
#include "platform/controls/text_measure.h"
#include "platform/core/errors.h"
#include "tests/support/fake_services.h"

using namespace velaro;
using velaro::testing::Box;
using velaro::testing::FakeDesktop;

namespace {

struct Window : TForm {
    Window() : TForm("Window") {}
    template <class T, class... A>
    T* Add(A&&... a) {
        return Make<T>(std::forward<A>(a)...);
    }
};

}  // namespace

// ---- Scroll bar ----------------------------------------------------------

TEST(ScrollBar, TakesOnlyAChangedClampedPositionAndRunsItsHandlerBeforeReturning) {
    TScrollBar bar("bar", nullptr);
    std::vector<int> seen;
    bar.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &bar);
        seen.push_back(bar.Position());
    };
    bar.SetEnabled(false);
    bar.SetPosition(0);  // unchanged: nothing runs, the bar stays disabled
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(bar.Enabled());

    bar.SetPosition(500);  // clamped to 100
    EXPECT_EQ(seen, std::vector<int>{100});
    EXPECT_TRUE(bar.Enabled());

    bar.SetPosition(100);  // the clamped value equals the present one
    bar.SetPosition(INT_MAX);
    EXPECT_EQ(seen.size(), 1u);
    bar.SetPosition(-7);
    EXPECT_EQ(seen, (std::vector<int>{100, 0}));
}

TEST(ScrollBar, ALowerMaxMovesThePositionTheSameWay) {
    TScrollBar bar("bar", nullptr);
    bar.SetPosition(80);
    std::vector<std::string> log;
    bar.OnChange = [&](TObject*) { log.push_back("change " + std::to_string(bar.Position())); };
    bar.SetEnabled(false);
    bar.SetMax(90);  // the position still fits
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(bar.Enabled());
    bar.SetMax(39);
    log.push_back("after SetMax");
    EXPECT_EQ(log, (std::vector<std::string>{"change 39", "after SetMax"}));
    EXPECT_TRUE(bar.Enabled());
    EXPECT_EQ(bar.Max(), 39);

    EXPECT_THROW(bar.SetMax(-1), EInvalidOperation);
    EXPECT_EQ(bar.Max(), 39);
    EXPECT_EQ(bar.Position(), 39);
}

TEST(ScrollBar, HandlerThatSetsThePositionAgainRunsNested) {
    TScrollBar bar("bar", nullptr);
    std::vector<int> seen;
    bar.OnChange = [&](TObject*) {
        seen.push_back(bar.Position());
        if (bar.Position() == 50) bar.SetPosition(10);
    };
    bar.SetPosition(50);
    EXPECT_EQ(seen, (std::vector<int>{50, 10}));
    EXPECT_EQ(bar.Position(), 10);
}

TEST(ScrollBar, UserInputMovesByStepsAndEndsAndIsIgnoredWhileDisabled) {
    FakeDesktop desktop;
    TScrollBar bar("bar", nullptr);
    bar.SetParams(5, 0, 20);
    int changes = 0;
    bar.OnChange = [&](TObject*) { ++changes; };
    struct Step {
        TScrollCode code;
        int track;
        int expected;
    };
    const Step steps[] = {
        {TScrollCode::scLineDown, 0, 6}, {TScrollCode::scPageDown, 0, 7}, {TScrollCode::scLineUp, 0, 6},
        {TScrollCode::scPageUp, 0, 5},   {TScrollCode::scBottom, 0, 20},  {TScrollCode::scLineDown, 0, 20},
        {TScrollCode::scTop, 0, 0},      {TScrollCode::scLineUp, 0, 0},   {TScrollCode::scTrack, 13, 13},
        {TScrollCode::scTrack, 99, 20},
    };
    for (const Step& s : steps) {
        bar.UserScroll(s.code, s.track);
        EXPECT_EQ(bar.Position(), s.expected) << int(s.code);
    }
    EXPECT_EQ(changes, 8);  // the two moves that stayed put ran nothing

    bar.SetEnabled(false);
    bar.UserScroll(TScrollCode::scTop);
    EXPECT_EQ(bar.Position(), 20);
    EXPECT_EQ(changes, 8);
}

TEST(ScrollBar, AFailingHandlerOfAUserMoveEndsInTheErrorBoxWithThePositionTaken) {
    FakeDesktop desktop;
    TScrollBar bar("bar", nullptr);
    bar.OnChange = [](TObject*) { throw EInvalidGraphic("Unbekannte Bilddateierweiterung (.)"); };
    bar.UserScroll(TScrollCode::scLineDown);
    EXPECT_EQ(bar.Position(), 1);
    EXPECT_EQ(desktop.dialogs.Errors(), std::vector<std::string>{"Unbekannte Bilddateierweiterung (.)"});
}

// ---- Buttons, tabs, dialog -------------------------------------------------

TEST(SpeedButton, UserClickRunsOnlyWhenEnabledAndNothingEscapes) {
    FakeDesktop desktop;
    TSpeedButton button("b", nullptr);
    int clicks = 0;
    button.OnClick = [&](TObject*) {
        ++clicks;
        throw std::runtime_error("boom");
    };
    button.SetEnabled(false);
    button.UserClick();
    EXPECT_EQ(clicks, 0);
    button.SetEnabled(true);
    button.UserClick();
    EXPECT_EQ(clicks, 1);
    ASSERT_EQ(desktop.dialogs.boxes.size(), 1u);
    EXPECT_EQ(desktop.dialogs.boxes[0].kind, Box::Error);
    EXPECT_EQ(desktop.dialogs.boxes[0].caption, "Velaro Didav");
    EXPECT_EQ(desktop.dialogs.boxes[0].text, "Unbekannter Fehler.") << "no library text reaches the user";
}

TEST(Application, MemoryThatRanOutAnywhereIsThePlatformsOutOfMemoryError) {
    FakeDesktop desktop;
    const std::function<void()> failures[] = {
        [] { throw std::bad_alloc(); },
        [] { std::vector<int>().reserve(std::vector<int>().max_size() + 1); },  // std::length_error
        [] { throw EOutOfMemory(); },
    };
    for (const auto& fail : failures) desktop.app.Dispatch(fail);
    EXPECT_EQ(desktop.dialogs.Errors(), std::vector<std::string>(3, "Zu wenig Arbeitsspeicher."));
}

TEST(TabControl, OnlyAUserChangeOfTheTabRunsTheHandler) {
    FakeDesktop desktop;
    TTabControl tabs("tabs", nullptr);
    tabs.SetTabs({"Aktuelles Bild", "Altes Bild"});
    tabs.SetTabIndex(0);
    std::vector<int> seen;
    tabs.OnChange = [&](TObject*) { seen.push_back(tabs.TabIndex()); };
    tabs.SetTabIndex(1);  // from code
    tabs.UserSelectTab(1);  // already selected
    tabs.UserSelectTab(2);  // no such tab
    tabs.UserSelectTab(0);
    EXPECT_EQ(seen, std::vector<int>{0});
    EXPECT_EQ(tabs.TabIndex(), 0);
}

TEST(OpenDialog, ConfirmedNameIsKeptAndCancelLeavesIt) {
    FakeDesktop desktop;
    TOpenDialog dialog("OpenDialog1");
    desktop.dialogs.openAnswers = {std::string("/tmp/a.bmp"), std::nullopt};
    EXPECT_TRUE(dialog.Execute());
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), "/tmp/a.bmp");
    EXPECT_EQ(desktop.dialogs.openInitialNames, (std::vector<std::string>{"", "/tmp/a.bmp"}));
}

// ---- Timer ------------------------------------------------------------------

TEST(Timer, RunsThroughTheTimerServiceWhileEnabled) {
    FakeDesktop desktop;
    TTimer timer("Timer1");
    timer.SetEnabled(false);
    timer.SetInterval(100);
    int ticks = 0;
    timer.SetOnTimer([&](TObject*) { ++ticks; });
    EXPECT_TRUE(desktop.timers.running.empty());
    timer.SetEnabled(true);
    ASSERT_EQ(desktop.timers.running.size(), 1u);
    EXPECT_EQ(desktop.timers.intervals.begin()->second, 100);
    desktop.timers.FireAll();
    desktop.timers.FireAll();
    EXPECT_EQ(ticks, 2);
    timer.SetEnabled(false);
    EXPECT_TRUE(desktop.timers.running.empty());
}

TEST(Timer, NoTimerLeftFailsWithEnabledAlreadySet) {
    FakeDesktop desktop;
    TTimer timer("Timer1");
    timer.SetEnabled(false);
    timer.SetOnTimer([](TObject*) {});
    desktop.timers.refuse = true;
    try {
        timer.SetEnabled(true);
        FAIL() << "no error";
    } catch (const EOutOfResources& e) {
        EXPECT_EQ(e.Message(), "Nicht genügend Timer verfügbar");
    }
    EXPECT_TRUE(timer.Enabled());
    EXPECT_FALSE(timer.Running());
    timer.SetEnabled(false);  // switching off needs no timer
    EXPECT_FALSE(timer.Enabled());
}

// ---- Application --------------------------------------------------------------

TEST(Application, ErrorBoxTextGetsAPeriodAfterALastByteAboveThePeriod) {
    const std::pair<const char*, const char*> cases[] = {
        {"Stream-Lesefehler", "Stream-Lesefehler."},
        {"Unbekannte Bilddateierweiterung (.jpg)", "Unbekannte Bilddateierweiterung (.jpg)"},
        {"Fertig!", "Fertig!"},
        {"Ende.", "Ende."},
        {"Wert 7", "Wert 7."},
        {"Endet mit Komma,", "Endet mit Komma,"},
        {"Endet mit Slash/", "Endet mit Slash/."},
        {"Größe ä", "Größe ä."},  // the last byte of a UTF-8 letter lies above '.'
        {"", ""},
    };
    for (auto [message, text] : cases) EXPECT_EQ(TApplication::ErrorBoxText(message), text) << message;
}

TEST(Application, TimerErrorsShowOneBoxAtATimeAndCarryOnAfterwards) {
    FakeDesktop desktop;
    TTimer timer("Timer1");
    timer.SetInterval(100);
    int ticks = 0;
    timer.SetOnTimer([&](TObject*) {
        ++ticks;
        throw EFOpenError("Datei x kann nicht geöffnet werden. weg");
    });
    // While the first box is open the timer keeps ticking.
    desktop.dialogs.whileOpen = [&](const Box&) {
        desktop.timers.FireAll();
        desktop.timers.FireAll();
    };
    desktop.timers.FireAll();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(desktop.dialogs.mostOpenBoxes, 1);
    desktop.dialogs.whileOpen = nullptr;
    // Closed: the next ticks are held back long enough for a person to reach a
    // button, then the timer carries on.
    desktop.timers.Advance(TApplication::kTimerErrorHoldBackMs - 1);
    desktop.timers.FireAll();
    EXPECT_EQ(ticks, 1);
    desktop.timers.Advance(1);
    desktop.timers.FireAll();
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(desktop.dialogs.Errors().size(), 2u);

    // Ticks that succeed hold nothing back.
    timer.SetOnTimer([&](TObject*) { ++ticks; });
    desktop.timers.Advance(TApplication::kTimerErrorHoldBackMs);
    desktop.timers.FireAll();
    desktop.timers.FireAll();
    EXPECT_EQ(ticks, 4);
}

TEST(Application, TicksRunInsideAnOpenMessageBoxAndAClickErrorBox) {
    FakeDesktop desktop;
    TTimer timer("Timer1");
    std::vector<std::string> log;
    timer.SetOnTimer([&](TObject*) { log.push_back("tick"); });
    desktop.dialogs.whileOpen = [&](const Box&) { desktop.timers.FireAll(); };
    TSpeedButton button("b", nullptr);
    button.OnClick = [&](TObject*) {
        ShowMessage("hallo");
        log.push_back("after box");
        throw EReadError();
    };
    button.UserClick();
    EXPECT_EQ(log, (std::vector<std::string>{"tick", "after box", "tick"}));
    ASSERT_EQ(desktop.dialogs.boxes.size(), 2u);
    EXPECT_EQ(desktop.dialogs.boxes[0].kind, Box::Message);
    EXPECT_EQ(desktop.dialogs.boxes[0].caption, "Velaro Didav");
    EXPECT_EQ(desktop.dialogs.boxes[1].text, "Stream-Lesefehler.");
}

TEST(Application, RunShowsTheMainFormAndClosingItEndsTheLoop) {
    FakeDesktop desktop;
    Window* first = nullptr;
    Window* second = nullptr;
    desktop.app.CreateForm(first);
    desktop.app.CreateForm(second);
    EXPECT_EQ(desktop.app.MainForm(), first);
    EXPECT_FALSE(first->Visible());
    desktop.loop.script = [&] {
        EXPECT_TRUE(first->Visible());
        second->Close();  // not the main form: only hides it
        EXPECT_FALSE(desktop.app.Terminated());
        first->UserClose();
    };
    desktop.app.Run();
    EXPECT_EQ(desktop.loop.runs, 1);
    EXPECT_TRUE(desktop.loop.quitCalled);
    EXPECT_TRUE(desktop.app.Terminated());
    EXPECT_FALSE(first->Visible());
}

TEST(Form, FocusGoesToTheFirstTabStopAndOwnedControlsDieChildrenFirst) {
    auto window = std::make_unique<Window>();
    auto* panel = window->Add<TPanel>("panel", window.get());
    auto* label = window->Add<TLabel>("label", panel);
    auto* tabs = window->Add<TTabControl>("tabs", window.get());
    auto* bar2 = window->Add<TScrollBar>("bar2", window.get());
    auto* bar1 = window->Add<TScrollBar>("bar1", window.get());
    panel->SetTabOrder(0);
    tabs->SetTabOrder(3);
    bar2->SetTabOrder(2);
    bar1->SetTabOrder(1);
    EXPECT_EQ(window->ActiveControl(), bar1);
    bar1->SetVisible(false);
    EXPECT_EQ(window->ActiveControl(), bar2);
    EXPECT_EQ(label->Parent(), panel);
    EXPECT_EQ(panel->Children(), std::vector<TControl*>{label});
    window.reset();  // must not touch freed controls (checked under the sanitizers)
}

TEST(Control, FontAndColourComeFromTheParentUntilSetAndObserversFollow) {
    TPanel parent("p", nullptr);
    TLabel child("c", &parent);
    parent.SetFont(TFont{.Name = "Arial", .PixelHeight = 20});
    EXPECT_EQ(child.Font().PixelHeight, 20);
    EXPECT_TRUE(child.ParentFont());
    EXPECT_EQ(child.Color(), clBtnFace);
    int a = 0, b = 0;
    const int id = child.AddObserver([&] { ++a; });
    child.SetObserver([&] { ++b; });
    child.SetVisible(false);
    child.RemoveObserver(id);
    child.SetVisible(true);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
}

// ---- Label ---------------------------------------------------------------------

TEST(Label, WrapsBetweenWordsAtItsPresentWidthAndTakesItsWidestLine) {
    HeadlessTextMeasurer m;
    TLabel label("Label1", nullptr);
    label.SetBounds(8, 8, 3, 14);
    label.SetWordWrap(true);
    label.SetCaption("");
    EXPECT_EQ(label.BoundsRect(), (TRect{8, 8, 3, 14}));  // an empty text measures as a blank

    // Three pixels wide: one word to a line, the label as wide as the widest word.
    label.SetCaption("maxPeak (rot) : 212");
    const TFont& f = label.Font();
    EXPECT_EQ(label.Width(), m.TextWidth(f, "maxPeak"));
    EXPECT_EQ(label.Height(), 4 * m.LineHeight(f));

    // The next text is wrapped at the width the previous one left.
    label.SetCaption("max.Peak: 7");
    EXPECT_EQ(label.Width(), m.TextWidth(f, "max.Peak:"));
    EXPECT_EQ(label.Height(), 2 * m.LineHeight(f));
    EXPECT_EQ(label.Lines(), (std::vector<std::string>{"max.Peak:", "7"}));
    EXPECT_EQ(label.Left(), 8);
}

TEST(Label, WrapTextKeepsInnerBlanksDropsThemAtBreaksAndBreaksAtLineFeeds) {
    HeadlessTextMeasurer m;
    TFont f;
    const int wide = m.TextWidth(f, "aa  bb");
    EXPECT_EQ(WrapText(m, f, "aa  bb", wide), (std::vector<std::string>{"aa  bb"}));
    EXPECT_EQ(WrapText(m, f, "aa  bb", wide - 1), (std::vector<std::string>{"aa", "bb"}));
    EXPECT_EQ(WrapText(m, f, "aa\nbb cc", INT_MAX), (std::vector<std::string>{"aa", "bb cc"}));
    EXPECT_EQ(WrapText(m, f, "", 10), std::vector<std::string>{""});
    // A word wider than the width stands alone and is not cut.
    EXPECT_EQ(WrapText(m, f, "x Donaudampfschiff y", 5), (std::vector<std::string>{"x", "Donaudampfschiff", "y"}));
}
