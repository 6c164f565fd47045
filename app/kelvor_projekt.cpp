// The start-up block: the application object with its title, the one window,
// the message loop; the program ends with exit code 0 once the window closed.
#include <QApplication>

#include "mainwindow/kelvor_hauptunit.h"
#include "platform/qt/form_view.h"
#include "platform/qt/qt_services.h"

int main(int argc, char** argv) {
    QApplication qtApp(argc, argv);
    // The controls decide when the program ends: closing the main form ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(velaro::qt::MakeWindowIcon());

    velaro::qt::QtDialogService dialogs;
    velaro::qt::QtTimerService timers;
    velaro::qt::QtEventLoop loop;
    velaro::qt::QtTextMeasurer measurer;

    velaro::TApplication app({dialogs, timers, loop, &measurer});
    app.Initialize();
    app.SetTitle("Velaro Didav");
    QApplication::setApplicationName(QStringLiteral("Velaro Didav"));
    app.CreateForm(velaro::Form2);
    {
        velaro::qt::FormView view(*velaro::Form2);
        app.Run();
    }
    return 0;
}
