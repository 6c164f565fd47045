// A fresh folder of the test's own under the system's temporary folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace velaro::testing {

// Creates `prefix` plus a random suffix under the temporary folder and returns
// its path; throws when it cannot, so that no test writes into a folder that
// does not exist. The caller removes it.
inline std::filesystem::path MakeTempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder " + pattern);
    return pattern;
}

}  // namespace velaro::testing
