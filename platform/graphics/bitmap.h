// A bitmap of any size, 0 x 0 included, with the canvas that reads and draws it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/core/errors.h"
#include "platform/graphics/color.h"
#include "platform/graphics/graphic.h"
#include "platform/graphics/pixel_buffer.h"

namespace velaro {

class TBitmap;

enum class TPenStyle { psSolid };
enum class TBrushStyle { bsSolid };

struct TPen {
    TColor Color = clBlack;
    int Width = 1;
    TPenStyle Style = TPenStyle::psSolid;
};

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = TBrushStyle::bsSolid;
};

struct TPoint {
    int X = 0;
    int Y = 0;
};

// The drawing surface of one bitmap. Everything that falls outside the bitmap is
// clipped without error, and a read outside it gives clInvalid.
class TCanvas {
public:
    explicit TCanvas(TBitmap& bitmap) : bitmap_(&bitmap) {}
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    inline TColor Pixels(int x, int y) const;
    void SetPixels(int x, int y, TColor color);

    TPen Pen;
    TBrush Brush;

    void MoveTo(int x, int y) { penPos_ = {x, y}; }
    // Draws from the pen position up to, not including, (x, y) and moves the pen there.
    void LineTo(int x, int y);
    // Outlines with the pen and fills with the brush; the right column and the
    // bottom row (x2 and y2) are not part of the rectangle.
    void Rectangle(int x1, int y1, int x2, int y2);
    // Black pen one pixel wide, solid white brush; the pixels stay as they are.
    void ResetDrawingTools();
    TPoint PenPos() const { return penPos_; }

private:
    void Stamp(int x, int y);
    void FillClipped(long long x1, long long y1, long long x2, long long y2, TColor color);

    TBitmap* bitmap_;
    TPoint penPos_;
};

class TBitmap final : public TGraphic {
public:
    // Every pixel starts as `fill`.
    TBitmap(int width = 0, int height = 0, TColor fill = clBlack);
    // A bitmap whose pixels are undefined until written: for decoders, which
    // write every pixel themselves (missing ones as black).
    static std::unique_ptr<TBitmap> ForDecoding(int width, int height);
    // A bitmap that holds only the given rows (ascending, within the height),
    // undefined until written: what a probe read of a file gives, when only a few
    // pixels of a frame will ever be looked at. The other rows read as black, and
    // drawing on them is ignored. Such a bitmap is only ever read pixel by pixel
    // or row by row: it is never shown or searched, and whole-bitmap access
    // (Data()) on it fails.
    static std::unique_ptr<TBitmap> WithRows(int width, int height, const std::vector<int>& rows);
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    GraphicKind Kind() const override { return GraphicKind::Bitmap; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }

    TCanvas& Canvas() { return *canvas_; }

    // Whether every row is held (all bitmaps but those made WithRows).
    bool Complete() const { return rowSlot_.empty(); }
    // Row y (top to bottom), Width() colour values; nullptr for a row a partial
    // bitmap does not hold. For decoders and fast scans.
    TColor* ScanLine(int y) { return RowAt(y); }
    const TColor* ScanLine(int y) const { return const_cast<TBitmap*>(this)->RowAt(y); }
    // All rows top to bottom, one after the other. Throws EInvalidOperation on a
    // bitmap that holds only some rows (WithRows).
    TColor* Data() { return const_cast<TColor*>(std::as_const(*this).Data()); }
    const TColor* Data() const {
        if (!Complete()) throw EInvalidOperation(texts::kPartialBitmap);
        return pixels_.data();
    }

    // Counts changes of the pixels, so that a view knows when to repaint.
    std::uint64_t Revision() const { return revision_; }
    void Changed() { ++revision_; }

private:
    struct Uninitialized {};
    TBitmap(int width, int height, Uninitialized);
    TColor* RowAt(int y) {
        std::size_t slot = std::size_t(y);
        if (!rowSlot_.empty()) {
            if (rowSlot_[slot] < 0) return nullptr;
            slot = std::size_t(rowSlot_[slot]);
        }
        return pixels_.data() + slot * std::size_t(width_);
    }

    friend class TCanvas;
    int width_;
    int height_;
    PixelBuffer pixels_;
    std::vector<int> rowSlot_;  // per row its place in pixels_, -1 if not held; empty when complete
    std::uint64_t revision_ = 0;
    std::unique_ptr<TCanvas> canvas_;
};

inline TColor TCanvas::Pixels(int x, int y) const {
    const TBitmap& b = *bitmap_;
    if (unsigned(x) >= unsigned(b.width_) || unsigned(y) >= unsigned(b.height_)) return clInvalid;
    std::size_t slot = std::size_t(y);
    if (!b.rowSlot_.empty()) {
        if (b.rowSlot_[slot] < 0) return clBlack;
        slot = std::size_t(b.rowSlot_[slot]);
    }
    return b.pixels_.data()[slot * std::size_t(b.width_) + std::size_t(x)];
}

}  // namespace velaro
