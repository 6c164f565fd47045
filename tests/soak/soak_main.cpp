// velaro-soak: the focusing session for a long while, headless. The window opens
// a frame, finds the star, draws the diagram and switches the timed refresh on;
// then its timer ticks, through the application's timer dispatch, while
// webcam-sim rewrites the file in place as fast as it can. The error box stays
// open for a few ticks, firing the timer inside it as a real modal box's own loop
// does.
//
// Fails (exit 1) when an error box opens while another is open, when a box shows
// a text the program does not have, when the simulator dies, when resident memory
// peaks above the idle size plus four frame buffers, or when the last minute's
// resident memory lies above the first minute's.
//
// velaro-soak [--seconds N] [--size WxH] [--tick-ms N] [--box-ticks N]
//             [--lock off|on|alternate] [--webcam-sim PATH] [--json FILE]
// --lock: the simulator holds a write lock while it writes, so that ticks fail to
// open the file; "alternate" switches between the two ways every few seconds.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "mainwindow/kelvor_hauptunit.h"
#include "platform/controls/application.h"
#include "platform/core/errors.h"
#include "platform/imageio/file_reader.h"
#include "tests/support/fake_services.h"

using namespace velaro;
using Clock = std::chrono::steady_clock;

namespace {

// AddressSanitizer keeps freed memory in quarantine: resident memory says
// nothing about the program then, and only the other checks apply.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCheckMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCheckMemory = false;
#else
constexpr bool kCheckMemory = true;
#endif
#else
constexpr bool kCheckMemory = true;
#endif

struct Settings {
    int seconds = 30;
    int width = 1280, height = 960;
    int tickMs = 100;
    int boxTicks = 3;
    enum class Lock { Off, On, Alternate } lock = Lock::Off;
    std::string webcamSim;
    std::string json;
};

[[noreturn]] void Usage(const std::string& why) {
    std::fprintf(stderr,
                 "velaro-soak: %s\nusage: velaro-soak [--seconds N] [--size WxH] [--tick-ms N] [--box-ticks N] "
                 "[--lock off|on|alternate] [--webcam-sim PATH] [--json FILE]\n",
                 why.c_str());
    std::exit(2);
}

Settings Parse(int argc, char** argv) {
    Settings s;
    s.webcamSim = (std::filesystem::path(argv[0]).parent_path() / "webcam-sim").string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(a + " needs a value");
            return argv[++i];
        };
        auto number = [&](int lo) {
            const std::string v = value();
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (*end || n < lo || n > 1000000) Usage("bad value for " + a + ": " + v);
            return int(n);
        };
        if (a == "--seconds") s.seconds = number(1);
        else if (a == "--tick-ms") s.tickMs = number(1);
        else if (a == "--box-ticks") s.boxTicks = number(0);
        else if (a == "--lock") {
            const std::string v = value();
            if (v == "off") s.lock = Settings::Lock::Off;
            else if (v == "on") s.lock = Settings::Lock::On;
            else if (v == "alternate") s.lock = Settings::Lock::Alternate;
            else Usage("bad value for --lock: " + v);
        }
        else if (a == "--webcam-sim") s.webcamSim = value();
        else if (a == "--json") s.json = value();
        else if (a == "--size") {
            const std::string v = value();
            if (std::sscanf(v.c_str(), "%dx%d", &s.width, &s.height) != 2 || s.width < 16 || s.height < 16 ||
                s.width > 20000 || s.height > 20000)
                Usage("bad size " + v);
        } else Usage("unknown option " + a);
    }
    return s;
}

// Resident set and its peak, in bytes.
struct Rss {
    long long now = 0, peak = 0;
};
Rss ReadRss() {
    Rss r;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        long long kb = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %lld kB", &kb) == 1) r.now = kb * 1024;
        if (std::sscanf(line.c_str(), "VmHWM: %lld kB", &kb) == 1) r.peak = kb * 1024;
    }
    return r;
}
// Starts the peak anew from the present size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string MiB(long long bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", double(bytes) / (1 << 20));
    return buf;
}

// The error box: one at a time, the program's own texts only, and open for a
// few ticks of the timer, which the box's loop keeps dispatching.
class SoakDialogs final : public DialogService {
public:
    SoakDialogs(std::string fileName, int boxTicks, int tickMs, std::function<void()> fire)
        : fullName_(imageio::FullFileName(fileName)), boxTicks_(boxTicks), tickMs_(tickMs), fire_(std::move(fire)) {}

    std::map<std::string, int> kinds;  // error texts, the file's reason summed under its prefix
    std::vector<std::string> faults;   // what broke the rules
    int open = 0, mostOpen = 0, nestedTicks = 0;

    std::optional<std::string> OpenFile(const std::string&) override { return answer; }
    void ShowMessage(const std::string&, const std::string&) override {}
    void ShowError(const std::string& caption, const std::string& text) override {
        ++open;
        mostOpen = std::max(mostOpen, open);
        if (open > 1) Fault("a second error box opened while one was open: " + text);
        if (caption != "Velaro Didav") Fault("error box caption " + caption);
        ++kinds[Classify(text)];
        for (int i = 0; i < boxTicks_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(tickMs_));
            ++nestedTicks;
            fire_();
        }
        --open;
    }
    std::optional<std::string> answer;

