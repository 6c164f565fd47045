// The tools' answer to a folder given where a picture file belongs: the
// window's readers would name some platform error for it ("Zugriff
// verweigert", or an unknown extension), which tells the user nothing, so
// every tool says the same plain thing instead.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace velaro {

inline bool IsFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// "<path> is a folder, not a file"
inline std::string NotAFileText(const std::string& path) { return path + " is a folder, not a file"; }

}  // namespace velaro
