// velaro-didav started as a program: without a display it must say so in one
// line and exit with 1 (Qt alone would abort); with one it keeps running.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"

namespace {

struct Outcome {
    int status;
    std::string output;  // stdout and stderr
};

// `environment`: NAME=VALUE, or empty.
Outcome Start(const std::string& environment) {
    velaro::testing::RunOptions options;
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    options.env = {"XDG_RUNTIME_DIR=/tmp"};
    if (!environment.empty()) options.env.push_back(environment);
    // timeout: a program that found a display runs until it is closed.
    const velaro::testing::ProgramRun run = velaro::testing::RunProgram({"/usr/bin/timeout", "3", VELARO_DIDAV}, options);
    return {run.status, run.out + run.err};
}

TEST(Start, WithoutADisplayOneLineAndExitCode1) {
    const Outcome run = Start("");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "velaro-didav: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop "
              "session, or without a screen as: xvfb-run velaro-didav\n");
}

TEST(Start, ADisplayThatCannotBeOpenedEndsWithExitCode1) {
    // Named but not there: no X server listens on display 97, no Wayland
    // compositor under that socket, no platform plugin of that name.
    for (const std::string environment : {"DISPLAY=:97", "WAYLAND_DISPLAY=velaro-no-such-socket",
                                          "QT_QPA_PLATFORM=no-such-platform"}) {
        SCOPED_TRACE(environment);
        const Outcome run = Start(environment);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("velaro-didav: cannot open the display ("), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Reinstalling"), std::string::npos) << run.output;
    }
}

TEST(Start, OnTheOffscreenPlatformItKeepsRunning) {
    const Outcome run = Start("QT_QPA_PLATFORM=offscreen");
    EXPECT_EQ(run.status, 124) << "ended by itself: " << run.output;  // 124: stopped by timeout
}

TEST(Start, HelpAndVersionAreAnsweredWithoutAWindow) {
    // No display is needed: the answer comes before any window.
    for (const std::string arg : {"--version", "--help", "-h"}) {
        SCOPED_TRACE(arg);
        velaro::testing::RunOptions options;
        options.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
        const velaro::testing::ProgramRun ran = velaro::testing::RunProgram({"/usr/bin/timeout", "3", VELARO_DIDAV, arg}, options);
        const Outcome run{ran.status, ran.out + ran.err};
        EXPECT_EQ(run.status, 0) << run.output;
        if (arg == "--version")
            EXPECT_EQ(run.output, "velaro-didav " VELARO_VERSION "\n");
        else
            EXPECT_EQ(run.output.rfind("Usage: velaro-didav [--help | --version]\n", 0), 0u) << run.output;
    }
}

// On a real X server the title bar reads the caption exactly, trailing blank
// included, with nothing appended.
TEST(Start, TheTitleBarReadsTheCaptionExactly) {
    if (velaro::testing::RunProgram({"/bin/sh", "-c", "command -v xvfb-run && command -v xdotool"}).status != 0)
        GTEST_SKIP() << "needs xvfb-run and xdotool";
    const std::string script = "'" + std::string(VELARO_DIDAV) +
                               "' & sleep 0.3; xdotool search --sync --name '^Velaro Didav' "
                               "getwindowname; kill $!";
    velaro::testing::RunOptions options;
    options.unset = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    options.env = {"XDG_RUNTIME_DIR=/tmp"};
    const velaro::testing::ProgramRun run =
        velaro::testing::RunProgram({"/usr/bin/timeout", "20", "xvfb-run", "-a", "sh", "-c", script}, options);
    EXPECT_EQ(run.out, "Velaro Didav \n");
}

}  // namespace
