#include "platform/imageio/pixel_convert.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velaro::imageio {

namespace {

std::atomic<PixelPath> pathCap{PixelPath::Avx2};

inline std::uint16_t U16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t U32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline std::uint32_t Swap(std::uint32_t v) { return __builtin_bswap32(v); }

// B, G, R in memory; the colour value wants R in the low byte.
inline TColor FromBgr(const std::uint8_t* s) { return TColor(s[2]) | (TColor(s[1]) << 8) | (TColor(s[0]) << 16); }

// The grey ramp ffmpeg's gray output and mono cameras write: index i is (i, i, i).
bool IsGreyRamp(const Palette& pal) {
    for (std::uint32_t i = 0; i < 256; ++i)
        if (pal[i] != i * 0x010101u) return false;
    return true;
}

// One channel computed straight from its mask, for the reference.
std::uint32_t PlainChannel(std::uint32_t v, std::uint32_t mask) {
    if (mask == 0) return 0;
    std::uint32_t x = (v & mask) >> std::countr_zero(mask);
    int n = std::popcount(mask);
    if (n > 8) {
        x >>= n - 8;
        n = 8;
    }
    std::uint32_t r = 0;
    int filled = 0;
    while (filled < 8) {
        r = (r << n) | x;
        filled += n;
    }
    return r >> (filled - 8);
}

}  // namespace

PixelPath BestPixelPath() {
#if defined(__x86_64__)
    // The compiler's check for AVX2 also asks the system whether it saves the
    // 32-byte registers.
    static const PixelPath best = __builtin_cpu_supports("avx2")    ? PixelPath::Avx2
                                  : __builtin_cpu_supports("ssse3") ? PixelPath::Ssse3
                                                                    : PixelPath::Sse2;
    return best;
#else
    return PixelPath::Portable;
#endif
}

PixelPath CapPixelPath(PixelPath cap) { return pathCap.exchange(cap); }

Channel::Channel(std::uint32_t m) : mask(m) {
    if (m == 0) return;  // lut stays all zero
    shift = std::countr_zero(m);
    const int n = std::popcount(m);
    down = n > 8 ? n - 8 : 0;
    const int kept = n - down;  // 1..8 bits reach the table
    for (std::uint32_t x = 0; x < (1u << kept); ++x) {
        std::uint32_t r = 0;
        int filled = 0;
        while (filled < 8) {
            r = (r << kept) | x;
            filled += kept;
        }
        lut[x] = std::uint8_t(r >> (filled - 8));
    }
}

// The converters: n pixels from s to dst, n already cut to the bytes present.
struct Converters {
    using D = RowDecoder;

    static void Reference(const D& d, const std::uint8_t* s, std::size_t n, TColor* dst) {
        const RowLayout& L = d.L_;
        const Palette& pal = d.palette_;
        for (std::size_t x = 0; x < n; ++x) {
            switch (L.bits) {
                case 1: case 2: case 4: {
                    const std::size_t bit = x * std::size_t(L.bits);
                    const unsigned byte = s[bit / 8];
                    const unsigned index = (byte >> (8 - unsigned(L.bits) - bit % 8)) & ((1u << L.bits) - 1);
                    dst[x] = pal[index];
                    break;
                }
                case 8: dst[x] = pal[s[x]]; break;
                case 24: dst[x] = FromBgr(s + 3 * x); break;
                case 16:
                case 32: {
                    const std::uint32_t v = L.bits == 16 ? U16(s + 2 * x) : U32(s + 4 * x);
                    dst[x] = PlainChannel(v, L.masks[0]) | (PlainChannel(v, L.masks[1]) << 8) |
                             (PlainChannel(v, L.masks[2]) << 16);
                    break;
                }
            }
        }
    }