private:
    void Fault(const std::string& what) {
        if (faults.size() < 20) faults.push_back(what);
    }
    // The program's own texts, with the "." the box adds; anything else is a fault.
    std::string Classify(const std::string& text) {
        for (const char* own : {texts::kReadError, texts::kInvalidBitmap})
            if (text == TApplication::ErrorBoxText(own)) return text;
        const std::string prefix = "Datei " + fullName_ + " kann nicht geöffnet werden. ";
        if (text.rfind(prefix, 0) == 0 && text.size() > prefix.size())
            return "Datei ... kann nicht geöffnet werden. " + text.substr(prefix.size());
        Fault("not one of the program's texts: " + text);
        return "other: " + text;
    }

    std::string fullName_;
    int boxTicks_, tickMs_;
    std::function<void()> fire_;
};

// How long the simulator keeps one way of writing with --lock alternate.
constexpr auto kLockPhase = std::chrono::seconds(5);

// webcam-sim writing `path` in place without pause, appending its lines to
// `log`; dies with us.
pid_t StartSimulator(const Settings& s, const std::string& path, const std::string& log, bool once, bool lock) {
    std::vector<std::string> args = {s.webcamSim, "-W", std::to_string(s.width), "-H", std::to_string(s.height)};
    if (once) {
        args.push_back("--once");
    } else {
        args.insert(args.end(), {"--in-place", "--fast", "--start", "1"});
        if (lock) args.push_back("--lock");
    }
    args.push_back(path);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) dup2(fd, 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int CountLines(const std::string& path, const std::string& prefix) {
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.rfind(prefix, 0) == 0;
    return n;
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    const Settings s = Parse(argc, argv);
    if (access(s.webcamSim.c_str(), X_OK) != 0) Usage("cannot run " + s.webcamSim);

    std::filesystem::path dir;
    try {
        dir = velaro::testing::MakeTempDir("velaro-soak-");
    } catch (const std::runtime_error&) {
        Usage("cannot create a temporary folder");
    }
    const std::string file = (dir / "frame.bmp").string();
    const std::string simLog = (dir / "webcam-sim.log").string();

    int status = 0;
    const pid_t first = StartSimulator(s, file, simLog, true, false);
    if (first < 0 || waitpid(first, &status, 0) != first || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "velaro-soak: webcam-sim could not write the first frame\n");
        std::filesystem::remove_all(dir);
        return 1;
    }

    testing::FakeTimers timers;  // fired by the run itself, between and inside boxes
    testing::FakeLoop loop;
    SoakDialogs dialogs(file, s.boxTicks, s.tickMs, [&] { timers.FireAll(); });
    long long ticks = 0, changedTicks = 0;
    std::vector<std::string> faults;
    Rss idle, opened;
    std::vector<std::pair<double, long long>> samples;  // seconds into the session, resident bytes
    long long peak = 0;
    int frames = 0;
    {
        TApplication app(PlatformServices{dialogs, timers, loop});
        app.SetTitle("Velaro Didav");
        app.CreateForm(Form2);
        TForm2* form = Form2;

        idle = ReadRss();
        ResetPeak();

        dialogs.answer = file;
        form->SpeedButton3->UserClick();  // "Open Bitmap"
        form->SpeedButton1->UserClick();  // "Look for Bright Stars"
        form->SpeedButton5->UserClick();  // "Scan Intensity Diagramm"
        form->SpeedButton8->UserClick();  // "Timerrefresh"
        opened = ReadRss();
        if (!dialogs.kinds.empty() || form->Image1->Width() != s.width || !TimerRefreshOn) {
            std::fprintf(stderr, "velaro-soak: the session did not start (errors: %zu)\n", dialogs.kinds.size());
            std::filesystem::remove_all(dir);
            return 1;
        }

        bool locking = s.lock == Settings::Lock::On;
        pid_t sim = StartSimulator(s, file, simLog, false, locking);
        const auto tick = std::chrono::milliseconds(s.tickMs);
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(s.seconds);
        auto nextTick = start, nextSample = start, nextPhase = start + kLockPhase;
        bool simAlive = sim > 0;
        while (Clock::now() < end && simAlive) {
            if (Clock::now() >= nextSample) {
                samples.emplace_back(std::chrono::duration<double>(Clock::now() - start).count(), ReadRss().now);
                nextSample += std::chrono::seconds(1);
                simAlive = waitpid(sim, &status, WNOHANG) == 0;
                if (simAlive && s.lock == Settings::Lock::Alternate && Clock::now() >= nextPhase) {
                    kill(sim, SIGTERM);
                    waitpid(sim, &status, 0);
                    locking = !locking;
                    sim = StartSimulator(s, file, simLog, false, locking);
                    simAlive = sim > 0;
                    nextPhase += kLockPhase;
                }
            }
            std::this_thread::sleep_until(std::min(nextTick, nextSample));
            if (Clock::now() < nextTick) continue;
            const TBitmap* before = form->Image2->Picture().AsBitmap();
            const auto revision = before ? before->Revision() : 0;
            timers.FireAll();
            ++ticks;
            const TBitmap* after = form->Image2->Picture().AsBitmap();
            changedTicks += after != before || (after && after->Revision() != revision);
            // Due ticks do not pile up: one late tick, then the cadence again.
            nextTick = std::max(nextTick + tick, Clock::now());
        }
        if (!simAlive) faults.push_back("webcam-sim ended during the session");
        if (sim > 0 && simAlive) {
            kill(sim, SIGTERM);
            waitpid(sim, &status, 0);
        }
        if (!TimerRefreshOn || !form->Timer1->Running()) faults.push_back("the timed refresh stopped");
        peak = ReadRss().peak;
        frames = CountLines(simLog, "frame ");
    }
    std::filesystem::remove_all(dir);

    // Memory: the peak above idle, and the last minute against the first (a
    // third of the session each when it is shorter than three minutes).
    const long long frameBuffer = 4LL * s.width * s.height;
    const long long peakLimit = idle.now + 4 * frameBuffer;
    const double window = std::min(60.0, s.seconds / 3.0);
    long long firstMax = 0, lastMax = 0;
    for (auto [t, rss] : samples) {
        if (t < window) firstMax = std::max(firstMax, rss);
        if (t >= s.seconds - window) lastMax = std::max(lastMax, rss);
    }
    const long long tolerance = std::max(2LL << 20, firstMax / 50);
    if (kCheckMemory && peak > peakLimit)
        faults.push_back("peak resident memory " + MiB(peak) + " MiB above idle " + MiB(idle.now) +
                         " MiB plus four frame buffers");
    if (kCheckMemory && lastMax > firstMax + tolerance)
        faults.push_back("resident memory grew: last window " + MiB(lastMax) + " MiB, first " + MiB(firstMax) + " MiB");
    if (changedTicks == 0) faults.push_back("no tick saw a changed frame");
    faults.insert(faults.end(), dialogs.faults.begin(), dialogs.faults.end());

    std::printf("velaro-soak: %d s at %dx%d, tick every %d ms, error box open for %d ticks%s\n", s.seconds, s.width,
                s.height, s.tickMs, s.boxTicks, s.lock == Settings::Lock::On ? ", simulator locks" : s.lock == Settings::Lock::Alternate ? ", simulator locks every other 5 s" : "");
    std::printf("  frames written by webcam-sim: %d\n", frames);
    std::printf("  ticks: %lld in the loop (%lld changed), %d inside error boxes\n", ticks, changedTicks,
                dialogs.nestedTicks);
    std::printf("  error boxes: most open at once %d\n", dialogs.mostOpen);
    for (const auto& [text, n] : dialogs.kinds) std::printf("    %6d  %s\n", n, text.c_str());
    std::printf("  resident memory: idle %s MiB (%s MiB with the frame open), peak %s MiB (limit %s MiB = idle + 4 x %s MiB)\n",
                MiB(idle.now).c_str(), MiB(opened.now).c_str(), MiB(peak).c_str(), MiB(peakLimit).c_str(),
                MiB(frameBuffer).c_str());
    std::printf("  resident memory, highest sample: first %.0f s %s MiB, last %.0f s %s MiB\n", window,
                MiB(firstMax).c_str(), window, MiB(lastMax).c_str());
    if (!kCheckMemory) std::printf("  (memory not checked: built with AddressSanitizer)\n");
    for (const auto& f : faults) std::printf("  FAULT: %s\n", f.c_str());
    std::printf("%s\n", faults.empty() ? "PASS" : "FAIL");

    if (!s.json.empty()) {
        std::ostringstream j;
        j << "{\"seconds\": " << s.seconds << ", \"width\": " << s.width << ", \"height\": " << s.height
          << ", \"tick_ms\": " << s.tickMs << ", \"frames\": " << frames << ", \"ticks\": " << ticks
          << ", \"changed_ticks\": " << changedTicks << ", \"nested_ticks\": " << dialogs.nestedTicks
          << ", \"most_open_boxes\": " << dialogs.mostOpen << ", \"idle_rss\": " << idle.now << ", \"opened_rss\": " << opened.now
          << ", \"peak_rss\": " << peak << ", \"peak_limit\": " << peakLimit << ", \"first_window_rss\": " << firstMax
          << ", \"last_window_rss\": " << lastMax << ", \"window_s\": " << window << ", \"errors\": {";
        bool firstKind = true;
        for (const auto& [text, n] : dialogs.kinds) j << (firstKind ? "" : ", ") << JsonString(text) << ": " << n, firstKind = false;
        j << "}, \"rss_samples\": [";
        for (std::size_t i = 0; i < samples.size(); ++i) j << (i ? ", " : "") << samples[i].second;
        j << "], \"pass\": " << (faults.empty() ? "true" : "false") << "}\n";
        std::ofstream(s.json) << j.str();
    }
    return faults.empty() ? 0 : 1;
}
