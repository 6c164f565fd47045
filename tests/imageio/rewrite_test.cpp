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
#include "platform/imageio/bmp_reader.h"
#include "platform/imageio/reread.h"
#include "tests/support/rewriting_writer.h"

namespace velaro::imageio {
namespace {

using velaro::testing::FileOrder;
using velaro::testing::Look;
using velaro::testing::Seen;

std::vector<std::uint8_t> Frame(int w, int h, int id) { return velaro::testing::RowTaggedFrame(w, h, id); }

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

// The last read stands, whatever came of it: a reread that fails to open (a
// locking writer took the file) or to decode (the file cut inside its headers)
// fails with its own error, never falling back on the read before, which saw
// the file change under it.
TEST_F(RewriteTest, TheLastReadStandsAlsoWhenItFails) {
    const int w = 64, h = 48;
    const auto a = Frame(w, h, 1), b = Frame(w, h, 2);
    int lock = -1;
    struct Case {
        const char* name;
        std::function<void()> afterFirstRead;
        std::string message;
    };
    const Case cases[] = {
        {"a writer locked the file",
         [&] {
             lock = ::open(path_.c_str(), O_WRONLY);
             struct flock l {};
             l.l_type = F_WRLCK;
             l.l_whence = SEEK_SET;
             ASSERT_EQ(::fcntl(lock, F_OFD_SETLK, &l), 0);
         },
         "Datei " + path_ + " kann nicht geöffnet werden. "
         "Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess verwendet wird."},
        {"the file was cut inside its headers", [&] { Truncate(b, 10); }, "Stream-Lesefehler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Truncate(a, a.size());
        RereadOptions options;
        options.budgetMicroseconds = 60'000'000;
        options.beforeRead = [&](int read, std::uint64_t offset) {
            if (read == 1 && offset != 0) Truncate(b, b.size()), Touch();
        };
        options.afterRead = [&](int read) {
            if (read == 1) c.afterFirstRead();
        };
        RereadReport report;
        try {
            ReadBitmapFile(path_, nullptr, options, &report);
            ADD_FAILURE() << "the read before stood";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(report.reads, 2);
        if (lock >= 0) ::close(lock), lock = -1;
    }
}

// The budget ends the rereads of a file that changes at every read, well before
// the count of reads would.
TEST_F(RewriteTest, TheBudgetEndsTheRereads) {
    const auto a = Frame(64, 48, 1);
    Truncate(a, a.size());
    RereadOptions options;  // the budget of the program
    options.maxReads = 200;
    options.beforeRead = [&](int, std::uint64_t offset) {
        if (offset == 0) Truncate(a, a.size()), Touch();
    };
    RereadReport report;
    ReadBitmapFile(path_, nullptr, options, &report);
    EXPECT_FALSE(report.settled);
    EXPECT_GE(report.reads, 2);
    // 10 ms of waits of 300 µs each: some thirty reads at most.
    EXPECT_LE(report.reads, 40);
}

// After a read that saw the file change, the next starts only once the file has
// stood still for 300 µs: a writer between two pieces of a frame is not read.
TEST_F(RewriteTest, ARereadWaitsUntilTheFileStandsStill) {
    const auto a = Frame(64, 48, 1);
    Truncate(a, a.size());
    using Clock = std::chrono::steady_clock;
    Clock::time_point changed, reread;
    RereadOptions options;
    options.budgetMicroseconds = 60'000'000;
    options.beforeRead = [&](int read, std::uint64_t offset) {
        if (read == 1 && offset != 0) Truncate(a, a.size()), Touch();
        if (read == 2 && offset == 0) reread = Clock::now();
    };
    options.afterRead = [&](int read) {
        if (read != 1) return;
        Truncate(a, a.size() / 2);  // the writer's last move before it pauses
        changed = Clock::now();
    };
    RereadReport report;
    ReadBitmapFile(path_, nullptr, options, &report);
    ASSERT_EQ(report.reads, 2);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(reread - changed).count(), 300);
}

// The kernel may hold a read while a writer truncates and refills the file, and
// on a machine whose cores are busy the scheduler may hold the reader anywhere,
// each time for longer than the whole budget: the read that saw the change
// still gets the reread that finds the frame whole, with the default budget.
TEST_F(RewriteTest, AReaderHeldPastTheBudgetStillRereads) {
    const int w = 64, h = 48;
    const std::vector<std::vector<std::uint8_t>> frames = {Frame(w, h, 1), Frame(w, h, 2), Frame(w, h, 3)};
    RereadOptions options;
    const auto hold = [&] { std::this_thread::sleep_for(std::chrono::microseconds(options.budgetMicroseconds + 5000)); };
    const auto rewrite = [&](int id) { Truncate(frames[std::size_t(id - 1)], frames[0].size()), Touch(); };
    struct Case {
        const char* name;
        int heldRead;        // held inside this read, before the writer's move
        int heldAfterRead;   // held after this read, while waiting for the file
        int reads, frame;    // what the last read found
    };
    const Case cases[] = {
        {"the first read held", 1, 0, 2, 2},
        {"held while waiting for the file to stand still", 0, 1, 2, 2},
        {"a reread held, and the writer moving again meanwhile", 2, 0, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Truncate(frames[0], frames[0].size());
        options.beforeRead = [&](int read, std::uint64_t offset) {
            if (offset == 0) return;
            if (read == c.heldRead) hold();
            if (read == 1) rewrite(2);
            if (read == 2 && c.heldRead == 2) rewrite(3);
        };
        options.afterRead = [&](int read) {
            if (read == c.heldAfterRead) hold();
        };
        RereadReport report;
        const auto bmp = ReadBitmapFile(path_, nullptr, options, &report);
        EXPECT_EQ(report.reads, c.reads);
        EXPECT_TRUE(report.settled);
        EXPECT_EQ(Look(*bmp, FileOrder(h)).frames, std::set<int>{c.frame});
    }
}

// However long the scheduler holds the reader, a file that changes at every
// read is given up within the budget and the time past it that the rule
// allows, long before the count of reads would end it.
TEST_F(RewriteTest, AReaderHeldAtEveryLookStillStops) {
    const auto a = Frame(64, 48, 1);
    Truncate(a, a.size());
    RereadOptions options;
    options.maxReads = 200;
    options.beforeRead = [&](int, std::uint64_t offset) {
        if (offset == 0) Truncate(a, a.size()), Touch();
    };
    options.afterRead = [&](int) { std::this_thread::sleep_for(std::chrono::milliseconds(8)); };
    RereadReport report;
    const auto start = std::chrono::steady_clock::now();
    ReadBitmapFile(path_, nullptr, options, &report);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(report.settled);
    EXPECT_LT(report.reads, 20);
    EXPECT_LE(ms, (options.budgetMicroseconds + kHeldUpMicroseconds) / 1000 + 40);
}

// A read that never settled says so in the notes, after any note of its own;
// a settled one says nothing of it.
TEST_F(RewriteTest, AnUnsettledReadSaysSoInItsNotes) {
    const auto a = Frame(8, 8, 1);
    Truncate(a, a.size());
    RereadOptions options;
    options.budgetMicroseconds = 60'000'000;
    options.maxReads = 2;
    options.beforeRead = [&](int, std::uint64_t offset) {
        if (offset == 0) Truncate(a, a.size() - 10);
    };
    DecodeNotes notes;
    ReadBitmapFile(path_, nullptr, options, nullptr, &notes);
    EXPECT_EQ(notes.note, "the pixel data ends early; the pixels missing stay black; "
                          "the file kept changing while it was read; the picture may mix two frames");
    options.beforeRead = nullptr;
    ReadBitmapFile(path_, nullptr, options, nullptr, &notes);
    EXPECT_EQ(notes.note, "the pixel data ends early; the pixels missing stay black");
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

    std::optional<velaro::testing::RewritingWriter> writer;
    writer.emplace(path_, frames);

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
    const int written = writer->Written();
    writer.reset();

    for (const auto& [name, c] : {std::pair<const char*, const Counts&>{"whole pictures", all}, {"probe rows", probes}}) {
        // Reads that are neither whole nor empty nor mixed found the file cut
        // short and standing still (the writer paused inside a frame).
        std::printf("%s: %d reads: %d whole, %d empty, %d cut short, %d mixing two frames, %d with a black band "
                    "between rows read; %d rereads, %d never settled, %d errors; %d frames written in %.1f s at "
                    "%dx%d\n",
                    name, c.reads, c.whole, c.empty, c.reads - c.whole - c.empty - c.mixed, c.mixed, c.bands,
                    c.rereads, c.unsettled, c.errors, written, seconds, w, h);
        EXPECT_GT(c.reads, 0) << name;
        EXPECT_EQ(c.bands, 0) << name;
        // Of the reads that found a picture: an empty file takes no time to read.
        EXPECT_LE(c.mixed * 100, c.reads - c.empty) << name;
    }
}

}  // namespace
}  // namespace velaro::imageio
