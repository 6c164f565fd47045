#include "platform/imageio/picture_file.h"

#include <new>
#include <stdexcept>

#include "platform/core/errors.h"
#include "platform/imageio/ico_reader.h"
#include "platform/imageio/locked_file.h"
#include "platform/imageio/metafile_reader.h"
#include "platform/imageio/picture_format.h"
#include "platform/imageio/reread.h"

namespace velaro::imageio {

namespace {

// An icon or metafile read whole, the file released before it returns; one larger
// than kMaxIconOrMetafileBytes, by its size or by growing while read, fails with
// the format's invalid-file text.
std::vector<std::uint8_t> ReadSmallFile(const std::string& fileName, PictureFormat format) {
    LockedFile file(fileName);
    const char* invalid = format == PictureFormat::Ico ? texts::kInvalidIcon : texts::kInvalidMetafile;
    if (file.Size() > kMaxIconOrMetafileBytes) throw EInvalidGraphic(invalid, "file too large");
    std::vector<std::uint8_t> bytes;  // read once: no rewrite check for small files
    ReadGrowing(file, 0, kMaxIconOrMetafileBytes + 1, bytes);
    if (bytes.size() > kMaxIconOrMetafileBytes) throw EInvalidGraphic(invalid, "file too large");
    return bytes;
}

std::unique_ptr<TGraphic> Read(const std::string& fileName, const std::vector<int>* rows, DecodeNotes* notes) {
    // The kind comes first: a name with an unknown extension fails without the
    // file being touched, whether it exists or not.
    const PictureFormat format = PictureFormatOf(fileName);
    if (format == PictureFormat::Bmp) {
        // Bitmaps are decoded straight from the open file, a block of rows at a
        // time: frames are large, and a copy of the whole file would cost as much
        // as the decoding itself. The read lock is held until the last row is in.
        return ReadBitmapFile(fileName, rows, {}, nullptr, notes);
    }
    // Icons and metafiles are small: read whole, then decoded with the file closed.
    std::vector<std::uint8_t> bytes = ReadSmallFile(fileName, format);
    switch (format) {
        case PictureFormat::Ico: return DecodeIco(bytes);
        case PictureFormat::Emf: return DecodeMetafile(bytes, true);
        case PictureFormat::Wmf: return DecodeMetafile(bytes, false);
        case PictureFormat::Bmp: break;
    }
    return nullptr;  // not reached: every format is handled above
}

// A read that runs out of memory (a large picture on a small machine) fails with
// the platform's error; nothing the library says reaches the user.
std::unique_ptr<TGraphic> ReadMappingMemoryErrors(const std::string& fileName, const std::vector<int>* rows,
                                                  DecodeNotes* notes) {
    try {
        return Read(fileName, rows, notes);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    } catch (const std::length_error&) {  // a size the library cannot even ask for
        throw EOutOfMemory();
    }
}

}  // namespace

std::unique_ptr<TGraphic> ReadPictureFile(const std::string& fileName, DecodeNotes* notes) {
    return ReadMappingMemoryErrors(fileName, nullptr, notes);
}

std::unique_ptr<TGraphic> ReadPictureFileRows(const std::string& fileName, const std::vector<int>& rows) {
    return ReadMappingMemoryErrors(fileName, &rows, nullptr);
}

}  // namespace velaro::imageio
