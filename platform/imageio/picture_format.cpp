#include "platform/imageio/picture_format.h"

#include "platform/core/errors.h"

namespace velaro::imageio {

namespace {

bool EqualsIgnoringCase(const std::string& text, const char* lower) {
    std::size_t i = 0;
    for (; i < text.size() && lower[i] != '\0'; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return i == text.size() && lower[i] == '\0';
}

}  // namespace

std::string FileExtension(const std::string& fileName) {
    std::size_t nameStart = fileName.rfind('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot < nameStart) return {};
    return fileName.substr(dot + 1);
}

PictureFormat PictureFormatOf(const std::string& fileName) {
    std::string ext = FileExtension(fileName);
    if (EqualsIgnoringCase(ext, "bmp")) return PictureFormat::Bmp;
    if (EqualsIgnoringCase(ext, "ico")) return PictureFormat::Ico;
    if (EqualsIgnoringCase(ext, "emf")) return PictureFormat::Emf;
    if (EqualsIgnoringCase(ext, "wmf")) return PictureFormat::Wmf;
    throw EInvalidGraphic(texts::UnknownExtension(ext));
}

}  // namespace velaro::imageio
