// A capture program that truncates the watched bitmap and writes it again in
// pieces, without a lock, while the reader reads it. Scripted writer moves at
// chosen points of the read (deterministic), and a writer thread racing real
// reads, which counts what the reads showed.
//
// The racing run takes VELARO_REWRITE_SECONDS (default 2) and
// VELARO_REWRITE_SIZE (default 1280x720); scripts/rewrite-check.sh runs it for
// 15 s and prints the counts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "platform/core/errors.h"
#include "platform/imageio/picture_file.h"
#include "tests/support/bmp_builder.h"

namespace velaro::imageio {
namespace {

// Frame `id` (1..250): every pixel of row y is (id, y mod 256, 1 + y / 256), so
// no pixel is black and each row tells its frame.
std::vector<std::uint8_t> Frame(int w, int h, int id) {
    return testbmp::MakeBmp24(w, h, [id](int, int y) { return RGB(std::uint8_t(id), std::uint8_t(y), std::uint8_t(1 + y / 256)); });
}

// What a read showed, walking the rows in file order (bottom-up).
struct Seen {
    bool band = false;   // black rows (or the black end of a row) before rows that were read
    bool mixed = false;  // rows of two frames
    bool whole = false;  // every row read, of one frame
    std::set<int> frames;
};

Seen Look(const TBitmap& b, const std::vector<int>& rows) {
    Seen s;
    bool ended = false;  // the data ended: only black may follow
    for (int y : rows) {
        if (y >= b.Height()) {  // an empty picture
            ended = true;
            continue;
        }
        const TColor* row = b.ScanLine(y);
        int x = 0;
        while (x < b.Width() && row[x] != clBlack) {
            const TColor want = RGB(GetRValue(row[x]), std::uint8_t(y), std::uint8_t(1 + y / 256));
            if (row[x] != want) s.mixed = true;  // not a row of any frame
            s.frames.insert(GetRValue(row[x]));
            ++x;
        }
        if (x > 0 && ended) s.band = true;
        if (x < b.Width()) {
            ended = true;
            for (; x < b.Width(); ++x)
                if (row[x] != clBlack) s.band = true;
        }
    }
    s.mixed = s.mixed || s.frames.size() > 1;
    s.whole = !ended && !s.mixed && b.Height() > 0;
    return s;
}

std::vector<int> FileOrder(int h) {
    std::vector<int> rows;
    for (int y = h - 1; y >= 0; --y) rows.push_back(y);
    return rows;
}

class RewriteTest : public ::testing::Test {
public:
    void SetUp() override {
        dir_ = velaro::testing::MakeTempDir("velaro-rewrite-").string();
        path_ = dir_ + "/webcam.bmp";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Truncates the file and writes bytes [0, n) of `file`, as a capture program
    // starts a new frame.
    void Truncate(const std::vector<std::uint8_t>& file, std::size_t n) const {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, file.data(), n), ssize_t(n));
        ::close(fd);
    }
    // Writes bytes [from, end) of `file` where they belong.
    void Finish(const std::vector<std::uint8_t>& file, std::size_t from) const {
        const int fd = ::open(path_.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, file.data() + from, file.size() - from, off_t(from)), ssize_t(file.size() - from));
        ::close(fd);
    }
    // Sets the change time apart from any the file had: a write that lands in a
    // later tick of the file system's clock.
    void Touch() const {
        const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
    }

    std::string dir_, path_;
};

