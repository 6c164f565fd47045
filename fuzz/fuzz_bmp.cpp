// DecodeBmp on any bytes: it either gives a bitmap or throws one of the reader's
// errors. Also checks that a read of a few rows sees on them what the whole
// decode sees.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/core/errors.h"
#include "platform/imageio/bmp_reader.h"
#include "platform/imageio/le_bytes.h"

namespace {

using namespace velaro;

// Pictures the header declares larger than this are skipped: filling a bitmap of
// up to 2^28 pixels on every run would make the fuzzer crawl, and the size limit
// itself is covered by the unit tests.
constexpr std::int64_t kMaxFuzzPixels = std::int64_t(1) << 18;

bool TooLarge(std::span<const std::uint8_t> d) {
    if (d.size() < 26) return false;
    auto u16 = [&](std::size_t i) { return std::int64_t(imageio::LeU16(d.data() + i)); };
    auto i32 = [&](std::size_t i) { return std::int64_t(imageio::LeI32(d.data() + i)); };
    const bool core = u16(14) == 12 && u16(16) == 0;
    const std::int64_t w = core ? u16(18) : i32(18), h = core ? u16(20) : i32(22);
    return w > 0 && h != 0 && w * (h < 0 ? -h : h) > kMaxFuzzPixels;
}

struct Result {
    int error = 0;  // 0 none, 1 read error, 2 invalid bitmap
    int width = 0, height = 0;
    std::vector<TColor> pixels;
};

// The rows a refresh tick would probe, and a few more, read on their own.
void CheckRowsOnly(std::span<const std::uint8_t> bytes, const Result& whole) {
    const int h = whole.height;
    const std::vector<int> rows = {8, h - 1, -3, h / 2, 0, h + 2};
    int error = 0;
    std::unique_ptr<TBitmap> some;
    try {
        imageio::MemorySource source(bytes);
        some = imageio::DecodeBmp(source, &rows);
    } catch (const EReadError&) {
        error = 1;
    } catch (const EInvalidGraphic&) {
        error = 2;
    }
    if (error != whole.error) __builtin_trap();
    if (error) return;
    if (some->Width() != whole.width || some->Height() != h) __builtin_trap();
    for (int y : rows) {
        if (y < 0 || y >= h) continue;
        for (int x = 0; x < whole.width; ++x)
            if (some->Canvas().Pixels(x, y) != whole.pixels[std::size_t(y) * std::size_t(whole.width) + std::size_t(x)])
                __builtin_trap();
    }
}

// libFuzzer's own buffer holds exactly the input, so the address sanitizer
// catches a read of even one byte past it.
Result Decode(std::span<const std::uint8_t> bytes) {
    Result r;
    try {
        auto b = imageio::DecodeBmp(bytes);
        r.width = b->Width();
        r.height = b->Height();
        r.pixels.assign(b->Data(), b->Data() + std::size_t(r.width) * std::size_t(r.height));
    } catch (const EReadError&) {
        r.error = 1;
    } catch (const EInvalidGraphic&) {
        r.error = 2;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> all(data, size);
    if (TooLarge(all)) return -1;  // not added to the corpus
    const Result whole = Decode(all);
    CheckRowsOnly(all, whole);
    return 0;
}
