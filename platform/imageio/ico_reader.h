// Icon files (ico_reader.cpp describes the format and the choices made).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/graphics/graphic.h"

namespace velaro::imageio {

// The icon shown from an icon file's bytes; fails with "Ungültiges Symbol".
std::unique_ptr<TIcon> DecodeIco(std::span<const std::uint8_t> bytes);

}  // namespace velaro::imageio
