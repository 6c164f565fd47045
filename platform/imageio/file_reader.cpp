/*
 * Turns a picture's file name into a format and an open, read-locked descriptor, and failures into
 * exceptions with German texts. Opening runs in a fixed order: open, check that it is a regular
 * file, then try the lock; a failure on the way closes the descriptor before throwing. Reads and
 * stamps then go through that descriptor, so they stay with the opened file even if its name later
 * points to another one. StampOf alone looks the name up afresh.
 */
#include "platform/imageio/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/core/errors.h"
#include "platform/imageio/picture_file.h"

namespace velaro::imageio {

namespace {

constexpr const char* kFileNotFound = "Das System kann die angegebene Datei nicht finden.";
constexpr const char* kPathNotFound = "Das System kann den angegebenen Pfad nicht finden.";
constexpr const char* kAccessDenied = "Zugriff verweigert.";
constexpr const char* kSharingViolation =
    "Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess verwendet wird.";
constexpr const char* kNameTooLong = "Der Dateiname oder die Erweiterung ist zu lang.";
constexpr const char* kCannotOpen = "Das System kann die Datei nicht öffnen.";

[[noreturn]] void FailOpen(const std::string& fileName, const std::string& reason) {
    throw EFOpenError("Datei " + FullFileName(fileName) + " kann nicht geöffnet werden. " + reason);
}

bool IsFolder(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Seconds and nanoseconds are folded into one count: 2 s and 5 ns give 2000000005.
FileStamp ToStamp(const struct stat& st) {
    FileStamp s;
    s.size = st.st_size < 0 ? 0 : std::uint64_t(st.st_size);
    s.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.device = std::uint64_t(st.st_dev);
    s.inode = std::uint64_t(st.st_ino);
    return s;
}

// `lower` must already be in lower case, since only `text` is folded, and only A to Z.
bool EqualsIgnoringCase(const std::string& text, const char* lower) {
    std::size_t i = 0;
    for (; i < text.size() && lower[i] != '\0'; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    // Both must end together: "bm" against "bmp" leaves the loop at i = 2 with 'p' still to come,
    // so it does not match.
    return i == text.size() && lower[i] == '\0';
}

}  // namespace

std::string FileExtension(const std::string& fileName) {
    std::size_t nameStart = fileName.rfind('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    std::size_t dot = fileName.rfind('.');
    // A dot in a folder name does not count: in "dir.d/file" the dot is at 3 but the name starts
    // at 6, so the result is empty.
    if (dot == std::string::npos || dot < nameStart) return {};
    return fileName.substr(dot + 1);
}

PictureFormat PictureFormatOf(const std::string& fileName) {
    std::string ext = FileExtension(fileName);
    if (EqualsIgnoringCase(ext, "bmp")) return PictureFormat::Bmp;
    if (EqualsIgnoringCase(ext, "ico")) return PictureFormat::Ico;
    if (EqualsIgnoringCase(ext, "emf")) return PictureFormat::Emf;
    if (EqualsIgnoringCase(ext, "wmf")) return PictureFormat::Wmf;
    throw EInvalidGraphic("Unbekannte Bilddateierweiterung (." + ext + ")");
}

std::string FullFileName(const std::string& fileName) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(fileName, ec);
    if (ec) return fileName;  // no working folder: the name as given is the best we have
    // Works on the text alone, so it also serves names of files that do not exist; symbolic links
    // are not resolved.
    return full.lexically_normal().string();
}

std::string OpenFailureReason(int err, const std::string& fileName) {
    switch (err) {
        case ENOENT: {
            // Linux says ENOENT for a missing file and for a missing folder on the
            // way to it alike; the user is told which of the two it is.
            std::filesystem::path parent = std::filesystem::path(FullFileName(fileName)).parent_path();
            // The full name is needed because a bare "x.bmp" has an empty parent path; made
            // absolute, its parent is the working folder.
            return IsFolder(parent) ? kFileNotFound : kPathNotFound;
        }
        case ENOTDIR:
            return kPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
            return kAccessDenied;
        // With O_NONBLOCK, open() gives EAGAIN when another process holds a conflicting lease on
        // the file.
        case EAGAIN:
        case ETXTBSY:
            return kSharingViolation;
        case ENAMETOOLONG:
            return kNameTooLong;
        case EMFILE:
        case ENFILE:
            return kCannotOpen;
        default:
            return "Systemfehler. Code: " + std::to_string(err) + ". " + std::strerror(err) + ".";
    }
}

LockedFile::LockedFile(const std::string& fileName) {
    // O_NONBLOCK keeps open() from waiting for a writer when the name is a pipe;
    // such files are refused right after.
    fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) FailOpen(fileName, OpenFailureReason(errno, fileName));

    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // errno is saved first because close() may overwrite it. The descriptor is closed by hand
        // because the destructor does not run when a constructor throws.
        int err = errno;
        ::close(fd_);
        FailOpen(fileName, OpenFailureReason(err, fileName));
    }
    // A folder opens without error under O_RDONLY, so it is turned away here and not by open().
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        FailOpen(fileName, kAccessDenied);
    }

    // Must start zeroed: F_OFD_SETLK rejects a nonzero l_pid with EINVAL, which below would pass
    // for a file system without locks.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file, however long it grows
    if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
        int err = errno;
        if (err == EAGAIN || err == EACCES) {
            ::close(fd_);
            FailOpen(fileName, kSharingViolation);
        }
        // ENOLCK, EINVAL: no locks on this file system; read without.
    }
}

LockedFile::~LockedFile() {
    // Closing the last descriptor of the description releases the lock.
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t LockedFile::Size() const {
    struct stat st {};
    // A failed query counts as size 0, the same as an empty file.
    if (::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

FileStamp LockedFile::Stamp() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return {};
    return ToStamp(st);
}

// Follows the name, where Stamp follows the descriptor: after a rename over the name the two
// differ in inode.
std::optional<FileStamp> StampOf(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return std::nullopt;
    return ToStamp(st);
}

std::size_t LockedFile::ReadAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) const {
    std::size_t done = 0;
    while (done < n) {
        // pread may return less than asked, so the loop goes on from there: 60 of 100 bytes leaves
        // 40 to read at offset + 60. It does not move the descriptor's own position, so calls are
        // independent of each other.
        const ssize_t got = ::pread(fd_, dst + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            // A signal arrived before any byte was read; the same read is tried again.
            if (errno == EINTR) continue;
            throw EReadError();
        }
        if (got == 0) break;  // end of file
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace velaro::imageio
