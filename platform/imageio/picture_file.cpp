#include "platform/imageio/picture_file.h"

#include "platform/imageio/bmp_reader.h"
#include "platform/imageio/file_reader.h"

namespace velaro::imageio {

namespace {

class FileSource final : public ByteSource {
public:
    explicit FileSource(const LockedFile& file) : file_(file) {}
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override {
        return file_.ReadAt(offset, dst, n);
    }

private:
    const LockedFile& file_;
};

std::unique_ptr<TGraphic> Read(const std::string& fileName, const std::vector<int>* rows) {
    // The kind comes first: a name with an unknown extension fails without the
    // file being touched, whether it exists or not.
    const PictureFormat format = PictureFormatOf(fileName);
    if (format == PictureFormat::Bmp) {
        // Bitmaps are decoded straight from the open file, a block of rows at a
        // time: frames are large, and a copy of the whole file would cost as much
        // as the decoding itself. The read lock is held until the last row is in.
        LockedFile file(fileName);
        FileSource source(file);
        return DecodeBmp(source, rows);
    }
    // Icons and metafiles are small: read whole, then decoded with the file closed.
    std::vector<std::uint8_t> bytes = ReadPictureBytes(fileName, format);
    switch (format) {
        case PictureFormat::Ico: return DecodeIco(bytes);
        case PictureFormat::Emf: return DecodeMetafile(bytes, true);
        case PictureFormat::Wmf: return DecodeMetafile(bytes, false);
        case PictureFormat::Bmp: break;
    }
    return nullptr;  // not reached: every format is handled above
}

}  // namespace

std::unique_ptr<TGraphic> ReadPictureFile(const std::string& fileName) { return Read(fileName, nullptr); }

std::unique_ptr<TGraphic> ReadPictureFileRows(const std::string& fileName, const std::vector<int>& rows) {
    return Read(fileName, &rows);
}

}  // namespace velaro::imageio
