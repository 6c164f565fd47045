// Reading picture files the way the program does: the kind by the extension,
// the file opened for reading with writers kept out, the content decoded into a
// new picture. Every failure raises one of the platform errors with its text.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphic.h"

namespace velaro::imageio {

// The largest bitmap a file may declare, in pixels. Anything larger is refused
// before a byte of it is allocated.
inline constexpr std::uint64_t kMaxBitmapPixels = std::uint64_t(1) << 28;

struct DecodeNotes;

// Reads the file; the extension (bmp, ico, emf, wmf, any case) chooses the format.
// Running out of memory fails with EOutOfMemory. `notes`, when given, learns
// what the read noticed without failing (pixel data that ended early).
std::unique_ptr<TGraphic> ReadPictureFile(const std::string& fileName, DecodeNotes* notes = nullptr);
// The same, for a caller that will look at a few rows of the picture only: an
// uncompressed bitmap then holds just those rows (TBitmap::WithRows), read while
// the file is open, so their pixels are those of the file as it stood. Everything
// else (the kind, the size, which files fail and with which text) is as above.
std::unique_ptr<TGraphic> ReadPictureFileRows(const std::string& fileName, const std::vector<int>& rows);

// Decoders over bytes already in memory.
std::unique_ptr<TBitmap> DecodeBmp(std::span<const std::uint8_t> bytes);
std::unique_ptr<TIcon> DecodeIco(std::span<const std::uint8_t> bytes);
std::unique_ptr<TMetafile> DecodeMetafile(std::span<const std::uint8_t> bytes, bool enhanced);

}  // namespace velaro::imageio
