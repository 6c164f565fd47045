#include <gtest/gtest.h>

#include <memory>

#include "platform/controls/image.h"

using namespace velaro;

namespace {

// Which pixels of the bitmap have the colour, as rows of '#' and '.'.
std::string Mask(TBitmap& b, TColor color) {
    std::string out;
    for (int y = 0; y < b.Height(); ++y) {
        for (int x = 0; x < b.Width(); ++x) out += b.Canvas().Pixels(x, y) == color ? '#' : '.';
        out += '\n';
    }
    return out;
}

}  // namespace

TEST(Canvas, ReadsOutsideAndOnEmptyBitmapGiveInvalidColour) {
    TBitmap empty;
    TBitmap b(3, 2, RGB(10, 20, 30));
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_EQ(empty.Canvas().Pixels(0, 0), clInvalid);
    EXPECT_EQ(b.Canvas().Pixels(2, 1), RGB(10, 20, 30));
    for (auto [x, y] : {std::pair{-1, 0}, {3, 0}, {0, -1}, {0, 2}, {INT32_MIN, INT32_MAX}})
        EXPECT_EQ(b.Canvas().Pixels(x, y), clInvalid) << x << "," << y;
    EXPECT_EQ(Intensity(clInvalid), 255);
    EXPECT_EQ(Intensity(RGB(7, 255, 255)), 7);
}

TEST(Canvas, ThinLineLeavesOutItsEndPoint) {
    // A diagram bar of value v: from the baseline up to, not including, row 255 - v.
    for (int v : {0, 1, 100, 255}) {
        TBitmap b(1, 257, clWhite);
        TCanvas& c = b.Canvas();
        c.Pen.Color = clBlue;
        c.MoveTo(0, 255);
        c.LineTo(0, 255 - v);
        for (int y = 0; y < 257; ++y)
            EXPECT_EQ(c.Pixels(0, y), (y >= 256 - v && y <= 255) ? clBlue : clWhite) << "v=" << v << " y=" << y;
        EXPECT_EQ(c.PenPos().Y, 255 - v);
    }
}

TEST(Canvas, DiagonalAndWideLines) {
    TBitmap b(7, 7, clBlack);
    TCanvas& c = b.Canvas();
    c.Pen.Color = clRed;
    c.MoveTo(0, 0);
    c.LineTo(4, 4);
    EXPECT_EQ(Mask(b, clRed),
              "#......\n"
              ".#.....\n"
              "..#....\n"
              "...#...\n"
              ".......\n"
              ".......\n"
              ".......\n");

    TBitmap w(9, 5, clBlack);
    w.Canvas().Pen.Color = clRed;
    w.Canvas().Pen.Width = 3;
    w.Canvas().MoveTo(2, 2);
    w.Canvas().LineTo(6, 2);  // points 2..5, each a 3 x 3 square
    EXPECT_EQ(Mask(w, clRed),
              ".........\n"
              ".######..\n"
              ".######..\n"
              ".######..\n"
              ".........\n");
}

TEST(Canvas, RectangleExcludesRightColumnAndBottomRow) {
    TBitmap b(6, 5, clBlack);
    TCanvas& c = b.Canvas();
    c.Pen.Color = clRed;
    c.Brush.Color = clWhite;
    c.Rectangle(1, 1, 5, 4);
    EXPECT_EQ(Mask(b, clRed),
              "......\n"
              ".####.\n"
              ".#..#.\n"
              ".####.\n"
              "......\n");
    EXPECT_EQ(Mask(b, clWhite),
              "......\n"
              "......\n"
              "..##..\n"
              "......\n"
              "......\n");
}

TEST(Canvas, DrawingOutsideIsClippedWithoutError) {
    TBitmap b(5, 5, clBlack);
    TCanvas& c = b.Canvas();
    c.Pen.Color = clRed;
    c.Pen.Width = 3;
    // A line from far outside across the bitmap paints only what lies inside.
    c.MoveTo(-2000000000, 2);
    c.LineTo(2000000000, 2);
    EXPECT_EQ(Mask(b, clRed),
              ".....\n"
              "#####\n"
              "#####\n"
              "#####\n"
              ".....\n");
    c.Rectangle(-100, -100, 1000000, 1000000);
    c.SetPixels(5, 0, clBlue);
    c.MoveTo(100, 100);
    c.LineTo(200, -300);
    EXPECT_EQ(Mask(b, clWhite).substr(0, 12), "#####\n#####\n") << "fill covers the inside, outline lies outside";

    TBitmap empty;
    empty.Canvas().MoveTo(-1, -1);
    empty.Canvas().LineTo(10, 10);
    empty.Canvas().Rectangle(0, 0, 10, 10);
    EXPECT_EQ(empty.Width(), 0);
}

