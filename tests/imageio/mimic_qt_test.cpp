// The bitmap layouts through Qt's BMP reader: where it reads a layout, both must
// give the same pixels. Qt widens a channel of n < 8 bits by a plain shift (5
// bits v gives v << 3) where we repeat the bits ((v << 3) | (v >> 2), so that 31
// is 255 and not 248); for such channels the top n bits are compared, which
// still catches a channel taken from the wrong bits.
#include <QByteArray>
#include <QImage>
#include <algorithm>

#include "tests/imageio/mimic.h"

namespace velaro::testbmp {
namespace {

TEST(BmpMimic, AgreesWithQt) {
    Mimic qt;
    qt.reads = [](const Variant& v) { return v.qt; };
    qt.decode = [](const Variant& v) {
        const QImage image = QImage::fromData(
            QByteArray::fromRawData(reinterpret_cast<const char*>(v.file.data()), qsizetype(v.file.size())), "BMP");
        MimicPicture p;
        if (image.isNull()) return p;
        const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        p.width = rgb.width();
        p.height = rgb.height();
        for (int y = 0; y < rgb.height(); ++y)
            for (int x = 0; x < rgb.width(); ++x) {
                const QRgb q = rgb.pixel(x, y);
                p.pixels.push_back(RGB(std::uint8_t(qRed(q)), std::uint8_t(qGreen(q)), std::uint8_t(qBlue(q))));
            }
        return p;
    };
    qt.keep = [](const Variant& v) {  // the bits Qt's shift keeps, per channel
        TColor keep = 0;
        for (int c = 0; c < 3; ++c) keep |= TColor((0xFF << (8 - std::min(v.channelBits[c], 8))) & 0xFF) << (8 * c);
        return keep;
    };
    EXPECT_GE(CompareWithMimic(qt), 20);
}

}  // namespace
}  // namespace velaro::testbmp
