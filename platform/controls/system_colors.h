// Colours that name a role of the desktop's colour scheme instead of a value.
// They are told apart from plain 0x00BBGGRR values by the high byte 0xFF with a
// small role number below it; the view looks the role up in its palette.
#pragma once

#include "platform/graphics/color.h"

namespace velaro {

inline constexpr TColor clSystemColor = 0xFF000000;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clHighlight = clSystemColor | 13;
inline constexpr TColor clBtnFace = clSystemColor | 15;

constexpr bool IsSystemColor(TColor c) { return (c & 0xFF000000) == clSystemColor && c != clInvalid; }

}  // namespace velaro
