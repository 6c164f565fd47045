// DecodeMetafile on any bytes. The first byte of the input chooses the kind
// (odd: enhanced metafile, even: Windows metafile); the rest is the file.
#include <cstdint>
#include <span>

#include "platform/core/errors.h"
#include "platform/imageio/metafile_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool enhanced = data[0] & 1;
    const std::size_t n = size - 1;
    try {
        // The rest of libFuzzer's own buffer, which ends exactly with the input.
        auto mf = velaro::imageio::DecodeMetafile(std::span<const std::uint8_t>(data + 1, n), enhanced);
        if (mf->Width() < 0 || mf->Height() < 0 || mf->Enhanced() != enhanced) __builtin_trap();
    } catch (const velaro::Exception&) {
    }
    return 0;
}
