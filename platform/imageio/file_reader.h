// Opening a picture file for reading with writers kept out, and reading a bounded
// number of its bytes. Kept apart from the decoders so that anything that reads
// the watched file (the reader, benchmarks, a faster reload later) shares the
// same rules for failures, locking and limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velaro::imageio {

// The picture formats, chosen by the file name's extension.
enum class PictureFormat { Bmp, Ico, Emf, Wmf };

// The text after the last "." of the file-name part (after the last "/"), or
// empty when that part has no ".".
std::string FileExtension(const std::string& fileName);

// The format for the name's extension, any case. Throws EInvalidGraphic
// "Unbekannte Bilddateierweiterung (.%s)" with the extension as written.
PictureFormat PictureFormatOf(const std::string& fileName);

// The most bytes read from an icon or metafile, which are read whole. Real ones
// are a few hundred KiB at most; a larger file is refused as invalid rather than
// read into memory.
inline constexpr std::uint64_t kMaxIconOrMetafileBytes = std::uint64_t(64) << 20;

// The name as the user sees it in a failure text: made absolute against the
// working folder and lexically normalised ("a/../b.bmp" -> "/cwd/b.bmp").
std::string FullFileName(const std::string& fileName);

// The system's German text for why a file could not be opened, by errno.
// `fileName` tells a missing file from a missing folder on its path.
std::string OpenFailureReason(int err, const std::string& fileName);

// What tells one state of a file from another without reading it: a writer
// that truncates the file and writes it again changes its size or its change
// times, one that renames a new file over it changes the file behind the name.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file that `fileName` names now; nullopt if there is none.
std::optional<FileStamp> StampOf(const std::string& fileName);

// A regular file open for reading, holding a shared lock on its whole length for
// as long as the object lives.
//
// Linux has no mandatory share modes like the "deny write" that keeps writers out
// on other systems. The closest we have is an open-file-description lock
// (F_OFD_SETLK): we take a read lock without waiting. If another program holds a
// write lock on the file, opening fails just as for a file held open for writing;
// while we hold the read lock, every writer that locks before writing (as a
// cooperating capture program does) is kept out until we close. Writers that do
// not lock are not stopped: advisory locks are all Linux offers, and the readers
// below cope with a file that changes under them. File systems that do not
// support the lock (some network mounts) are read without it.
//
// Only regular files are read: a folder fails with access denied, as do devices,
// pipes and sockets, which could block or never end.
class LockedFile {
public:
    // Throws EFOpenError "Datei %s kann nicht geöffnet werden. %s".
    explicit LockedFile(const std::string& fileName);
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // The file's size now; it may change while we read.
    std::uint64_t Size() const;
    // The open file's stamp now.
    FileStamp Stamp() const;

    // Copies up to n bytes from `offset` on to dst and returns how many: fewer
    // only at the end of the file. Throws EReadError on an I/O error.
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) const;

private:
    int fd_ = -1;
};

}  // namespace velaro::imageio
