// webcam-sim: writes a synthetic star field under one file name again and
// again, as a webcam's capture software would while someone focuses, so that
// the focusing tool can be tried and tested without a telescope.
#include <csignal>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include "platform/core/version.h"
#include "simulation/starfield/star_field.h"

namespace {

using velaro::simulation::InPlaceOptions;
using velaro::simulation::StarField;
using velaro::simulation::StarFieldOptions;

volatile std::sig_atomic_t stopRequested = 0;

void OnSignal(int) { stopRequested = 1; }

const char kUsage[] =
    "Usage: webcam-sim [options] [--] OUTPUT.bmp\n"
    "Writes a synthetic star field to OUTPUT.bmp again and again, the focus sweeping\n"
    "from blurred through best focus and back, like a webcam while someone turns the\n"
    "focus ring.\n"
    "\n"
    "Frame:\n"
    "  -o, --output PATH      the file to write (or give it as the last argument); its\n"
    "                         name must end in .bmp, as Velaro Didav reads frames by\n"
    "                         their extension\n"
    "  -W, --width N          frame width in pixels (640)\n"
    "  -H, --height N         frame height in pixels (480)\n"
    "  -s, --stars N          faint stars besides the one bright star (5)\n"
    "      --seed N           star positions and noise; same seed, same frames (1)\n"
    "  -p, --period N         focus sweep period in frames; sharpest at N/2 (20)\n"
    "      --noise X          sky noise, standard deviation in red-byte steps (3)\n"
    "      --peak X           bright star's peak above the sky at best focus; above\n"
    "                         about 243 the peak clips at 255 near focus (300)\n"
    "      --no-saturate      keep every pixel below 255, even at best focus\n"
    "      --sigma-sharp X    blur sigma at best focus, in pixels (0.7)\n"
    "      --sigma-blurred X  blur sigma at the ends of the sweep (4)\n"
    "\n"
    "Timing:\n"
    "  -i, --interval MS      time between frames (500)\n"
    "  -n, --frames N         number of frames, 0 for endless (0)\n"
    "      --start N          number of the first frame (0)\n"
    "      --once             write one frame and exit (same as --frames 1)\n"
    "      --fast             no pause between frames\n"
    "\n"
    "Writing:\n"
    "  (default)              atomic: write a temporary file next to the target and\n"
    "                         rename it over the target\n"
    "      --in-place         truncate the target, then write it in chunks, so a reader\n"
    "                         can catch it empty or half-written\n"
    "      --lock             hold an OFD write lock on the file while writing it\n"
    "                         (implies --in-place)\n"
    "      --pause MS         in place: leave the file empty this long (0)\n"
    "      --chunk BYTES      in place: bytes per write (4096)\n"
    "      --chunk-pause MS   in place: pause after each chunk but the last (0)\n"
    "      --close-chunks     in place: open and close the file for each chunk\n"
    "      --no-truncate      with --close-chunks: write over the old frame, never\n"
    "                         emptying the file\n"
    "\n"
    "  -q, --quiet            print nothing per frame\n"
    "  -h, --help             show this text\n"
    "      --version          show the version\n"
    "      --                 end of options: the next argument is the output file\n"
    "\n"
    "Each frame prints its number, blur and the bright star's red byte and position.\n"
    "Ctrl+C stops after the frame being written.\n";

struct UsageError {
    std::string message;
};

template <typename T>
T ParseNumber(std::string_view option, std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        throw UsageError{std::string(option) + ": not a valid number: " + std::string(text)};
    return value;
}

struct Settings {
    StarFieldOptions field;
    InPlaceOptions inPlace;
    std::string output;
    long long intervalMs = 500;
    long long frames = 0;
    long long start = 0;
    bool fast = false;
    bool inPlaceMode = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Velaro Didav chooses the reader by the extension, without regard to case, so
// a frame under any other name would only bring up its error box.
bool HasBmpExtension(std::string_view name) {
    if (name.size() < 4) return false;
    const std::string_view ext = name.substr(name.size() - 4);
    return ext[0] == '.' && (ext[1] | 0x20) == 'b' && (ext[2] | 0x20) == 'm' && (ext[3] | 0x20) == 'p';
}

Settings ParseArguments(int argc, char** argv) {
    Settings s;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded) {
            if (!s.output.empty()) throw UsageError{"more than one output file given"};
            s.output = std::string(arg);
            continue;
        }
        std::string_view value;
        bool hasInlineValue = false;
        if (arg.starts_with("--")) {
            const auto eq = arg.find('=');
            if (eq != std::string_view::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInlineValue = true;
            }
        }
        auto next = [&]() -> std::string_view {
            if (hasInlineValue) return value;
            if (i + 1 >= argc) throw UsageError{std::string(arg) + " needs a value"};
            return argv[++i];
        };
        auto flag = [&]() {
            if (hasInlineValue) throw UsageError{std::string(arg) + " takes no value"};
        };

