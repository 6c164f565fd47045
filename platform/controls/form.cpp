/*
 * Handles a form's end and its first focus: components are freed, closing hides the window, and
 * tab order picks the focused control.
 */
#include "platform/controls/form.h"

#include "platform/controls/application.h"

namespace velaro {

TForm::~TForm() {
    while (!components_.empty()) components_.pop_back();
}

void TForm::Close() {
    Hide();
    if (Application && Application->MainForm() == this) Application->Terminate();
}

void TForm::UserClose() {
    if (Application)
        Application->Dispatch([this] { Close(); });
    else
        Close();
}

TControl* TForm::ActiveControl() const {
    TControl* best = nullptr;
    for (TControl* c : Children()) {
        if (!c->TabStop() || !c->Visible() || !c->Enabled() || c->TabOrder() < 0) continue;
        // The strict comparison lets the control created first win when two share a TabOrder.
        if (!best || c->TabOrder() < best->TabOrder()) best = c;
    }
    return best;
}

}  // namespace velaro
