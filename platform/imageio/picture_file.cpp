#include "platform/imageio/picture_file.h"

#include "platform/imageio/file_reader.h"

namespace velaro::imageio {

std::unique_ptr<TGraphic> ReadPictureFile(const std::string& fileName) {
    // The kind comes first: a name with an unknown extension fails without the
    // file being touched, whether it exists or not.
    PictureFormat format = PictureFormatOf(fileName);
    // The file is closed (and its lock released) before decoding starts, so a
    // writer waits only for the read itself.
    std::vector<std::uint8_t> bytes = ReadPictureBytes(fileName, format);
    switch (format) {
        case PictureFormat::Bmp: return DecodeBmp(bytes);
        case PictureFormat::Ico: return DecodeIco(bytes);
        case PictureFormat::Emf: return DecodeMetafile(bytes, true);
        case PictureFormat::Wmf: return DecodeMetafile(bytes, false);
    }
    return nullptr;  // not reached: every format is handled above
}

}  // namespace velaro::imageio