        if (arg == "-h" || arg == "--help") { flag(); s.help = true; }
        else if (arg == "--version") { flag(); s.version = true; }
        else if (arg == "-o" || arg == "--output") s.output = std::string(next());
        else if (arg == "-W" || arg == "--width") s.field.width = ParseNumber<int>(arg, next());
        else if (arg == "-H" || arg == "--height") s.field.height = ParseNumber<int>(arg, next());
        else if (arg == "-s" || arg == "--stars") s.field.faintStars = ParseNumber<int>(arg, next());
        else if (arg == "--seed") s.field.seed = ParseNumber<std::uint64_t>(arg, next());
        else if (arg == "-p" || arg == "--period") s.field.sweepPeriod = ParseNumber<int>(arg, next());
        else if (arg == "--noise") s.field.noise = ParseNumber<double>(arg, next());
        else if (arg == "--peak") s.field.peak = ParseNumber<double>(arg, next());
        else if (arg == "--no-saturate") { flag(); s.field.noSaturate = true; }
        else if (arg == "--sigma-sharp") s.field.sigmaSharp = ParseNumber<double>(arg, next());
        else if (arg == "--sigma-blurred") s.field.sigmaBlurred = ParseNumber<double>(arg, next());
        else if (arg == "-i" || arg == "--interval") s.intervalMs = ParseNumber<long long>(arg, next());
        else if (arg == "-n" || arg == "--frames") s.frames = ParseNumber<long long>(arg, next());
        else if (arg == "--start") s.start = ParseNumber<long long>(arg, next());
        else if (arg == "--once") { flag(); s.frames = 1; }
        else if (arg == "--fast") { flag(); s.fast = true; }
        else if (arg == "--in-place") { flag(); s.inPlaceMode = true; }
        else if (arg == "--lock") { flag(); s.inPlace.lock = true; s.inPlaceMode = true; }
        else if (arg == "--pause") s.inPlace.pauseAfterTruncateMs = ParseNumber<int>(arg, next());
        else if (arg == "--chunk") s.inPlace.chunk = ParseNumber<std::size_t>(arg, next());
        else if (arg == "--chunk-pause") s.inPlace.pauseBetweenChunksMs = ParseNumber<int>(arg, next());
        else if (arg == "--close-chunks") { flag(); s.inPlace.closeEachChunk = true; s.inPlaceMode = true; }
        else if (arg == "--no-truncate") { flag(); s.inPlace.truncate = false; }
        else if (arg == "-q" || arg == "--quiet") { flag(); s.quiet = true; }
        else if (arg.size() > 1 && arg[0] == '-') throw UsageError{"unknown option " + std::string(arg)};
        else if (s.output.empty()) s.output = std::string(arg);
        else throw UsageError{"more than one output file given"};
    }
    if (s.help || s.version) return s;
    if (s.output.empty()) throw UsageError{"no output file given"};
    if (!HasBmpExtension(s.output))
        throw UsageError{"the output name must end in .bmp, since Velaro Didav reads only such names as bitmaps: " +
                         s.output};
    if (s.intervalMs < 0 || s.intervalMs > 86400000) throw UsageError{"the interval must be 0 to 86400000 ms"};
    if (s.frames < 0) throw UsageError{"the number of frames must not be negative"};
    if (s.inPlace.pauseAfterTruncateMs < 0 || s.inPlace.pauseBetweenChunksMs < 0)
        throw UsageError{"pauses must not be negative"};
    if (s.inPlace.chunk == 0) throw UsageError{"the chunk size must be at least 1"};
    if (!s.inPlace.truncate && !s.inPlace.closeEachChunk) throw UsageError{"--no-truncate goes with --close-chunks"};
    if (s.inPlace.lock && s.inPlace.closeEachChunk) throw UsageError{"--lock cannot be held across --close-chunks"};
    if (const std::string problem = velaro::simulation::CheckOptions(s.field); !problem.empty())
        throw UsageError{problem};
    return s;
}

// Sleeps until the given time in short steps, so that Ctrl+C is not kept waiting
// through a long interval.
void SleepUntil(std::chrono::steady_clock::time_point until) {
    using namespace std::chrono;
    while (!stopRequested) {
        const auto now = steady_clock::now();
        if (now >= until) return;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(until - now, milliseconds(50)));
    }
}

int Run(const Settings& s) {
    const StarField field(s.field);
    if (!s.quiet) {
        std::printf("writing %s: %dx%d, bright star at (%d, %d), best focus at frame %lld of every %d\n",
                    s.output.c_str(), s.field.width, s.field.height, field.MainStarX(), field.MainStarY(),
                    static_cast<long long>(field.BestFocusFrame()), s.field.sweepPeriod);
        std::fflush(stdout);
    }

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const auto interval = std::chrono::milliseconds(s.fast ? 0 : s.intervalMs);
    auto due = std::chrono::steady_clock::now();
    for (long long written = 0; !stopRequested && (s.frames == 0 || written < s.frames); ++written) {
        const long long n = s.start + written;
        const velaro::simulation::Frame frame = field.Render(n);
        const auto bytes = velaro::simulation::EncodeBmp(frame);
        if (s.inPlaceMode)
            velaro::simulation::WriteFileInPlace(s.output, bytes, s.inPlace);
        else
            velaro::simulation::WriteFileAtomic(s.output, bytes);
        if (!s.quiet) {
            std::printf("frame %lld: sigma %.2f, peak %d at (%d, %d)\n", n, field.SigmaAt(n),
                        int(frame.Red(field.MainStarX(), field.MainStarY())), field.MainStarX(),
                        field.MainStarY());
            std::fflush(stdout);
        }
        if (s.frames != 0 && written + 1 >= s.frames) break;
        // Keep a steady cadence: the next frame is due one interval after the
        // last one was due, however long writing took.
        due += interval;
        SleepUntil(due);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    try {
        settings = ParseArguments(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "webcam-sim: %s\nwebcam-sim: try 'webcam-sim --help'\n", e.message.c_str());
        return 2;
    }
    if (settings.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (settings.version) {
        std::printf("webcam-sim %s\n", velaro::kVersion);
        return 0;
    }
    try {
        return Run(settings);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "webcam-sim: %s\n", e.what());
        return 1;
    }
}
