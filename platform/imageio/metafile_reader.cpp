#include "platform/core/errors.h"
#include "platform/imageio/picture_file.h"

namespace velaro::imageio {
std::unique_ptr<TMetafile> DecodeMetafile(std::span<const std::uint8_t>, bool) {
    throw EInvalidGraphic(texts::kInvalidMetafile);
}
}  // namespace velaro::imageio
