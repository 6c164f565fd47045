#include "platform/imageio/picture_file.h"

#include "platform/core/errors.h"

namespace velaro::imageio {
std::unique_ptr<TGraphic> ReadPictureFile(const std::string& fileName) {
    throw EFOpenError("Datei " + fileName + " kann nicht geöffnet werden. ");
}
}  // namespace velaro::imageio
