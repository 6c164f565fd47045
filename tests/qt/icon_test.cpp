// The window icon: the PNGs rendered from data/icons at build time, compiled
// into the program, in every size the desktop's icon theme gets.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>

#include "platform/qt/form_view.h"

namespace velaro::qt {
namespace {

TEST(WindowIcon, EverySizeIsTheDrawing) {
    const QIcon icon = MakeWindowIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
        const QImage image = icon.pixmap(size, size).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // Transparent corners, the star's pale yellow in the middle, the night
        // sky between the star and the red ring.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        // (pale yellow #fffae1, a little darker where the smallest sizes blend it)
        const QColor star = image.pixelColor(size / 2, size / 2);
        EXPECT_GT(star.red(), 200);
        EXPECT_GT(star.green(), 200);
        EXPECT_GT(star.blue(), 180);
        const int between = size / 2 - size * 14 / 100;
        const QColor sky = image.pixelColor(between, between);
        EXPECT_LT(sky.red(), 40);
        EXPECT_LT(sky.blue(), 80);
    }
}

}  // namespace
}  // namespace velaro::qt
