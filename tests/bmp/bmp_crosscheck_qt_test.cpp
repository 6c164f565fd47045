// The same files through Qt's BMP reader: where it reads a layout, both must give
// the same pixels. Qt widens a channel of n < 8 bits by a plain shift (5 bits v
// gives v << 3) where we repeat the bits ((v << 3) | (v >> 2), so that 31 is 255
// and not 248); for such channels the top n bits are compared, which still
// catches a channel taken from the wrong bits.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <algorithm>

#include "platform/imageio/bmp_reader.h"
#include "tests/support/bmp_variants.h"

namespace velaro::testbmp {
namespace {

TEST(BmpCrossCheck, AgreesWithQt) {
    int compared = 0;
    for (const Variant& v : AllVariants()) {
        if (!v.qt) continue;
        SCOPED_TRACE(v.name);
        const QImage qt = QImage::fromData(
            QByteArray::fromRawData(reinterpret_cast<const char*>(v.file.data()), qsizetype(v.file.size())), "BMP");
        ASSERT_FALSE(qt.isNull());
        const QImage rgb = qt.convertToFormat(QImage::Format_RGB32);
        auto ours = imageio::DecodeBmp(v.file);
        ASSERT_EQ(rgb.width(), ours->Width());
        ASSERT_EQ(rgb.height(), ours->Height());
        TColor keep = 0;  // the bits Qt's shift keeps, per channel
        for (int c = 0; c < 3; ++c) keep |= TColor((0xFF << (8 - std::min(v.channelBits[c], 8))) & 0xFF) << (8 * c);
        int differ = 0;
        for (int y = 0; y < rgb.height(); ++y)
            for (int x = 0; x < rgb.width(); ++x) {
                const QRgb q = rgb.pixel(x, y);
                const TColor theirs = RGB(std::uint8_t(qRed(q)), std::uint8_t(qGreen(q)), std::uint8_t(qBlue(q)));
                const TColor mine = ours->ScanLine(y)[x] & keep;
                if (mine != theirs && differ++ == 0)
                    ADD_FAILURE() << "first difference at " << x << "," << y << ": " << std::hex << mine << " vs "
                                  << theirs;
            }
        EXPECT_EQ(differ, 0);
        ++compared;
    }
    EXPECT_GE(compared, 20);  // the list above is not silently skipped
}

}  // namespace
}  // namespace velaro::testbmp
