// The start-up block: the application object with its title, the one window,
// the message loop; the program ends with exit code 0 once the window closed.
// Without a display it says so in one line and exits with 1.
#include <QApplication>
#include <memory>

#include "app/start_up.h"
#include "platform/core/version.h"
#include "platform/qt/desktop_session.h"
#include "platform/qt/form_view.h"
#include "platform/qt/qt_services.h"

int main(int argc, char** argv) {
    if (!velaro::qt::ExplainMissingDisplay("velaro-didav")) return 1;
    // The desktop matches the window to its .desktop file, and so to its name
    // and icon in a dock, by this id (the Wayland app id).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(velaro::kDesktopId));
    // On X11 the window's class (WM_CLASS) is the application name: the desktop
    // id too, so that X11 docks find the same .desktop file as Wayland ones. The
    // display name keeps "Velaro Didav" out of the way of the window titles.
    QCoreApplication::setApplicationName(QString::fromLatin1(velaro::kDesktopId));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velaro Didav"));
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
