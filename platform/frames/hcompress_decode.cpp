#include "platform/frames/hcompress_decode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "platform/core/large_memory.h"
#include "platform/frames/big_endian.h"

// The code, as fpack and cfitsio write it: two magic bytes, the tile's rows
// and columns, the scale and the sum of all pixels; the number of bit planes
// of the four quadrants of H-transform coefficients; then each quadrant's
// bit planes, from the top, each either a quadtree of 4-bit values (one for
// 2x2 coefficients) or the plane's 4-bit values written directly; an end
// mark; then, from a fresh byte, a sign bit for every coefficient that is not
// zero. The inverse H-transform then rebuilds the tile from 1x1 to its size,
// doubling each side in every step.
//
// cfitsio's decoder reads the planes into the whole tile once per plane and
// runs the inverse transform in place, walking columns with the tile's width
// as stride. Here each quadrant's planes are kept as their 4-bit values and
// put together once, and every step of the transform reads its inputs and
// writes its output row by row; the last step hands each row to the caller.

namespace velaro::frames::detail {
namespace {

// The code's bits, most significant first. A read past the end gives zeros
// and is caught by Past() afterwards: the loops that read are bounded by the
// tile's size, never by the code.
class BitReader {
public:
    BitReader(const std::uint8_t* p, std::size_t n, std::size_t startByte) : p_(p), n_(n), bit_(startByte * 8) {}

    bool Past() const { return bit_ > n_ * 8; }

    // The next 57 bits or more, at the top of the word.
    std::uint64_t Peek() const {
        const std::size_t byte = bit_ >> 3;
        std::uint64_t w;
        if (byte + 8 <= n_) {
            std::memcpy(&w, p_ + byte, 8);
            if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        } else {
            w = 0;
            for (std::size_t i = 0; i < 8; ++i) w = w << 8 | (byte + i < n_ ? p_[byte + i] : 0u);
        }
        return w << (bit_ & 7);
    }

    void Skip(std::size_t bits) { bit_ += bits; }

    int Nybble() {
        const int v = int(Peek() >> 60);
        bit_ += 4;
        return v;
    }

    void Nybbles(std::size_t count, std::uint8_t* out) {
        std::size_t i = 0;
        for (; i + 14 <= count; i += 14) {  // 56 bits a word
            const std::uint64_t w = Peek();
            for (std::size_t k = 0; k < 14; ++k) out[i + k] = std::uint8_t((w >> (60 - 4 * k)) & 15);
            bit_ += 56;
        }
        for (; i < count; ++i) out[i] = std::uint8_t(Nybble());
    }

    // A quadtree's code: 3 to 6 bits for a 4-bit value.
    std::uint8_t Huffman() {
        const std::uint8_t e = kHuffman[Peek() >> 58];
        bit_ += e >> 4;
        return e & 15;
    }

