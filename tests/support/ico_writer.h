// Icon files written in memory for tests, benchmarks and the fuzz corpus: the
// one icon writer of the tests.
//
//   auto file = velaro::testing::IcoFile({velaro::testing::SolidIconDib(16, 16, 0xFFFFFFFF)});
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/byte_writer.h"

namespace velaro::testing {

// The DIB of one icon image: BITMAPINFOHEADER with the doubled height, colour
// table, XOR rows and AND mask, both bottom-up. `values` holds, top row first,
// palette indexes for 1/4/8 bits, 16-bit words for 16, 0xRRGGBB for 24 and
// 0xAARRGGBB for 32 bits; `mask` holds 1 for transparent (empty: all opaque).
Bytes IconDib(int width, int height, int bits, const std::vector<std::uint32_t>& palette,
              const std::vector<std::uint32_t>& values, const std::vector<int>& mask = {});

// One solid 32-bit icon image, 0xAARRGGBB.
Bytes SolidIconDib(int width, int height, std::uint32_t argb);

// An icon file holding the images (DIBs or PNG files) in this order, laid out
// one after the other behind the directory. The directory's size and depth bytes
// are left 0: readers must not rely on them. `type` 2 makes a cursor file.
Bytes IcoFile(const std::vector<Bytes>& images, unsigned type = 1);

}  // namespace velaro::testing
