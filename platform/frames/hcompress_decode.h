// HCOMPRESS tiles, the wavelet code of fpack and cfitsio: read as cfitsio's
// decoder reads them, value for value, but checked byte by byte as they go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/core/large_memory.h"

namespace velaro::frames::detail {

// Decodes one HCOMPRESS tile. One decoder keeps its work space from tile to
// tile: a tile of N pixels needs N integers of the coefficients' width (4
// bytes, 8 for `wide`) and a work space of about N bytes.
class HcompressDecoder {
public:
    // Receives the tile's rows in order, each `cols` values long.
    using RowSink = std::function<void(std::size_t row, const std::int32_t* values)>;

    // Decodes `code` as a tile of `rows` x `cols` pixels, `cols` the faster
    // running side, with 64-bit coefficients when `wide` (cfitsio's decoder
    // for 32-bit images, whose values it then cuts to 32 bits), smoothing the
    // inverse transform when `smooth`. False, having sent some rows or none,
    // for code that is cut short, corrupt, or of another size.
    bool Decode(std::span<const std::uint8_t> code, std::size_t rows, std::size_t cols, bool wide, bool smooth,
                const RowSink& sink);

private:
    template <class T>
    bool Run(std::span<const std::uint8_t> code, std::size_t rows, std::size_t cols, bool smooth, const RowSink& sink);

    // The coefficients, and the work space: first the bit planes of a
    // quadrant, then the steps of the inverse transform. Never cleared: all
    // of it is written before it is read.
    template <class T>
    using Buffer = std::vector<T, UncleanAllocator<T>>;
    Buffer<std::int32_t> narrow_, narrowWork_;
    Buffer<std::int64_t> wide_, wideWork_;
};

// Whether cfitsio's HCOMPRESS decoder, given the `n` bytes at `p` as a tile
// of `pixels` pixels, decodes it without reading a byte past them or writing
// a pixel past the tile. The decoder checks neither: a cut or corrupt tile
// makes it read on through whatever memory follows; and where it does find
// the code wrong it never returns (it reports that under a lock it takes
// again). This walks the code as the decoder above reads it, without
// building the tile.
bool HcompressTileFits(const std::uint8_t* p, std::size_t n, std::int64_t pixels);

}  // namespace velaro::frames::detail
