// velaro-focus: the focus figures of the brightest star in a frame file, once or
// for every new frame that a capture program writes under the same name.
//
//   velaro-focus FRAME.bmp
//   velaro-focus --watch FRAME.bmp [--csv LOG.csv] [--plot CURVE.png] [--interval MS]
//   velaro-focus --window [PATH]
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/core/errors.h"
#include "platform/core/version.h"
#include "tools/velaro-focus/focus_plot.h"
#include "tools/velaro-focus/focus_session.h"
#include "tools/velaro-focus/window/focus_window.h"

namespace {

using velaro::focus::FocusWatch;

const char* const kUsage =
    "usage: velaro-focus [--] FRAME.bmp\n"
    "       velaro-focus --watch FRAME.bmp [--csv LOG.csv] [--plot CURVE.png] [--interval MS]\n"
    "       velaro-focus --window [PATH]\n"
    "       velaro-focus --help | --version\n"
    "\n"
    "Measures the brightest star of the frame: centroid (x, y; 0,0 is the centre of\n"
    "the top-left pixel), peak red byte, flux, FWHM and HFD in pixels, and SNR.\n"
    "With --watch the file is read again every MS milliseconds (100 by default) and\n"
    "every new frame gets a line; Ctrl+C (or SIGTERM) ends the watch, writes the\n"
    "CSV log and the PNG plot of HFD and FWHM, and prints the sharpest frame.\n"
    "With --window the figures of every new frame of PATH (a frame file or a\n"
    "folder; asked for when not given) are shown in a window, with their curve.\n";

struct Arguments {
    std::string file;
    bool watch = false;
    bool window = false;
    std::string csv;
    std::string plot;
    int intervalMs = 100;
};

int UsageError(const std::string& message) {
    std::cerr << "velaro-focus: " << message << "\n" << kUsage;
    return 2;
}

int MeasureOnce(const std::string& file) {
    try {
        const auto star = velaro::focus::MeasureFile(file);
        if (!star) {
            std::cerr << "velaro-focus: no star stands above the sky noise in " << file << "\n";
            return 1;
        }
        std::cout << velaro::focus::MeasurementLine(*star) << "\n";
        return 0;
    } catch (const velaro::Exception& e) {
        std::cerr << velaro::focus::ErrorText(e.Message()) << "\n";
        return 1;
    }
}

int Watch(const Arguments& args) {
    // The signals that end the watch are taken by sigtimedwait between ticks,
    // so the tick itself is never interrupted and no handler is needed.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    FocusWatch watch(args.file, std::cout, std::cerr);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto interval = std::chrono::milliseconds(args.intervalMs);
    auto next = start;
    for (;;) {
        watch.Tick(std::chrono::duration<double>(Clock::now() - start).count());
        // Ticks that fell due while this one ran are dropped, not made up for.
        const auto now = Clock::now();
        next += interval;
        if (next < now) next = now + interval - (now - next) % interval;
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now);
        timespec ts{time_t(wait.count() / 1000000000), long(wait.count() % 1000000000)};
        int sig = sigtimedwait(&stop, nullptr, &ts);
        while (sig < 0 && errno == EINTR) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now());
            if (left.count() <= 0) break;
            ts = {time_t(left.count() / 1000000000), long(left.count() % 1000000000)};
            sig = sigtimedwait(&stop, nullptr, &ts);
        }
        if (sig == SIGINT || sig == SIGTERM) break;
    }

    int status = 0;
    if (!args.csv.empty()) {
        std::ofstream csv(args.csv);
        watch.WriteCsv(csv);
        csv.close();
        if (!csv) {
            std::cerr << "velaro-focus: cannot write " << args.csv << "\n";
            status = 1;
        }
    }
    if (!args.plot.empty() &&
        !velaro::focus::WriteFocusPlot(watch.Frames(), watch.Best(), "velaro-focus: " + args.file, args.plot)) {
        std::cerr << "velaro-focus: cannot write " << args.plot << "\n";
        status = 1;
    }
    std::cout << watch.BestLine() << std::endl;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* option) -> std::string {
            if (i + 1 >= argc) throw std::string(option) + " needs a value";
            return argv[++i];
        };
        try {
            if (a == "--help" || a == "-h") {
                std::cout << kUsage;
                return 0;
            } else if (a == "--version") {
                std::cout << "velaro-focus " << velaro::kVersion << '\n';
                return 0;
            } else if (a == "--watch") {
                args.watch = true;
            } else if (a == "--window") {
                args.window = true;
            } else if (a == "--csv") {
                args.csv = value("--csv");
            } else if (a == "--plot") {
                args.plot = value("--plot");
            } else if (a == "--interval") {
                const std::string v = value("--interval");
                char* end = nullptr;
                const long ms = std::strtol(v.c_str(), &end, 10);
                if (v.empty() || *end || ms < 1 || ms > 3600000) throw std::string("--interval takes 1 to 3600000 ms");
                args.intervalMs = int(ms);
            } else if (a.size() > 1 && a[0] == '-' && a != "--") {
                throw "unknown option " + a;
            } else {
                if (a == "--" && i + 1 < argc) ++i;
                if (!args.file.empty()) throw std::string("only one frame file");
                args.file = argv[i];
            }
        } catch (const std::string& message) {
            return UsageError(message);
        }
    }
    if (args.window) {
        if (args.watch || !args.csv.empty() || !args.plot.empty())
            return UsageError("--window saves its CSV and plot from its buttons; it takes no --watch, --csv or --plot");
        return velaro::focus::RunFocusWindow(argc, argv, args.file);
    }
    if (args.file.empty()) return UsageError("no frame file given");
    if (!args.watch && (!args.csv.empty() || !args.plot.empty()))
        return UsageError("--csv and --plot belong to --watch");
    return args.watch ? Watch(args) : MeasureOnce(args.file);
}
