#include "platform/imageio/picture_file.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/core/errors.h"
#include "platform/imageio/bmp_reader.h"
#include "platform/imageio/file_reader.h"

namespace velaro::imageio {

namespace {

// Reads from the open file and notes where the first read that came up short
// ended.
class FileSource final : public ByteSource {
public:
    FileSource(const LockedFile& file, const RereadOptions& options, int read)
        : file_(file), options_(options), read_(read) {}
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override {
        if (options_.beforeRead) options_.beforeRead(read_, offset);
        const std::size_t got = file_.ReadAt(offset, dst, n);
        if (got < n && !shortEnd_) shortEnd_ = offset + got;
        return got;
    }
    std::optional<std::uint64_t> ShortEnd() const { return shortEnd_; }

private:
    const LockedFile& file_;
    const RereadOptions& options_;
    const int read_;
    std::optional<std::uint64_t> shortEnd_;
};

// An icon or metafile read whole, the file released before it returns; one larger
// than kMaxIconOrMetafileBytes, by its size or by growing while read, fails with
// the format's invalid-file text.
std::vector<std::uint8_t> ReadSmallFile(const std::string& fileName, PictureFormat format) {
    LockedFile file(fileName);
    const char* invalid = format == PictureFormat::Ico ? texts::kInvalidIcon : texts::kInvalidMetafile;
    if (file.Size() > kMaxIconOrMetafileBytes) throw EInvalidGraphic(invalid, "file too large");
    static const RereadOptions kOnce;  // read once, no hooks: no rewrite check for small files
    FileSource source(file, kOnce, 1);
    std::vector<std::uint8_t> bytes;
    ReadGrowing(source, 0, kMaxIconOrMetafileBytes + 1, bytes);
    if (bytes.size() > kMaxIconOrMetafileBytes) throw EInvalidGraphic(invalid, "file too large");
    return bytes;
}


using Clock = std::chrono::steady_clock;

// How long the file must stand still before it is read again after a rewrite.
constexpr std::int64_t kStillMicroseconds = 300;

// Whether the file stood still while it was read: the same stamp before and
// after, the same file behind the name, and no short read of a file that has
// grown past that point since (it was being written then).
bool Settled(const std::string& fileName, const FileStamp& before, const FileStamp& after, const FileSource& source) {
    if (after != before) return false;
    if (source.ShortEnd() && after.size > *source.ShortEnd()) return false;
    const std::optional<FileStamp> named = StampOf(fileName);
    return named && named->device == after.device && named->inode == after.inode;
}

// Waits until the file has stood still for kStillMicroseconds (a writer going
// through a frame changes it every few microseconds); false when the deadline
// came first, which a writer that never pauses makes it do.
bool WaitUntilStill(const std::string& fileName, Clock::time_point deadline) {
    const auto still = std::chrono::microseconds(kStillMicroseconds);
    std::optional<FileStamp> seen = StampOf(fileName);
    while (Clock::now() + still <= deadline) {
        std::this_thread::sleep_for(still);
        const std::optional<FileStamp> now = StampOf(fileName);
        if (now == seen) return true;
        seen = now;
    }
    return false;
}

// One read of the open file: its picture, or the failure it met.
struct OneRead {
    std::unique_ptr<TBitmap> bitmap;
    std::exception_ptr failure;
    bool settled = false;
};

OneRead ReadOnce(const std::string& fileName, const std::vector<int>* rows, const RereadOptions& options, int read,
                 DecodeNotes* notes) {
    // Opening fails with its own error: a locking writer has the file now.
    const LockedFile file(fileName);
    FileSource source(file, options, read);
    const FileStamp before = file.Stamp();
    OneRead r;
    try {
        if (notes) *notes = {};
        r.bitmap = DecodeBmp(source, rows, notes);
    } catch (const Exception&) {
        // Also a file caught between its truncation and its headers: if it is
        // being written, the next read may find it whole.
        r.failure = std::current_exception();
    }
    r.settled = Settled(fileName, before, file.Stamp(), source);
    return r;  // the lock goes with the file, before any waiting
}

std::unique_ptr<TGraphic> Read(const std::string& fileName, const std::vector<int>* rows, DecodeNotes* notes) {
    // The kind comes first: a name with an unknown extension fails without the
    // file being touched, whether it exists or not.
    const PictureFormat format = PictureFormatOf(fileName);
    if (format == PictureFormat::Bmp) {
        // Bitmaps are decoded straight from the open file, a block of rows at a
        // time: frames are large, and a copy of the whole file would cost as much
        // as the decoding itself. The read lock is held until the last row is in.
        return ReadBitmapFile(fileName, rows, {}, nullptr, notes);
    }
    // Icons and metafiles are small: read whole, then decoded with the file closed.
    std::vector<std::uint8_t> bytes = ReadSmallFile(fileName, format);
    switch (format) {
        case PictureFormat::Ico: return DecodeIco(bytes);
        case PictureFormat::Emf: return DecodeMetafile(bytes, true);
        case PictureFormat::Wmf: return DecodeMetafile(bytes, false);
        case PictureFormat::Bmp: break;
    }
    return nullptr;  // not reached: every format is handled above
}

// A read that runs out of memory (a large picture on a small machine) fails with
// the platform's error; nothing the library says reaches the user.
std::unique_ptr<TGraphic> ReadMappingMemoryErrors(const std::string& fileName, const std::vector<int>* rows,
                                                  DecodeNotes* notes) {
    try {
        return Read(fileName, rows, notes);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    } catch (const std::length_error&) {  // a size the library cannot even ask for
        throw EOutOfMemory();
    }
}

}  // namespace

std::unique_ptr<TBitmap> ReadBitmapFile(const std::string& fileName, const std::vector<int>* rows,
                                        const RereadOptions& options, RereadReport* report, DecodeNotes* notes) {
    RereadReport ignored;
    RereadReport& r = report ? *report : ignored;
    r = {};
    Clock::time_point deadline;
    for (;;) {
        OneRead read = ReadOnce(fileName, rows, options, ++r.reads, notes);
        r.settled = read.settled;
        if (r.reads == 1) deadline = Clock::now() + std::chrono::microseconds(options.budgetMicroseconds);
        if (options.afterRead) options.afterRead(r.reads);
        if (r.settled || r.reads >= options.maxReads || !WaitUntilStill(fileName, deadline)) {
            // The last read stands, as it came out.
            if (read.failure) std::rethrow_exception(read.failure);
            if (!r.settled && notes)
                notes->note += std::string(notes->note.empty() ? "" : "; ") +
                               "the file kept changing while it was read; the picture may mix two frames";
            return std::move(read.bitmap);
        }
        // The writer has paused: read the file again. This read's picture goes
        // first, so that its memory serves the next.
    }
}

std::unique_ptr<TGraphic> ReadPictureFile(const std::string& fileName, DecodeNotes* notes) {
    return ReadMappingMemoryErrors(fileName, nullptr, notes);
}

std::unique_ptr<TGraphic> ReadPictureFileRows(const std::string& fileName, const std::vector<int>& rows) {
    return ReadMappingMemoryErrors(fileName, &rows, nullptr);
}

}  // namespace velaro::imageio
