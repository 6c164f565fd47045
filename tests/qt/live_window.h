// The program's real window for tests on the offscreen platform: the
// application on the given services, Form2 created and shown, and its view.
#pragma once

#include <QCoreApplication>
#include <memory>

#include "mainwindow/kelvor_hauptunit.h"
#include "platform/qt/form_view.h"

namespace velaro::qt {

// Lets Qt deliver what the last step posted: paints, focus, deferred deletes.
inline void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

struct LiveWindow {
    std::unique_ptr<TApplication> app;
    TForm2* form = nullptr;
    std::unique_ptr<FormView> view;

    explicit LiveWindow(PlatformServices services) : app(std::make_unique<TApplication>(services)) {
        app->SetTitle("Velaro Didav");
        app->CreateForm(Form2);
        form = Form2;
        view = std::make_unique<FormView>(*form);
        form->Show();
        Settle();
    }
    ~LiveWindow() {
        view.reset();  // the view lets go of the controls first
        app.reset();
    }
    LiveWindow(const LiveWindow&) = delete;
    LiveWindow& operator=(const LiveWindow&) = delete;
};

}  // namespace velaro::qt
