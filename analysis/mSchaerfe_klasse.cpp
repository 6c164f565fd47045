#include "analysis/mSchaerfe_klasse.h"

#include <algorithm>
#include <vector>

#include "platform/controls/image.h"

namespace velaro::analysis {

namespace {

struct Peak {
    std::int32_t value = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// The result of the column-by-column scan over `width` x `height` positions of
// the bitmap (positions outside it read 255), computed row by row in memory
// order. The first strictly brightest pixel in column order is the brightest one
// in the leftmost column that holds it, topmost there; so one pass finds each
// row's brightest red byte, and a second looks, in the rows that reach the
// maximum, for the leftmost pixel that has it.
Peak ScanBitmap(const TBitmap& bmp, std::int32_t width, std::int32_t height) {
    const std::int32_t bw = bmp.Width(), bh = bmp.Height();
    const std::int32_t iw = std::min(width, bw), ih = std::min(height, bh);

    Peak inside;
    if (iw > 0 && ih > 0) {
        // Whole-bitmap access: a bitmap read by rows only, which no search is
        // given, fails here rather than reading rows it does not hold.
        const TColor* pixels = bmp.Data();
        auto row = [&](std::int32_t y) { return pixels + std::size_t(y) * std::size_t(bw); };
        std::vector<std::uint8_t> rowMax(std::size_t(ih), 0);
        std::uint32_t best = 0;
        for (std::int32_t y = 0; y < ih; ++y) {
            const TColor* r = row(y);
            std::uint32_t m = 0;
            for (std::int32_t x = 0; x < iw; ++x) m = std::max(m, r[x] & 0xFFu);
            rowMax[std::size_t(y)] = std::uint8_t(m);
            best = std::max(best, m);
        }
        if (best > 0) {
            inside.value = std::int32_t(best);
            inside.x = iw;
            for (std::int32_t y = 0; y < ih; ++y) {
                if (rowMax[std::size_t(y)] != best) continue;
                const TColor* r = row(y);
                // Only columns left of the best so far can win; on the same column
                // the upper row, found first, stays.
                for (std::int32_t x = 0; x < inside.x; ++x)
                    if ((r[x] & 0xFFu) == best) {
                        inside.x = x;
                        inside.y = y;
                        break;
                    }
            }
        }
    }

    // Positions outside the bitmap read the invalid colour, intensity 255. The
    // first of them in scan order: below the bitmap in column 0 when the scan is
    // taller than the bitmap, else the top of the first column right of it.
    if (width <= bw && height <= bh) return inside;
    Peak outside{255, 0, 0};
    if (bw > 0 && bh > 0) outside = height > bh ? Peak{255, 0, bh} : Peak{255, bw, 0};
    const bool insideFirst =
        inside.value == 255 && (inside.x < outside.x || (inside.x == outside.x && inside.y < outside.y));
    return insideFirst ? inside : outside;
}

}  // namespace

Schaerfe::Schaerfe() : FMaxPeak(0), FPeakY(0), FPeakX(0) {}

void Schaerfe::FindMaximum(std::int32_t width, std::int32_t height, TImage& picture) {
    FPeakY = 0;
    FPeakX = 0;
    Peak peak;
    if (width > 0 && height > 0) {
        // The scan reads every position through the picture's canvas. The first
        // request is the one that matters: it fails for an icon or a metafile (at
        // the first pixel, with the position already cleared) and gives a control
        // without a picture its white bitmap. Every later request returns that
        // same canvas, as nothing else runs during the scan, so the pixels are
        // read straight from its bitmap, in memory order, with the very result
        // the column-by-column scan has.
        picture.Canvas();
        peak = ScanBitmap(*picture.Picture().AsBitmap(), width, height);
    }
    FMaxPeak = peak.value;
    FPeakX = peak.x;
    FPeakY = peak.y;
}

std::int32_t Schaerfe::GetMaxPeak() { return FMaxPeak; }
std::int32_t Schaerfe::GetPeakX() { return FPeakX; }
std::int32_t Schaerfe::GetPeakY() { return FPeakY; }

}  // namespace velaro::analysis
