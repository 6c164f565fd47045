#include "analysis/mSchaerfe_klasse.h"

#include "platform/controls/image.h"

namespace velaro::analysis {

Schaerfe::Schaerfe() : FMaxPeak(0), FPeakY(0), FPeakX(0) {}

void Schaerfe::FindMaximum(std::int32_t width, std::int32_t height, TImage& picture) {
    FPeakY = 0;
    FPeakX = 0;
    std::int32_t m = 0, mx = 0, my = 0;
    for (std::int32_t x = 0; x < width; ++x) {
        for (std::int32_t y = 0; y < height; ++y) {
            // The canvas is asked anew for every pixel: the picture may not be a
            // bitmap, and that failure must surface at the first pixel read.
            const std::int32_t v = Intensity(picture.Canvas().Pixels(x, y));
            if (v > m) {
                m = v;
                mx = x;
                my = y;
            }
        }
    }
    FMaxPeak = m;
    FPeakX = mx;
    FPeakY = my;
}

std::int32_t Schaerfe::GetMaxPeak() { return FMaxPeak; }
std::int32_t Schaerfe::GetPeakX() { return FPeakX; }
std::int32_t Schaerfe::GetPeakY() { return FPeakY; }

}  // namespace velaro::analysis
