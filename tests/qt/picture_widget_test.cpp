// The picture widget shows what the picture control holds, pixel for pixel.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include "platform/qt/picture_widget.h"

namespace velaro::qt {
namespace {

// Paints picture widgets without a person watching and compares what arrives with what the picture
// control holds. Render puts a widget under a throwaway parent and draws it into an image
// prefilled with a chosen colour, so a pixel the widget leaves alone still shows that colour. The
// first three tests assign a bitmap, icon or metafile to a control and read single pixels of the
// result. The last one shows a widget in a window and counts its paints around SyncPicture.
QImage Render(TImage& image, QColor under = Qt::darkGreen) {
    QWidget parent;
    parent.resize(image.Width() + 4, image.Height() + 4);
    PictureWidget w(image, &parent);
    w.setGeometry(image.Left(), image.Top(), image.Width(), image.Height());
    QImage out(image.Width(), image.Height(), QImage::Format_ARGB32);
    out.fill(under);
    // DrawChildren alone leaves out the window background that render() draws by default. With it,
    // the fill colour would be covered and unpainted pixels could not be told apart.
    w.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
    return out;
}

TEST(PictureWidget, BitmapShowsOneToOneWithRedInTheLowByte) {
    TImage image("Image1");
    image.SetAutoSize(true);
    auto bmp = std::make_unique<TBitmap>(5, 3, clBlack);
    bmp->Canvas().SetPixels(0, 0, clRed);
    bmp->Canvas().SetPixels(4, 2, clBlue);
    // Three different channel values expose a swap: with red and blue exchanged this pixel would
    // read (30, 200, 10).
    bmp->Canvas().SetPixels(2, 1, RGB(10, 200, 30));
    image.Picture().Assign(std::move(bmp));
    // Auto size must have taken the bitmap's 5 x 3, as Render sizes its image from the control and
    // the reads below go up to (4, 2).
    ASSERT_EQ(image.Width(), 5);

    const QImage out = Render(image);
    EXPECT_EQ(out.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(out.pixel(4, 2), qRgb(0, 0, 255));
    EXPECT_EQ(out.pixel(2, 1), qRgb(10, 200, 30));
    EXPECT_EQ(out.pixel(1, 1), qRgb(0, 0, 0));  // the unused fourth byte is not alpha
}

TEST(PictureWidget, BitmapIsStretchedToTheControlOrShownInItsOwnSize) {
    TImage image("Image2");
    image.SetBounds(0, 0, 4, 4);
    auto bmp = std::make_unique<TBitmap>(2, 2, clWhite);
    bmp->Canvas().SetPixels(1, 1, clRed);
    image.Picture().Assign(std::move(bmp));

    image.SetStretch(true);
    QImage out = Render(image);
    EXPECT_EQ(out.pixel(0, 0), qRgb(255, 255, 255));
    // Stretching 2 x 2 to 4 x 4 doubles each pixel, so the red one at (1, 1) fills (2, 2) to (3,
    // 3).
    EXPECT_EQ(out.pixel(2, 2), qRgb(255, 0, 0));
    EXPECT_EQ(out.pixel(3, 3), qRgb(255, 0, 0));

    image.SetStretch(false);
    out = Render(image);
    EXPECT_EQ(out.pixel(1, 1), qRgb(255, 0, 0));
    EXPECT_EQ(out.pixel(2, 2), QColor(Qt::darkGreen).rgb());  // outside the picture: not painted
}

TEST(PictureWidget, IconKeepsItsAlphaMetafileIsWhiteEmptyShowsNothing) {
    TImage image("Image1");
    image.SetBounds(0, 0, 2, 1);
    image.Picture().Assign(std::make_unique<TIcon>(2, 1, std::vector<std::uint32_t>{0xFFFF0000u, 0x00000000u}));
    QImage out = Render(image, Qt::green);
    EXPECT_EQ(out.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(out.pixel(1, 0), qRgb(0, 255, 0));  // transparent: the background shows

    image.Picture().Assign(std::make_unique<TMetafile>(2, 1, true, std::vector<std::uint8_t>{}));
    out = Render(image, Qt::green);
    EXPECT_EQ(out.pixel(1, 0), qRgb(255, 255, 255));

    image.Picture().Assign(std::make_unique<TBitmap>());
    out = Render(image, Qt::green);
    EXPECT_EQ(out.pixel(0, 0), qRgb(0, 255, 0));

    // An icon whose pixel data is short of its size draws nothing rather than reading past it.
    image.Picture().Assign(std::make_unique<TIcon>(2, 1, std::vector<std::uint32_t>{0xFFFF0000u}));
    out = Render(image, Qt::green);
    EXPECT_EQ(out.pixel(0, 0), qRgb(0, 255, 0));
}

// Counts its paints, to see when the widget asks for one.
class CountingPictureWidget : public PictureWidget {
public:
    using PictureWidget::PictureWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* e) override {
        ++paints;
        PictureWidget::paintEvent(e);
    }
};

TEST(PictureWidget, RepaintsOnlyWhenPictureOrPixelsChanged) {
    TImage image("Image1");
    image.SetBounds(0, 0, 8, 8);
    image.Picture().Assign(std::make_unique<TBitmap>(8, 8, clWhite));
    QWidget top;
    top.resize(20, 20);
    CountingPictureWidget w(image, &top);
    w.setGeometry(0, 0, 8, 8);
    top.show();
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    settle();
    // The first showing may take more than one paint, so later counts are measured from here.
    const int first = w.paints;
    ASSERT_GE(first, 1);

    w.SyncPicture();  // nothing changed
    settle();
    EXPECT_EQ(w.paints, first);

    // The bitmap object stays the same, so the change can only be noticed from its pixels.
    image.Picture().AsBitmap()->Canvas().SetPixels(3, 3, clRed);  // pixels changed
    w.SyncPicture();
    settle();
    EXPECT_EQ(w.paints, first + 1);

    // The new bitmap has the old one's size, so comparing sizes would not reveal the change.
    image.Picture().Assign(std::make_unique<TBitmap>(8, 8, clBlack));  // picture replaced
    w.SyncPicture();
    settle();
    EXPECT_EQ(w.paints, first + 2);
}

}  // namespace
}  // namespace velaro::qt
