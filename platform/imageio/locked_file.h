// Opening a picture file for reading with writers kept out, reading its bytes,
// and the stamp that tells one state of the file from another. Anything that
// reads the watched file (the reader, benchmarks, tools) shares these rules for
// failures, locking and limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/imageio/byte_source.h"

namespace velaro::imageio {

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
class LockedFile final : public ByteSource {
public:
    // Throws EFOpenError "Datei %s kann nicht geöffnet werden. %s".
    explicit LockedFile(const std::string& fileName);
    ~LockedFile() override;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // The file's size now; it may change while we read.
    std::uint64_t Size() const;
    // The open file's stamp now.
    FileStamp Stamp() const;

    // Copies up to n bytes from `offset` on to dst and returns how many: fewer
    // only at the end of the file. Throws EReadError on an I/O error.
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override;

private:
    int fd_ = -1;
};

}  // namespace velaro::imageio
