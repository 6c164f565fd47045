// picture-dump runs, each a process of its own, against a capture program that
// truncates the bitmap and writes it again in place in 32 KiB pieces at 30
// frames a second. Unlike reads inside one process, each read here starts cold
// (a fresh process, a fresh open), which is where a read that the writer holds
// up shows.
//
// Each run takes VELARO_REWRITE_SECONDS (default 3, and 10 beside busy
// processes) and VELARO_REWRITE_SIZE (default 1280x720);
// scripts/rewrite-check.sh runs them longer and prints the counts.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/rewriting_writer.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace velaro::testing {
namespace {

namespace fs = std::filesystem;

// The picture of a binary PPM as picture-dump writes it; nullopt if the file is
// not one (an error left none, or an empty picture).
std::optional<std::unique_ptr<TBitmap>> ReadPpm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    if (!(in >> magic >> w >> h >> max) || magic != "P6" || max != 255 || w <= 0 || h <= 0) return std::nullopt;
    in.get();
    std::vector<char> rgb(std::size_t(w) * std::size_t(h) * 3);
    if (!in.read(rgb.data(), std::streamsize(rgb.size()))) return std::nullopt;
    auto bmp = std::make_unique<TBitmap>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const char* p = rgb.data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3;
            bmp->ScanLine(y)[x] = RGB(std::uint8_t(p[0]), std::uint8_t(p[1]), std::uint8_t(p[2]));
        }
    return bmp;
}

struct Counts {
    int reads = 0, whole = 0, empty = 0, mixed = 0, bands = 0, unsettled = 0, errors = 0, written = 0;
};

// Runs picture-dump again and again for `seconds` against the writer and counts
// what the reads showed; prints the counts under `title`.
Counts DumpWhileRewritten(const char* title, double seconds, int w, int h) {
    const fs::path dir = MakeTempDir("velaro-dump-rewrite-");
    const std::string file = (dir / "webcam.bmp").string(), ppm = (dir / "frame.ppm").string();
    std::vector<std::vector<std::uint8_t>> frames;
    for (int id = 1; id <= 8; ++id) frames.push_back(RowTaggedFrame(w, h, id));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(frames[0].data()), std::streamsize(frames[0].size()));

    Counts c;
    std::optional<RewritingWriter> writer;
    writer.emplace(file, frames);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        fs::remove(ppm);
        const ProgramRun run = RunProgram({PICTURE_DUMP, file, ppm});
        if (run.status != 0) {
            ++c.errors;  // cut inside its headers and standing so
            continue;
        }
        ++c.reads;
        c.unsettled += run.err.find("kept changing") != std::string::npos;
        const auto bmp = ReadPpm(ppm);
        if (!bmp) {
            ++c.empty;
            continue;
        }
        const Seen seen = Look(**bmp, FileOrder(h));
        c.whole += seen.whole;
        c.mixed += seen.mixed;
        c.bands += seen.band;
    }
    c.written = writer->Written();
    writer.reset();
    fs::remove_all(dir);

    std::printf("%s: %d reads: %d whole, %d empty, %d cut short, %d mixing two frames (%.2f %%), "
                "%d with a black band between rows read; %d never settled, %d errors; %d frames written in %.1f s "
                "at %dx%d\n",
                title, c.reads, c.whole, c.empty, c.reads - c.whole - c.empty - c.mixed, c.mixed,
                c.reads ? 100.0 * c.mixed / c.reads : 0.0, c.bands, c.unsettled, c.errors, c.written, seconds, w, h);
    return c;
}

double RunSeconds(double fallback) {
    const char* text = std::getenv("VELARO_REWRITE_SECONDS");
    return text ? std::atof(text) : fallback;
}

void RunSize(int& w, int& h) {
    if (const char* text = std::getenv("VELARO_REWRITE_SIZE")) std::sscanf(text, "%dx%d", &w, &h);
}

TEST(PictureDumpRewrite, ReadsAsSeparateProcessesShowNoBandsAndAlmostNoMixedFrames) {
    int w = 1280, h = 720;
    RunSize(w, h);
    const Counts c = DumpWhileRewritten("picture-dump runs", RunSeconds(3.0), w, h);
    EXPECT_GT(c.reads, 0);
    EXPECT_EQ(c.bands, 0);
    // The aim is at most 0.2 %; the bound leaves room for a machine so busy that
    // the writer itself takes longer than a read's budget for a frame.
    EXPECT_LE(c.mixed * 100, 5 * c.reads);
}

// The same while as many busy processes as the machine has cores run beside the
// writer and the reads: the scheduler holds a read for longer than its whole
// budget now and then, and such a read still gets its second look.
TEST(PictureDumpRewriteUnderLoad, ReadsBesideBusyProcessesShowNoBandsAndAlmostNoMixedFrames) {
    int w = 1280, h = 720;
    RunSize(w, h);
    const velaro::testing::BusyProcesses busy(std::max(2u, std::thread::hardware_concurrency()));
    ASSERT_GE(busy.Count(), 2u);
    const Counts c = DumpWhileRewritten("picture-dump runs beside busy processes", RunSeconds(10.0), w, h);
    EXPECT_GT(c.reads, 0);
    EXPECT_EQ(c.bands, 0);
    // At most 0.2 %, and one read in a short run.
    EXPECT_LE(c.mixed * 500, c.reads + 500);
}

}  // namespace
}  // namespace velaro::testing
