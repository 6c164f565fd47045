// Where the decoders take their bytes from: a file being read (the reread
// loop's source over the locked file) or bytes already in memory; and the one
// way to read a stream whose length no header can be trusted for.
#pragma once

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
void ReadGrowing(ByteSource& source, std::uint64_t offset, std::uint64_t limit, std::vector<std::uint8_t>& out);

}  // namespace velaro::imageio
