// Every headless control in one include.
#pragma once

#include "platform/controls/application.h"
#include "platform/controls/control.h"
#include "platform/controls/form.h"
#include "platform/controls/image.h"
#include "platform/controls/label.h"
#include "platform/controls/open_dialog.h"
#include "platform/controls/panel.h"
#include "platform/controls/scroll_bar.h"
#include "platform/controls/speed_button.h"
#include "platform/controls/tab_control.h"
#include "platform/controls/timer.h"
