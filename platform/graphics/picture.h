// A picture: holds nothing, a bitmap, an icon or a metafile, and is replaced as a
// whole when a file is read into it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphic.h"

namespace velaro {

class TPicture {
public:
    TGraphic* Graphic() const { return graphic_.get(); }
    // The bitmap, if the picture holds one; nullptr otherwise.
    TBitmap* AsBitmap() const {
        return graphic_ && graphic_->Kind() == GraphicKind::Bitmap ? static_cast<TBitmap*>(graphic_.get())
                                                                    : nullptr;
    }
    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }

    // Replaces the content as a whole.
    void Assign(std::unique_ptr<TGraphic> graphic) {
        graphic_ = std::move(graphic);
        ++revision_;
        if (onChange_) onChange_();
    }
    // Makes the picture a bitmap: a bitmap stays as it is; anything else, or
    // nothing, is replaced by an empty 0 x 0 bitmap.
    TBitmap& Bitmap() {
        if (TBitmap* b = AsBitmap()) return *b;
        Assign(std::make_unique<TBitmap>());
        return *AsBitmap();
    }

    // Counts replacements of the content, so that a view knows when to repaint.
    std::uint64_t Revision() const { return revision_; }
    void SetOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }

private:
    std::unique_ptr<TGraphic> graphic_;
    std::uint64_t revision_ = 0;
    std::function<void()> onChange_;
};

}  // namespace velaro
