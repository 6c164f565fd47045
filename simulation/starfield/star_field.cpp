#include "simulation/starfield/star_field.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace velaro::simulation {
namespace {

// Sky colour: a dark, slightly bluish background. Only the red byte matters to
// the focusing tool; the others just make the picture look like a night sky.
constexpr double kSkyRed = 12.0;
constexpr double kSkyGreen = 14.0;
constexpr double kSkyBlue = 22.0;

// The noise is the sum of four uniform variables scaled to the wanted standard
// deviation: close enough to Gaussian for the eye, and bounded, which lets the
// no-saturation mode promise that no pixel reaches 255.
const double kNoiseBound = 2.0 * std::sqrt(3.0);

// Small, fast and the same on every platform (the standard distributions are not).
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Uniform() { return double(Next() >> 11) * 0x1.0p-53; }
    // Unit standard deviation, within +-kNoiseBound.
    double Noise() {
        std::uint64_t r = Next();
        double sum = 0;
        for (int i = 0; i < 4; ++i, r >>= 16) sum += double(r & 0xFFFF) / 65535.0;
        return (sum - 2.0) * std::sqrt(3.0);
    }

private:
    std::uint64_t state_;
};

std::uint64_t FrameSeed(std::uint64_t seed, std::int64_t frame) {
    SplitMix64 mix(seed ^ (std::uint64_t(frame) * 0xD1B54A32D192ED03ull));
    mix.Next();
    return mix.Next();
}

// Share of a star's light that falls into the pixel interval [a, b) along one
// axis, for a star centred at c with blur sigma.
double AxisShare(double a, double b, double c, double sigma) {
    const double k = 1.0 / (sigma * std::sqrt(2.0));
    return 0.5 * (std::erf((b - c) * k) - std::erf((a - c) * k));
}

// Share of the light in the central pixel of a star sitting on a pixel centre.
double CentralShare(double sigma) {
    const double s = AxisShare(-0.5, 0.5, 0.0, sigma);
    return s * s;
}

std::uint8_t ToByte(double v) {
    return std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

std::runtime_error SystemError(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError("cannot write", path);
        }
        data += n;
        size -= std::size_t(n);
    }
}

void PauseMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}


// Adds the star's light, integrated over each pixel's square, to `light` (w x h,
// in red-byte steps); light beyond five sigma is left out.
void AddStarLight(std::vector<float>& light, int w, int h, const Star& star, double sigma) {
    const int radius = int(std::ceil(5.0 * sigma)) + 1;
    const int x0 = std::max(0, int(std::floor(star.x)) - radius);
    const int x1 = std::min(w - 1, int(std::floor(star.x)) + radius);
    const int y0 = std::max(0, int(std::floor(star.y)) - radius);
    const int y1 = std::min(h - 1, int(std::floor(star.y)) + radius);
    if (x0 > x1 || y0 > y1) return;
    std::vector<double> shareX(std::size_t(x1 - x0 + 1)), shareY(std::size_t(y1 - y0 + 1));
    for (int x = x0; x <= x1; ++x) shareX[std::size_t(x - x0)] = AxisShare(x, x + 1, star.x, sigma);
    for (int y = y0; y <= y1; ++y) shareY[std::size_t(y - y0)] = AxisShare(y, y + 1, star.y, sigma);
    for (int y = y0; y <= y1; ++y) {
        float* row = &light[std::size_t(y) * w];
        const double sy = star.flux * shareY[std::size_t(y - y0)];
        for (int x = x0; x <= x1; ++x) row[x] += float(sy * shareX[std::size_t(x - x0)]);
    }
}

// The frame a camera makes of `light`: sky plus light plus noise, in bytes.
Frame Expose(const std::vector<float>& light, int w, int h, double skyRed, double noise, std::uint64_t seed) {
    Frame out;
    out.width = w;
    out.height = h;
    out.bgr.resize(std::size_t(w) * h * 3);
    SplitMix64 rng(seed);
    std::uint8_t* p = out.bgr.data();
    for (std::size_t i = 0; i < light.size(); ++i, p += 3) {
        const double s = light[i];
        double nb = 0, ng = 0, nr = 0;
        if (noise > 0) {
            nb = noise * rng.Noise();
            ng = noise * rng.Noise();
            nr = noise * rng.Noise();
        }
        // Stars a touch warmer than white: red leads, as it is what the tool measures.
        p[0] = ToByte(kSkyBlue + 0.92 * s + nb);
        p[1] = ToByte(kSkyGreen + 0.96 * s + ng);
        p[2] = ToByte(skyRed + s + nr);
    }
    return out;
}

}  // namespace

