// Finds the brightest pixel of a picture, brightness being the red byte, and keeps
// its intensity and position until the next search.
#pragma once

#include <cstdint>

namespace velaro {
class TImage;
}

namespace velaro::analysis {

class Schaerfe {
public:
    Schaerfe();
    virtual ~Schaerfe() = default;

    // Finds what a scan of columns 0..width-1, each from row 0 to height-1, asking
    // the picture for its canvas before every pixel, finds: the first strictly
    // brighter pixel in that order wins; reads outside the picture count as 255.
    // A failing canvas request (icon or metafile) propagates with the position
    // already cleared; for an empty size nothing is asked of the picture.
    virtual void FindMaximum(std::int32_t width, std::int32_t height, TImage& picture);
    virtual std::int32_t GetMaxPeak();
    virtual std::int32_t GetPeakX();
    virtual std::int32_t GetPeakY();

private:
    std::int32_t FMaxPeak;
    std::int32_t FPeakY;
    std::int32_t FPeakX;
};

}  // namespace velaro::analysis
