// A synthetic star field as a webcam on a telescope would see it while someone
// turns the focus ring: one bright star and a few faint ones on a dark, noisy sky,
// all blurred by the same amount, which sweeps from blurred through best focus and
// back. Frames are deterministic for a given seed and frame number, so tests and
// benchmarks can ask for "frame 17" and get the same pixels every time.
//
// Also a minimal writer for 24-bit BMP files and the two ways the simulator puts
// a frame on disk (atomically, or in place the way capture software does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velaro::simulation {

struct StarFieldOptions {
    int width = 640;
    int height = 480;
    int faintStars = 5;          // besides the one bright star
    std::uint64_t seed = 1;
    int sweepPeriod = 20;        // frames from blurred through best focus back to blurred
    double noise = 3.0;          // standard deviation of the sky noise, in byte steps
    double sigmaSharp = 0.7;     // Gaussian sigma at best focus, in pixels
    double sigmaBlurred = 4.0;   // sigma at the ends of the sweep
    double peak = 300.0;         // main star's brightness above the sky at best focus;
                                 // above 255 minus the sky it clips near focus
    bool noSaturate = false;     // scale the star down so no pixel ever reaches 255
};

// Refuses options the generator cannot honour; returns an empty string when
// they are fine, else a message for the user.
std::string CheckOptions(const StarFieldOptions& options);

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;   // rows top to bottom, 3 bytes per pixel: blue, green, red

    std::uint8_t Red(int x, int y) const { return bgr[(std::size_t(y) * width + x) * 3 + 2]; }
    std::uint8_t Green(int x, int y) const { return bgr[(std::size_t(y) * width + x) * 3 + 1]; }
    std::uint8_t Blue(int x, int y) const { return bgr[(std::size_t(y) * width + x) * 3 + 0]; }
};

struct Star {
    double x;      // centre in pixel units; pixel (i, j) covers [i, i+1) x [j, j+1)
    double y;
    double flux;   // total light in red-byte steps, kept constant over the sweep
};

class StarField {
public:
    // Expects options that CheckOptions accepts.
    explicit StarField(const StarFieldOptions& options);

    const StarFieldOptions& Options() const { return options_; }
    // The bright star comes first; it sits on the centre of a pixel.
    const std::vector<Star>& Stars() const { return stars_; }
    int MainStarX() const { return mainX_; }
    int MainStarY() const { return mainY_; }

    // Blur of frame n: a triangle over the sweep period, blurred at n = 0,
    // sharpest at n = period / 2, blurred again at n = period.
    double SigmaAt(std::int64_t frame) const;
    // The first frame at best focus.
    std::int64_t BestFocusFrame() const { return options_.sweepPeriod / 2; }

    Frame Render(std::int64_t frame) const;

private:
    StarFieldOptions options_;
    std::vector<Star> stars_;
    int mainX_ = 0;
    int mainY_ = 0;
    double skyRed_ = 12.0;
};

// Test frames whose truth is known: pixel-integrated Gaussian stars of one
// sigma at any sub-pixel centre, on a flat sky with noise.
struct SkyOptions {
    double sky = 20.0;      // red sky level, in byte steps
    double noise = 2.0;     // standard deviation of the noise
    std::uint64_t seed = 1;
};
Frame RenderStars(int width, int height, const std::vector<Star>& stars, double sigma, const SkyOptions& sky);
// The flux that gives a star of this sigma, centred on a pixel, `peak` above the sky.
double FluxForPeak(double peak, double sigma);

// A 24-bit BMP: 14-byte file header, 40-byte BITMAPINFOHEADER, rows bottom-up,
// each padded to a multiple of 4 bytes.
std::vector<std::uint8_t> EncodeBmp(const Frame& frame);

// Writes to a temporary file in the target's folder and renames it over the
// target, so a reader sees either the whole old or the whole new file.
// Throws std::runtime_error on failure.
void WriteFileAtomic(const std::string& path, const std::vector<std::uint8_t>& bytes);

struct InPlaceOptions {
    std::size_t chunk = 4096;       // bytes per write call
    int pauseAfterTruncateMs = 0;   // leave the file empty this long
    int pauseBetweenChunksMs = 0;   // leave it half-written this long after each chunk
    bool lock = false;              // hold an OFD write lock from truncation to the end
    // Open and close the file for each chunk, as some capture programs do, so
    // that every chunk is reported as a file closed after writing.
    bool closeEachChunk = false;
    // With closeEachChunk: write over the old frame without emptying the file
    // first (false), or empty it and add each chunk at its end (true).
    bool truncate = true;
    // Called once the file is truncated (with 0) and after every chunk (with the
    // bytes written so far), while the lock is held.
    std::function<void(std::size_t written)> progress{};
};

// Overwrites the file the way capture software does: truncate, then write in
// chunks, so a reader can catch it empty or half-written. Throws
// std::runtime_error on failure.
void WriteFileInPlace(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      const InPlaceOptions& options);

}  // namespace velaro::simulation
