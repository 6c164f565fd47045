#include "platform/qt/picture_widget.h"

#include <QImage>
#include <QPaintEvent>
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

void PictureWidget::paintEvent(QPaintEvent* event) {
    paintedPicture_ = image_->Picture().Revision();
    paintedBitmap_ = BitmapRevision();
    QPainter painter(this);
    // Stretched to the bounds, or at the top left in its own size.
    const TPicture& picture = image_->Picture();
    const QRect target = image_->Stretch() ? rect() : QRect(0, 0, picture.Width(), picture.Height());
    PaintPicture(painter, picture, target, event->rect());
}

namespace {

// The bitmap keeps 0x00BBGGRR colour values: in memory the bytes R, G, B and a
// fourth byte of 0. Qt takes that fourth byte for alpha even in its RGBX format
// (which requires it to be 255), so the pixels cannot be shown in place; each
// paint converts just the rows and columns it has to show into opaque RGB32.
QImage OpaqueCopy(const TBitmap& b, const QRect& source) {
    QImage out(source.size(), QImage::Format_RGB32);
    if (out.isNull()) return out;  // too large to allocate: show nothing
    for (int y = 0; y < source.height(); ++y) {
        const TColor* in = b.ScanLine(source.top() + y) + source.left();
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const TColor c = in[x];
            line[x] = qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
        }
    }
    return out;
}

void PaintBitmap(QPainter& painter, const TBitmap& b, const QRect& target, const QRect& exposed) {
    const QRect whole(0, 0, b.Width(), b.Height());
    if (target.size() == whole.size()) {
        // 1:1, the usual case after auto size: only the exposed part is converted.
        const QRect part = (exposed.isNull() ? target : exposed) & target;
        if (part.isEmpty()) return;
        painter.drawImage(part.topLeft(), OpaqueCopy(b, part.translated(-target.topLeft())));
        return;
    }
    const QImage image = OpaqueCopy(b, whole);
    if (!image.isNull()) painter.drawImage(target, image);  // stretched, nearest pixel
}

}  // namespace

void PaintPicture(QPainter& painter, const TPicture& picture, const QRect& target, const QRect& exposed) {
    const TGraphic* g = picture.Graphic();
    if (!g || g->Width() <= 0 || g->Height() <= 0 || target.isEmpty()) return;
    const int w = g->Width();
    const int h = g->Height();
    switch (g->Kind()) {
    case GraphicKind::Bitmap:
        PaintBitmap(painter, *static_cast<const TBitmap*>(g), target, exposed);
        break;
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
