// Pixel memory for bitmaps, recycled. A focusing session replaces a frame of the
// same size several times a second; taking a fresh block each time would fault in
// every page of it anew, which costs more than decoding the frame. Blocks given
// back are kept (a few, bounded) and handed out again for the next frame.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

#include "platform/graphics/color.h"

namespace velaro {

// Frame-sized blocks lie on huge-page boundaries and ask the system for huge
// pages: a decode writes a whole frame at once, and with 4 KiB pages every
// 4 KiB of it costs an address translation miss (dearer still in a virtual
// machine). Measured on the 2-core test machine, a 3840x2160 grey frame written
// into two alternating blocks took 1.0 ms instead of 2 to 4 ms.
struct PixelFree {
    void operator()(TColor* p) const noexcept { std::free(p); }
};
using PixelStorage = std::unique_ptr<TColor[], PixelFree>;

class PixelBuffer {
public:
    PixelBuffer() = default;
    // Room for `count` colour values; their content is undefined.
    explicit PixelBuffer(std::size_t count);
    ~PixelBuffer();
    PixelBuffer(PixelBuffer&& other) noexcept : data_(std::move(other.data_)), count_(other.count_) { other.count_ = 0; }
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    TColor* data() { return data_.get(); }
    const TColor* data() const { return data_.get(); }
    std::size_t size() const { return count_; }

    // How many bytes the recycler holds now, for tests and measurements.
    static std::size_t PooledBytes();

private:
    void Release() noexcept;
    PixelStorage data_;
    std::size_t count_ = 0;
};

}  // namespace velaro
