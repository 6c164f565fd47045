// The same files through stb_image, a decoder used by many programs: where it
// reads a layout, both must give the same pixels. stb_image scales short
// channels by bit replication too, so the comparison is exact.
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include "platform/imageio/bmp_reader.h"
#include "tests/support/bmp_variants.h"

namespace velaro::testbmp {
namespace {

TEST(BmpCrossCheck, AgreesWithStbImage) {
    int compared = 0;
    for (const Variant& v : AllVariants()) {
        if (!v.stb) continue;
        SCOPED_TRACE(v.name);
        int w = 0, h = 0, n = 0;
        stbi_uc* rgb = stbi_load_from_memory(v.file.data(), int(v.file.size()), &w, &h, &n, 3);
        ASSERT_NE(rgb, nullptr) << stbi_failure_reason();
        auto ours = imageio::DecodeBmp(v.file);
        ASSERT_EQ(w, ours->Width());
        ASSERT_EQ(h, ours->Height());
        int differ = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const stbi_uc* p = rgb + 3 * (std::size_t(y) * w + x);
                // stb_image leaves indices beyond a short colour table undefined
                // (we read them as black); such pixels are not compared.
                if (v.layout.bits <= 8 && v.expected[std::size_t(y) * w + x] == clBlack) continue;
                if (ours->ScanLine(y)[x] != RGB(p[0], p[1], p[2]) && differ++ == 0)
                    ADD_FAILURE() << "first difference at " << x << "," << y << ": " << std::hex
                                  << ours->ScanLine(y)[x] << " vs " << RGB(p[0], p[1], p[2]);
            }
        EXPECT_EQ(differ, 0);
        stbi_image_free(rgb);
        ++compared;
    }
    EXPECT_GE(compared, 18);  // the list above is not silently skipped
}

}  // namespace
}  // namespace velaro::testbmp
