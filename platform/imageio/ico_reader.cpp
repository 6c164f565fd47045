#include "platform/core/errors.h"
#include "platform/imageio/picture_file.h"

namespace velaro::imageio {
std::unique_ptr<TIcon> DecodeIco(std::span<const std::uint8_t>) { throw EInvalidGraphic(texts::kInvalidIcon); }
}  // namespace velaro::imageio
