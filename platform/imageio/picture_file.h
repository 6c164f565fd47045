// Reading picture files the way the program does: the kind by the extension,
// the file opened for reading with writers kept out, the content decoded into a
// new picture. Every failure raises one of the platform errors with its text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphic.h"

namespace velaro::imageio {

struct DecodeNotes;

// Reads the file; the extension (bmp, ico, emf, wmf, any case) chooses the format.
// Running out of memory fails with EOutOfMemory. `notes`, when given, learns
// what the read noticed without failing (pixel data that ended early, a file
// that a writer never stopped changing).
std::unique_ptr<TGraphic> ReadPictureFile(const std::string& fileName, DecodeNotes* notes = nullptr);
// The same, for a caller that will look at a few rows of the picture only: an
// uncompressed bitmap then holds just those rows (TBitmap::WithRows), read while
// the file is open, so their pixels are those of the file as it stood. Everything
// else (the kind, the size, which files fail and with which text) is as above.
std::unique_ptr<TGraphic> ReadPictureFileRows(const std::string& fileName, const std::vector<int>& rows);

// The most bytes read from an icon or metafile, which are read whole. Real ones
// are a few hundred KiB at most; a larger file is refused as invalid rather than
// read into memory.
inline constexpr std::uint64_t kMaxIconOrMetafileBytes = std::uint64_t(64) << 20;

// Bitmaps go through the reread loop (reread.h, which gives the reasons): a read
// that saw a writer change the file is followed by another once the file stands
// still. The last read stands, whatever its outcome: its picture, its decoding
// error or its open error, never an earlier read. Worst case: one call holds the
// caller for its first read, the 10 ms budget and one more read; a refresh tick
// that found a changed frame (probe rows, then the whole picture) about 22 ms,
// against a writer that never pauses.
//
// The decoders of each format over bytes in memory are declared with their
// readers (bmp_reader.h, ico_reader.h, metafile_reader.h).

}  // namespace velaro::imageio
