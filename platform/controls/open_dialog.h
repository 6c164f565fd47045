// The file-open dialog. FileName is the name last confirmed (empty at first).
#pragma once

#include <string>

#include "platform/controls/component.h"

namespace velaro {

class TOpenDialog : public TComponent {
public:
    using TComponent::TComponent;

    const std::string& FileName() const { return fileName_; }
    void SetFileName(std::string name) { fileName_ = std::move(name); }

    // Shows the dialog, modal, starting with FileName. A confirmed name becomes
    // FileName and gives true; cancelling leaves it and gives false.
    bool Execute();

private:
    std::string fileName_;
};

}  // namespace velaro
