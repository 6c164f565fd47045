#include "platform/imageio/bmp_reader.h"

#include "platform/core/errors.h"
#include "platform/imageio/picture_file.h"

namespace velaro::imageio {
std::unique_ptr<TBitmap> DecodeBmp(std::span<const std::uint8_t>) { throw EInvalidGraphic(texts::kInvalidBitmap); }

std::uint64_t BmpBytesNeeded(std::span<const std::uint8_t>, std::uint64_t fileSize) { return fileSize; }
}  // namespace velaro::imageio