std::string CheckOptions(const StarFieldOptions& o) {
    if (o.width < 1 || o.height < 1 || o.width > 16384 || o.height > 16384)
        return "width and height must be between 1 and 16384";
    if (std::int64_t(o.width) * o.height > (std::int64_t(1) << 26))
        return "the frame may have at most 67108864 pixels";
    if (o.faintStars < 0 || o.faintStars > 10000) return "the number of faint stars must be 0 to 10000";
    if (o.sweepPeriod < 2 || o.sweepPeriod > 1000000) return "the sweep period must be 2 to 1000000 frames";
    if (!(o.noise >= 0 && o.noise <= 50)) return "the noise level must be 0 to 50";
    if (!(o.sigmaSharp >= 0.3 && o.sigmaSharp <= 50)) return "the sharp sigma must be 0.3 to 50 pixels";
    if (!(o.sigmaBlurred >= o.sigmaSharp && o.sigmaBlurred <= 100))
        return "the blurred sigma must lie between the sharp sigma and 100 pixels";
    if (!(o.peak > 0 && o.peak <= 100000)) return "the peak must be above 0 and at most 100000";
    if (o.noSaturate) {
        // Room left for the star between the noisy sky and 255; it should still
        // stand well clear of the noise.
        const double room = 254.0 - kSkyRed - kNoiseBound * o.noise - 1.0;
        if (room < 20.0 || room < 4.0 * o.noise)
            return "the noise is too high to keep the star below 255 and clear of the sky";
    }
    return {};
}

StarField::StarField(const StarFieldOptions& options) : options_(options), skyRed_(kSkyRed) {
    SplitMix64 rng(FrameSeed(options.seed, -1));
    const int w = options.width;
    const int h = options.height;

    // The bright star sits on a pixel centre in the middle half of the frame, so
    // that at best focus one pixel clearly holds its peak.
    mainX_ = w / 4 + int(rng.Next() % std::uint64_t(std::max(1, w / 2)));
    mainY_ = h / 4 + int(rng.Next() % std::uint64_t(std::max(1, h / 2)));

    double peak = options.peak;
    if (options.noSaturate) {
        // Sky, noise at its bound and a margin for faint stars' tails and
        // rounding must stay below 255.
        peak = std::min(peak, 254.0 - kSkyRed - kNoiseBound * options.noise - 1.0);
    }
    const double flux = peak / CentralShare(options.sigmaSharp);
    stars_.push_back({mainX_ + 0.5, mainY_ + 0.5, flux});

    // Faint stars keep their distance from the bright one, so that its peak
    // pixel is its own at every focus.
    const double minDistance = std::max(12.0, 4.0 * options.sigmaBlurred);
    for (int i = 0; i < options.faintStars; ++i) {
        double x = 0, y = 0;
        for (int attempt = 0; attempt < 20; ++attempt) {
            x = rng.Uniform() * w;
            y = rng.Uniform() * h;
            if (std::hypot(x - stars_[0].x, y - stars_[0].y) >= minDistance) break;
        }
        const double share = 0.04 + 0.16 * rng.Uniform();
        stars_.push_back({x, y, flux * share});
    }
}

double StarField::SigmaAt(std::int64_t frame) const {
    const std::int64_t p = options_.sweepPeriod;
    const std::int64_t phase = ((frame % p) + p) % p;
    const double triangle = std::abs(2.0 * double(phase) / double(p) - 1.0);
    return options_.sigmaSharp + (options_.sigmaBlurred - options_.sigmaSharp) * triangle;
}

Frame StarField::Render(std::int64_t frame) const {
    const int w = options_.width;
    const int h = options_.height;
    const double sigma = SigmaAt(frame);
    std::vector<float> light(std::size_t(w) * h, 0.0f);
    for (const Star& star : stars_) AddStarLight(light, w, h, star, sigma);
    return Expose(light, w, h, skyRed_, options_.noise, FrameSeed(options_.seed, frame));
}

Frame RenderStars(int width, int height, const std::vector<Star>& stars, double sigma, const SkyOptions& sky) {
    std::vector<float> light(std::size_t(width) * height, 0.0f);
    for (const Star& star : stars) AddStarLight(light, width, height, star, sigma);
    return Expose(light, width, height, sky.sky, sky.noise, FrameSeed(sky.seed, 0));
}

double FluxForPeak(double peak, double sigma) { return peak / CentralShare(sigma); }

