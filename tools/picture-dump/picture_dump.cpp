// picture-dump FILE [OUT.ppm]
//
// Reads FILE with the program's own file reader (the kind by the extension) and
// prints "KIND WIDTH HEIGHT", KIND being bitmap, icon or metafile. For a bitmap,
// OUT.ppm receives its pixels as a binary PPM (P6, rows top to bottom, R G B).
// A failure prints the reader's message on stderr, followed by the cause the
// reader found in parentheses ("Bitmap ist ungültig (bit mask with a hole)"),
// and exits with 1. A picture read without error whose pixel data ended early
// gets a note on stderr.

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "platform/imageio/bmp_reader.h"
#include "platform/imageio/picture_file.h"

namespace {

const char* KindName(velaro::GraphicKind kind) {
    switch (kind) {
        case velaro::GraphicKind::Bitmap: return "bitmap";
        case velaro::GraphicKind::Icon: return "icon";
        case velaro::GraphicKind::Metafile: return "metafile";
    }
    return "?";
}

bool WritePpm(const velaro::TBitmap& bitmap, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    if (!out) return false;
    out << "P6\n" << bitmap.Width() << ' ' << bitmap.Height() << "\n255\n";
    std::vector<char> row(std::size_t(bitmap.Width()) * 3);
    for (int y = 0; y < bitmap.Height(); ++y) {
        const velaro::TColor* src = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            row[3 * std::size_t(x)] = char(velaro::GetRValue(src[x]));
            row[3 * std::size_t(x) + 1] = char(velaro::GetGValue(src[x]));
            row[3 * std::size_t(x) + 2] = char(velaro::GetBValue(src[x]));
        }
        out.write(row.data(), std::streamsize(row.size()));
    }
    return bool(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: picture-dump FILE [OUT.ppm]\n";
        return 2;
    }
    try {
        velaro::imageio::DecodeNotes notes;
        const auto picture = velaro::imageio::ReadPictureFile(argv[1], &notes);
        std::cout << KindName(picture->Kind()) << ' ' << picture->Width() << ' ' << picture->Height() << '\n';
        if (!notes.note.empty()) std::cerr << "note: " << notes.note << '\n';
        if (argc == 3 && picture->Kind() == velaro::GraphicKind::Bitmap &&
            !WritePpm(static_cast<const velaro::TBitmap&>(*picture), argv[2])) {
            std::cerr << "cannot write " << argv[2] << '\n';
            return 1;
        }
        return 0;
    } catch (const velaro::Exception& e) {
        std::cerr << e.Message() << (e.Detail().empty() ? "" : " (" + e.Detail() + ")") << '\n';
        return 1;
    } catch (...) {
        std::cerr << velaro::texts::kUnknownError << '\n';
        return 1;
    }
}
