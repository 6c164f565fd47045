// The bitmap layouts through stb_image, a decoder used by many programs: where
// it reads a layout, both must give the same pixels. stb_image scales short
// channels by bit replication too, so the comparison is exact.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include "tests/imageio/mimic.h"

namespace velaro::testbmp {
namespace {

TEST(BmpMimic, AgreesWithStbImage) {
    Mimic stb;
    stb.reads = [](const Variant& v) { return v.stb; };
    stb.decode = [](const Variant& v) {
        MimicPicture p;
        int n = 0;
        stbi_uc* rgb = stbi_load_from_memory(v.file.data(), int(v.file.size()), &p.width, &p.height, &n, 3);
        if (!rgb) {
            ADD_FAILURE() << stbi_failure_reason();
            return MimicPicture{};
        }
        for (std::size_t i = 0; i < std::size_t(p.width) * std::size_t(p.height); ++i)
            p.pixels.push_back(RGB(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]));
        stbi_image_free(rgb);
        return p;
    };
    // stb_image leaves indices beyond a short colour table undefined (we read
    // them as black).
    stb.undefined = [](const Variant& v, int x, int y) {
        return v.layout.bits <= 8 && v.expected[std::size_t(y) * std::size_t(v.width) + std::size_t(x)] == clBlack;
    };
    EXPECT_GE(CompareWithMimic(stb), 18);
}

}  // namespace
}  // namespace velaro::testbmp
