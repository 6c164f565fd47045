/*
 * Serves reads from a span in memory, clamping each request to the bytes left; past the end it
 * copies nothing.
 */
#include "platform/imageio/byte_source.h"

#include <algorithm>
#include <cstring>

namespace velaro::imageio {

std::size_t MemorySource::ReadAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
    if (offset >= bytes_.size()) return 0;
    n = std::size_t(std::min<std::uint64_t>(n, bytes_.size() - offset));
    std::memcpy(dst, bytes_.data() + offset, n);
    return n;
}

}  // namespace velaro::imageio