std::vector<std::uint8_t> EncodeBmp(const Frame& frame) {
    const std::uint32_t w = std::uint32_t(frame.width);
    const std::uint32_t h = std::uint32_t(frame.height);
    const std::uint32_t stride = (w * 3 + 3) & ~3u;
    const std::uint32_t imageSize = stride * h;
    const std::uint32_t offset = 14 + 40;
    std::vector<std::uint8_t> out(offset + std::size_t(imageSize), 0);

    auto put16 = [&](std::size_t at, std::uint32_t v) {
        out[at] = std::uint8_t(v);
        out[at + 1] = std::uint8_t(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, offset + imageSize);
    put32(10, offset);
    put32(14, 40);          // BITMAPINFOHEADER
    put32(18, w);
    put32(22, h);           // positive: rows stored bottom-up
    put16(26, 1);           // planes
    put16(28, 24);          // bits per pixel
    put32(30, 0);           // BI_RGB
    put32(34, imageSize);
    put32(38, 2835);        // 72 dpi
    put32(42, 2835);

    for (std::uint32_t row = 0; row < h; ++row) {
        const std::uint8_t* src = &frame.bgr[std::size_t(h - 1 - row) * w * 3];
        std::copy(src, src + std::size_t(w) * 3, &out[offset + std::size_t(row) * stride]);
    }
    return out;
}

void WriteFileAtomic(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A dot name with another extension, so that nothing watching for pictures
    // in the folder mistakes the half-written copy for one.
    std::string temp = dir + "." + base + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw SystemError("cannot create a temporary file next to", path);
    try {
        WriteAll(fd, bytes.data(), bytes.size(), temp);
        ::fchmod(fd, 0644);
        if (::close(fd) != 0) throw SystemError("cannot write", temp);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const auto error = SystemError("cannot rename the new frame to", path);
        ::unlink(temp.c_str());
        throw error;
    }
}

namespace {

// Each chunk in an open and close of its own: over the old frame at its place,
// or at the end of the file emptied first.
void WriteChunksClosingEach(const std::string& path, const std::vector<std::uint8_t>& bytes,
                            const InPlaceOptions& options) {
    if (options.truncate) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw SystemError("cannot open", path);
        if (::close(fd) != 0) throw SystemError("cannot truncate", path);
        if (options.progress) options.progress(0);
        PauseMs(options.pauseAfterTruncateMs);
    }
    const std::size_t chunk = std::max<std::size_t>(1, options.chunk);
    for (std::size_t done = 0; done < bytes.size();) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (options.truncate ? O_APPEND : 0), 0644);
        if (fd < 0) throw SystemError("cannot open", path);
        const std::size_t n = std::min(chunk, bytes.size() - done);
        try {
            if (!options.truncate && ::lseek(fd, off_t(done), SEEK_SET) != off_t(done)) throw SystemError("cannot seek", path);
            WriteAll(fd, bytes.data() + done, n, path);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (::close(fd) != 0) throw SystemError("cannot write", path);
        done += n;
        if (options.progress) options.progress(done);
        if (done < bytes.size()) PauseMs(options.pauseBetweenChunksMs);
    }
}

}  // namespace

void WriteFileInPlace(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      const InPlaceOptions& options) {
    if (options.closeEachChunk) return WriteChunksClosingEach(path, bytes, options);
    // No O_TRUNC: the lock has to be held before the file is emptied, or a reader
    // could see the empty file unlocked.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw SystemError("cannot open", path);
    try {
        if (options.lock) {
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = 0;
            fl.l_len = 0;
            // Waits while a reader holds a read lock on it.
            while (::fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
                if (errno != EINTR) throw SystemError("cannot lock", path);
            }
        }
        if (::ftruncate(fd, 0) != 0) throw SystemError("cannot truncate", path);
        if (options.progress) options.progress(0);
        PauseMs(options.pauseAfterTruncateMs);
        const std::size_t chunk = std::max<std::size_t>(1, options.chunk);
        for (std::size_t done = 0; done < bytes.size();) {
            const std::size_t n = std::min(chunk, bytes.size() - done);
            WriteAll(fd, bytes.data() + done, n, path);
            done += n;
            if (options.progress) options.progress(done);
            if (done < bytes.size()) PauseMs(options.pauseBetweenChunksMs);
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Closing the only descriptor of this open file releases the lock.
    if (::close(fd) != 0) throw SystemError("cannot write", path);
}

}  // namespace velaro::simulation
