#include "platform/graphics/bitmap.h"

#include <algorithm>
#include <cstdlib>

namespace velaro {

namespace {

// Rounds n / d to the nearest integer, halves upwards, for d > 0 and any sign of n.
// 128-bit, since a line between far-apart points multiplies two 33-bit numbers.
long long RoundedDiv(__int128 n, __int128 d) {
    const __int128 num = 2 * n + d;
    const __int128 den = 2 * d;
    __int128 q = num / den;
    if (num % den != 0 && num < 0) --q;
    return (long long)q;
}

}  // namespace

TBitmap::TBitmap(int width, int height, Uninitialized)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), canvas_(std::make_unique<TCanvas>(*this)) {
    // A bitmap with no pixels has no size in either direction.
    if (width_ == 0 || height_ == 0) width_ = height_ = 0;
}

TBitmap::TBitmap(int width, int height, TColor fill) : TBitmap(width, height, Uninitialized{}) {
    pixels_ = PixelBuffer(std::size_t(width_) * std::size_t(height_));
    std::fill_n(pixels_.data(), pixels_.size(), fill);
}

std::unique_ptr<TBitmap> TBitmap::ForDecoding(int width, int height) {
    std::unique_ptr<TBitmap> b(new TBitmap(width, height, Uninitialized{}));
    b->pixels_ = PixelBuffer(std::size_t(b->width_) * std::size_t(b->height_));
    return b;
}

std::unique_ptr<TBitmap> TBitmap::WithRows(int width, int height, const std::vector<int>& rows) {
    std::unique_ptr<TBitmap> b(new TBitmap(width, height, Uninitialized{}));
    if (b->width_ == 0) return b;
    b->rowSlot_.assign(std::size_t(b->height_), -1);
    int held = 0;
    for (int y : rows)
        if (y >= 0 && y < b->height_ && b->rowSlot_[std::size_t(y)] < 0) b->rowSlot_[std::size_t(y)] = held++;
    b->pixels_ = PixelBuffer(std::size_t(held) * std::size_t(b->width_));
    return b;
}

void TCanvas::SetPixels(int x, int y, TColor color) {
    TBitmap& b = *bitmap_;
    if (unsigned(x) >= unsigned(b.width_) || unsigned(y) >= unsigned(b.height_)) return;
    if (TColor* row = b.ScanLine(y)) row[x] = color;
    b.Changed();
}

void TCanvas::FillClipped(long long x1, long long y1, long long x2, long long y2, TColor color) {
    TBitmap& b = *bitmap_;
    x1 = std::max<long long>(x1, 0);
    y1 = std::max<long long>(y1, 0);
    x2 = std::min<long long>(x2, b.width_);
    y2 = std::min<long long>(y2, b.height_);
    if (x1 >= x2 || y1 >= y2) return;
    for (long long y = y1; y < y2; ++y)
        if (TColor* row = b.ScanLine(int(y))) std::fill(row + x1, row + x2, color);
    b.Changed();
}

// A pen wider than one pixel paints a square of its width centred on each point.
void TCanvas::Stamp(int x, int y) {
    const int w = std::max(Pen.Width, 1);
    const long long lo = -(w - 1) / 2;
    FillClipped(x + lo, y + lo, x + lo + w, y + lo + w, Pen.Color);
}

void TCanvas::LineTo(int x, int y) {
    const long long x0 = penPos_.X, y0 = penPos_.Y;
    const long long dx = x - x0, dy = y - y0;
    const long long steps = std::max(std::llabs(dx), std::llabs(dy));
    penPos_ = {x, y};
    if (steps == 0) return;

    // Only steps whose major coordinate lies near the bitmap can paint anything;
    // skipping the rest keeps a line from far outside as cheap as a short one.
    const int w = std::max(Pen.Width, 1);
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const long long start = xMajor ? x0 : y0;
    const long long dir = (xMajor ? dx : dy) > 0 ? 1 : -1;
    const long long limit = xMajor ? bitmap_->width_ : bitmap_->height_;
    const long long reachLo = -w, reachHi = limit + w;  // inclusive band that may touch
    long long first = 0, last = steps - 1;              // the end point itself is excluded
    if (dir > 0) {
        first = std::max(first, reachLo - start);
        last = std::min(last, reachHi - start);
    } else {
        first = std::max(first, start - reachHi);
        last = std::min(last, start - reachLo);
    }
    for (long long i = first; i <= last; ++i) {
        const long long px = x0 + RoundedDiv(__int128(i) * dx, steps);
        const long long py = y0 + RoundedDiv(__int128(i) * dy, steps);
        Stamp(int(px), int(py));
    }
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    long long l = std::min(x1, x2), r = std::max(x1, x2);
    long long t = std::min(y1, y2), b = std::max(y1, y2);
    if (l == r || t == b) return;
    FillClipped(l, t, r, b, Brush.Color);
    // The outline lies inside the rectangle, as wide as the pen.
    const long long w = std::max(Pen.Width, 1);
    FillClipped(l, t, r, std::min(t + w, b), Pen.Color);
    FillClipped(l, std::max(b - w, t), r, b, Pen.Color);
    FillClipped(l, t, std::min(l + w, r), b, Pen.Color);
    FillClipped(std::max(r - w, l), t, r, b, Pen.Color);
}

void TCanvas::ResetDrawingTools() {
    Pen = TPen{};
    Brush = TBrush{};
}

}  // namespace velaro
