// The picture format of a file, chosen by its name's extension alone: the
// content is never looked at for it.
#pragma once

#include <string>

namespace velaro::imageio {

// The picture formats, chosen by the file name's extension.
enum class PictureFormat { Bmp, Ico, Emf, Wmf };

// The text after the last "." of the file-name part (after the last "/"), or
// empty when that part has no ".".
std::string FileExtension(const std::string& fileName);

// The format for the name's extension, any case. Throws EInvalidGraphic
// "Unbekannte Bilddateierweiterung (.%s)" with the extension as written.
PictureFormat PictureFormatOf(const std::string& fileName);

}  // namespace velaro::imageio
