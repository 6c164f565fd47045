// Walks an HCOMPRESS tile's code as cfitsio's decoder reads it, without
// decoding it, to tell whether the decoder stays within the tile.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velaro::frames::detail {

// Whether cfitsio's HCOMPRESS decoder, given the `n` bytes at `p` as a tile
// of `pixels` pixels, reads no byte past them and writes no pixel past the
// tile. The decoder checks neither: a cut or corrupt tile makes it read on
// through whatever memory follows.
bool HcompressTileFits(const std::uint8_t* p, std::size_t n, std::int64_t pixels);

}  // namespace velaro::frames::detail
