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
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto timeLeft = [&] {
        return options.budgetMicroseconds -
               std::int64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    };
    RereadReport ignored;
    RereadReport& r = report ? *report : ignored;
    r = {};
    std::unique_ptr<TBitmap> last;
    for (;;) {
        std::optional<LockedFile> file;
        try {
            file.emplace(fileName);
        } catch (const EFOpenError&) {
            if (last) return last;  // a writer that locks has the file now: the read before stands
            throw;
        }
        ++r.reads;
        last.reset();  // its memory goes back for this read's frame
        FileSource source(*file, options, r.reads);
        const FileStamp before = file->Stamp();
        std::exception_ptr failure;
        try {
            if (notes) *notes = {};
            last = DecodeBmp(source, rows, notes);
        } catch (const Exception&) {
            // Also a file caught between its truncation and its headers: if it
            // is being written, the next read may find it whole.
            failure = std::current_exception();
        }
        FileStamp after = file->Stamp();
        r.settled = Settled(fileName, before, after, source);
        r.stamp = after;
        file.reset();  // the lock goes before any waiting
        if (r.settled || r.reads >= options.maxReads || timeLeft() <= 0) {
            if (failure) std::rethrow_exception(failure);
            return last;
        }
        // The writer is at work: wait until the file stands still for a moment
        // (a writer going through a frame changes it every few microseconds),
        // then read it again.
        std::optional<FileStamp> seen = StampOf(fileName);
        while (timeLeft() > kStillMicroseconds) {
            std::this_thread::sleep_for(std::chrono::microseconds(kStillMicroseconds));
            const std::optional<FileStamp> now = StampOf(fileName);
            if (now == seen) break;
            seen = now;
        }
        if (timeLeft() <= 0) {
            if (failure) std::rethrow_exception(failure);
            return last;
        }
    }
}

std::unique_ptr<TGraphic> ReadPictureFile(const std::string& fileName, DecodeNotes* notes) {
    return ReadMappingMemoryErrors(fileName, nullptr, notes);
}

std::unique_ptr<TGraphic> ReadPictureFileRows(const std::string& fileName, const std::vector<int>& rows) {
    return ReadMappingMemoryErrors(fileName, &rows, nullptr);
}

}  // namespace velaro::imageio
