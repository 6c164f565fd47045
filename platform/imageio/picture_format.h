// The picture format of a file, chosen by its name's extension alone: the
// content is never looked at for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velaro::imageio {

// The picture formats, chosen by the file name's extension.
enum class PictureFormat { Bmp, Ico, Emf, Wmf };

// The text after the last "." of the file-name part (after the last "/"), or
// empty when that part has no ".".
std::string FileExtension(const std::string& fileName);

// Whether the file-name part (after the last "/") ends in "." and `extension`,
// which is lower case and may have dots of its own ("fits.gz"). Letters are
// compared in ASCII, whatever the locale: the one case folding of file names.
bool HasExtension(const std::string& fileName, std::string_view extension);

// An extension and the format it names.
template <class Format>
struct NamedFormat {
    std::string_view extension;
    Format format;
};

// The format of the first row whose extension the name has; nothing for none.
// The one lookup of a format by its name, for pictures and frames alike.
template <class Format, std::size_t N>
std::optional<Format> FormatByExtension(const std::string& fileName, const NamedFormat<Format> (&table)[N]) {
    for (const NamedFormat<Format>& row : table)
        if (HasExtension(fileName, row.extension)) return row.format;
    return std::nullopt;
}

// The format for the name's extension, any case. Throws EInvalidGraphic
// "Unbekannte Bilddateierweiterung (.%s)" with the extension as written.
PictureFormat PictureFormatOf(const std::string& fileName);

}  // namespace velaro::imageio
