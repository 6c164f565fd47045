// A FITS file's headers read from the bytes, before cfitsio sees them. cfitsio
// trusts the keywords of a tile-compressed image when it moves to its HDU: a
// tile side or a Rice block size of 0 divides by zero there, a dither seed out
// of range indexes past its table, a declared length sizes a buffer. Each HDU's
// numbers are checked here against what a real file can hold, so that cfitsio
// only ever moves to an HDU whose numbers are sane.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velaro::frames::detail {

struct FitsWalk {
    // HDUs (1 = the primary) whose headers were read and found sane; cfitsio
    // may move to these and no further.
    int checked = 0;
    // Why the next HDU was not taken: empty when the file ends after the last
    // checked one.
    std::string stop;
    // The checked HDUs that hold a tile-compressed image. cfitsio must see no
    // other: one it takes for compressed whose keywords these checks read
    // otherwise was never checked.
    std::vector<int> compressed;
    // Whether GZIP tiles were left unchecked.
    bool gzipUnchecked = false;
};

// Reads the headers of at most `maxHdus` HDUs. GZIP tiles, which cost as much
// to check as to read, are unpacked to check them only with `gzipTiles`: a
// caller that leaves them out must check them before cfitsio decompresses one.
FitsWalk WalkFitsHeaders(std::span<const std::uint8_t> bytes, int maxHdus, bool gzipTiles = true);

}  // namespace velaro::frames::detail