    // 1, 2 or 4 bits, the leftmost pixel in the high bits.
    static void Indexed(const D& d, const std::uint8_t* s, std::size_t n, TColor* dst) {
        const unsigned bits = unsigned(d.L_.bits), valueMask = (1u << bits) - 1;
        for (std::size_t x = 0; x < n; ++x) {
            const std::size_t bit = x * bits;
            const unsigned shift = 8 - bits - unsigned(bit & 7);
            dst[x] = d.palette_[(s[bit >> 3] >> shift) & valueMask];
        }
    }

    static void Indexed8(const D& d, const std::uint8_t* s, std::size_t n, TColor* dst) {
        for (std::size_t x = 0; x < n; ++x) dst[x] = d.palette_[s[x]];
    }

    static void Masked16(const D& d, const std::uint8_t* s, std::size_t n, TColor* dst) {
        for (std::size_t x = 0; x < n; ++x, s += 2) {
            const std::uint32_t v = U16(s);
            dst[x] = d.red_(v) | (d.green_(v) << 8) | (d.blue_(v) << 16);
        }
    }

    static void Masked32(const D& d, const std::uint8_t* s, std::size_t n, TColor* dst) {
        for (std::size_t x = 0; x < n; ++x, s += 4) {
            const std::uint32_t v = U32(s);
            dst[x] = d.red_(v) | (d.green_(v) << 8) | (d.blue_(v) << 16);
        }
    }

    // B, G, R, X with the usual masks.
    static void Bgrx32(const D&, const std::uint8_t* s, std::size_t n, TColor* dst) {
        for (std::size_t x = 0; x < n; ++x, s += 4) dst[x] = FromBgr(s);
    }

    // Four pixels are twelve bytes, read as three 32-bit words whose bytes a byte
    // swap puts in place, instead of twelve single loads.
    static void Bgr24(const D&, const std::uint8_t* s, std::size_t n, TColor* dst) {
        std::size_t x = 0;
        for (; x + 4 <= n; x += 4, s += 12) {
            const std::uint32_t w0 = U32(s), w1 = U32(s + 4), w2 = U32(s + 8);
            dst[x] = Swap(w0 << 8);
            dst[x + 1] = Swap(((w0 >> 24) | (w1 << 8)) << 8);
            dst[x + 2] = Swap(((w1 >> 16) | (w2 << 16)) << 8);
            dst[x + 3] = Swap(w2) & 0x00FFFFFFu;
        }
        for (; x < n; ++x, s += 3) dst[x] = FromBgr(s);
    }

#if defined(__x86_64__)
    // The vector paths write whole 16- or 32-byte blocks to memory in streaming
    // stores, which skip reading the bitmap's old content into the cache only to
    // overwrite it: a frame is larger than the cache. They leave the stores in
    // flight (RowDecoder::Fence). Pixels up to the first block boundary of dst
    // (Head) and after the last whole block (Tail) go one by one through `one`.
    template <std::size_t kBytesPerPixel, std::size_t kBlock = 16, typename One>
    static std::size_t Head(const std::uint8_t* s, std::size_t n, TColor* dst, One one) {
        std::size_t x = 0;
        for (; x < n && (reinterpret_cast<std::uintptr_t>(dst + x) & (kBlock - 1)) != 0; ++x)
            dst[x] = one(s + kBytesPerPixel * x);
        return x;
    }
    template <std::size_t kBytesPerPixel, typename One>
    static void Tail(const std::uint8_t* s, std::size_t x, std::size_t n, TColor* dst, One one) {
        for (; x < n; ++x) dst[x] = one(s + kBytesPerPixel * x);
    }
    static TColor Grey(const std::uint8_t* p) { return TColor(*p) * 0x010101u; }
    static __m128i* At(TColor* dst, std::size_t x) { return reinterpret_cast<__m128i*>(dst + x); }
    static __m128i Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

