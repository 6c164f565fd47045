// Reading the frames capture programs write (FITS, PNG, TIFF and the window's
// bitmaps) into one channel in the file's own units, for the focus measurement.
// No widget toolkit. Every failure raises one of the platform errors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "analysis/focus/plane.h"
#include "platform/imageio/locked_file.h"
#include "platform/imageio/picture_format.h"

namespace velaro::frames {

// Which light of a colour frame is measured. Red is what the window searches.
enum class Channel { Red, Green, Blue, Luminance };

// "red", "green", "blue", "luminance"; nothing for any other name.
std::optional<Channel> ChannelByName(const std::string& name);

enum class FrameFormat { Fits, Png, Tiff, Bmp };

// The format for the name's extension, any case: fits, fit, fts, png, tif,
// tiff, bmp. Throws EInvalidGraphic "Unbekannte Bilddateierweiterung (.%s)".
FrameFormat FrameFormatOf(const std::string& fileName);

// Whether a file of that name (the name part only) is a frame a capture program
// has finished: a frame extension, and none of the marks of a file still being
// written (a leading ".", a trailing "~", ".part" or ".tmp" at the end).
bool IsFinishedFrameName(const std::string& name);

// The most samples (pixels times channels) a frame may have: 2^27 floats are
// 512 MiB. Anything larger is refused before it is allocated.
inline constexpr std::uint64_t kMaxFrameSamples = std::uint64_t(1) << 27;
// The most bytes read from a frame file.
inline constexpr std::uint64_t kMaxFrameFileBytes = std::uint64_t(1) << 30;

struct FrameReport {
    int reads = 0;             // reads of the file made
    bool settled = false;      // the last read saw the file stand still
    bool complete = true;      // false when the pixel data ended early or there is none
    std::string note;          // why not complete
    imageio::FileStamp stamp;  // of the file as the last read saw it
    // File pixels per plane pixel along each axis: 2 for a Bayer mosaic measured
    // on its 2x2 super-pixels, else 1.
    int scale = 1;
};

// The time a read may spend waiting for a writer to finish; see ReadFrame.
struct FrameReadOptions {
    std::int64_t budgetMicroseconds = 20000;
    int maxReads = 8;
};

// Reads the file named `fileName` (its format by the extension) and returns the
// chosen channel. The file is read by the bitmaps' reread rules
// (platform/imageio/reread.h): its stamp before and after a read must agree, or
// it is read again once the writer pauses, within the budget. `report`, when given, is filled even when the read fails, so a
// caller can tell a broken file from one caught being written.
focus::Plane ReadFrame(const std::string& fileName, Channel channel, FrameReport* report = nullptr,
                       const FrameReadOptions& options = {});

// Decodes a frame already in memory. `scale` learns the report's scale; a
// frame of more than `maxSamples` samples is refused.
focus::Plane DecodeFrame(std::span<const std::uint8_t> bytes, FrameFormat format, Channel channel,
                         int* scale = nullptr, std::uint64_t maxSamples = kMaxFrameSamples);

}  // namespace velaro::frames
