// The webcam simulator: the BMP it writes, the focus sweep of its frames and the
// ways it puts frames on disk, through the library and through the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "simulation/starfield/star_field.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace velaro::simulation {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t U32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t U16(const Bytes& b, std::size_t at) { return std::uint16_t(b[at] | b[at + 1] << 8); }

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A fresh, empty folder per test.
class TempDir {
public:
    TempDir() {
        path_ = velaro::testing::MakeTempDir("webcam-sim-test.");
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

int RunSim(std::vector<std::string> args) {
    args.insert(args.begin(), WEBCAM_SIM);
    return velaro::testing::RunProgram(args).status;
}

// A wrong command line: exit 2, and every line on stderr names the tool.
TEST(WebcamSimCommandLine, ErrorLinesStartWithTheToolsName) {
    const velaro::testing::ProgramRun run = velaro::testing::RunProgram({WEBCAM_SIM, "--no-such-option"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "webcam-sim: unknown option --no-such-option\nwebcam-sim: try 'webcam-sim --help'\n");
}

TEST(WebcamSimBmp, HeaderRowOrderAndPadding) {
    // Widths giving row padding of 0, 3, 2 and 1 bytes.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{4, 2}, {1, 1}, {2, 3}, {3, 2}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Frame frame{w, h, {}};
        for (int i = 0; i < w * h * 3; ++i) frame.bgr.push_back(std::uint8_t(i + 1));
        const Bytes bmp = EncodeBmp(frame);
        const std::size_t stride = (std::size_t(w) * 3 + 3) / 4 * 4;

        ASSERT_EQ(bmp.size(), 54 + stride * h);
        EXPECT_EQ(bmp[0], 'B');
        EXPECT_EQ(bmp[1], 'M');
        EXPECT_EQ(U32(bmp, 2), bmp.size());
        EXPECT_EQ(U32(bmp, 6), 0u);
        EXPECT_EQ(U32(bmp, 10), 54u);
        EXPECT_EQ(U32(bmp, 14), 40u);
        EXPECT_EQ(U32(bmp, 18), std::uint32_t(w));
        EXPECT_EQ(U32(bmp, 22), std::uint32_t(h));  // positive: bottom-up
        EXPECT_EQ(U16(bmp, 26), 1);
        EXPECT_EQ(U16(bmp, 28), 24);
        EXPECT_EQ(U32(bmp, 30), 0u);
        EXPECT_EQ(U32(bmp, 34), stride * h);

        for (int y = 0; y < h; ++y) {
            const std::size_t row = 54 + std::size_t(h - 1 - y) * stride;  // top row stored last
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(bmp[row + x * 3 + c], frame.bgr[(std::size_t(y) * w + x) * 3 + c]);
            for (std::size_t pad = std::size_t(w) * 3; pad < stride; ++pad) EXPECT_EQ(bmp[row + pad], 0);
        }
    }
}

// The brightest pixel by red byte, first in column-major order, as the focusing
// tool's star search finds it.
std::pair<int, int> Brightest(const Frame& f) {
    int best = -1, bx = 0, by = 0;
    for (int x = 0; x < f.width; ++x)
        for (int y = 0; y < f.height; ++y)
            if (f.Red(x, y) > best) best = f.Red(x, y), bx = x, by = y;
    return {bx, by};
}

int MaxRed(const Frame& f) {
    int best = 0;
    for (int i = 2; i < int(f.bgr.size()); i += 3) best = std::max<int>(best, f.bgr[i]);
    return best;
}

TEST(WebcamSimField, PeakFollowsTheFocusSweep) {
    for (const double noise : {0.0, 3.0}) {
        SCOPED_TRACE(noise);
        StarFieldOptions o;
        o.noise = noise;
        o.sweepPeriod = 16;
        const StarField field(o);
        const int sx = field.MainStarX(), sy = field.MainStarY();
        ASSERT_EQ(field.BestFocusFrame(), 8);

        std::vector<int> peaks;
        for (int n = 0; n <= o.sweepPeriod; ++n) peaks.push_back(field.Render(n).Red(sx, sy));
        const Frame sharp = field.Render(field.BestFocusFrame());
        EXPECT_EQ(Brightest(sharp), std::make_pair(sx, sy));
        // Clips at best focus and only there.
        EXPECT_EQ(peaks[8], 255);
        for (int n = 0; n <= o.sweepPeriod; ++n) {
            if (n != 8) {
                EXPECT_LT(peaks[n], 255) << "frame " << n;
            }
        }
        if (noise == 0) {
            // Without noise the peak rises strictly towards focus and falls after it.
            for (int n = 1; n <= 8; ++n) EXPECT_GT(peaks[n], peaks[n - 1]) << "frame " << n;
            for (int n = 9; n <= 16; ++n) EXPECT_LT(peaks[n], peaks[n - 1]) << "frame " << n;
            EXPECT_EQ(peaks[0], peaks[16]);
        }
        // The blur is the same on both sides of focus, and the sweep repeats.
        EXPECT_DOUBLE_EQ(field.SigmaAt(5), field.SigmaAt(11));
        EXPECT_DOUBLE_EQ(field.SigmaAt(3), field.SigmaAt(3 + 16));
        EXPECT_DOUBLE_EQ(field.SigmaAt(8), o.sigmaSharp);
        EXPECT_DOUBLE_EQ(field.SigmaAt(0), o.sigmaBlurred);
    }
}

TEST(WebcamSimField, NoSaturateKeepsEveryPixelBelow255) {
    for (const double noise : {0.0, 3.0, 20.0}) {
        SCOPED_TRACE(noise);
        StarFieldOptions o;
        o.width = 160;
        o.height = 120;
        o.noise = noise;
        o.noSaturate = true;
        o.peak = 1000;
        o.faintStars = 30;
        ASSERT_EQ(CheckOptions(o), "");
        const StarField field(o);
        int sharpest = 0;
        for (int n = 0; n < o.sweepPeriod; ++n) {
            const Frame f = field.Render(n);
            EXPECT_LT(MaxRed(f), 255) << "frame " << n;
            sharpest = std::max<int>(sharpest, f.Red(field.MainStarX(), field.MainStarY()));
        }
        EXPECT_GT(sharpest, 150);  // still a bright star
    }
}

TEST(WebcamSimField, DeterministicPerSeedAndNoisyAtTheChangeProbe) {
    StarFieldOptions o;
    o.width = 64;
    o.height = 48;
    const StarField a(o), b(o);
    EXPECT_EQ(a.Render(7).bgr, b.Render(7).bgr);
    o.seed = 2;
    EXPECT_NE(StarField(o).Render(7).bgr, a.Render(7).bgr);

    // The focusing tool notices a new frame by the red byte at (8, 8) among
    // others; sky noise has to change it from frame to frame most of the time.
    int changes = 0;
    for (int n = 1; n <= 20; ++n) changes += a.Render(n).Red(8, 8) != a.Render(n - 1).Red(8, 8);
    EXPECT_GE(changes, 15);
}

TEST(WebcamSimField, TinyFramesAndRefusedOptions) {
    StarFieldOptions o;
    o.width = 1;
    o.height = 1;
    const Frame f = StarField(o).Render(5);
    EXPECT_EQ(f.bgr.size(), 3u);

    struct Case {
        const char* what;
        void (*change)(StarFieldOptions&);
    };
    const Case refused[] = {
        {"zero width", [](StarFieldOptions& x) { x.width = 0; }},
        {"huge frame", [](StarFieldOptions& x) { x.width = x.height = 16384; }},
        {"period 1", [](StarFieldOptions& x) { x.sweepPeriod = 1; }},
        {"negative noise", [](StarFieldOptions& x) { x.noise = -1; }},
        {"blurred sharper than sharp", [](StarFieldOptions& x) { x.sigmaBlurred = 0.5; }},
        {"no peak", [](StarFieldOptions& x) { x.peak = 0; }},
        {"noise drowns an unsaturated star", [](StarFieldOptions& x) { x.noSaturate = true; x.noise = 40; }},
    };
    for (const Case& c : refused) {
        StarFieldOptions x;
        c.change(x);
        EXPECT_NE(CheckOptions(x), "") << c.what;
    }
}

TEST(WebcamSimWrite, InPlaceTruncatesThenWritesInChunksUnderTheLock) {
    TempDir dir;
    const fs::path target = dir.path() / "frame.bmp";
    std::ofstream(target) << std::string(10000, 'x');
    Bytes bytes(2500);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7);

    // A second open file description, as another program reading the file has.
    const int other = ::open(target.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    auto lockSeenByOthers = [&] {
        struct flock fl {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        EXPECT_EQ(::fcntl(other, F_OFD_GETLK, &fl), 0);
        return fl.l_type;
    };

    std::vector<std::size_t> sizes;
    InPlaceOptions options;
    options.chunk = 1000;
    options.lock = true;
    options.progress = [&](std::size_t written) {
        EXPECT_EQ(fs::file_size(target), written);
        EXPECT_EQ(lockSeenByOthers(), F_WRLCK) << "after " << written << " bytes";
        sizes.push_back(written);
    };
    WriteFileInPlace(target.string(), bytes, options);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 1000, 2000, 2500}));
    EXPECT_EQ(lockSeenByOthers(), F_UNLCK);
    EXPECT_EQ(ReadFile(target), bytes);

