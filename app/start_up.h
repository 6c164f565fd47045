// The start-up block the program and its scripted driver share: the platform's
// services, the application object with its title, the one window and its view
// on the screen, and the message loop until the window closes.
#pragma once

#include <functional>

#include "platform/controls/services.h"

namespace velaro::qt {
class FormView;
}

namespace velaro {

// Runs the application with `dialogs` answering its open dialog and boxes (the
// desktop's own, or a script's). `shown`, when given, runs once the window is on
// the screen and before the loop starts: where a driver schedules its clicks.
// QApplication must exist already.
void RunApplication(DialogService& dialogs, const std::function<void(qt::FormView&)>& shown = {});

}  // namespace velaro
