/*
 * Asks the application's dialog service for a file and keeps a confirmed name, which the next call
 * then starts from.
 */
#include "platform/controls/open_dialog.h"

#include "platform/controls/application.h"
#include "platform/core/errors.h"

namespace velaro {

bool TOpenDialog::Execute() {
    if (!Application) throw EInvalidOperation("Keine Anwendung");
    Application->BeforeModal();
    std::optional<std::string> chosen = Application->Dialogs().OpenFile(fileName_);
    if (!chosen) return false;
    fileName_ = std::move(*chosen);
    return true;
}

}  // namespace velaro
