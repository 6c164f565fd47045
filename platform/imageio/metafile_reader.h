// Windows metafiles and enhanced metafiles (metafile_reader.cpp describes what
// is checked and how the size is found).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/graphics/graphic.h"

namespace velaro::imageio {

// A metafile from its bytes, enhanced (EMF) or not (WMF) as the caller says;
// fails with "Metadatei ist ungültig".
std::unique_ptr<TMetafile> DecodeMetafile(std::span<const std::uint8_t> bytes, bool enhanced);

}  // namespace velaro::imageio