    // Without --lock nobody is kept out.
    options.lock = false;
    options.progress = [&](std::size_t) { EXPECT_EQ(lockSeenByOthers(), F_UNLCK); };
    WriteFileInPlace(target.string(), bytes, options);
    ::close(other);
}

TEST(WebcamSimWrite, AtomicReplacesTheFileAndLeavesNothingElse) {
    TempDir dir;
    const fs::path target = dir.path() / "frame.bmp";
    std::ofstream(target) << "old";
    // A reader holding the old file keeps seeing the old content in whole.
    std::ifstream reader(target, std::ios::binary);
    const Bytes bytes(3000, 0x5A);
    WriteFileAtomic(target.string(), bytes);
    EXPECT_EQ(ReadFile(target), bytes);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"frame.bmp"});
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::others_read, fs::perms::others_read);
}

// What the program writes for frame n with these options, built through the library.
Bytes Expected(int width, int height, std::uint64_t seed, std::int64_t frame) {
    StarFieldOptions o;
    o.width = width;
    o.height = height;
    o.seed = seed;
    return EncodeBmp(StarField(o).Render(frame));
}

TEST(WebcamSimProgram, OnceWritesExactlyOneFile) {
    TempDir dir;
    const fs::path target = dir.path() / "Webcam.BMP";
    ASSERT_EQ(RunSim({"--once", "-W", "33", "-H", "21", "--seed", "9", "--start", "4", target.string()}), 0);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"Webcam.BMP"});
    EXPECT_EQ(ReadFile(target), Expected(33, 21, 9, 4));
}

