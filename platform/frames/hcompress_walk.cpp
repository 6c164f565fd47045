#include "platform/frames/hcompress_walk.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace velaro::frames::detail {
namespace {

// The decoder's bit reader, byte for byte: the same bytes are fetched in the
// same order, so that the walk reads exactly as far as the decoder would.
// A fetch past the tile ends the walk.
class BitReader {
public:
    BitReader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}

    bool Failed() const { return failed_; }

    int Bit() {
        if (bitsToGo_ == 0) {
            buffer_ = Fetch();
            bitsToGo_ = 8;
        }
        --bitsToGo_;
        return int(buffer_ >> bitsToGo_) & 1;
    }

    int Bits(int count) {  // at most 8
        if (bitsToGo_ < count) {
            buffer_ = (buffer_ << 8) | Fetch();
            bitsToGo_ += 8;
        }
        bitsToGo_ -= count;
        return int(buffer_ >> bitsToGo_) & ((1 << count) - 1);
    }

    int Nybble() { return Bits(4); }

    // `count` nybbles into `out`, as the decoder reads a bit plane written
    // directly: it steps back a byte when it holds two whole nybbles.
    void Nybbles(std::size_t count, std::uint8_t* out) {
        if (count == 1) {
            out[0] = std::uint8_t(Nybble());
            return;
        }
        if (bitsToGo_ == 8) {
            if (next_ == 0) {
                failed_ = true;
                return;
            }
            --next_;
            bitsToGo_ = 0;
        }
        const int high = bitsToGo_ + 4, low = bitsToGo_;
        for (std::size_t pair = 0; pair < count / 2 && !failed_; ++pair) {
            buffer_ = (buffer_ << 8) | Fetch();
            out[2 * pair] = std::uint8_t((buffer_ >> high) & 15);
            out[2 * pair + 1] = std::uint8_t((buffer_ >> low) & 15);
        }
        if (count % 2) out[count - 1] = std::uint8_t(Nybble());
    }

    // Whether `bits` more single bits, read from a fresh byte, lie within the
    // tile.
    bool HasBits(std::size_t bits) const { return !failed_ && (bits + 7) / 8 <= n_ - next_; }

    // A code of the quadtree: 3 to 6 bits for a 4-bit value.
    int Huffman() {
        int c = Bits(3);
        if (c < 4) return 1 << c;
        c = Bit() | (c << 1);
        switch (c) {
            case 8: return 3;
            case 9: return 5;
            case 10: return 10;
            case 11: return 12;
            case 12: return 15;
            default: break;
        }
        c = Bit() | (c << 1);
        switch (c) {
            case 26: return 6;
            case 27: return 7;
            case 28: return 9;
            case 29: return 11;
            case 30: return 13;
            default: break;
        }
        c = Bit() | (c << 1);
        return c == 62 ? 0 : 14;
    }

private:
    std::uint32_t Fetch() {
        if (next_ >= n_) {
            failed_ = true;
            return 0;
        }
        return p_[next_++];
    }

    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t next_ = 25;  // past the stream's header
    std::uint32_t buffer_ = 0;
    int bitsToGo_ = 0;
    bool failed_ = false;
};

// Expands a grid of 4-bit values of ((rows + 1) / 2) x ((cols + 1) / 2) into
// `rows` x `cols` single bits, each value's bits 3, 2, 1, 0 going to its 2x2
// block's top left, top right, bottom left and bottom right, cut at the edges.
void Expand(std::vector<std::uint8_t>& grid, std::size_t rows, std::size_t cols) {
    const std::size_t halfCols = (cols + 1) / 2;
    std::vector<std::uint8_t> out(rows * cols);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) {
            const std::uint8_t v = grid[(i / 2) * halfCols + j / 2];
            out[i * cols + j] = (v >> (3 - 2 * (i % 2) - (j % 2))) & 1;
        }
    grid.swap(out);
}

// How the decoder's reading of a quadrant ends.
enum class Walked { On, Stopped, PastTheTile };

