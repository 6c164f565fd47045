// The simulator's frames as the focusing tool reads them: decoded pixel for
// pixel, and refused while the simulator holds its write lock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/errors.h"
#include "platform/imageio/bmp_reader.h"
#include "platform/imageio/picture_file.h"
#include "simulation/starfield/star_field.h"
#include "tests/support/temp_dir.h"

namespace velaro::simulation {
namespace {

namespace fs = std::filesystem;

TEST(WebcamSimRead, DecodesToTheFramePixelForPixel) {
    StarFieldOptions o;
    o.width = 37;  // rows padded by 1 byte
    o.height = 23;
    const StarField field(o);
    const Frame frame = field.Render(field.BestFocusFrame());
    const auto bytes = EncodeBmp(frame);
    const auto bitmap = imageio::DecodeBmp(bytes);
    ASSERT_EQ(bitmap->Width(), o.width);
    ASSERT_EQ(bitmap->Height(), o.height);
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) {
            const TColor c = bitmap->ScanLine(y)[x];
            ASSERT_EQ(c & 0xFF, frame.Red(x, y)) << x << "," << y;
            ASSERT_EQ((c >> 8) & 0xFF, frame.Green(x, y)) << x << "," << y;
            ASSERT_EQ((c >> 16) & 0xFF, frame.Blue(x, y)) << x << "," << y;
        }
}

TEST(WebcamSimRead, LockedFileIsRefusedAndAnEmptyOneReadsAsEmpty) {
    const fs::path dir = velaro::testing::MakeTempDir("webcam-sim-read.");
    const std::string target = (dir / "frame.bmp").string();
    StarFieldOptions o;
    o.width = 20;
    o.height = 10;
    const auto bytes = EncodeBmp(StarField(o).Render(0));

    InPlaceOptions options;
    options.lock = true;
    int refused = 0;
    options.progress = [&](std::size_t) {
        EXPECT_THROW(imageio::ReadPictureFile(target), EFOpenError);
        ++refused;
    };
    WriteFileInPlace(target, bytes, options);
    EXPECT_EQ(refused, 2);  // emptied, then whole
    EXPECT_EQ(imageio::ReadPictureFile(target)->Width(), 20);

    // Unlocked, a reader catching the file just emptied gets an empty picture.
    options.lock = false;
    options.chunk = bytes.size();
    options.progress = [&](std::size_t written) {
        if (written == 0) {
            EXPECT_EQ(imageio::ReadPictureFile(target)->Width(), 0);
        }
    };
    WriteFileInPlace(target, bytes, options);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velaro::simulation
