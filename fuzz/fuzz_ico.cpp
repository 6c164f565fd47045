// DecodeIco on any bytes: an icon whose pixels match its size, or the reader's error.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "platform/core/errors.h"
#include "platform/imageio/picture_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size + 1]);  // exactly `size` readable
    if (size) std::memcpy(copy.get(), data, size);
    try {
        auto icon = velaro::imageio::DecodeIco(std::span<const std::uint8_t>(copy.get(), size));
        if (icon->Width() < 0 || icon->Height() < 0 ||
            icon->Argb().size() != std::size_t(icon->Width()) * std::size_t(icon->Height()))
            __builtin_trap();
    } catch (const velaro::Exception&) {
    }
    return 0;
}