    // To the start of the next byte, as the decoder does before the signs.
    void Align() { bit_ = (bit_ + 7) & ~std::size_t(7); }

private:
    // By the next 6 bits: the code's length << 4 | its value.
    static constexpr std::array<std::uint8_t, 64> kHuffman = [] {
        std::array<std::uint8_t, 64> t{};
        for (unsigned b = 0; b < 64; ++b) {
            const unsigned c3 = b >> 3, c4 = b >> 2, c5 = b >> 1;
            unsigned len = 0, v = 0;
            if (c3 < 4) {
                len = 3, v = 1u << c3;
            } else if (c4 <= 12) {
                constexpr unsigned four[] = {3, 5, 10, 12, 15};
                len = 4, v = four[c4 - 8];
            } else if (c5 <= 30) {
                constexpr unsigned five[] = {6, 7, 9, 11, 13};
                len = 5, v = five[c5 - 26];
            } else {
                len = 6, v = b == 62 ? 0 : 14;
            }
            t[b] = std::uint8_t(len << 4 | v);
        }
        return t;
    }();

    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t bit_;
};

int Log2Up(std::size_t n) {
    int levels = 0;
    while ((std::size_t(1) << levels) < n) ++levels;
    return levels;
}

// One bit plane of a quadrant of `rows` x `cols` coefficients into `out`,
// one 4-bit value for each 2x2 of them (bits 3, 2, 1, 0: top left, top right,
// bottom left, bottom right), as cfitsio's decoder reads it. `work` holds two
// grids of the quadrant's 4-bit values. False where that decoder gives up (a
// format it does not know) or would write past its work space or read past
// the code.
bool ReadPlane(BitReader& reader, std::size_t rows, std::size_t cols, std::uint8_t* out, std::uint8_t* work) {
    // A copy of the reader that the bytes written cannot alias, so that it
    // stays in registers; handed back however the plane ends.
    BitReader in = reader;
    struct HandBack {
        BitReader& to;
        const BitReader& from;
        ~HandBack() { to = from; }
    } handBack{reader, in};
    const std::size_t halfCols = (cols + 1) / 2, cells = ((rows + 1) / 2) * halfCols;
    const int format = in.Nybble();
    if (in.Past()) return false;
    if (format == 0) {
        in.Nybbles(cells, out);
    } else if (format != 0xF) {
        return false;
    } else {
        // The quadtree: its root, then each level twice the size of the one
        // before, a code for each value whose bit in the level before is
        // set, read from the level's last value back to its first.
        std::uint8_t root = in.Huffman();
        const int levels = Log2Up(std::max(rows, cols));
        const std::uint8_t* prev = &root;
        std::size_t prevSize = 1;
        std::size_t nx = 1, ny = 1, fx = rows, fy = cols, c = std::size_t(1) << levels;
        for (int k = 1; k < levels; ++k) {
            c >>= 1;
            nx <<= 1;
            ny <<= 1;
            if (fx <= c) --nx; else fx -= c;
            if (fy <= c) --ny; else fy -= c;
            const std::size_t prevCols = (ny + 1) / 2;
            if (((nx + 1) / 2) * prevCols != prevSize || nx * ny > cells) return false;
            std::uint8_t* level = k + 1 == levels ? out : work + (k % 2) * cells;
            for (std::size_t i = nx; i-- > 0;) {
                const std::uint8_t* from = prev + (i / 2) * prevCols;
                std::uint8_t* to = level + i * ny;
                const int top = 3 - 2 * int(i % 2);
                // Two values from each value before: bit `top` for the even
                // one, `top - 1` for the odd one, both often clear.
                std::size_t j = ny;
                if (ny % 2) {
                    --j;
                    to[j] = (from[j / 2] >> top) & 1 ? in.Huffman() : 0;
                }
                for (std::size_t p = j / 2; p-- > 0;) {
                    const unsigned pair = (from[p] >> (top - 1)) & 3;
                    if (pair == 0) {
                        to[2 * p] = to[2 * p + 1] = 0;
                        continue;
                    }
                    to[2 * p + 1] = pair & 1 ? in.Huffman() : 0;
                    to[2 * p] = pair & 2 ? in.Huffman() : 0;
                }
            }
            prev = level;
            prevSize = nx * ny;
        }
        if (prevSize != cells) return false;  // not a grid the decoder makes
        if (prev == &root) out[0] = root;
    }
    return !in.Past();
}

// The tile header's numbers are signed, of 4 or 8 bytes.
std::int64_t BigEndian(const std::uint8_t* p, int bytes) {
    const std::uint64_t v = ReadBigEndian(p, bytes);
    return bytes == 4 ? std::int64_t(std::int32_t(std::uint32_t(v))) : std::int64_t(v);
}

struct Header {
    std::int64_t rows, cols, scale, sum;
    int planes[3];
};

bool ReadHeader(const std::uint8_t* p, std::size_t n, Header& h) {
    if (n < 25 || p[0] != 0xDD || p[1] != 0x99) return false;
    h.rows = BigEndian(p + 2, 4);
    h.cols = BigEndian(p + 6, 4);
    h.scale = BigEndian(p + 10, 4);
    h.sum = BigEndian(p + 14, 8);
    for (int q = 0; q < 3; ++q) h.planes[q] = p[22 + q];
    return true;
}

// The four quadrants of coefficients: first row, first column, rows,
// columns, and which of the three plane counts.
struct Quadrant {
    std::size_t row, col, rows, cols;
    int planes;
};

std::array<Quadrant, 4> Quadrants(std::size_t rows, std::size_t cols, const Header& h) {
    const std::size_t rows2 = (rows + 1) / 2, cols2 = (cols + 1) / 2;
    return {{{0, 0, rows2, cols2, h.planes[0]},
             {0, cols2, rows2, cols / 2, h.planes[1]},
             {rows2, 0, rows / 2, cols2, h.planes[1]},
             {rows2, cols2, rows / 2, cols / 2, h.planes[2]}}};
}

// Arithmetic as cfitsio's decoder does it on its integers, wrapping where a
// hostile tile makes them overflow instead of leaving that undefined.
template <class T>
struct Wrap {
    using U = std::make_unsigned_t<T>;
    static T Add(T a, T b) { return T(U(a) + U(b)); }
    static T Sub(T a, T b) { return T(U(a) - U(b)); }
    static T Shl(T a, int n) { return T(U(a) << n); }
    static T Neg(T a) { return T(U(0) - U(a)); }
};

// The rounding of one step of the inverse transform.
template <class T>
struct Rounding {
    T bit0, bit1, mask0, mask1, prnd0, prnd1, nrnd0, nrnd1;
    int shift;
};

// Smoothing: each step's x, y and cross differences moved towards what the
// neighbouring sums suggest, by at most half the scale, as cfitsio's
// `hsmooth` does over the whole block before the step.
template <class T>
struct Smoother {
    using W = Wrap<T>;
    T smax;

