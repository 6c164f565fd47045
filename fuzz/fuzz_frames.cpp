// The frame readers (FITS through cfitsio, PNG, TIFF) on any bytes: each gives
// a plane of the size it declares or throws a platform error. The first byte
// chooses the format and the channel. Bitmaps have fuzz_bmp.
#include <cstdint>
#include <span>

#include "fuzz/fuzz_limits.h"
#include "platform/core/errors.h"
#include "platform/frames/frame_reader.h"

namespace {

using namespace velaro;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return -1;
    const frames::FrameFormat formats[] = {frames::FrameFormat::Fits, frames::FrameFormat::Png, frames::FrameFormat::Tiff};
    const auto format = formats[data[0] % 3];
    const auto channel = frames::Channel((data[0] / 3) % 4);
    try {
        frames::PlaneGeometry geometry;
        const velaro::Plane p =
            frames::DecodeFrame(std::span<const std::uint8_t>(data + 1, size - 1), format, channel, &geometry, kMaxFuzzSamples);
        if (p.pixels.size() != std::size_t(p.width) * std::size_t(p.height) || (geometry.scale != 1 && geometry.scale != 2))
            __builtin_trap();
        volatile float sum = 0;
        for (float v : p.pixels) sum = sum + v;
    } catch (const Exception&) {
    }
    return 0;
}