TEST(WebcamSimProgram, SeveralFramesEndWithTheLastOne) {
    TempDir dir;
    const fs::path target = dir.path() / "w.bmp";
    ASSERT_EQ(RunSim({"--fast", "-n", "3", "-W", "20", "-H", "10", "-q", "-o", target.string()}), 0);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"w.bmp"});
    EXPECT_EQ(ReadFile(target), Expected(20, 10, 1, 2));
}

TEST(WebcamSimProgram, InPlaceLeavesACompleteFile) {
    TempDir dir;
    const fs::path target = dir.path() / "w.bmp";
    // A longer old file: the new frame must not keep its tail.
    std::ofstream(target) << std::string(50000, 'x');
    for (const char* mode : {"--in-place", "--lock"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(RunSim({mode, "--fast", "-n", "2", "--chunk", "333", "-W", "40", "-H", "30", target.string()}), 0);
        EXPECT_EQ(ReadFile(target), Expected(40, 30, 1, 1));
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"w.bmp"});
    }
}

TEST(WebcamSimProgram, RefusesBadArgumentsWithoutWriting) {
    TempDir dir;
    const std::string out = (dir.path() / "w.bmp").string();
    const std::vector<std::vector<std::string>> bad = {
        {"--width", "0", out}, {"--width", "12x", out}, {"--frobnicate", out}, {"--once"},
        {"--interval", "-5", out}, {"--seed", "-1", out}, {"--once=1", out}, {out, out},
        // the window reads only names ending in .bmp as bitmaps
        {"--once", (dir.path() / "w.png").string()}, {"--once", (dir.path() / "w.bmp.part").string()},
        {"--once", "--", out, out}};
    for (const auto& args : bad) {
        std::string shown;
        for (const std::string& a : args) shown += a + ' ';
        EXPECT_EQ(RunSim(args), 2) << shown;
    }
    EXPECT_TRUE(dir.Names().empty());
    EXPECT_EQ(RunSim({"--help"}), 0);
    EXPECT_EQ(RunSim({"--version"}), 0);
}

}  // namespace
}  // namespace velaro::simulation
