// Shows a picture control: its picture drawn stretched to the control's bounds
// (after auto size that is 1:1), or in its own size at the top left when the
// control does not stretch.
#pragma once

#include <QWidget>

class QPainter;
#include <cstdint>

#include "platform/controls/image.h"

namespace velaro::qt {

class PictureWidget : public QWidget {
public:
    PictureWidget(TImage& image, QWidget* parent);

    TImage& Image() const { return *image_; }

    // Asks for a repaint when the picture was replaced or its bitmap's pixels
    // changed since the last paint. Called once the running handler returned.
    void SyncPicture();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::uint64_t BitmapRevision() const;

    TImage* image_;
    std::uint64_t paintedPicture_ = ~std::uint64_t(0);
    std::uint64_t paintedBitmap_ = ~std::uint64_t(0);
};

// Paints `picture` stretched into `target`, as far as it lies in `exposed` (a
// null rectangle: all of it): a bitmap opaque, an icon with its alpha, a
// metafile as its blank white area, nothing for an empty picture.
void PaintPicture(QPainter& painter, const TPicture& picture, const QRect& target, const QRect& exposed = {});

}  // namespace velaro::qt
