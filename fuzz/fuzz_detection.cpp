// The star measurement's detection on any small plane, as the deep-frame
// readers give it: the first bytes choose the size, how the rest reads as
// values (bytes, 16-bit levels, or raw floats with infinities and NaNs), the
// saturation and the tuning (binning on small frames, several stars, a point to
// measure near); the rest are the pixels. Every result is finite and in the
// frame, or a reason.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "analysis/stars/detection.h"
#include "analysis/stars/star_measure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velaro::stars;
    if (size < 8) return 0;
    velaro::Plane p;
    p.width = data[0] % 120 + 1;
    p.height = data[1] % 120 + 1;
    const int mode = data[2] % 3;
    const double saturations[] = {255, 65535, 1.0, 1e30};
    p.saturation = saturations[data[3] % 4];
    MeasureOptions options;
    options.binAbove = data[4] & 1 ? 16 : options.binAbove;  // the binned path on small frames too
    options.stars = data[4] >> 6 ? (data[4] >> 6) * 2 : 1;
    options.meshCell = 8 + data[5] % 64;
    const double nearX = data[6] % p.width, nearY = data[7] % p.height;
    p.pixels.resize(std::size_t(p.width) * p.height);
    // Raw floats are a floating-point frame's: no level step.
    if (mode == 2) p.levelStep = 0;
    std::size_t at = 8;
    for (float& v : p.pixels) {
        if (mode == 0) {
            v = at < size ? data[at++] : 0.0f;
        } else if (mode == 1) {
            v = at + 1 < size ? float(data[at] | data[at + 1] << 8) : 0.0f;
            at += 2;
        } else {
            std::uint32_t bits = 0;
            if (at + 4 <= size) std::memcpy(&bits, data + at, 4);
            at += 4;
            std::memcpy(&v, &bits, 4);
        }
    }
    for (const StarResult& r : {MeasureStar(p, options), MeasureStarNear(p, nearX, nearY, options)}) {
        if (!r) {
            if (r.Reason().empty()) std::abort();
            continue;
        }
        for (double v : {r->x, r->y, r->flux, r->hfd, r->snr, r->sky, r->noise})
            if (!std::isfinite(v)) std::abort();
        // One star has an FWHM exactly when it is star-shaped; a median of
        // several has one when any of them had.
        if (options.stars == 1 && r->HasFwhm() != (r->profile == Profile::Star)) std::abort();
        if (r->HasFwhm() && !(r->fwhm > 0)) std::abort();
        if (r->peakX < 0 || r->peakX >= p.width || r->peakY < 0 || r->peakY >= p.height) std::abort();
        if (r->stars < 1) std::abort();
    }
    return 0;
}