    T Limit(T diff, T current, int bits) const {
        T s = W::Sub(diff, W::Shl(current, bits));
        s = s >= 0 ? T(s >> bits) : T(W::Add(s, T((T(1) << bits) - 1)) >> bits);
        return W::Add(current, std::max(std::min(s, smax), T(-smax)));
    }

    // hm, h0, hp: the sums before, at and after, along x or y.
    T Slope(T hm, T h0, T hp, T h) const {
        const T a = W::Sub(hp, h0), b = W::Sub(h0, hm);
        const T dmax = W::Shl(std::max(std::min(a, b), T(0)), 2);
        const T dmin = W::Shl(std::min(std::max(a, b), T(0)), 2);
        if (!(dmin < dmax)) return h;
        return Limit(std::max(std::min(W::Sub(hp, hm), dmax), dmin), h, 3);
    }

    T Cross(T hmm, T hpm, T hmp, T hpp, T h0, T hx, T hy, T hc) const {
        const T diff = W::Sub(W::Add(hpp, hmm), W::Add(hmp, hpm));
        const T hx2 = W::Shl(hx, 1), hy2 = W::Shl(hy, 1);
        const T zero = 0;
        const T pp = W::Sub(hpp, h0), pm = W::Sub(h0, hpm), mp = W::Sub(h0, hmp), mm = W::Sub(hmm, h0);
        const T xy = W::Add(hx2, hy2), xMy = W::Sub(hx2, hy2);
        T m1 = std::min(W::Sub(std::max(pp, zero), xy), W::Add(std::max(pm, zero), xMy));
        T m2 = std::min(W::Sub(std::max(mp, zero), xMy), W::Add(std::max(mm, zero), xy));
        const T dmax = W::Shl(std::min(m1, m2), 4);
        m1 = std::max(W::Sub(std::min(pp, zero), xy), W::Add(std::min(pm, zero), xMy));
        m2 = std::max(W::Sub(std::min(mp, zero), xMy), W::Add(std::min(mm, zero), xy));
        const T dmin = W::Shl(std::max(m1, m2), 4);
        if (!(dmin < dmax)) return hc;
        return Limit(std::max(std::min(diff, dmax), dmin), hc, 6);
    }
};

// Two rows of one step of the inverse transform: row pair `I` of a block of
// `nxtop` x `nytop`, from its sums `h0s` (the step before's output, compact,
// (nxtop+1)/2 x (nytop+1)/2) and its differences in `a` (row stride
// `stride`, where the decoder left them), into `o0` and `o1` (`o1` unused for
// the last row of an odd block). The rounding keeps the inversion exact; it
// and the smoothing are cfitsio's `hinv` and `hsmooth` term for term.
template <class T, bool smooth>
void StepRows(std::size_t I, const T* h0s, const T* a, std::size_t stride, std::size_t nxtop, std::size_t nytop,
              const Rounding<T>& r, const Smoother<T>& sm, T* o0, T* o1) {
    using W = Wrap<T>;
    const std::size_t hxRows = nxtop / 2, h0Rows = nxtop - hxRows, hyCols = nytop / 2, h0Cols = nytop - hyCols;
    const auto round = [](T v, T prnd, T nrnd, T mask) { return T(W::Add(v, v >= 0 ? prnd : nrnd) & mask); };
    const T* h0r = h0s + I * h0Cols;
    const T* hyr = a + I * stride + h0Cols;
    const int shift = r.shift;
    if (I < hxRows) {
        const T* hxr = a + (h0Rows + I) * stride;
        const T* hcr = hxr + h0Cols;
        // Smoothing leaves the edge of the block alone.
        const bool smoothX = smooth && I >= 1 && 2 * I + 2 < nxtop;
        // The sums of the row pairs above and below, where smoothing uses them.
        const T* above = smoothX ? h0r - h0Cols : h0r;
        const T* below = smoothX ? h0r + h0Cols : h0r;
        for (std::size_t J = 0; J < hyCols; ++J) {
            T h0 = h0r[J], hy = hyr[J], hx = hxr[J], hc = hcr[J];
            if constexpr (smooth) {
                const bool smoothY = J >= 1 && 2 * J + 2 < nytop;
                if (smoothX) hx = sm.Slope(above[J], h0, below[J], hx);
                if (smoothY) hy = sm.Slope(h0r[J - 1], h0, h0r[J + 1], hy);
                if (smoothX && smoothY)
                    hc = sm.Cross(above[J - 1], below[J - 1], above[J + 1], below[J + 1], h0, hx, hy, hc);
            }
            hx = round(hx, r.prnd1, r.nrnd1, r.mask1);
            hy = round(hy, r.prnd1, r.nrnd1, r.mask1);
            hc = round(hc, r.prnd0, r.nrnd0, r.mask0);
            const T lowbit0 = hc & r.bit0;
            hx = hx >= 0 ? W::Sub(hx, lowbit0) : W::Add(hx, lowbit0);
            hy = hy >= 0 ? W::Sub(hy, lowbit0) : W::Add(hy, lowbit0);
            const T lowbit1 = (hc ^ hx ^ hy) & r.bit1;
            h0 = h0 >= 0 ? W::Sub(W::Add(h0, lowbit0), lowbit1)
                         : W::Add(h0, lowbit0 == 0 ? lowbit1 : W::Sub(lowbit0, lowbit1));
            const T s = W::Add(h0, hc), d = W::Sub(h0, hc), xy = W::Add(hx, hy), xMy = W::Sub(hx, hy);
            o1[2 * J + 1] = T(W::Add(s, xy) >> shift);
            o1[2 * J] = T(W::Add(d, xMy) >> shift);
            o0[2 * J + 1] = T(W::Sub(d, xMy) >> shift);
            o0[2 * J] = T(W::Sub(s, xy) >> shift);
        }
        if (hyCols < h0Cols) {  // the last column of an odd row length
            const std::size_t J = hyCols;
            T h0 = h0r[J], hx = hxr[J];
            if constexpr (smooth)
                if (smoothX) hx = sm.Slope(above[J], h0, below[J], hx);
            hx = round(hx, r.prnd1, r.nrnd1, r.mask1);
            const T lowbit1 = hx & r.bit1;
            h0 = h0 >= 0 ? W::Sub(h0, lowbit1) : W::Add(h0, lowbit1);
            o1[2 * J] = T(W::Add(h0, hx) >> shift);
            o0[2 * J] = T(W::Sub(h0, hx) >> shift);
        }
        return;
    }
    // The last row of an odd column length.
    for (std::size_t J = 0; J < hyCols; ++J) {
        T h0 = h0r[J], hy = hyr[J];
        if constexpr (smooth)
            if (J >= 1 && 2 * J + 2 < nytop) hy = sm.Slope(h0r[J - 1], h0, h0r[J + 1], hy);
        hy = round(hy, r.prnd1, r.nrnd1, r.mask1);
        const T lowbit1 = hy & r.bit1;
        h0 = h0 >= 0 ? W::Sub(h0, lowbit1) : W::Add(h0, lowbit1);
        o0[2 * J + 1] = T(W::Add(h0, hy) >> shift);
        o0[2 * J] = T(W::Sub(h0, hy) >> shift);
    }
    if (hyCols < h0Cols) o0[2 * hyCols] = T(h0r[hyCols] >> shift);  // the corner, both odd
}

}  // namespace

bool HcompressDecoder::Decode(std::span<const std::uint8_t> code, std::size_t rows, std::size_t cols, bool wide,
                              bool smooth, const RowSink& sink) {
    return wide ? Run<std::int64_t>(code, rows, cols, smooth, sink) : Run<std::int32_t>(code, rows, cols, smooth, sink);
}

template <class T>
bool HcompressDecoder::Run(std::span<const std::uint8_t> code, std::size_t rows, std::size_t cols, bool smooth,
                           const RowSink& sink) {
    using U = std::make_unsigned_t<T>;
    using W = Wrap<T>;
    Header h;
    if (!ReadHeader(code.data(), code.size(), h)) return false;
    if (h.rows != std::int64_t(rows) || h.cols != std::int64_t(cols) || std::max(rows, cols) < 2) return false;
    // More planes than the integers have bits: cfitsio's shifts would be
    // undefined.
    for (const int planes : h.planes)
        if (planes >= int(sizeof(T) * 8)) return false;
    const std::size_t n = rows * cols;
    auto& a = [this]() -> Buffer<T>& {
        if constexpr (sizeof(T) == 4) return narrow_; else return wide_;
    }();
    auto& work = [this]() -> Buffer<T>& {
        if constexpr (sizeof(T) == 4) return narrowWork_; else return wideWork_;
    }();
    if (a.size() < n) {
        a.clear();
        a.shrink_to_fit();
        ReserveLarge(a, n);
        a.resize(n);
    }

    // Each step's block of the inverse transform: its rows and columns, from
    // the tile's down to 1x1. The last step writes the tile's rows; the
    // others write into the work space, by turns into a part of a quarter
    // and one of a sixteenth of the tile.
    const int log2n = Log2Up(std::max(rows, cols));
    if (log2n + 2 >= int(sizeof(T) * 8)) return false;  // the rounding's bits would not fit
    std::size_t tops[64][2];
    std::size_t nxtop = 1, nytop = 1, nxf = rows, nyf = cols, c = std::size_t(1) << log2n;
    for (int k = log2n - 1; k >= 0; --k) {
        c >>= 1;
        nxtop <<= 1;
        nytop <<= 1;
        if (nxf <= c) --nxtop; else nxf -= c;
        if (nyf <= c) --nytop; else nyf -= c;
        tops[k][0] = nxtop;
        tops[k][1] = nytop;
    }
    if (tops[0][0] != rows || tops[0][1] != cols) return false;
    const std::size_t odd = log2n > 1 ? tops[1][0] * tops[1][1] : 0, even = log2n > 2 ? tops[2][0] * tops[2][1] : 0;

    const auto quadrants = Quadrants(rows, cols, h);
    std::size_t most = 0, cellsMost = 0;
    for (const Quadrant& q : quadrants) {
        const std::size_t cells = ((q.rows + 1) / 2) * ((q.cols + 1) / 2);
        most = std::max(most, cells * std::size_t(q.planes));
        cellsMost = std::max(cellsMost, cells);
    }
    const std::size_t workSize = std::max((most + 2 * cellsMost) / sizeof(T) + 1, odd + even + 2 * cols);
    if (work.size() < workSize) {
        work.clear();
        work.shrink_to_fit();
        ReserveLarge(work, workSize);
        work.resize(workSize);
    }
    // The planes as bytes in the work space.
    std::uint8_t* const planes = reinterpret_cast<std::uint8_t*>(work.data());
    BitReader in(code.data(), code.size(), 25);

    // Each quadrant's planes, then all of them put together into its place,
    // each coefficient written once.
    // A row pair of a quadrant as its planes are put together: for 32-bit
    // coefficients the left and right one of each pair in one 64-bit word,
    // the way the loop over the planes runs fastest.
    constexpr bool paired = sizeof(T) == 4;
    using Pair = std::conditional_t<paired, std::uint64_t, U>;
    constexpr std::size_t perCell = paired ? 1 : 2;
    std::vector<Pair> top, bottom;
    for (const Quadrant& q : quadrants) {
        if (q.planes == 0) {
            for (std::size_t i = 0; i < q.rows; ++i) std::fill_n(a.data() + (q.row + i) * cols + q.col, q.cols, T(0));
            continue;
        }
        if (q.rows == 0 || q.cols == 0) return false;
        const std::size_t halfRows = (q.rows + 1) / 2, halfCols = (q.cols + 1) / 2, cells = halfRows * halfCols;
        for (int bit = q.planes - 1; bit >= 0; --bit)
            if (!ReadPlane(in, q.rows, q.cols, planes + std::size_t(bit) * cells, planes + most)) return false;
        top.assign(perCell * halfCols, 0);
        bottom.assign(perCell * halfCols, 0);
        for (std::size_t i = 0; i < halfRows; ++i) {
            std::fill(top.begin(), top.end(), Pair(0));
            std::fill(bottom.begin(), bottom.end(), Pair(0));
            for (int bit = 0; bit < q.planes; ++bit) {
                const std::uint8_t* v = planes + std::size_t(bit) * cells + i * halfCols;
                if constexpr (paired) {
                    for (std::size_t j = 0; j < halfCols; ++j) {
                        const std::uint64_t b = v[j];
                        top[j] |= ((b >> 3 & 1) | (b >> 2 & 1) << 32) << bit;
                        bottom[j] |= ((b >> 1 & 1) | (b & 1) << 32) << bit;
                    }
                } else {
                    for (std::size_t j = 0; j < halfCols; ++j) {
                        const U b = U(v[j]);
                        top[2 * j] |= ((b >> 3) & 1) << bit;
                        top[2 * j + 1] |= ((b >> 2) & 1) << bit;
                        bottom[2 * j] |= ((b >> 1) & 1) << bit;
                        bottom[2 * j + 1] |= (b & 1) << bit;
                    }
                }
            }
            const auto put = [&](const std::vector<Pair>& from, T* row) {
                for (std::size_t j = 0; j < q.cols; ++j) {
                    if constexpr (paired)
                        row[j] = T(std::uint32_t(from[j / 2] >> (32 * (j % 2))));
                    else
                        row[j] = T(from[j]);
                }
            };
            T* row = a.data() + (q.row + 2 * i) * cols + q.col;
            put(top, row);
            if (2 * i + 1 < q.rows) put(bottom, row + cols);
        }
    }
    if (in.Nybble() != 0 || in.Past()) return false;  // the end mark

    // The signs, one bit for each coefficient that is not zero, in the
    // order of the tile's rows; the scale multiplied back in.
    in.Align();
    const T scale = h.scale > 1 ? T(h.scale) : T(1);
    for (std::size_t i = 0; i < n;) {
        const std::uint64_t w = in.Peek();
        unsigned used = 0;
        const std::size_t end = std::min(n, i + 57);
        for (; i < end && used < 57; ++i) {
            const T v = a[i];
            const unsigned nonzero = v != 0;
            const U minus = U(0) - U((w << used) >> 63 & nonzero);
            a[i] = T(((U(v) ^ minus) - minus) * U(scale));
            used += nonzero;
        }
        in.Skip(used);
    }
    if (in.Past()) return false;
    a[0] = T(U(T(h.sum)) * U(scale));  // the sum of all pixels, kept whole

    // The inverse transform, from 1x1 up: each step's sums are the output of
    // the step before.
    Rounding<T> r;
    r.shift = 1;
    r.bit0 = T(1) << (log2n - 1);
    r.bit1 = W::Shl(r.bit0, 1);
    const T bit2 = W::Shl(r.bit0, 2);
    r.mask0 = W::Neg(r.bit0);
    r.mask1 = W::Shl(r.mask0, 1);
    const T mask2 = W::Shl(r.mask0, 2);
    r.prnd0 = T(r.bit0 >> 1);
    r.prnd1 = T(r.bit1 >> 1);
    const T prnd2 = T(bit2 >> 1);
    r.nrnd0 = T(r.prnd0 - 1);
    r.nrnd1 = T(r.prnd1 - 1);
    const T nrnd2 = T(prnd2 - 1);
    T root = T(W::Add(a[0], a[0] >= 0 ? prnd2 : nrnd2) & mask2);
    const Smoother<T> sm{T(h.scale >> 1)};
    const bool smoothing = smooth && sm.smax > 0;

    T* const rowPair = work.data() + odd + even;
    std::vector<std::int32_t> cut(sizeof(T) == 4 ? 0 : cols);
    const auto emit = [&](std::size_t row, const T* values) {
        if constexpr (sizeof(T) == 4) {
            sink(row, values);
        } else {  // cfitsio keeps the low 32 bits of its 64-bit results
            for (std::size_t j = 0; j < cols; ++j) cut[j] = std::int32_t(std::uint32_t(U(values[j])));
            sink(row, cut.data());
        }
    };
    const T* h0s = &root;
    std::size_t h0Rows = 1, h0Cols = 1;
    for (int k = log2n - 1; k >= 0; --k) {
        nxtop = tops[k][0];
        nytop = tops[k][1];
        // The step before's output must be this step's sums.
        if ((nxtop + 1) / 2 != h0Rows || (nytop + 1) / 2 != h0Cols) return false;
        if (k == 0) {
            r.nrnd0 = 0;
            r.shift = 2;
        }
        const auto step = smoothing ? StepRows<T, true> : StepRows<T, false>;
        if (k > 0) {
            T* out = work.data() + (k % 2 ? 0 : odd);
            for (std::size_t I = 0; I < h0Rows; ++I) {
                T* o0 = out + 2 * I * nytop;
                step(I, h0s, a.data(), cols, nxtop, nytop, r, sm, o0, 2 * I + 1 < nxtop ? o0 + nytop : o0);
            }
            h0s = out;
        } else {
            for (std::size_t I = 0; I < h0Rows; ++I) {
                step(I, h0s, a.data(), cols, nxtop, nytop, r, sm, rowPair, rowPair + cols);
                emit(2 * I, rowPair);
                if (2 * I + 1 < rows) emit(2 * I + 1, rowPair + cols);
            }
        }
        h0Rows = nxtop;
        h0Cols = nytop;
        r.bit1 = r.bit0;
        r.bit0 = T(r.bit0 >> 1);
        r.mask1 = r.mask0;
        r.mask0 = T(r.mask0 >> 1);
        r.prnd1 = r.prnd0;
        r.prnd0 = T(r.prnd0 >> 1);
        r.nrnd1 = r.nrnd0;
        r.nrnd0 = T(r.prnd0 - 1);
    }
    return true;
}

template bool HcompressDecoder::Run<std::int32_t>(std::span<const std::uint8_t>, std::size_t, std::size_t, bool,
                                                  const RowSink&);
template bool HcompressDecoder::Run<std::int64_t>(std::span<const std::uint8_t>, std::size_t, std::size_t, bool,
                                                  const RowSink&);

bool HcompressTileFits(const std::uint8_t* p, std::size_t n, std::int64_t pixels) {
    Header h;
    if (!ReadHeader(p, n, h)) return false;
    // The decoder fills as many pixels as the stream says, in a buffer of
    // the tile's size; one of a single pixel it would shift by -1.
    if (h.rows <= 0 || h.cols <= 0 || h.rows * h.cols != pixels || pixels < 2) return false;
    const std::size_t rows = std::size_t(h.rows), cols = std::size_t(h.cols);
    BitReader in(p, n, 25);
    std::size_t ones = 0;
    std::vector<std::uint8_t> grid, any, work;
    for (const Quadrant& q : Quadrants(rows, cols, h)) {
        if (q.planes == 0) continue;
        // The decoder's work space for an empty quadrant is empty, and it
        // writes its first code there all the same.
        if (q.rows == 0 || q.cols == 0) return false;
        const std::size_t halfRows = (q.rows + 1) / 2, halfCols = (q.cols + 1) / 2, cells = halfRows * halfCols;
        grid.assign(cells, 0);
        any.assign(cells, 0);
        work.assign(2 * cells, 0);
        for (int bit = q.planes - 1; bit >= 0; --bit) {
            // Where cfitsio's decoder gives up it posts its message while it
            // holds its own lock, which posting takes again: it never returns.
            if (!ReadPlane(in, q.rows, q.cols, grid.data(), work.data())) return false;
            for (std::size_t i = 0; i < cells; ++i) any[i] |= grid[i];
        }
        // Each 4-bit value's bits are its 2x2 coefficients, cut at the
        // quadrant's edges.
        for (std::size_t i = 0; i < halfRows; ++i)
            for (std::size_t j = 0; j < halfCols; ++j) {
                std::uint8_t v = any[i * halfCols + j];
                if (2 * i + 1 >= q.rows) v &= 0b1100;
                if (2 * j + 1 >= q.cols) v &= 0b1010;
                ones += std::size_t((v & 1) + (v >> 1 & 1) + (v >> 2 & 1) + (v >> 3));
            }
    }
    // The end mark, which cfitsio's decoder would also give up on; then, from
    // a fresh byte, a sign bit for every coefficient that is not zero.
    if (in.Nybble() != 0) return false;
    in.Align();
    in.Skip(ones);
    return !in.Past();
}

}  // namespace velaro::frames::detail
