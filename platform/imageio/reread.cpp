#include "platform/imageio/reread.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <optional>
#include <thread>

#include "platform/core/errors.h"
#include "platform/imageio/bmp_reader.h"
#include "platform/imageio/locked_file.h"

namespace velaro::imageio {

namespace {

// Reads from the open file and notes where the first read that came up short
// ended.
class FileSource final : public ByteSource {
public:
    FileSource(LockedFile& file, const RereadOptions& options, int read)
        : file_(file), options_(options), read_(read) {}
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override {
        if (options_.beforeRead) options_.beforeRead(read_, offset);
        const std::size_t got = file_.ReadAt(offset, dst, n);
        if (got < n && !shortEnd_) shortEnd_ = offset + got;
        return got;
    }
    std::optional<std::uint64_t> ShortEnd() const { return shortEnd_; }

private:
    LockedFile& file_;
    const RereadOptions& options_;
    const int read_;
    std::optional<std::uint64_t> shortEnd_;
};

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

// Whether the file stood still while it was read: the same stamp before and
// after, the same file behind the name, and no short read of a file that has
// grown past that point since (it was being written then).
bool Settled(const std::string& fileName, const FileStamp& before, const FileStamp& after, const FileSource& source) {
    if (after != before) return false;
    if (source.ShortEnd() && after.size > *source.ShortEnd()) return false;
    const std::optional<FileStamp> named = StampOf(fileName);
    return named && named->device == after.device && named->inode == after.inode;
}

// The time a call may spend on waits and rereads after its first read. Time
// the scheduler held the reader is not the reader's: on a machine whose cores
// are busy, a wait of 300 µs has been seen to last 15 ms, which spent the whole
// budget before the file was looked at again, and the read that had seen the
// file change stood, mixing two frames. So a stretch between two looks at the
// file that lasted far longer than the wait asked for is counted as the wait
// asked for, one between a look and the next read as nothing, and a reread
// that lasted far longer than the processor time it took (the scheduler gave
// its core away halfway) as that time. No wait starts that would end
// kHeldUpMicroseconds past the budget, however the time went.
class Budget {
public:
    explicit Budget(std::int64_t microseconds)
        : left_(microseconds),
          counted_(Clock::now()),
          latest_(counted_ + Micros(std::max<std::int64_t>(microseconds, 0) + kHeldUpMicroseconds)) {}

    // Counts the time since the last count; `own`, the reader's own share of
    // it (the wait it asked for, the processor time of a read), stands for it
    // when it lasted over kHeldUpSlackMicroseconds longer.
    void Count(std::int64_t own) {
        const Clock::time_point now = Clock::now();
        std::int64_t spent = std::chrono::duration_cast<Micros>(now - counted_).count();
        if (spent > own + kHeldUpSlackMicroseconds) spent = own;
        left_ -= spent;
        counted_ = now;
    }
    // Whether a wait of `microseconds` may start.
    bool Allows(std::int64_t microseconds) const {
        return left_ >= microseconds && Clock::now() + Micros(microseconds) <= latest_;
    }

private:
    std::int64_t left_;
    Clock::time_point counted_;
    Clock::time_point latest_;
};

// The processor time the calling thread has taken so far.
std::int64_t ThreadMicroseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Waits until the file has stood still for kStillMicroseconds (a writer going
// through a frame changes it every few microseconds); false when the budget
// ran out first, which a writer that never pauses makes it do.
bool WaitUntilStill(const std::string& fileName, Budget& budget) {
    std::optional<FileStamp> seen = StampOf(fileName);
    while (budget.Allows(kStillMicroseconds)) {
        std::this_thread::sleep_for(Micros(kStillMicroseconds));
        const std::optional<FileStamp> now = StampOf(fileName);
        budget.Count(kStillMicroseconds);
        if (now == seen) return true;
        seen = now;
    }
    return false;
}

}  // namespace

void ReadUntilStill(const std::string& fileName, const RereadOptions& options, RereadReport& r,
                    const std::function<void(LockedFile& file, ByteSource& source)>& read) {
    r = {};
    std::optional<Budget> budget;
    for (;;) {
        std::exception_ptr failure;
        ++r.reads;
        if (budget) budget->Count(0);  // from the last look to this read
        const std::int64_t readStart = budget ? ThreadMicroseconds() : 0;
        {
            // Opening fails with its own error: a locking writer has the file now.
            LockedFile file(fileName);
            FileSource source(file, options, r.reads);
            const FileStamp before = file.Stamp();
            try {
                read(file, source);
            } catch (const Exception&) {
                // Also a file caught between its truncation and its headers: if
                // it is being written, the next read may find it whole.
                failure = std::current_exception();
            }
            r.stamp = file.Stamp();
            r.settled = Settled(fileName, before, r.stamp, source);
        }  // the lock goes with the file, before any waiting
        // The budget counts from the end of the first read.
        if (budget)
            budget->Count(ThreadMicroseconds() - readStart);
        else
            budget.emplace(options.budgetMicroseconds);
        if (options.afterRead) options.afterRead(r.reads);
        if (r.settled || r.reads >= options.maxReads || !WaitUntilStill(fileName, *budget)) {
            // The last read stands, as it came out.
            if (failure) std::rethrow_exception(failure);
            return;
        }
        // The writer has paused: read the file again.
    }
}

namespace {

void NoteUnsettled(const RereadReport& r, DecodeNotes* notes) {
    if (!r.settled && notes)
        notes->note += std::string(notes->note.empty() ? "" : "; ") +
                       "the file kept changing while it was read; the picture may mix two frames";
}

}  // namespace

std::unique_ptr<TBitmap> ReadBitmapFile(const std::string& fileName, const std::vector<int>* rows,
                                        const RereadOptions& options, RereadReport* report, DecodeNotes* notes,
                                        std::uint64_t maxPixels) {
    RereadReport ignored;
    RereadReport& r = report ? *report : ignored;
    std::unique_ptr<TBitmap> bitmap;
    ReadUntilStill(fileName, options, r, [&](LockedFile&, ByteSource& source) {
        // The picture of the read before goes first, so that its memory serves
        // this one.
        bitmap.reset();
        if (notes) *notes = {};
        bitmap = DecodeBmp(source, rows, notes, maxPixels);
    });
    NoteUnsettled(r, notes);
    return bitmap;
}

void ReadBitmapFileRows(const std::string& fileName, const std::function<void(int width, int height)>& size,
                        const std::function<void(int y, const TColor* row)>& take, const RereadOptions& options,
                        RereadReport* report, DecodeNotes* notes, std::uint64_t maxPixels) {
    RereadReport ignored;
    RereadReport& r = report ? *report : ignored;
    ReadUntilStill(fileName, options, r, [&](LockedFile&, ByteSource& source) {
        if (notes) *notes = {};
        DecodeBmpRows(source, size, take, notes, maxPixels);
    });
    NoteUnsettled(r, notes);
}

}  // namespace velaro::imageio
