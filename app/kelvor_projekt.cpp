// The start-up block: the application object with its title, the one window,
// the message loop; the program ends with exit code 0 once the window closed.
// Without a display it says so in one line and exits with 1; --help and
// --version are answered without a window.
#include <QApplication>
#include <cstdio>
#include <memory>
#include <string_view>

#include "app/start_up.h"
#include "platform/core/version.h"
#include "platform/qt/desktop_session.h"
#include "platform/qt/form_view.h"
#include "platform/qt/qt_services.h"

namespace {

const char kUsage[] =
    "Usage: velaro-didav [--help | --version]\n"
    "Opens the window of Velaro Didav, a focusing aid for webcam astrophotography:\n"
    "choose the frame file your capture program keeps overwriting with \"Open Bitmap\".\n"
    "The program takes no other options and keeps no settings; see velaro-didav(1).\n"
    "\n"
    "  -h, --help     show this text\n"
    "      --version  show the version\n";

// --help and --version are answered as the tools answer them, without a
// window; any other argument is left to Qt and otherwise ignored.
bool AnsweredOnTheCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return true;
        }
        if (arg == "--version") {
            std::printf("velaro-didav %s\n", velaro::kVersion);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (AnsweredOnTheCommandLine(argc, argv)) return 0;
    if (!velaro::qt::ExplainMissingDisplay("velaro-didav")) return 1;
    // The desktop matches the window to its .desktop file, and so to its name
    // and icon in a dock, by this id (the Wayland app id).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(velaro::kDesktopId));
    // On X11 the window's class (WM_CLASS) is the application name: the desktop
    // id too, so that X11 docks find the same .desktop file as Wayland ones. No
    // display name is set: Qt would append it to every window title that does
    // not end with it, and the main window's caption "Velaro Didav " (with its
    // blank) would read "Velaro Didav  — Velaro Didav".
    QCoreApplication::setApplicationName(QString::fromLatin1(velaro::kDesktopId));
    auto platformGuard = std::make_unique<velaro::qt::PlatformFailureGuard>("velaro-didav");
    QApplication qtApp(argc, argv);
    platformGuard.reset();
    QApplication::setApplicationVersion(QString::fromLatin1(velaro::kVersion));
    // The controls decide when the program ends: closing the main form ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(velaro::qt::MakeWindowIcon());

    velaro::qt::QtDialogService dialogs;
    velaro::RunApplication(dialogs);
    return 0;
}
