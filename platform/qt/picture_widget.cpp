#include "platform/qt/picture_widget.h"

#include <QImage>
#include <QPainter>

namespace velaro::qt {

PictureWidget::PictureWidget(TImage& image, QWidget* parent) : QWidget(parent), image_(&image) {
    setObjectName(QString::fromStdString(image.Name()));
    // A picture control paints only where its picture is; what lies under an
    // empty picture or the clear parts of an icon shows through.
    setAutoFillBackground(false);
}

std::uint64_t PictureWidget::BitmapRevision() const {
    const TBitmap* b = image_->Picture().AsBitmap();
    return b ? b->Revision() : 0;
}

void PictureWidget::SyncPicture() {
    if (paintedPicture_ != image_->Picture().Revision() || paintedBitmap_ != BitmapRevision()) update();
}

void PictureWidget::paintEvent(QPaintEvent*) {
    paintedPicture_ = image_->Picture().Revision();
    paintedBitmap_ = BitmapRevision();
    QPainter painter(this);
    PaintPicture(painter, image_->Picture(), rect());
}

void PaintPicture(QPainter& painter, const TPicture& picture, const QRect& target) {
    const TGraphic* g = picture.Graphic();
    if (!g || g->Width() <= 0 || g->Height() <= 0 || target.isEmpty()) return;
    const int w = g->Width();
    const int h = g->Height();
    switch (g->Kind()) {
    case GraphicKind::Bitmap: {
        // 0x00BBGGRR in little-endian memory is the byte sequence R, G, B, X.
        const auto* b = static_cast<const TBitmap*>(g);
        const QImage image(reinterpret_cast<const uchar*>(b->Data()), w, h, qsizetype(w) * 4,
                           QImage::Format_RGBX8888);
        painter.drawImage(target, image);
        break;
    }
    case GraphicKind::Icon: {
        const auto* icon = static_cast<const TIcon*>(g);
        if (icon->Argb().size() < std::size_t(w) * std::size_t(h)) return;
        const QImage image(reinterpret_cast<const uchar*>(icon->Argb().data()), w, h, qsizetype(w) * 4,
                           QImage::Format_ARGB32);
        painter.drawImage(target, image);
        break;
    }
    case GraphicKind::Metafile:
        // Its records are not played back; what shows is the blank page.
        painter.fillRect(target, Qt::white);
        break;
    }
}

}  // namespace velaro::qt
