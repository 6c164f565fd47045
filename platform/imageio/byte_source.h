// Where the decoders take their bytes from: a file being read (the reread
// loop's source over the locked file) or bytes already in memory; and the one
// way to read a stream whose length no header can be trusted for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velaro::imageio {

// Where a decoder takes its bytes from: a file being read, or bytes in memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Copies up to n bytes from `offset` on to dst and returns how many; fewer
    // only where the data ends.
    virtual std::size_t ReadAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override;

private:
    std::span<const std::uint8_t> bytes_;
};

// Appends the bytes from `offset + out.size()` on to `out`, a piece at a time,
// until the data ends or `out` holds `limit` bytes: memory grows with the bytes
// actually read, never with a length a header claims.
template <class Bytes>
void ReadGrowing(ByteSource& source, std::uint64_t offset, std::uint64_t limit, Bytes& out) {
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    while (out.size() < limit) {
        const std::size_t have = out.size();
        const std::size_t want = std::size_t(std::min<std::uint64_t>(limit - have, kPiece));
        if (out.capacity() - have < want) {
            // Most reads find the end at once: a small look comes first, since
            // growing a buffer of hundreds of megabytes only to find nothing
            // more would copy all of it into fresh memory.
            std::uint8_t look[4096];
            const std::size_t n = std::min(want, sizeof look);
            const std::size_t got = source.ReadAt(offset + have, look, n);
            out.insert(out.end(), look, look + got);
            if (got < n) break;
            continue;
        }
        out.resize(have + want);
        const std::size_t got = source.ReadAt(offset + have, out.data() + have, want);
        out.resize(have + got);
        if (got < want) break;
    }
}

}  // namespace velaro::imageio