// One quadrant of `rows` x `cols` pixels and `planes` bit planes, as the
// decoder reads it; `ones` counts the quadrant's pixels that receive a one
// bit in any plane, each of which has a sign bit later.
Walked WalkQuadrant(BitReader& in, std::size_t rows, std::size_t cols, int planes, std::size_t& ones) {
    if (planes == 0) return Walked::On;
    // The decoder's work space for an empty quadrant is empty, and it writes
    // its first code there all the same.
    if (rows == 0 || cols == 0) return Walked::PastTheTile;
    const std::size_t halfRows = (rows + 1) / 2, halfCols = (cols + 1) / 2;
    int levels = 0;  // log2 of the larger side, rounded up
    while ((std::size_t(1) << levels) < std::max(rows, cols)) ++levels;
    std::vector<std::uint8_t> grid, any(halfRows * halfCols, 0);
    for (int plane = planes - 1; plane >= 0; --plane) {
        const int format = in.Nybble();
        if (in.Failed()) return Walked::PastTheTile;
        if (format == 0) {  // the plane written directly, a nybble for 2x2 pixels
            grid.assign(halfRows * halfCols, 0);
            in.Nybbles(grid.size(), grid.data());
        } else if (format != 0xF) {
            return Walked::Stopped;  // the decoder gives up here
        } else {  // a quadtree, expanded level by level
            grid.assign(1, std::uint8_t(in.Huffman()));
            std::size_t nx = 1, ny = 1, fx = rows, fy = cols, c = std::size_t(1) << levels;
            for (int k = 1; k < levels && !in.Failed(); ++k) {
                c >>= 1;
                nx <<= 1;
                ny <<= 1;
                if (fx <= c) --nx; else fx -= c;
                if (fy <= c) --ny; else fy -= c;
                Expand(grid, nx, ny);
                for (std::size_t i = grid.size(); i-- > 0;)
                    if (grid[i]) grid[i] = std::uint8_t(in.Huffman());
            }
        }
        if (in.Failed()) return Walked::PastTheTile;
        if (grid.size() != any.size()) return Walked::PastTheTile;  // not a grid the decoder makes
        for (std::size_t i = 0; i < any.size(); ++i) any[i] |= grid[i];
    }
    // Each 4-bit value's bits are its 2x2 pixels, cut at the quadrant's edges.
    for (std::size_t i = 0; i < halfRows; ++i)
        for (std::size_t j = 0; j < halfCols; ++j) {
            std::uint8_t v = any[i * halfCols + j];
            if (2 * i + 1 >= rows) v &= 0b1100;
            if (2 * j + 1 >= cols) v &= 0b1010;
            ones += std::size_t(std::popcount(v));
        }
    return Walked::On;
}

std::int64_t BigEndian32(const std::uint8_t* p) {
    return std::int32_t(std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]);
}

}  // namespace

bool HcompressTileFits(const std::uint8_t* p, std::size_t n, std::int64_t pixels) {
    // Two magic bytes; the tile's two sides, the scale and the sum of all
    // pixels; then the number of bit planes of the quadrants.
    if (n < 25 || p[0] != 0xDD || p[1] != 0x99) return false;
    // The decoder fills as many pixels as the stream says, in a buffer of
    // the tile's size.
    const std::int64_t nx = BigEndian32(p + 2), ny = BigEndian32(p + 6);
    if (nx <= 0 || ny <= 0 || nx * ny != pixels) return false;
    const std::size_t rows = std::size_t(nx), cols = std::size_t(ny);
    const std::size_t rows2 = (rows + 1) / 2, cols2 = (cols + 1) / 2;
    const int planes[3] = {p[22], p[23], p[24]};
    BitReader in(p, n);
    std::size_t ones = 0;
    const std::size_t quadrants[4][3] = {
        {rows2, cols2, std::size_t(planes[0])},
        {rows2, cols / 2, std::size_t(planes[1])},
        {rows / 2, cols2, std::size_t(planes[1])},
        {rows / 2, cols / 2, std::size_t(planes[2])},
    };
    for (const auto& q : quadrants) {
        const Walked walked = WalkQuadrant(in, q[0], q[1], int(q[2]), ones);
        if (walked == Walked::PastTheTile) return false;
        if (walked == Walked::Stopped) return true;
    }
    // The end mark; then, from a fresh byte, a sign bit for every pixel that
    // is not zero.
    const int end = in.Nybble();
    if (in.Failed()) return false;
    return end != 0 || in.HasBits(ones);
}

}  // namespace velaro::frames::detail