// The writer's moves, each at a chosen read from the open file: (read of the
// file, number of the read from it), 1 = the header block.
TEST_F(RewriteTest, ScriptedWriterMoves) {
    const int w = 640, h = 480;  // 1920-byte rows: four blocks of pixel data
    const auto a = Frame(w, h, 1), b = Frame(w, h, 2);
    const std::size_t pixels = 54, block = 136 * 1920;
    struct Case {
        const char* name;
        std::function<void(RewriteTest&, int read, int call)> writer;
        int reads;               // reads of the file expected
        int frame;               // the frame the result shows whole, 0 if none
        int maxReads = 8;
        bool rowsOnly = false;
    };
    const std::vector<Case> cases = {
        {"truncated and partly written before the second block, finished as the next read begins",
         [&](RewriteTest& t, int read, int call) {
             if (read == 1 && call == 3) t.Truncate(b, pixels + block + 1000);
             if (read == 2 && call == 1) t.Finish(b, pixels + block + 1000);
         },
         3, 2},
        {"written whole between two blocks, in a later clock tick",
         [&](RewriteTest& t, int read, int call) {
             if (read == 1 && call == 3) t.Truncate(b, b.size()), t.Touch();
         },
         2, 2},
        {"emptied before the header block, written whole as the next read begins",
         [&](RewriteTest& t, int read, int call) {
             if (read == 1 && call == 1) t.Truncate(b, 0);
             if (read == 2 && call == 1) t.Finish(b, 0);
         },
         3, 2},
        {"cut inside the headers, then finished: no error",
         [&](RewriteTest& t, int read, int call) {
             if (read == 1 && call == 1) t.Truncate(b, 20);
             if (read == 2 && call == 1) t.Finish(b, 20);
         },
         3, 2},
        {"a new file renamed over the name between two blocks",
         [&](RewriteTest& t, int read, int call) {
             if (read != 1 || call != 3) return;
             const std::string tmp = t.dir_ + "/next.bmp";
             const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             ASSERT_EQ(::write(fd, b.data(), b.size()), ssize_t(b.size()));
             ::close(fd);
             ASSERT_EQ(::rename(tmp.c_str(), t.path_.c_str()), 0);
         },
         2, 2},
        {"probe rows: rewritten between the two rows",
         [&](RewriteTest& t, int read, int call) {
             if (read == 1 && call == 3) t.Truncate(b, b.size()), t.Touch();
         },
         2, 2, 8, true},
        {"cut short and left so: read once more, then it stands",
         [&](RewriteTest& t, int read, int call) {
             if (read == 1 && call == 1) t.Truncate(a, pixels + 2 * block + 5);
         },
         2, 0},  // the truncation comes after the first stamp: once more, then it stands
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Truncate(a, a.size());
        std::map<int, int> calls;
        RereadOptions options;
        options.budgetMicroseconds = 60'000'000;  // the count of reads must not depend on the machine's speed
        options.maxReads = c.maxReads;
        options.beforeRead = [&](int read, std::uint64_t) { c.writer(*this, read, ++calls[read]); };
        RereadReport report;
        const std::vector<int> probe = {100, 8};
        std::unique_ptr<TBitmap> bmp;
        ASSERT_NO_THROW(bmp = ReadBitmapFile(path_, c.rowsOnly ? &probe : nullptr, options, &report));
        EXPECT_EQ(report.reads, c.reads);
        EXPECT_TRUE(report.settled);
        const Seen seen = Look(*bmp, c.rowsOnly ? std::vector<int>{100, 8} : FileOrder(h));
        EXPECT_FALSE(seen.band);
        EXPECT_FALSE(seen.mixed);
        if (c.frame) {
            EXPECT_TRUE(seen.whole);
            EXPECT_EQ(seen.frames, std::set<int>{c.frame});
        } else {
            EXPECT_FALSE(seen.whole);
        }
    }
}

// Nothing is read after a read that came up short, even when the file has grown
// again by then: what was read stands, and the rest is black.
TEST_F(RewriteTest, NothingIsReadAfterAShortRead) {
    const int w = 640, h = 480;
    const auto a = Frame(w, h, 1), b = Frame(w, h, 2);
    const std::size_t cut = 54 + 136 * 1920 + 7 * 1920 + 100;  // inside the second block's eighth row
    for (const bool rowsOnly : {false, true}) {
        SCOPED_TRACE(rowsOnly ? "probe rows" : "whole picture");
        Truncate(a, a.size());
        int calls = 0;
        RereadOptions options;
        options.maxReads = 1;
        options.beforeRead = [&](int, std::uint64_t) {
            ++calls;
            if (calls == 3) Truncate(b, cut);  // before the second block (or the second row)
            if (calls == 4) Finish(b, cut);    // before any read that would follow
        };
        // Rows 471 and 8 lie in the first and the fourth block.
        const std::vector<int> probe = {8, 471};
        auto bmp = ReadBitmapFile(path_, rowsOnly ? &probe : nullptr, options);
        EXPECT_EQ(calls, 3);
        const Seen seen = Look(*bmp, rowsOnly ? std::vector<int>{471, 8} : FileOrder(h));
        EXPECT_FALSE(seen.band);
        EXPECT_FALSE(seen.whole);
    }
}

