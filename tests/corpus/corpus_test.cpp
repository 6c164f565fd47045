// Every file of the writers' corpus (tests/corpus/files, written by
// make-corpus.sh) must decode exactly as its writer's own decoder reads it back
// (NAME.pam beside it), apart from the reading conventions this reader keeps on
// purpose and files the writer itself breaks; those are listed below, each with
// its reason. Bitmaps are compared by colour; icons by alpha, and by colour
// wherever a pixel is not fully transparent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "platform/graphics/bitmap.h"
#include "platform/imageio/picture_file.h"

namespace velaro::imageio {
namespace {

namespace fs = std::filesystem;

struct Rgba {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, rows top to bottom
};

Rgba ReadPam(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line, key;
    Rgba p;
    while (std::getline(in, line) && line != "ENDHDR") {
        std::istringstream fields(line);
        fields >> key;
        if (key == "WIDTH") fields >> p.width;
        if (key == "HEIGHT") fields >> p.height;
    }
    std::vector<std::uint8_t> raw((std::istreambuf_iterator<char>(in)), {});
    for (std::size_t i = 0; i + 3 < raw.size(); i += 4)
        p.pixels.push_back(std::uint32_t(raw[i + 3]) << 24 | std::uint32_t(raw[i]) << 16 |
                           std::uint32_t(raw[i + 1]) << 8 | raw[i + 2]);
    return p;
}

Rgba Ours(const fs::path& path) {
    const auto picture = ReadPictureFile(path.string());
    Rgba p{picture->Width(), picture->Height(), {}};
    if (picture->Kind() == GraphicKind::Icon) {
        p.pixels = static_cast<const TIcon&>(*picture).Argb();
        return p;
    }
    const TBitmap& b = static_cast<const TBitmap&>(*picture);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TColor c = b.ScanLine(y)[x];
            p.pixels.push_back(0xFF000000u | std::uint32_t(GetRValue(c)) << 16 | std::uint32_t(GetGValue(c)) << 8 |
                               GetBValue(c));
        }
    return p;
}

// How a file is compared when not exactly.
struct Rule {
    // Channels the writer's decoder widens to 8 bits by shifting left (v << 4
    // for 4 bits), where this reader repeats the bits so that full scale stays
    // full scale: bits per channel of red, green and blue; 0 compares exactly.
    int shiftedBits[3] = {0, 0, 0};
    bool ignoreAlpha = false;  // icons: the writer's reading of its own alpha is wrong
    bool skip = false;         // the writer breaks the file itself
    const char* why = "";
};

const std::map<std::string, Rule> kRules = {
    {"ffmpeg-rgb444le.bmp", {{4, 4, 4}, false, false, "convention: 4-bit channels by bit replication, ffmpeg shifts"}},
    {"magick-v5-argb4444.bmp", {{4, 4, 4}, false, false, "convention: 4-bit channels by bit replication, ImageMagick shifts"}},
    {"magick-bmp3-16bit.bmp", {{0, 0, 0}, false, true,
                               "ImageMagick's BMP3 with a 16-bit subtype declares bit fields but writes no masks"}},
    {"pil-24bit-bmp-entries.ico", {{0, 0, 0}, true, false,
                                   "PIL writes the AND mask (all opaque) with unpadded rows, which makes it short, "
                                   "and reads it back padded, partly from the colour rows"}},
};

// The channel value `ours` (n bits replicated to 8) as a decoder that shifts gives it.
std::uint32_t Shifted(std::uint32_t ours, int n) { return n == 0 ? ours : (ours >> (8 - n)) << (8 - n); }

std::string Compare(const std::string& name, const Rgba& ours, const Rgba& ref, const Rule& rule, bool icon) {
    if (ours.width != ref.width || ours.height != ref.height || ref.pixels.size() != ours.pixels.size())
        return "size " + std::to_string(ours.width) + "x" + std::to_string(ours.height) + ", writer reads " +
               std::to_string(ref.width) + "x" + std::to_string(ref.height);
    int differing = 0;
    std::string first;
    for (std::size_t i = 0; i < ref.pixels.size(); ++i) {
        const std::uint32_t r = ref.pixels[i], o = ours.pixels[i];
        bool same = true;
        const bool alpha = icon && !rule.ignoreAlpha;
        if (alpha && (r >> 24) != (o >> 24)) same = false;
        if (!alpha || (r >> 24) != 0)
            for (int c = 0; c < 3; ++c) {
                const int shift = 16 - 8 * c;
                if (Shifted((o >> shift) & 0xFF, rule.shiftedBits[c]) != ((r >> shift) & 0xFF)) same = false;
            }
        if (same) continue;
        if (differing++ == 0) {
            std::ostringstream s;
            s << std::hex << "first at (" << std::dec << i % std::size_t(ref.width) << "," << i / std::size_t(ref.width)
              << std::hex << "): ours 0x" << o << ", writer 0x" << r;
            first = s.str();
        }
    }
    if (differing == 0) return {};
    return std::to_string(differing) + " pixels differ, " + first + " (" + name + ")";
}

TEST(WritersCorpus, EveryFileDecodesAsItsWritersOwnDecoderReadsIt) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(VELARO_CORPUS)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".bmp" || ext == ".ico") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (std::size_t i = 1; i < files.size(); ++i)
        EXPECT_NE(files[i].stem(), files[i - 1].stem()) << "two pictures share one reference: " << files[i];
    for (const auto& [name, rule] : kRules)
        EXPECT_TRUE(fs::exists(fs::path(VELARO_CORPUS) / name)) << "a rule for a file not in the corpus: " << name;

    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        const auto rule = kRules.count(name) ? kRules.at(name) : Rule{};
        if (rule.skip) continue;
        fs::path ref = file;
        ref.replace_extension(".pam");
        ASSERT_TRUE(fs::exists(ref));
        Rgba ours;
        try {
            ours = Ours(file);
        } catch (const Exception& e) {
            ADD_FAILURE() << "fails: " << e.Message() << " (" << e.Detail() << ")";
            continue;
        }
        EXPECT_EQ(Compare(name, ours, ReadPam(ref), rule, file.extension() == ".ico"), "");
    }
}

}  // namespace
}  // namespace velaro::imageio