TEST(Canvas, ResetGivesBlackThinPenAndWhiteBrushAndKeepsPixels) {
    TBitmap b(2, 2, clRed);
    TCanvas& c = b.Canvas();
    c.Pen = {clBlue, 3};
    c.Brush.Color = clBlack;
    c.ResetDrawingTools();
    EXPECT_EQ(c.Pen.Color, clBlack);
    EXPECT_EQ(c.Pen.Width, 1);
    EXPECT_EQ(c.Brush.Color, clWhite);
    EXPECT_EQ(c.Pixels(1, 1), clRed);
}

TEST(Picture, BitmapRequestReplacesIconOrMetafileByEmptyBitmap) {
    TPicture p;
    p.Assign(std::make_unique<TIcon>(16, 16, std::vector<std::uint32_t>(256, 0xFF00FF00)));
    TBitmap& b = p.Bitmap();
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(&p.Bitmap(), &b) << "a bitmap stays as it is";
}

TEST(Image, CanvasRules) {
    TImage img("Image1");
    img.SetBounds(0, 0, 4, 3);
    // No picture yet: a white bitmap of the control's size.
    EXPECT_EQ(img.Canvas().Pixels(3, 2), clWhite);
    EXPECT_EQ(img.Picture().Width(), 4);

    for (bool icon : {true, false}) {
        if (icon)
            img.Picture().Assign(std::make_unique<TIcon>(1, 1, std::vector<std::uint32_t>{0}));
        else
            img.Picture().Assign(std::make_unique<TMetafile>(10, 10, true, std::vector<std::uint8_t>{}));
        try {
            img.Canvas();
            FAIL() << "a canvas on an icon or metafile must fail";
        } catch (const EInvalidOperation& e) {
            EXPECT_EQ(e.Message(), "Bild kann nur geändert werden, wenn es ein Bitmap enthält");
        }
    }
}

TEST(Image, AutoSizeTakesOnlyPicturesWithAnArea) {
    TImage img("Image1");
    img.SetBounds(0, 0, 553, 731);
    img.SetAutoSize(true);
    img.Picture().Assign(std::make_unique<TBitmap>());
    EXPECT_EQ(img.Width(), 553);
    EXPECT_EQ(img.Height(), 731);
    img.Picture().Assign(std::make_unique<TBitmap>(640, 480));
    EXPECT_EQ(img.Width(), 640);
    EXPECT_EQ(img.Height(), 480);
    img.Picture().Assign(std::make_unique<TBitmap>(0, 480));
    EXPECT_EQ(img.Width(), 640);
    img.Picture().Assign(std::make_unique<TIcon>(32, 16, std::vector<std::uint32_t>(512)));
    EXPECT_EQ(img.Width(), 32);
    EXPECT_EQ(img.Height(), 16);
}

TEST(Bitmap, WithRowsHoldsOnlyItsRows) {
    auto b = TBitmap::WithRows(4, 5, {3, 1, 9, 1});
    EXPECT_FALSE(b->Complete());
    EXPECT_EQ(b->Height(), 5);
    ASSERT_NE(b->ScanLine(1), nullptr);
    EXPECT_EQ(b->ScanLine(0), nullptr);
    b->ScanLine(3)[2] = RGB(1, 2, 3);
    b->ScanLine(1)[0] = clRed;
    EXPECT_EQ(b->Canvas().Pixels(2, 3), RGB(1, 2, 3));
    EXPECT_EQ(b->Canvas().Pixels(0, 1), clRed);
    EXPECT_EQ(b->Canvas().Pixels(0, 0), clBlack) << "rows not held read black";
    EXPECT_EQ(b->Canvas().Pixels(0, 5), clInvalid);
    // Drawing across rows it does not hold is harmless.
    b->Canvas().Pen.Width = 3;
    b->Canvas().MoveTo(0, 0);
    b->Canvas().LineTo(0, 5);
    b->Canvas().Pen.Width = 1;
    b->Canvas().Rectangle(0, 0, 4, 5);
    EXPECT_EQ(b->Canvas().Pixels(2, 3), clWhite);
    EXPECT_EQ(b->Canvas().Pixels(3, 3), clBlack);
    // Whole-bitmap access is checked: such a bitmap has no block of all rows.
    EXPECT_THROW(b->Data(), EInvalidOperation);
    EXPECT_NE(TBitmap::ForDecoding(4, 5)->Data(), nullptr);
}

TEST(Bitmap, FrameSizedMemoryIsRecycledWithinBounds) {
    const std::size_t before = PixelBuffer::PooledBytes();
    { TBitmap frame(640, 480); }
    const std::size_t frameBytes = 640u * 480u * sizeof(TColor);
    EXPECT_GE(PixelBuffer::PooledBytes(), frameBytes);
    {
        // The next frame of that size takes the block back, whatever it held.
        TBitmap next(640, 480, clBlue);
        EXPECT_EQ(next.Canvas().Pixels(639, 479), clBlue);
        EXPECT_LT(PixelBuffer::PooledBytes(), before + frameBytes);
    }
    for (int i = 0; i < 10; ++i) TBitmap other(700 + i, 500);
    EXPECT_LE(PixelBuffer::PooledBytes(), 2 * 709u * 500u * sizeof(TColor)) << "a few blocks at most";
}
