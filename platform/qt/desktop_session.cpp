#include "platform/qt/desktop_session.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velaro::qt {
namespace {

const char* programName = "velaro-didav";
QtMessageHandler previousHandler = nullptr;

std::string EnvOrUnset(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(name) + "=" + value : std::string(name) + " unset";
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (previousHandler) previousHandler(type, context, message);
        return;
    }
    // Qt's own text ends in advice to reinstall, which would not help: its
    // warnings before it have said which plugin failed, this line says what to do.
    std::fprintf(stderr,
                 "%s: cannot open the display (%s, %s, %s); check that it is running, or on Wayland without "
                 "the package qt6-wayland set QT_QPA_PLATFORM=xcb\n",
                 programName, EnvOrUnset("DISPLAY").c_str(), EnvOrUnset("WAYLAND_DISPLAY").c_str(),
                 EnvOrUnset("QT_QPA_PLATFORM").c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

bool ExplainMissingDisplay(const char* program) {
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return true;
    std::fprintf(stderr,
                 "%s: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop "
                 "session, or without a screen as: xvfb-run %s\n",
                 program, program);
    return false;
}

PlatformFailureGuard::PlatformFailureGuard(const char* program) {
    programName = program;
    previousHandler = qInstallMessageHandler(OnQtMessage);
}

PlatformFailureGuard::~PlatformFailureGuard() { qInstallMessageHandler(previousHandler); }

}  // namespace velaro::qt
