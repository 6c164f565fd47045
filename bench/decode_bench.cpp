// Reading a frame from its file: ours as the window does it, Qt's and
// stb_image's decoders on the same file, and the floor any full decode has to
// pay (read the bytes, write 32-bit pixels).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bench/frame_files.h"
#include "bench/headless_window.h"
#include "bench/sizes.h"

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

// The least a full decode does: open, read the whole file, close, and one plain
// pass that writes each pixel as 0x00BBGGRR. Both buffers are allocated once.
void ReadFloor(benchmark::State& state, FrameSize s) {
    const std::string path = FrameFile(s.w, s.h, s.bits);
    const std::size_t fileSize = std::filesystem::file_size(path);
    std::vector<std::uint8_t> bytes(fileSize);
    std::vector<std::uint32_t> pixels(std::size_t(s.w) * s.h);
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t got = 0;
        while (fd >= 0 && got < fileSize) {
            const ssize_t n = read(fd, bytes.data() + got, fileSize - got);
            if (n <= 0) break;
            got += std::size_t(n);
        }
        if (fd >= 0) close(fd);
        if (got != fileSize) {
            state.SkipWithError("short read");
            break;
        }
        const std::uint8_t* data = bytes.data() + Le32(&bytes[10]);
        std::uint32_t palette[256];
        if (s.bits == 8)
            for (int i = 0; i < 256; ++i) {
                const std::uint8_t* c = bytes.data() + 54 + 4 * i;
                palette[i] = c[2] | c[1] << 8 | std::uint32_t(c[0]) << 16;
            }
        const std::size_t stride = (std::size_t(s.w) * s.bits / 8 + 3) / 4 * 4;
        for (int y = 0; y < s.h; ++y) {
            const std::uint8_t* src = data + std::size_t(s.h - 1 - y) * stride;
            std::uint32_t* dst = pixels.data() + std::size_t(y) * s.w;
            if (s.bits == 8) {
                for (int x = 0; x < s.w; ++x) dst[x] = palette[src[x]];
            } else {
                const int step = s.bits / 8;
                for (int x = 0; x < s.w; ++x, src += step) dst[x] = src[2] | src[1] << 8 | std::uint32_t(src[0]) << 16;
            }
        }
        benchmark::DoNotOptimize(pixels.data());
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
        benchmark::RegisterBenchmark(("ReadFloor/" + name).c_str(), ReadFloor, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return 0;
}();

}  // namespace
}  // namespace velaro::bench