TEST_F(RewriteTest, AFileThatNeverSettlesGivesTheLastRead) {
    const int w = 640, h = 480;
    std::vector<std::vector<std::uint8_t>> frames;
    for (int id = 1; id <= 3; ++id) frames.push_back(Frame(w, h, id));
    Truncate(frames[0], frames[0].size());
    int calls = 0;
    RereadOptions options;
    options.budgetMicroseconds = 60'000'000;
    options.beforeRead = [&](int, std::uint64_t) {
        const auto& next = frames[std::size_t(++calls % 3)];
        Truncate(next, next.size() / 2);
    };
    RereadReport report;
    auto bmp = ReadBitmapFile(path_, nullptr, options, &report);
    EXPECT_EQ(report.reads, options.maxReads);
    EXPECT_FALSE(report.settled);
    EXPECT_FALSE(Look(*bmp, FileOrder(h)).band);

    // No time for a second read: the first stands.
    options.budgetMicroseconds = 0;
    bmp = ReadBitmapFile(path_, nullptr, options, &report);
    EXPECT_EQ(report.reads, 1);

    // A file that fails while standing still fails at once, with its text.
    options.beforeRead = nullptr;
    options.budgetMicroseconds = 60'000'000;
    Truncate(std::vector<std::uint8_t>(64, 'x'), 64);
    try {
        ReadBitmapFile(path_, nullptr, options, &report);
        ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Bitmap ist ungültig");
    }
    EXPECT_EQ(report.reads, 1);
}

// A writer thread rewrites the file as a capture program at 30 frames a second
// does: truncate, then the frame in 32 KiB pieces. The reader reads every
// millisecond, whole pictures and probe rows in turn.
TEST_F(RewriteTest, RacingWriterShowsNoBandsAndAlmostNoMixedFrames) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "reads under the sanitizer take longer than the time a read may spend on rereading";
#endif
    const char* secondsText = std::getenv("VELARO_REWRITE_SECONDS");
    const char* sizeText = std::getenv("VELARO_REWRITE_SIZE");
    const double seconds = secondsText ? std::atof(secondsText) : 2.0;
    int w = 1280, h = 720;
    if (sizeText) std::sscanf(sizeText, "%dx%d", &w, &h);
    std::vector<std::vector<std::uint8_t>> frames;
    for (int id = 1; id <= 8; ++id) frames.push_back(Frame(w, h, id));
    Truncate(frames[0], frames[0].size());

    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        using Clock = std::chrono::steady_clock;
        Clock::time_point due = Clock::now();
        for (std::size_t n = 1; !stop; ++n) {
            due += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(due);
            const auto& f = frames[n % frames.size()];
            const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC);
            if (fd < 0) continue;
            for (std::size_t at = 0; at < f.size(); at += 32768)
                if (::write(fd, f.data() + at, std::min<std::size_t>(32768, f.size() - at)) < 0) break;
            ::close(fd);
            ++written;
        }
    });

    struct Counts {
        int reads = 0, bands = 0, mixed = 0, whole = 0, empty = 0, rereads = 0, unsettled = 0, errors = 0;
    } all, probes;
    const std::vector<int> probeRows = {h / 2, 8};
    const std::vector<int> probeOrder = {std::max(h / 2, 8), std::min(h / 2, 8)};  // file order
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        const bool rowsOnly = i % 2 == 1;
        Counts& c = rowsOnly ? probes : all;
        RereadReport report;
        std::unique_ptr<TBitmap> bmp;
        try {
            bmp = ReadBitmapFile(path_, rowsOnly ? &probeRows : nullptr, RereadOptions{}, &report);
        } catch (const Exception&) {
            ++c.errors;  // cut inside its headers and never settled in time
            continue;
        }
        ++c.reads;
        c.rereads += report.reads - 1;
        c.unsettled += !report.settled;
        const Seen seen = Look(*bmp, rowsOnly ? probeOrder : FileOrder(bmp->Height()));
        c.bands += seen.band;
        c.mixed += seen.mixed;
        c.whole += seen.whole;
        c.empty += bmp->Height() == 0;
        // A read every millisecond: some thirty in each frame's time, so that
        // the counts follow time and not the speed of reading an empty file.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    writer.join();

    for (const auto& [name, c] : {std::pair<const char*, const Counts&>{"whole pictures", all}, {"probe rows", probes}}) {
        // Reads that are neither whole nor empty nor mixed found the file cut
        // short and standing still (the writer paused inside a frame).
        std::printf("%s: %d reads: %d whole, %d empty, %d cut short, %d mixing two frames, %d with a black band "
                    "between rows read; %d rereads, %d never settled, %d errors; %d frames written in %.1f s at "
                    "%dx%d\n",
                    name, c.reads, c.whole, c.empty, c.reads - c.whole - c.empty - c.mixed, c.mixed, c.bands,
                    c.rereads, c.unsettled, c.errors, written.load(), seconds, w, h);
        EXPECT_GT(c.reads, 0) << name;
        EXPECT_EQ(c.bands, 0) << name;
        // Of the reads that found a picture: an empty file takes no time to read.
        EXPECT_LE(c.mixed * 100, c.reads - c.empty) << name;
    }
}

}  // namespace
}  // namespace velaro::imageio
