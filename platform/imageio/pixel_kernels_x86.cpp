// The x86 kernels of the row converters: SSE2 (every x86-64 processor), SSSE3
// and AVX2, each compiled for its instruction set with a target attribute and
// chosen only where the processor runs it (BestPixelPath). Any other processor
// gets none, and every format takes its portable converter.
#include "platform/imageio/pixel_format.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "platform/imageio/le_bytes.h"

namespace velaro::imageio {

namespace {

inline std::uint32_t Swap(std::uint32_t v) { return __builtin_bswap32(v); }

// The vector paths write whole 16- or 32-byte blocks to memory in streaming
// stores, which skip reading the bitmap's old content into the cache only to
// overwrite it: a frame is larger than the cache. They leave the stores in
// flight (FenceStreamingStores). Pixels up to the first block boundary of dst
// (Head) and after the last whole block (Tail) go one by one through `one`.
template <std::size_t kBytesPerPixel, std::size_t kBlock = 16, typename One>
std::size_t Head(const std::uint8_t* s, std::size_t n, TColor* dst, One one) {
    std::size_t x = 0;
    for (; x < n && (reinterpret_cast<std::uintptr_t>(dst + x) & (kBlock - 1)) != 0; ++x)
        dst[x] = one(s + kBytesPerPixel * x);
    return x;
}
template <std::size_t kBytesPerPixel, typename One>
void Tail(const std::uint8_t* s, std::size_t x, std::size_t n, TColor* dst, One one) {
    for (; x < n; ++x) dst[x] = one(s + kBytesPerPixel * x);
}
TColor Grey(const std::uint8_t* p) { return TColor(*p) * 0x010101u; }
__m128i* At(TColor* dst, std::size_t x) { return reinterpret_cast<__m128i*>(dst + x); }
__m128i Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

void Bgr24Sse2(const RowPixels&, const std::uint8_t* s, std::size_t n, TColor* dst) {
    std::size_t x = Head<3>(s, n, dst, FromBgr);
    for (; x + 4 <= n; x += 4) {
        const std::uint8_t* p = s + 3 * x;
        const std::uint32_t w0 = LeU32(p), w1 = LeU32(p + 4), w2 = LeU32(p + 8);
        _mm_stream_si128(At(dst, x),
                         _mm_set_epi32(int(Swap(w2) & 0x00FFFFFFu), int(Swap(((w1 >> 16) | (w2 << 16)) << 8)),
                                       int(Swap(((w0 >> 24) | (w1 << 8)) << 8)), int(Swap(w0 << 8))));
    }
    Tail<3>(s, x, n, dst, FromBgr);
}

// Sixteen pixels (48 bytes) at a time with four byte shuffles.
__attribute__((target("ssse3"))) void Bgr24Ssse3(const RowPixels&, const std::uint8_t* s, std::size_t n,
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
void Bgrx32Sse2(const RowPixels&, const std::uint8_t* s, std::size_t n, TColor* dst) {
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

__attribute__((target("ssse3"))) void Bgrx32Ssse3(const RowPixels&, const std::uint8_t* s, std::size_t n,
                                                  TColor* dst) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128);
    std::size_t x = Head<4>(s, n, dst, FromBgr);
    for (; x + 4 <= n; x += 4) _mm_stream_si128(At(dst, x), _mm_shuffle_epi8(Load(s + 4 * x), order));
    Tail<4>(s, x, n, dst, FromBgr);
}

// Any palette: four lookups per block.
void Indexed8Sse2(const RowPixels& d, const std::uint8_t* s, std::size_t n, TColor* dst) {
    const Palette& pal = d.palette;
    const auto one = [&](const std::uint8_t* p) { return pal[*p]; };
    std::size_t x = Head<1>(s, n, dst, one);
    for (; x + 4 <= n; x += 4) {
        const std::uint8_t* p = s + x;
        _mm_stream_si128(At(dst, x), _mm_setr_epi32(int(pal[p[0]]), int(pal[p[1]]), int(pal[p[2]]), int(pal[p[3]])));
    }
    Tail<1>(s, x, n, dst, one);
}

// The grey ramp needs no lookup: index i becomes (i, i, i), sixteen at a time.
void Grey8Sse2(const RowPixels&, const std::uint8_t* s, std::size_t n, TColor* dst) {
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

__attribute__((target("ssse3"))) void Grey8Ssse3(const RowPixels&, const std::uint8_t* s, std::size_t n,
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
__m256i* At256(TColor* dst, std::size_t x) { return reinterpret_cast<__m256i*>(dst + x); }
__attribute__((target("avx2"))) __m256i Load2(const std::uint8_t* lo, const std::uint8_t* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(lo)), Load(hi), 1);
}

// Sixteen pixels (48 bytes) at a time: four 16-byte loads at 12-byte steps
// put four pixels at the start of each 128-bit lane, except the last, which
// loads from 4 bytes earlier (so nothing past the 48 bytes is read) and is
// shuffled from 4 bytes further on.
__attribute__((target("avx2"))) void Bgr24Avx2(const RowPixels&, const std::uint8_t* s, std::size_t n,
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

__attribute__((target("avx2"))) void Bgrx32Avx2(const RowPixels&, const std::uint8_t* s, std::size_t n,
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
__attribute__((target("avx2"))) void Grey8Avx2(const RowPixels&, const std::uint8_t* s, std::size_t n,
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

}  // namespace

PixelPath BestPixelPath() {
    // The compiler's check for AVX2 also asks the system whether it saves the
    // 32-byte registers.
    static const PixelPath best = __builtin_cpu_supports("avx2")    ? PixelPath::Avx2
                                  : __builtin_cpu_supports("ssse3") ? PixelPath::Ssse3
                                                                    : PixelPath::Sse2;
    return best;
}

Converter VectorConverter(RowFormat format, PixelPath path) {
    // By path: SSE2, SSSE3, AVX2.
    using ByPath = std::array<Converter, 3>;
    ByPath kernels{};
    switch (format) {
        case RowFormat::Index8: kernels = {Indexed8Sse2, Indexed8Sse2, Indexed8Sse2}; break;
        case RowFormat::Grey8: kernels = {Grey8Sse2, Grey8Ssse3, Grey8Avx2}; break;
        case RowFormat::Bgr24: kernels = {Bgr24Sse2, Bgr24Ssse3, Bgr24Avx2}; break;
        case RowFormat::Bgrx32: kernels = {Bgrx32Sse2, Bgrx32Ssse3, Bgrx32Avx2}; break;
        default: return nullptr;  // the plain loop is as fast as anything here
    }
    return path == PixelPath::Portable ? nullptr : kernels[std::size_t(path) - 1];
}

void FenceStreamingStores() { _mm_sfence(); }

}  // namespace velaro::imageio

#else

namespace velaro::imageio {

PixelPath BestPixelPath() { return PixelPath::Portable; }
Converter VectorConverter(RowFormat, PixelPath) { return nullptr; }
void FenceStreamingStores() {}

}  // namespace velaro::imageio

#endif
