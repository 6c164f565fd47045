// The picture control: shows a picture and gives access to its canvas.
#pragma once

#include <memory>

#include "platform/controls/control.h"
#include "platform/core/errors.h"
#include "platform/graphics/picture.h"

namespace velaro {

class TImage : public TControl {
public:
    explicit TImage(std::string name, TControl* parent = nullptr) : TControl(std::move(name), parent) {
        picture_.SetOnChange([this] { PictureChanged(); });
    }

    TPicture& Picture() { return picture_; }
    const TPicture& Picture() const { return picture_; }

    // The canvas of the bitmap the control shows. A control with no picture yet
    // first gets a white bitmap of its own size; an icon or metafile has no canvas.
    TCanvas& Canvas() {
        if (TBitmap* b = picture_.AsBitmap()) return b->Canvas();
        if (!picture_.Graphic()) {
            picture_.Assign(std::make_unique<TBitmap>(Width(), Height(), clWhite));
            return picture_.AsBitmap()->Canvas();
        }
        throw EInvalidOperation(texts::kCanvasNeedsBitmap);
    }

    // Takes the size of every picture whose width and height are both above 0.
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool on) {
        autoSize_ = on;
        PictureChanged();
    }

    // Draws the picture scaled to the control's bounds instead of 1:1 at the top left.
    bool Stretch() const { return stretch_; }
    void SetStretch(bool on) {
        stretch_ = on;
        Notify();
    }

private:
    void PictureChanged() {
        if (autoSize_ && picture_.Width() > 0 && picture_.Height() > 0)
            SetBounds(Left(), Top(), picture_.Width(), picture_.Height());
        else
            Notify();
    }

    TPicture picture_;
    bool autoSize_ = false;
    bool stretch_ = false;
};

}  // namespace velaro
