#include "tests/support/ico_writer.h"

namespace velaro::testing {

Bytes IconDib(int width, int height, int bits, const std::vector<std::uint32_t>& palette,
              const std::vector<std::uint32_t>& values, const std::vector<int>& mask) {
    ByteWriter w;
    w.U32(40).I32(width).I32(height * 2).U16(1).U16(bits).U32(0).U32(0).I32(0).I32(0);
    w.U32(static_cast<std::uint32_t>(palette.size())).U32(0);
    for (std::uint32_t c : palette) w.U8(c & 0xFF).U8(c >> 8 & 0xFF).U8(c >> 16 & 0xFF).U8(0);
    const std::size_t stride = (std::size_t(width) * bits + 31) / 32 * 4;
    for (int y = height - 1; y >= 0; --y) {
        Bytes row(stride, 0);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = values.at(std::size_t(y) * width + x);
            switch (bits) {
                case 1: row[x / 8] |= static_cast<std::uint8_t>((v & 1) << (7 - x % 8)); break;
                case 4: row[x / 2] |= static_cast<std::uint8_t>((v & 0xF) << (x % 2 ? 0 : 4)); break;
                case 8: row[x] = static_cast<std::uint8_t>(v); break;
                default:
                    for (int k = 0; k < bits / 8; ++k) row[x * (bits / 8) + k] = static_cast<std::uint8_t>(v >> (8 * k));
            }
        }
        w.Append(row);
    }
    const std::size_t maskStride = (std::size_t(width) + 31) / 32 * 4;
    for (int y = height - 1; y >= 0; --y) {
        Bytes row(maskStride, 0);
        for (int x = 0; x < width; ++x)
            if (!mask.empty() && mask.at(std::size_t(y) * width + x)) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        w.Append(row);
    }
    return w.Get();
}

Bytes SolidIconDib(int width, int height, std::uint32_t argb) {
    return IconDib(width, height, 32, {}, std::vector<std::uint32_t>(std::size_t(width) * height, argb));
}

Bytes IcoFile(const std::vector<Bytes>& images, unsigned type) {
    ByteWriter w;
    w.U16(0).U16(type).U16(static_cast<unsigned>(images.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const Bytes& image : images) {
        w.U8(0).U8(0).U8(0).U8(0).U16(1).U16(0).U32(static_cast<std::uint32_t>(image.size())).U32(offset);
        offset += static_cast<std::uint32_t>(image.size());
    }
    for (const Bytes& image : images) w.Append(image);
    return w.Get();
}

}  // namespace velaro::testing
