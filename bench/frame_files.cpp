#include "bench/frame_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <tuple>

#include "tests/support/bmp_builder.h"
#include "tests/support/temp_dir.h"

namespace velaro::bench {

namespace {

// Removes the folder when the process ends normally.
struct Folder {
    std::string path;
    Folder() : path(velaro::testing::MakeTempDir("velaro-bench-").string()) {}
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::string& BenchFolder() {
    static Folder folder;
    return folder.path;
}

simulation::Frame StarFrame(int width, int height, std::int64_t frame) {
    simulation::StarFieldOptions o;
    o.width = width;
    o.height = height;
    return simulation::StarField(o).Render(frame);
}

std::vector<std::uint8_t> EncodeBmpBits(const simulation::Frame& frame, int bits) {
    if (bits == 24) return simulation::EncodeBmp(frame);
    testbmp::BmpSpec layout;
    layout.width = frame.width;
    layout.height = frame.height;
    layout.bits = std::uint16_t(bits);
    if (bits == 8)
        for (int i = 0; i < 256; ++i) layout.table.push_back(RGB(std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)));
    layout.pixels = testbmp::PackRows(frame.width, frame.height, bits, [&](int x, int y) {
        if (bits == 8) return std::uint32_t(frame.Red(x, y));
        return std::uint32_t(frame.Blue(x, y)) | std::uint32_t(frame.Green(x, y)) << 8 |
               std::uint32_t(frame.Red(x, y)) << 16;
    });
    return testbmp::BuildBmp(layout);
}

std::string FrameFile(int width, int height, int bits, std::int64_t frame, int probe) {
    static std::map<std::tuple<int, int, int, std::int64_t, int>, std::string> written;
    const auto key = std::make_tuple(width, height, bits, frame, probe);
    if (auto it = written.find(key); it != written.end()) return it->second;
    simulation::Frame f = StarFrame(width, height, frame);
    if (probe >= 0 && width > 8 && height > 8) f.bgr[(std::size_t(8) * width + 8) * 3 + 2] = std::uint8_t(probe);
    const std::string path = BenchFolder() + "/" + std::to_string(width) + "x" + std::to_string(height) + "x" +
                             std::to_string(bits) + "-f" + std::to_string(frame) +
                             (probe >= 0 ? "-p" + std::to_string(probe) : std::string()) + ".bmp";
    simulation::WriteFileAtomic(path, EncodeBmpBits(f, bits));
    written[key] = path;
    return path;
}

}  // namespace velaro::bench
