#include "app/start_up.h"

#include "mainwindow/kelvor_hauptunit.h"
#include "platform/qt/form_view.h"
#include "platform/qt/qt_services.h"

namespace velaro {

void RunApplication(DialogService& dialogs, const std::function<void(qt::FormView&)>& shown) {
    qt::QtTimerService timers;
    qt::QtEventLoop loop;
    qt::QtTextMeasurer measurer;

    TApplication app({dialogs, timers, loop, &measurer});
    app.Initialize();
    app.SetTitle("Velaro Didav");
    app.CreateForm(Form2);
    {
        qt::FormView view(*Form2);
        if (shown) shown(view);
        app.Run();
    }
}

}  // namespace velaro
