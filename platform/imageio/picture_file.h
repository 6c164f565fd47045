// Reading picture files the way the program does: the kind by the extension,
// the file opened for reading with writers kept out, the content decoded into a
// new picture. Every failure raises one of the platform errors with its text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphic.h"
#include "platform/imageio/file_reader.h"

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

// A capture program that takes no lock may truncate the watched file and write
// it again in pieces while we read it. A bitmap read therefore compares the
// file's stamp (size, change times, the file behind the name) before and after
// reading, and notes a read that came up short while the file has grown past
// that point since: either means the read may mix two frames or cut one short
// for no lasting reason, and the file is read again once it stands still for a
// moment, as long as the time allows. If it never settles, the last read stands; every read by itself keeps
// the short-file rule (nothing is read past a short read).
struct RereadOptions {
    // Another read starts only within this time from the start of the first: a
    // refresh tick reads the file twice (the probe rows, which take microseconds,
    // and on a changed frame the whole picture) and must not hold the window for
    // much more than 20 ms.
    std::int64_t budgetMicroseconds = 10000;
    int maxReads = 8;
    // For tests: runs before every read from the open file, with the number of
    // the read of the file (1 for the first) and the offset.
    std::function<void(int read, std::uint64_t offset)> beforeRead;
};

struct RereadReport {
    int reads = 0;         // reads of the file made
    bool settled = false;  // the last one saw the file unchanged
    FileStamp stamp;       // the file's stamp after the last read
};

// A bitmap file (whatever its extension) read by the rules above; `rows` as for
// ReadPictureFileRows, or nullptr for the whole picture.
std::unique_ptr<TBitmap> ReadBitmapFile(const std::string& fileName, const std::vector<int>* rows,
                                        const RereadOptions& options = {}, RereadReport* report = nullptr,
                                        DecodeNotes* notes = nullptr);

// Decoders over bytes already in memory.
std::unique_ptr<TBitmap> DecodeBmp(std::span<const std::uint8_t> bytes);
std::unique_ptr<TIcon> DecodeIco(std::span<const std::uint8_t> bytes);
std::unique_ptr<TMetafile> DecodeMetafile(std::span<const std::uint8_t> bytes, bool enhanced);

}  // namespace velaro::imageio