    static void Bgr24Sse2(const D&, const std::uint8_t* s, std::size_t n, TColor* dst) {
        std::size_t x = Head<3>(s, n, dst, FromBgr);
        for (; x + 4 <= n; x += 4) {
            const std::uint8_t* p = s + 3 * x;
            const std::uint32_t w0 = U32(p), w1 = U32(p + 4), w2 = U32(p + 8);
            _mm_stream_si128(At(dst, x),
                             _mm_set_epi32(int(Swap(w2) & 0x00FFFFFFu), int(Swap(((w1 >> 16) | (w2 << 16)) << 8)),
                                           int(Swap(((w0 >> 24) | (w1 << 8)) << 8)), int(Swap(w0 << 8))));
        }
        Tail<3>(s, x, n, dst, FromBgr);
    }

    // Sixteen pixels (48 bytes) at a time with four byte shuffles.
    __attribute__((target("ssse3"))) static void Bgr24Ssse3(const D&, const std::uint8_t* s, std::size_t n,
                                                             TColor* dst) {
        // B, G, R of four pixels to R, G, B, 0.
        const __m128i order = _mm_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128);
        std::size_t x = Head<3>(s, n, dst, FromBgr);
        for (; x + 16 <= n; x += 16) {
            const std::uint8_t* p = s + 3 * x;
            const __m128i a = Load(p), b = Load(p + 16), c = Load(p + 32);
            __m128i* out = At(dst, x);
            _mm_stream_si128(out, _mm_shuffle_epi8(a, order));
            _mm_stream_si128(out + 1, _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), order));
            _mm_stream_si128(out + 2, _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), order));
            _mm_stream_si128(out + 3, _mm_shuffle_epi8(_mm_srli_si128(c, 4), order));
        }
        Tail<3>(s, x, n, dst, FromBgr);
    }

    // B, G, R, X to R, G, B, 0: blue and red trade places, green stays.
    static void Bgrx32Sse2(const D&, const std::uint8_t* s, std::size_t n, TColor* dst) {
        const __m128i rbMask = _mm_set1_epi32(0x00FF00FF), gMask = _mm_set1_epi32(0x0000FF00);
        std::size_t x = Head<4>(s, n, dst, FromBgr);
        for (; x + 4 <= n; x += 4) {
            const __m128i v = Load(s + 4 * x);
            const __m128i rb = _mm_and_si128(v, rbMask);
            const __m128i swapped = _mm_or_si128(_mm_srli_epi32(rb, 16), _mm_slli_epi32(rb, 16));
            _mm_stream_si128(At(dst, x), _mm_or_si128(_mm_and_si128(swapped, rbMask), _mm_and_si128(v, gMask)));
        }
        Tail<4>(s, x, n, dst, FromBgr);
    }

    __attribute__((target("ssse3"))) static void Bgrx32Ssse3(const D&, const std::uint8_t* s, std::size_t n,
                                                              TColor* dst) {
        const __m128i order = _mm_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128);
        std::size_t x = Head<4>(s, n, dst, FromBgr);
        for (; x + 4 <= n; x += 4) _mm_stream_si128(At(dst, x), _mm_shuffle_epi8(Load(s + 4 * x), order));
        Tail<4>(s, x, n, dst, FromBgr);
    }

    // Any palette: four lookups per block.
    static void Indexed8Sse2(const D& d, const std::uint8_t* s, std::size_t n, TColor* dst) {
        const Palette& pal = d.palette_;
        const auto one = [&](const std::uint8_t* p) { return pal[*p]; };
        std::size_t x = Head<1>(s, n, dst, one);
        for (; x + 4 <= n; x += 4) {
            const std::uint8_t* p = s + x;
            _mm_stream_si128(At(dst, x), _mm_setr_epi32(int(pal[p[0]]), int(pal[p[1]]), int(pal[p[2]]), int(pal[p[3]])));
        }
        Tail<1>(s, x, n, dst, one);
    }

    // The grey ramp needs no lookup: index i becomes (i, i, i), sixteen at a time.
    static void Grey8Sse2(const D&, const std::uint8_t* s, std::size_t n, TColor* dst) {
        const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
        std::size_t x = Head<1>(s, n, dst, Grey);
        for (; x + 16 <= n; x += 16) {
            const __m128i v = Load(s + x);
            const __m128i lo = _mm_unpacklo_epi8(v, v), hi = _mm_unpackhi_epi8(v, v);
            __m128i* out = At(dst, x);
            _mm_stream_si128(out, _mm_and_si128(_mm_unpacklo_epi16(lo, lo), keep));
            _mm_stream_si128(out + 1, _mm_and_si128(_mm_unpackhi_epi16(lo, lo), keep));
            _mm_stream_si128(out + 2, _mm_and_si128(_mm_unpacklo_epi16(hi, hi), keep));
            _mm_stream_si128(out + 3, _mm_and_si128(_mm_unpackhi_epi16(hi, hi), keep));
        }
        Tail<1>(s, x, n, dst, Grey);
    }

    __attribute__((target("ssse3"))) static void Grey8Ssse3(const D&, const std::uint8_t* s, std::size_t n,
                                                             TColor* dst) {
        const __m128i o0 = _mm_setr_epi8(0, 0, 0, -128, 1, 1, 1, -128, 2, 2, 2, -128, 3, 3, 3, -128);
        const __m128i four = _mm_setr_epi8(4, 4, 4, 0, 4, 4, 4, 0, 4, 4, 4, 0, 4, 4, 4, 0);
        const __m128i o1 = _mm_add_epi8(o0, four), o2 = _mm_add_epi8(o1, four), o3 = _mm_add_epi8(o2, four);
        std::size_t x = Head<1>(s, n, dst, Grey);
        for (; x + 16 <= n; x += 16) {
            const __m128i v = Load(s + x);
            __m128i* out = At(dst, x);
            _mm_stream_si128(out, _mm_shuffle_epi8(v, o0));
            _mm_stream_si128(out + 1, _mm_shuffle_epi8(v, o1));
            _mm_stream_si128(out + 2, _mm_shuffle_epi8(v, o2));
            _mm_stream_si128(out + 3, _mm_shuffle_epi8(v, o3));
        }
        Tail<1>(s, x, n, dst, Grey);
    }

    // The AVX2 paths: twice the pixels per shuffle, and each streaming store
    // fills half a cache line. Measured on the 2-core test machine, a 3840x2160
    // frame is written about a tenth faster than in 16-byte stores.
    static __m256i* At256(TColor* dst, std::size_t x) { return reinterpret_cast<__m256i*>(dst + x); }
    __attribute__((target("avx2"))) static __m256i Load2(const std::uint8_t* lo, const std::uint8_t* hi) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(lo)), Load(hi), 1);
    }

    // Sixteen pixels (48 bytes) at a time: four 16-byte loads at 12-byte steps
    // put four pixels at the start of each 128-bit lane, except the last, which
    // loads from 4 bytes earlier (so nothing past the 48 bytes is read) and is
    // shuffled from 4 bytes further on.
    __attribute__((target("avx2"))) static void Bgr24Avx2(const D&, const std::uint8_t* s, std::size_t n,
                                                           TColor* dst) {
        const __m128i order = _mm_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128);
        const __m128i later = _mm_add_epi8(order, _mm_setr_epi8(4, 4, 4, 0, 4, 4, 4, 0, 4, 4, 4, 0, 4, 4, 4, 0));
        const __m256i first = _mm256_broadcastsi128_si256(order);
        const __m256i second = _mm256_inserti128_si256(first, later, 1);
        std::size_t x = Head<3, 32>(s, n, dst, FromBgr);
        for (; x + 16 <= n; x += 16) {
            const std::uint8_t* p = s + 3 * x;
            __m256i* out = At256(dst, x);
            _mm256_stream_si256(out, _mm256_shuffle_epi8(Load2(p, p + 12), first));
            _mm256_stream_si256(out + 1, _mm256_shuffle_epi8(Load2(p + 24, p + 32), second));
        }
        Tail<3>(s, x, n, dst, FromBgr);
    }

    __attribute__((target("avx2"))) static void Bgrx32Avx2(const D&, const std::uint8_t* s, std::size_t n,
                                                            TColor* dst) {
        const __m256i order = _mm256_broadcastsi128_si256(
            _mm_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128));
        std::size_t x = Head<4, 32>(s, n, dst, FromBgr);
        for (; x + 8 <= n; x += 8)
            _mm256_stream_si256(At256(dst, x),
                                _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x)), order));
        Tail<4>(s, x, n, dst, FromBgr);
    }

    // Sixteen grey indices in both lanes; each shuffle spreads eight of them.
    __attribute__((target("avx2"))) static void Grey8Avx2(const D&, const std::uint8_t* s, std::size_t n,
                                                           TColor* dst) {
        const __m256i o0 = _mm256_setr_epi8(0, 0, 0, -128, 1, 1, 1, -128, 2, 2, 2, -128, 3, 3, 3, -128,  //
                                            4, 4, 4, -128, 5, 5, 5, -128, 6, 6, 6, -128, 7, 7, 7, -128);
        const __m256i eight = _mm256_setr_epi8(8, 8, 8, 0, 8, 8, 8, 0, 8, 8, 8, 0, 8, 8, 8, 0,  //
                                               8, 8, 8, 0, 8, 8, 8, 0, 8, 8, 8, 0, 8, 8, 8, 0);
        const __m256i o1 = _mm256_add_epi8(o0, eight);
        std::size_t x = Head<1, 32>(s, n, dst, Grey);
        for (; x + 16 <= n; x += 16) {
            const __m256i v = _mm256_broadcastsi128_si256(Load(s + x));
            __m256i* out = At256(dst, x);
            _mm256_stream_si256(out, _mm256_shuffle_epi8(v, o0));
            _mm256_stream_si256(out + 1, _mm256_shuffle_epi8(v, o1));
        }
        Tail<1>(s, x, n, dst, Grey);
    }
