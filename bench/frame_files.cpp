#include "bench/frame_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <tuple>

namespace velaro::bench {

namespace {

void Put(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// Removes the folder when the process ends normally.
struct Folder {
    std::string path;
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velaro-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
        path = pattern;
    }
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

tools::Frame StarFrame(int width, int height, std::int64_t frame) {
    tools::StarFieldOptions o;
    o.width = width;
    o.height = height;
    return tools::StarField(o).Render(frame);
}

std::vector<std::uint8_t> EncodeBmpBits(const tools::Frame& frame, int bits) {
    if (bits == 24) return tools::EncodeBmp(frame);
    const std::uint32_t w = std::uint32_t(frame.width), h = std::uint32_t(frame.height);
    const std::uint32_t paletteBytes = bits == 8 ? 256 * 4 : 0;
    const std::uint32_t stride = (w * std::uint32_t(bits) / 8 + 3) / 4 * 4;
    const std::uint32_t offset = 14 + 40 + paletteBytes;
    std::vector<std::uint8_t> out;
    out.reserve(offset + std::size_t(stride) * h);
    out.push_back('B');
    out.push_back('M');
    Put(out, offset + stride * h, 4), Put(out, 0, 4), Put(out, offset, 4);
    Put(out, 40, 4), Put(out, w, 4), Put(out, h, 4), Put(out, 1, 2), Put(out, std::uint32_t(bits), 2);
    Put(out, 0, 4), Put(out, stride * h, 4), Put(out, 2835, 4), Put(out, 2835, 4);
    Put(out, bits == 8 ? 256 : 0, 4), Put(out, 0, 4);
    if (bits == 8)
        for (std::uint32_t i = 0; i < 256; ++i) Put(out, i | i << 8 | i << 16, 4);
    for (int y = int(h) - 1; y >= 0; --y) {
        const std::size_t rowStart = out.size();
        for (int x = 0; x < int(w); ++x) {
            if (bits == 8) {
                out.push_back(frame.Red(x, y));
            } else {
                out.push_back(frame.Blue(x, y));
                out.push_back(frame.Green(x, y));
                out.push_back(frame.Red(x, y));
                out.push_back(0);
            }
        }
        out.resize(rowStart + stride, 0);
    }
    return out;
}

std::string FrameFile(int width, int height, int bits, std::int64_t frame, int probe) {
    static std::map<std::tuple<int, int, int, std::int64_t, int>, std::string> written;
    const auto key = std::make_tuple(width, height, bits, frame, probe);
    if (auto it = written.find(key); it != written.end()) return it->second;
    tools::Frame f = StarFrame(width, height, frame);
    if (probe >= 0 && width > 8 && height > 8) f.bgr[(std::size_t(8) * width + 8) * 3 + 2] = std::uint8_t(probe);
    const std::string path = BenchFolder() + "/" + std::to_string(width) + "x" + std::to_string(height) + "x" +
                             std::to_string(bits) + "-f" + std::to_string(frame) +
                             (probe >= 0 ? "-p" + std::to_string(probe) : std::string()) + ".bmp";
    tools::WriteFileAtomic(path, EncodeBmpBits(f, bits));
    written[key] = path;
    return path;
}

}  // namespace velaro::bench
