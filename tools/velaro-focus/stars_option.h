// The --stars option, read one way by velaro-focus and by its window, which
// velaro-focus starts with the option the user gave it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace velaro::focus {

// What the option says when its value is not a count it takes.
inline constexpr const char* kStarsRange = "--stars takes 1 to 1000";

// The number of stars whose median figures are reported, 1 to 1000; nothing
// for any other text.
inline std::optional<int> StarsOption(const std::string& text) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || n < 1 || n > 1000) return std::nullopt;
    return int(n);
}

}  // namespace velaro::focus