#endif

#if defined(__x86_64__)
    // One layout's converters on each path, plainest first, as PixelPath counts them.
    using ByPath = std::array<D::Converter, 4>;
    static D::Converter On(PixelPath p, const ByPath& converters) { return converters[std::size_t(p)]; }
#endif

    static D::Converter Choose(const D& d) {
        const RowLayout& L = d.L_;
        [[maybe_unused]] const PixelPath p = d.path_;
        switch (L.bits) {
            case 8:
#if defined(__x86_64__)
                if (IsGreyRamp(d.palette_)) return On(p, {Indexed8, Grey8Sse2, Grey8Ssse3, Grey8Avx2});
                return On(p, {Indexed8, Indexed8Sse2, Indexed8Sse2, Indexed8Sse2});
#else
                return Indexed8;
#endif
            case 16: return Masked16;
            case 24:
#if defined(__x86_64__)
                return On(p, {Bgr24, Bgr24Sse2, Bgr24Ssse3, Bgr24Avx2});
#else
                return Bgr24;
#endif
            case 32:
                if (L.masks != std::array<std::uint32_t, 3>{0x00FF0000, 0x0000FF00, 0x000000FF}) return Masked32;
#if defined(__x86_64__)
                return On(p, {Bgrx32, Bgrx32Sse2, Bgrx32Ssse3, Bgrx32Avx2});
#else
                return Bgrx32;
#endif
            default: return Indexed;
        }
    }
};

