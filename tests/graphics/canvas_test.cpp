#include <gtest/gtest.h>

#include "platform/controls/image.h"

using namespace velaro;

TEST(Canvas, EmptyBitmapReadsInvalid) {
    TBitmap b;
    EXPECT_EQ(b.Canvas().Pixels(0, 0), clInvalid);
}
