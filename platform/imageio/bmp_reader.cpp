#include "platform/core/errors.h"
#include "platform/imageio/picture_file.h"

namespace velaro::imageio {
std::unique_ptr<TBitmap> DecodeBmp(std::span<const std::uint8_t>) { throw EInvalidGraphic(texts::kInvalidBitmap); }
}  // namespace velaro::imageio