RowDecoder::RowDecoder(const RowLayout& layout)
    : L_(layout),
      red_(layout.masks[0]),
      green_(layout.masks[1]),
      blue_(layout.masks[2]),
      stride_(std::size_t((std::uint64_t(layout.width) * std::uint64_t(layout.bits) + 31) / 32 * 4)),
      path_(std::min(BestPixelPath(), pathCap.load())) {
    if (L_.palette) palette_ = *L_.palette;  // entries beyond the table are black
    L_.palette = &palette_;
    convert_ = Converters::Choose(*this);
}

void RowDecoder::Fence() {
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

std::size_t RowDecoder::Available(std::size_t avail) const {
    return std::min<std::size_t>(std::size_t(L_.width), std::min(avail, stride_) * 8 / std::size_t(L_.bits));
}

void RowDecoder::Decode(const std::uint8_t* s, std::size_t avail, TColor* dst) const {
    const std::size_t n = Available(avail);
    convert_(*this, s, n, dst);
    std::fill(dst + n, dst + L_.width, clBlack);
}

void RowDecoder::DecodeReference(const std::uint8_t* s, std::size_t avail, TColor* dst) const {
    const std::size_t n = Available(avail);
    Converters::Reference(*this, s, n, dst);
    std::fill(dst + n, dst + L_.width, clBlack);
}

namespace {

// A reusable block for pixel data on its way from the source to the bitmap: small
// enough to stay in the processor's cache, so each byte is fetched from the file
// cache once and written to the bitmap once.
constexpr std::size_t kChunkBytes = std::size_t(256) << 10;

std::vector<std::uint8_t>& ChunkBuffer(std::size_t bytes) {
    thread_local std::vector<std::uint8_t> buffer;
    if (buffer.size() < bytes) buffer.resize(bytes);
    return buffer;
}

// Gives a very large chunk buffer (one row of an extremely wide picture) back.
void TrimChunkBuffer() {
    std::vector<std::uint8_t>& buffer = ChunkBuffer(0);
    if (buffer.size() > 4 * kChunkBytes) std::vector<std::uint8_t>().swap(buffer);
}

// Stored row r (in file order) of bitmap row y.
int StoredRow(const RowLayout& L, int y) { return L.topDown ? y : L.height - 1 - y; }

}  // namespace

void DecodeAllRows(ByteSource& source, const RowDecoder& rows, TBitmap& bmp) {
    const RowLayout& L = rows.Layout();
    const std::size_t stride = rows.Stride();
    const std::size_t perChunk = std::max<std::size_t>(1, kChunkBytes / stride);
    std::vector<std::uint8_t>& buffer = ChunkBuffer(perChunk * stride);
    bool ended = false;  // a read came up short: the data ends there
    for (std::size_t r0 = 0; r0 < std::size_t(L.height); r0 += perChunk) {
        const std::size_t count = std::min(perChunk, std::size_t(L.height) - r0);
        const std::size_t want = count * stride;
        const std::size_t got = ended ? 0 : source.ReadAt(L.pixelOffset + r0 * stride, buffer.data(), want);
        ended = got < want;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = i * stride;
            TColor* dst = bmp.ScanLine(StoredRow(L, int(r0 + i)));
            rows.Decode(buffer.data() + std::min(at, got), got > at ? got - at : 0, dst);
        }
    }
    RowDecoder::Fence();
    TrimChunkBuffer();
}

void DecodeSomeRows(ByteSource& source, const RowDecoder& rows, TBitmap& bmp, const std::vector<int>& wanted) {
    const RowLayout& L = rows.Layout();
    const std::size_t stride = rows.Stride();
    // In file order, so that a short read ends the reading as it does for the
    // whole picture.
    std::vector<int> stored;
    for (int y : wanted)
        if (y >= 0 && y < L.height) stored.push_back(StoredRow(L, y));  // others read as clInvalid
    std::sort(stored.begin(), stored.end());
    stored.erase(std::unique(stored.begin(), stored.end()), stored.end());
    std::vector<std::uint8_t>& buffer = ChunkBuffer(stride);
    bool ended = false;
    for (int r : stored) {
        const std::size_t got =
            ended ? 0 : source.ReadAt(L.pixelOffset + std::uint64_t(r) * stride, buffer.data(), stride);
        ended = got < stride;
        rows.Decode(buffer.data(), got, bmp.ScanLine(StoredRow(L, r)));
    }
    RowDecoder::Fence();
    TrimChunkBuffer();
}

}  // namespace velaro::imageio
