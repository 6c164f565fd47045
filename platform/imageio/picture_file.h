// Reading picture files the way the program does: the kind by the extension,
// the file opened for reading with writers kept out, the content decoded into a
// new picture. Every failure raises one of the platform errors with its text.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphic.h"

namespace velaro::imageio {

// The largest bitmap a file may declare, in pixels. Anything larger is refused
// before a byte of it is allocated.
inline constexpr std::uint64_t kMaxBitmapPixels = std::uint64_t(1) << 28;

// Reads the file; the extension (bmp, ico, emf, wmf, any case) chooses the format.
std::unique_ptr<TGraphic> ReadPictureFile(const std::string& fileName);

// Decoders over bytes already in memory.
std::unique_ptr<TBitmap> DecodeBmp(std::span<const std::uint8_t> bytes);
std::unique_ptr<TIcon> DecodeIco(std::span<const std::uint8_t> bytes);
std::unique_ptr<TMetafile> DecodeMetafile(std::span<const std::uint8_t> bytes, bool enhanced);

}  // namespace velaro::imageio
