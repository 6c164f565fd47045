// Frame files as capture programs write them, made in memory for tests,
// benchmarks and the fuzz corpus: FITS through cfitsio, PNG through libpng and
// TIFF through libtiff.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velaro::testing {

// Samples in the file's own units, interleaved, top row first.
struct TestImage {
    int width = 0;
    int height = 0;
    int channels = 1;  // 1 or 3 (red, green, blue)
    std::vector<double> samples;

    double& At(int x, int y, int c = 0) { return samples[(std::size_t(y) * width + x) * channels + c]; }
    double At(int x, int y, int c = 0) const { return samples[(std::size_t(y) * width + x) * channels + c]; }
};

TestImage MakeImage(int width, int height, int channels, double fill = 0);

enum class FitsCompression { None, Rice, Gzip, Gzip2, Hcompress, Plio };

struct FitsOptions {
    // cfitsio's image types: 8, 16, 32, 64, -32, -64, and 20 (unsigned 16 bits
    // as signed with BZERO 32768), 40 (unsigned 32 bits).
    int bitpix = 16;
    double bzero = 0;   // with bscale: written as keywords and applied to the stored values
    double bscale = 1;
    bool topDown = false;  // ROWORDER = 'TOP-DOWN'; else row 1 is the bottom row
    // More header cards: (name, value) with a numeric value, or a string value
    // when it starts with a quote ("'RGGB'").
    std::vector<std::pair<std::string, std::string>> keys{};
    // An empty primary HDU before the image, as some writers make.
    bool imageInExtension = false;
    // Tile compression, with tiles of that many columns and rows (0 for
    // cfitsio's choice: one row a tile).
    FitsCompression compression = FitsCompression::None;
    long tileWidth = 0, tileHeight = 0;
    // A float image's quantisation when compressed (0 for cfitsio's own
    // choice): the level q (negative: the step itself; NaN: lossless), the
    // dither (-1 none, 1 or 2 SUBTRACTIVE_DITHER_1 or _2) and its seed
    // (ZDITHER0, 1 to 10000).
    float quantizeLevel = 0;
    int quantizeMethod = 0;
    int ditherSeed = 0;
};

std::vector<std::uint8_t> EncodeFits(const TestImage& image, const FitsOptions& options = {});
// 8 or 16 bits per sample; a colour image is RGB.
std::vector<std::uint8_t> EncodePng(const TestImage& image, int bits, bool interlaced = false);
// 8 or 16 bits per sample (or 32 for float); tiles instead of strips, planes
// instead of interleaved samples.
struct TiffOptions {
    int bits = 16;
    bool tiled = false;
    bool separatePlanes = false;
    // An 8-bit grey picture as indices into a palette: of greys (the identity
    // map, as GraphicsMagick writes grey), or of colours.
    enum class Palette { None, Grey, Colour } palette = Palette::None;
};
std::vector<std::uint8_t> EncodeTiff(const TestImage& image, const TiffOptions& options);

// The bytes as a gzip file holds them (a FITS file gzipped whole, .fits.gz).
std::vector<std::uint8_t> Gzip(const std::vector<std::uint8_t>& bytes);

// A SER recording of the frames (all of one size; 1 channel for mono or a
// Bayer mosaic, 3 for RGB or BGR, given as red, green, blue), as the published
// layout has it: the 178-byte header, the frames, the optional trailer of time
// stamps.
struct SerOptions {
    int colorId = 0;          // 0 mono, 8-11 Bayer, 100 RGB, 101 BGR
    int depth = 8;            // bits a sample; above 8 two bytes a sample
    bool bigEndian = false;   // the order the 16-bit samples are written in
    int littleEndianFlag = 0; // the header's flag, whatever the data's order
    int headerFrames = -1;    // the count written; -1: the true count
    bool trailer = false;     // time stamps after the frames
};
std::vector<std::uint8_t> EncodeSer(const std::vector<TestImage>& frames, const SerOptions& options = {});

}  // namespace velaro::testing
