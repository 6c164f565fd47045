// The main window on fake desktop services, as the tests build it: no display,
// dialogs answered from a script, timers fired by hand.
#pragma once

#include <optional>
#include <string>

#include "mainwindow/kelvor_hauptunit.h"
#include "tests/support/fake_services.h"

namespace velaro::bench {

struct HeadlessWindow {
    testing::FakeDesktop desktop;
    TForm2* form = nullptr;

    HeadlessWindow() { desktop.app.CreateForm(Form2), form = Form2; }

    // "Open Bitmap" confirming `path`.
    void Open(const std::string& path) {
        desktop.dialogs.openAnswers.push_back(path);
        form->SpeedButton3->UserClick();
    }
    // Open, "Look for Bright Stars", "Scan Intensity Diagramm": the state in
    // which the user switches the timed refresh on.
    void ReadyForRefresh(const std::string& path) {
        Open(path);
        form->SpeedButton1->UserClick();
        form->SpeedButton5->UserClick();
    }
    // The first error box shown so far, if any.
    std::optional<std::string> FirstError() const {
        const auto errors = desktop.dialogs.Errors();
        if (errors.empty()) return std::nullopt;
        return errors.front();
    }
};

}  // namespace velaro::bench
