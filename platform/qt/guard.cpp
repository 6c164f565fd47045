#include "platform/qt/guard.h"

#include <QtGlobal>
#include <exception>

namespace velaro::qt {

void Guard(const std::function<void()>& fn) noexcept {
    try {
        if (fn) fn();
    } catch (const std::exception& e) {
        qWarning("velaro: unhandled error: %s", e.what());
    } catch (...) {
        qWarning("velaro: unhandled error");
    }
}

}  // namespace velaro::qt
