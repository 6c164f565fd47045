// Reading a frame from its file: ours as the window does it, Qt's and
// stb_image's decoders on the same file, and the floor any full decode has to
// pay (read the bytes, write 32-bit pixels).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/frame_files.h"
#include "bench/headless_window.h"
#include "bench/sizes.h"
#include "platform/graphics/pixel_buffer.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

#ifdef VELARO_WITH_QT
#include <QImage>
#include <QString>
#endif

namespace velaro::bench {
namespace {

void DecodeOurs(benchmark::State& state, FrameSize s) {
    const std::string path = FrameFile(s.w, s.h, s.bits);
    HeadlessWindow window;
    window.form->OpenDialog1->SetFileName(path);
    for (auto _ : state) {
        window.form->LoadCurrentFile(*window.form->Image1);
        benchmark::ClobberMemory();
    }
    if (window.form->Image1->Width() != s.w) state.SkipWithError("Image1 did not take the frame's size");
}

#ifdef VELARO_WITH_QT
void DecodeQt(benchmark::State& state, FrameSize s) {
    const QString path = QString::fromStdString(FrameFile(s.w, s.h, s.bits));
    for (auto _ : state) {
        QImage image(path);
        if (image.width() != s.w) {
            state.SkipWithError("QImage could not read the frame");
            break;
        }
        benchmark::DoNotOptimize(image.constBits());
    }
}
#endif

void DecodeStb(benchmark::State& state, FrameSize s) {
    const std::string path = FrameFile(s.w, s.h, s.bits);
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &n, 0);
        if (!pixels || w != s.w) {
            state.SkipWithError("stb_image could not read the frame");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

std::uint32_t Le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// What the machine's bandwidth allows a full decode: open the file, read the
// pixel data in 256 KiB blocks of whole rows into one reused buffer (as our
// reader does), and write 4 bytes per pixel to a frame allocated once, with
// streaming stores and no conversion at all (each store takes 16 bytes of the
// row as they come). The frame comes from the bitmaps' own allocator, so that
// both write to the same kind of pages (huge ones where the system gives them);
// 32-byte stores measured no faster here.
//
// With `frames` 2 the frames are written in turn, as the window must: the frame
// on screen stays whole until the next one is read. The difference between the
// two floors is what that rule costs on the machine at hand.
void CopyFloor(benchmark::State& state, FrameSize s, int frames) {
    const std::string path = FrameFile(s.w, s.h, s.bits);
    const std::size_t bpp = std::size_t(s.bits) / 8;
    const std::size_t stride = (std::size_t(s.w) * bpp + 3) / 4 * 4;
    const std::size_t perBlock = std::max<std::size_t>(1, (std::size_t(256) << 10) / stride);
    std::vector<std::uint8_t> block(perBlock * stride + 64);
    std::vector<PixelBuffer> frame;
    for (int f = 0; f < frames; ++f) {
        frame.emplace_back(std::size_t(s.w) * s.h);
        // No page faults in the loop: the decoder reuses its frames too.
        std::memset(frame.back().data(), 0, std::size_t(s.w) * s.h * 4);
    }
    std::size_t turn = 0;
    for (auto _ : state) {
        TColor* const pixels = frame[turn++ % frame.size()].data();
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::uint8_t head[14];
        if (fd < 0 || pread(fd, head, sizeof head, 0) != ssize_t(sizeof head)) {
            state.SkipWithError("cannot read the frame");
            break;
        }
        const std::size_t offset = Le32(head + 10);
        for (std::size_t r0 = 0; r0 < std::size_t(s.h); r0 += perBlock) {
            const std::size_t rows = std::min(perBlock, std::size_t(s.h) - r0);
            if (pread(fd, block.data(), rows * stride, off_t(offset + r0 * stride)) != ssize_t(rows * stride)) {
                state.SkipWithError("short read");
                break;
            }
            for (std::size_t i = 0; i < rows; ++i) {
                const std::uint8_t* src = block.data() + i * stride;
                std::uint32_t* dst = pixels + (std::size_t(s.h) - 1 - r0 - i) * std::size_t(s.w);
                std::size_t x = 0;
                for (; x < std::size_t(s.w) && (reinterpret_cast<std::uintptr_t>(dst + x) & 15); ++x) dst[x] = src[x * bpp];
                for (; x + 4 <= std::size_t(s.w); x += 4)
                    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + x),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * bpp)));
                for (; x < std::size_t(s.w); ++x) dst[x] = src[x * bpp];
            }
        }
        _mm_sfence();
        close(fd);
        benchmark::DoNotOptimize(pixels);
        benchmark::ClobberMemory();
    }
}

const int registered = [] {
    for (const FrameSize& s : kDecodeSizes) {
        const std::string name = s.Name();
        benchmark::RegisterBenchmark(("DecodeBmp/ours/" + name).c_str(), DecodeOurs, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#ifdef VELARO_WITH_QT
        benchmark::RegisterBenchmark(("DecodeBmp/qt/" + name).c_str(), DecodeQt, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#endif
        benchmark::RegisterBenchmark(("DecodeBmp/stb/" + name).c_str(), DecodeStb, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("CopyFloor/" + name).c_str(), CopyFloor, s, 1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("CopyFloorTwoFrames/" + name).c_str(), CopyFloor, s, 2)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return 0;
}();

}  // namespace
}  // namespace velaro::bench
