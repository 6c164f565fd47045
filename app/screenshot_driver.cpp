// velaro-didav-shot: the real window, driven by a script instead of a person,
// for screenshots and for looking at the window by eye. It answers the open
// dialog with the picture named on its command line, answers message boxes by
// printing them, clicks the window's own buttons in turn, prints the result
// label ("label: ...") and "ready" and
// then waits until the window is closed (or the given number of seconds passed).
//
//   velaro-didav-shot PICTURE [SECONDS [BUTTONS]]
//
// BUTTONS names the speed buttons to click by their numbers, in order; the
// default 3157 is "Open Bitmap", "Look for Bright Stars", "Scan Intensity
// Diagramm", "Show/Hide Scanpoint". Add 8 to switch the timed refresh on.
//
// The program proper takes no command line; this driver is a separate tool.
#include <QApplication>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <string>

#include "app/start_up.h"
#include "mainwindow/kelvor_hauptunit.h"
#include "platform/qt/form_view.h"
#include "platform/qt/qt_services.h"

namespace {

class ScriptedDialogs final : public velaro::DialogService {
public:
    explicit ScriptedDialogs(std::string picture) : picture_(std::move(picture)) {}
    std::optional<std::string> OpenFile(const std::string&) override { return picture_; }
    void ShowMessage(const std::string& caption, const std::string& text) override {
        std::printf("message [%s]: %s\n", caption.c_str(), text.c_str());
        std::fflush(stdout);
    }
    void ShowError(const std::string& caption, const std::string& text) override {
        std::printf("error [%s]: %s\n", caption.c_str(), text.c_str());
        std::fflush(stdout);
    }

private:
    std::string picture_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication qtApp(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: velaro-didav-shot PICTURE [SECONDS [BUTTONS]]\n");
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const std::string buttons = argc > 3 ? argv[3] : "3157";
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(velaro::qt::MakeWindowIcon());

    ScriptedDialogs dialogs(argv[1]);
    velaro::RunApplication(dialogs, [&](velaro::qt::FormView& view) {
        velaro::TForm2& form = *velaro::Form2;
        // Clicks as a user would make them, through the buttons on the screen:
        // open the picture, find the star, draw its diagram, show the marker again.
        const velaro::TSpeedButton* byNumber[] = {nullptr, form.SpeedButton1, form.SpeedButton2,
                                                  form.SpeedButton3, form.SpeedButton4, form.SpeedButton5,
                                                  form.SpeedButton6, form.SpeedButton7, form.SpeedButton8};
        int delay = 300;
        for (const char digit : buttons) {
            if (digit < '1' || digit > '8') continue;
            const velaro::TSpeedButton* b = byNumber[digit - '0'];
            QTimer::singleShot(delay, &qtApp, [v = &view, b] {
                if (auto* w = v->WidgetOf<QToolButton>(b)) w->click();
            });
            delay += 200;
        }
        QTimer::singleShot(delay + 300, &qtApp, [&form] {
            std::printf("label: %s\n", form.Label1->Caption().c_str());
            std::printf("ready\n");
            std::fflush(stdout);
        });
        QTimer::singleShot(seconds * 1000, &qtApp, [f = &form] { f->Close(); });
    });
    return 0;
}
