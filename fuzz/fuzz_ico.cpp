// DecodeIco on any bytes: an icon whose pixels match its size, or the reader's error.
#include <cstdint>
#include <span>

#include "platform/core/errors.h"
#include "platform/imageio/ico_reader.h"

// libFuzzer's own buffer holds exactly the input: a read past it is caught.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto icon = velaro::imageio::DecodeIco(std::span<const std::uint8_t>(data, size));
        if (icon->Width() < 0 || icon->Height() < 0 ||
            icon->Argb().size() != std::size_t(icon->Width()) * std::size_t(icon->Height()))
            __builtin_trap();
    } catch (const velaro::Exception&) {
    }
    return 0;
}
