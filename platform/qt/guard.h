// Nothing thrown by the program's code may unwind through Qt's event loop.
// Handlers reach the loop through the application's dispatch, which reports
// every error in the error box; Guard is the last fence behind it.
#pragma once

#include <functional>

namespace velaro::qt {

// Calls `fn`; an exception that still escapes is written to the Qt log and
// goes no further.
void Guard(const std::function<void()>& fn) noexcept;

}  // namespace velaro::qt
