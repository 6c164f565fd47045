// The reread loop of bitmap files: reads a file that a capture program may be
// rewriting under us until one read saw it stand still, within a time budget.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/imageio/bmp_reader.h"
#include "platform/imageio/locked_file.h"

namespace velaro::imageio {

struct DecodeNotes;

// A capture program that takes no lock may truncate the watched file and write
// it again in pieces while we read it. A bitmap read therefore compares the
// file's stamp (size, change times, the file behind the name) before and after
// reading, and notes a read that came up short while the file has grown past
// that point since: either means the read may mix two frames or cut one short
// for no lasting reason. Such a read is followed by another once the file has
// stood still for a moment, which every frame-rate writer gives between frames.
//
// Every read by itself keeps the short-file rules (nothing is read past a short
// read, a file emptied reads as an empty picture, one cut inside its headers
// fails). The last read stands, whatever its outcome: its picture, or its
// failure (a locking writer that took the file meanwhile fails the open, a file
// cut inside its headers fails to decode). So the result is always what a single
// read at that moment would have given, never a frame that the file did not hold
// when it was last looked at. A read that never settled stands only when the
// writer never paused for the whole budget; ReadPictureFile then says so in its
// notes.
//
// Time: the budget counts from the end of the first read, so that a first read
// the kernel held up while a writer truncated and refilled the file (over 10 ms
// has been seen) still leaves room for the one reread that gets a whole frame.
// Within the budget the reader waits for the file to stand still and then reads
// it again; a reread started inside the budget runs to its end, and none starts
// after it. The budget is the reader's own time: a wait that the scheduler
// stretched on a busy machine counts as the wait asked for, up to a hard limit
// of kHeldUpMicroseconds past the budget. On a machine at rest: one call's
// worst case is its first read, the 10 ms budget and one more read. A refresh
// tick that found a changed frame makes two calls, the probe rows (microseconds
// a read) and then the whole picture (1-3 ms for 1280 x 720 from the page
// cache):
// - against a writer that pauses between frames, the probe's call waits out the
//   frame being written and the picture is read once: under 15 ms in all;
// - against a writer that never pauses, each call waits its whole budget in
//   vain and rereads nothing: 2 x 10 ms plus one read of the picture, about
//   22 ms; a writer that pauses just as a budget runs out adds one read more.
//
// The time a read may spend on waits and rereads after its first, for every
// reader of a file a writer may be rewriting (bitmaps, frames).
inline constexpr std::int64_t kRereadBudgetMicroseconds = 10000;
// How long the file must stand still before it is read again after a rewrite: a
// writer going through a frame changes it every few microseconds.
inline constexpr std::int64_t kStillMicroseconds = 300;
// A stretch between two looks at the file that outlasted the wait asked for by
// more than this was the scheduler's, not the reader's, and counts as the wait.
inline constexpr std::int64_t kHeldUpSlackMicroseconds = 1000;
// However the scheduler holds the reader, no wait starts that would end more
// than this past the budget.
inline constexpr std::int64_t kHeldUpMicroseconds = 50000;

struct RereadOptions {
    // How long after the end of the first read another read may start, counted
    // as the reader's own time (see Budget in reread.cpp).
    std::int64_t budgetMicroseconds = kRereadBudgetMicroseconds;
    int maxReads = 8;
    // For tests: runs before every read from the open file, with the number of
    // the read of the file (1 for the first) and the offset.
    std::function<void(int read, std::uint64_t offset)> beforeRead;
    // For tests: runs after each read of the file, once it is closed again.
    std::function<void(int read)> afterRead;
};

struct RereadReport {
    int reads = 0;         // reads of the file made
    bool settled = false;  // the last one saw the file unchanged
    FileStamp stamp;       // the file's stamp after the last read
};

// The loop itself, for every reader of a file that a writer may be rewriting:
// `read` reads the open file through `source` (which notes a read that came up
// short) and keeps what it found; it may throw a platform error. It is called
// again by the rules above until one call saw the file stand still or the
// budget is spent. The last call's outcome stands: its error, if it threw one,
// is thrown again here, and so is the open error of a reread that could not
// open the file.
void ReadUntilStill(const std::string& fileName, const RereadOptions& options, RereadReport& report,
                    const std::function<void(LockedFile& file, ByteSource& source)>& read);

// A bitmap file (whatever its extension) read by the rules above; `rows` as for
// ReadPictureFileRows, or nullptr for the whole picture; `maxPixels` as for
// DecodeBmp.
std::unique_ptr<TBitmap> ReadBitmapFile(const std::string& fileName, const std::vector<int>* rows,
                                        const RereadOptions& options = {}, RereadReport* report = nullptr,
                                        DecodeNotes* notes = nullptr, std::uint64_t maxPixels = kMaxBitmapPixels);

// The same, the whole picture a row at a time (DecodeBmpRows), for a reader
// that keeps the pixels in a form of its own: each reread tells `size` again
// and hands over every row again.
void ReadBitmapFileRows(const std::string& fileName, const std::function<void(int width, int height)>& size,
                        const std::function<void(int y, const TColor* row)>& take, const RereadOptions& options = {},
                        RereadReport* report = nullptr, DecodeNotes* notes = nullptr,
                        std::uint64_t maxPixels = kMaxBitmapPixels);

}  // namespace velaro::imageio
