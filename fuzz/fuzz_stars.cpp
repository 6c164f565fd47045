// The star measurement on any small frame: the first bytes give the size and a
// search hint, the rest the red bytes row by row. It either finds no star or
// gives finite figures with the peak inside the frame.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "analysis/stars/bitmap_measure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velaro;
    if (size < 6) return 0;
    const int w = data[0] % 96 + 1, h = data[1] % 96 + 1;
    const bool hinted = data[2] & 1;
    const stars::SearchHint hint{data[3] % w, data[4] % h, data[5] / 4.0};
    TBitmap frame(w, h);
    std::size_t at = 6;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) frame.ScanLine(y)[x] = at < size ? RGB(data[at++], 0, 0) : clBlack;
    const auto m = stars::MeasureStar(frame, hinted ? &hint : nullptr);
    if (!m) return 0;
    for (double v : {m->x, m->y, m->flux, m->hfd, m->snr, m->sky, m->noise})
        if (!std::isfinite(v)) std::abort();
    if (m->HasFwhm() != (m->profile == stars::Profile::Star)) std::abort();
    if (m->peakX < 0 || m->peakX >= w || m->peakY < 0 || m->peakY >= h) std::abort();
    return 0;
}
