// The three kinds of picture a picture control can hold: a bitmap (the only one
// that can be read pixel by pixel and drawn on), an icon and a metafile.
#pragma once

#include <cstdint>
#include <vector>

namespace velaro {

enum class GraphicKind { Bitmap, Icon, Metafile };

class TGraphic {
public:
    virtual ~TGraphic() = default;
    virtual GraphicKind Kind() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
};

// An icon as shown: the one image of the icon file that the reader chose,
// decoded to straight (not premultiplied) 0xAARRGGBB pixels, rows top to bottom.
class TIcon final : public TGraphic {
public:
    TIcon(int width, int height, std::vector<std::uint32_t> argb)
        : width_(width), height_(height), argb_(std::move(argb)) {}
    GraphicKind Kind() const override { return GraphicKind::Icon; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    const std::vector<std::uint32_t>& Argb() const { return argb_; }

private:
    int width_;
    int height_;
    std::vector<std::uint32_t> argb_;
};

// A Windows metafile (WMF) or enhanced metafile (EMF). Only its size is needed
// by the program; the records are kept so that a view may draw them one day.
class TMetafile final : public TGraphic {
public:
    TMetafile(int width, int height, bool enhanced, std::vector<std::uint8_t> records)
        : width_(width), height_(height), enhanced_(enhanced), records_(std::move(records)) {}
    GraphicKind Kind() const override { return GraphicKind::Metafile; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool Enhanced() const { return enhanced_; }
    const std::vector<std::uint8_t>& Records() const { return records_; }

private:
    int width_;
    int height_;
    bool enhanced_;
    std::vector<std::uint8_t> records_;
};

}  // namespace velaro
