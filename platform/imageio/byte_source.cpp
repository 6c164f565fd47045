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

void ReadGrowing(ByteSource& source, std::uint64_t offset, std::uint64_t limit, std::vector<std::uint8_t>& out) {
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    while (out.size() < limit) {
        const std::size_t have = out.size();
        const std::size_t want = std::size_t(std::min<std::uint64_t>(limit - have, kPiece));
        out.resize(have + want);
        const std::size_t got = source.ReadAt(offset + have, out.data() + have, want);
        out.resize(have + got);
        if (got < want) break;
    }
}

}  // namespace velaro::imageio
