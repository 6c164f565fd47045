// Our HCOMPRESS decoder against cfitsio's, value for value: tiles cfitsio's
// encoder makes here in every shape and scale, the tiles of real writers'
// files, and those cut or garbled, which the header check must judge as the
// decoder reads them.
#include <gtest/gtest.h>

#include <fitsio.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/frames/hcompress_decode.h"

namespace velaro::frames::detail {
namespace {

using Code = std::vector<std::uint8_t>;
using Values = std::vector<std::int32_t>;

// Bytes 2 to 5 of a code hold the number of rows and bytes 6 to 9 the number of columns, so 00 00
// 01 2C reads as 300. The vector must hold at least `at` + 4 bytes, as nothing here checks. Each
// byte that is shifted is widened first, so a high top byte can't land in the sign bit of an int.
std::size_t BigEndian32(const Code& c, std::size_t at) {
    return std::size_t(c[at]) << 24 | std::size_t(c[at + 1]) << 16 | std::size_t(c[at + 2]) << 8 | c[at + 3];
}

std::optional<Values> Ours(const Code& code, bool wide, bool smooth) {
    // The sides come from the code itself, so the sides asked for match the coded ones, and the
    // code must be at least ten bytes long.
    const std::size_t rows = BigEndian32(code, 2), cols = BigEndian32(code, 6);
    // A recognisable filler rather than zero, so a value the decoder leaves unwritten shows up in
    // the comparison.
    Values out(rows * cols, 0x5A5A5A5A);
    // Rows may arrive in any order, but each must arrive exactly once: the callback catches a
    // repeat, the loop after decoding a gap.
    std::vector<bool> seen(rows, false);
    HcompressDecoder d;
    const bool ok = d.Decode(code, rows, cols, wide, smooth, [&](std::size_t row, const std::int32_t* v) {
        EXPECT_FALSE(seen[row]) << "row " << row << " twice";
        seen[row] = true;
        std::copy(v, v + cols, out.begin() + std::ptrdiff_t(row * cols));
    });
    // Missing rows are looked for only after success, since a refused tile need not deliver them
    // all.
    if (!ok) return std::nullopt;
    for (std::size_t r = 0; r < rows; ++r) EXPECT_TRUE(seen[r]) << "row " << r << " missing";
    return out;
}

// cfitsio's decoder; only for code the header check passed.
std::optional<Values> Theirs(Code code, bool wide, bool smooth) {
    const std::size_t n = BigEndian32(code, 2) * BigEndian32(code, 6);
    std::vector<LONGLONG> buffer(n + 1);
    int width = 0, height = 0, scale = 0, status = 0;
    if (wide)
        fits_hdecompress64(code.data(), smooth, buffer.data(), &width, &height, &scale, &status);
    else
        fits_hdecompress(code.data(), smooth, reinterpret_cast<int*>(buffer.data()), &width, &height, &scale, &status);
    if (status) return std::nullopt;
    // Both decoders' results are read as packed 32-bit values from the front of the buffer; the
    // wide one needs 64 bits per value only while it works.
    const auto* ints = reinterpret_cast<const std::int32_t*>(buffer.data());
    return Values(ints, ints + n);
}

// A sky: a sloping background with noise, stars, and a negative patch.
std::vector<LONGLONG> Sky(int width, int height, LONGLONG gain) {
    std::vector<LONGLONG> v(std::size_t(width) * std::size_t(height));
    // The seed depends on the size alone, so a given shape yields the same sky on every run.
    std::uint32_t seed = 12345u + std::uint32_t(width * 31 + height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top six bits of the seed give noise from 0 to 63.
            LONGLONG s = 1000 + 3 * x + 2 * y + LONGLONG(seed >> 26);
            for (const auto& [sx, sy] : {std::pair{width / 3, height / 4}, std::pair{2 * width / 3, 3 * height / 4}}) {
                const int d2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
                // A star adds 30000 at its centre and falls to 750 at the last squared distance,
                // 39, giving the encoder steep edges.
                if (d2 < 40) s += 30000 / (1 + d2);
            }
            // The sign flips after the stars are added, so any star light reaching the patch turns
            // negative too.
            if (x < width / 5 && y > height / 2) s = -s;
            v[std::size_t(y) * std::size_t(width) + std::size_t(x)] = s * gain;
        }
    return v;
}

Code Encode(const std::vector<LONGLONG>& sky, int width, int height, int scale, bool wide) {
    Code out(sky.size() * 8 + 1024);
    // In and out: the room available goes in and the length written comes back, to which the
    // buffer is then trimmed.
    long bytes = long(out.size());
    int status = 0;
    if (wide) {
        // The encoder transforms its input in place, so it gets a copy and the caller's sky stays
        // fit for the lossless comparison.
        std::vector<LONGLONG> a = sky;
        fits_hcompress64(a.data(), width, height, scale, reinterpret_cast<char*>(out.data()), &bytes, &status);
    } else {
        std::vector<int> a(sky.begin(), sky.end());
        fits_hcompress(a.data(), width, height, scale, reinterpret_cast<char*>(out.data()), &bytes, &status);
    }
    EXPECT_EQ(status, 0);
    out.resize(std::size_t(bytes));
    return out;
}

void ExpectSame(const Code& code, bool wide, const std::string& what) {
    // The caller must have passed the code through the header check first, since cfitsio's decoder
    // runs here unguarded. An ASSERT failing here leaves only this helper, not the test that
    // called it.
    for (const bool smooth : {false, true}) {
        const auto theirs = Theirs(code, wide, smooth);
        ASSERT_TRUE(theirs) << what;
        const auto ours = Ours(code, wide, smooth);
        ASSERT_TRUE(ours) << what << " smooth " << smooth;
        // `differ` goes up only on a mismatch, and `first` is set while it is still zero, so it
        // keeps the earliest one. Both results have the same length, taken from the same header.
        std::size_t differ = 0, first = 0;
        for (std::size_t i = 0; i < ours->size(); ++i)
            if ((*ours)[i] != (*theirs)[i] && differ++ == 0) first = i;
        EXPECT_EQ(differ, 0u) << what << " smooth " << smooth << ": first at " << first << ", ours "
                              << (*ours)[first] << ", cfitsio's " << (*theirs)[first];
    }
}

TEST(Hcompress, DecodesAsCfitsioDoesEveryShapeScaleAndWidth) {
    struct Case {
        int width, height;
        bool wide;
    };
    // Odd and even sides, wide and tall, powers of two and one past them.
    const Case cases[] = {{4, 4, false},   {5, 7, false},   {16, 16, false}, {33, 17, false}, {17, 33, false},
                          {64, 48, false}, {127, 129, false}, {200, 5, false}, {3, 90, false},  {2, 2, false},
                          {65, 63, true},  {16, 9, true}};
    // Twelve shapes at four scales make 48 tiles, each compared with and without smoothing.
    for (const Case& c : cases)
        for (const int scale : {0, 1, 4, 40}) {
            // The gain of 60000 pushes wide tiles near the 32-bit limit without crossing it: the
            // brightest star centre in the 65x63 sky is at most 31286, or 1877160000 after the
            // gain. The lossless check's cast to 32 bits relies on that.
            const auto sky = Sky(c.width, c.height, c.wide ? 60000 : 1);
            const Code code = Encode(sky, c.width, c.height, scale, c.wide);
            const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " scale " +
                                     std::to_string(scale) + (c.wide ? " wide" : "");
            ASSERT_TRUE(HcompressTileFits(code.data(), code.size(), std::int64_t(sky.size()))) << what;
            ExpectSame(code, c.wide, what);
            if (scale == 0) {  // lossless: the sky itself
                const auto ours = Ours(code, c.wide, false);
                ASSERT_TRUE(ours);
                for (std::size_t i = 0; i < sky.size(); ++i)
                    ASSERT_EQ((*ours)[i], std::int32_t(sky[i])) << what << " at " << i;
            }
        }
}

// The HCOMPRESS tiles of the fpack and astropy files among the fuzz seeds
// (a leading format byte, then the file).
TEST(Hcompress, DecodesRealWritersTilesAsCfitsioDoes) {
    int tiles = 0;
    for (const char* name : {"fpack_hcompress", "fpack_hcompress_lossy", "astropy_hcompress_1"}) {
        std::ifstream in(std::string(VELARO_FUZZ_SEEDS) + "/" + name, std::ios::binary);
        Code file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A seed that can't be opened reads as empty and stops here, before the erase that needs a
        // first byte. One FITS block is 2880 bytes, so with the format byte the file must be
        // longer.
        ASSERT_GT(file.size(), 2880u) << name;
        file.erase(file.begin());
        void* memory = file.data();
        std::size_t size = file.size();
        fitsfile* f = nullptr;
        int status = 0, hdutype = 0, column = 0, bitpix = 0;
        long rows = 0;
        // cfitsio works on the vector's own memory, so `file` must stay alive and unchanged until
        // the close. Its calls do nothing once `status` is set, so one check after the whole chain
        // is enough.
        fits_open_memfile(&f, name, READONLY, &memory, &size, 0, nullptr, &status);
        fits_movabs_hdu(f, 2, &hdutype, &status);
        fits_get_colnum(f, CASEINSEN, const_cast<char*>("COMPRESSED_DATA"), &column, &status);
        fits_get_num_rows(f, &rows, &status);
        fits_read_key(f, TINT, "ZBITPIX", &bitpix, nullptr, &status);
        ASSERT_EQ(status, 0) << name;
        for (long row = 1; row <= rows; ++row) {
            LONGLONG length = 0, offset = 0;
            fits_read_descriptll(f, column, row, &length, &offset, &status);
            Code code(static_cast<std::size_t>(length));
            fits_read_col(f, TBYTE, column, row, 1, length, nullptr, code.data(), nullptr, &status);
            ASSERT_EQ(status, 0) << name;
            ASSERT_TRUE(HcompressTileFits(code.data(), code.size(),
                                          std::int64_t(BigEndian32(code, 2) * BigEndian32(code, 6))));
            ExpectSame(code, bitpix == 32, std::string(name) + " tile " + std::to_string(row));
            ++tiles;
        }
        fits_close_file(f, &status);
    }
    // Tables without rows would compare nothing and still pass, so the count makes that a failure.
    EXPECT_GE(tiles, 3);
}

// Cut or garbled code: the decoder never reads past it (the sanitizers'
// builds watch), fails exactly where the header check refuses the tile, and
// where both take it decodes what cfitsio decodes. cfitsio's decoder is run
// only on tiles the check passed: on others it reads past them or hangs.
TEST(Hcompress, CutOrGarbledTilesAreJudgedAsTheDecoderReadsThem) {
    const auto sky = Sky(13, 9, 1);
    const Code code = Encode(sky, 13, 9, 0, false);
    const auto pixels = std::int64_t(sky.size());
    for (std::size_t cut = 0; cut < code.size(); ++cut) {
        // A vector of its own, so that a read past the cut leaves the allocation instead of
        // landing in the rest of `code`.
        const Code part(code.begin(), code.begin() + std::ptrdiff_t(cut));
        const bool fits = HcompressTileFits(part.data(), part.size(), pixels);
        HcompressDecoder d;
        Values ours(sky.size());
        // Called directly with the known sides, because `Ours` would read them from bytes that the
        // shortest cuts don't have.
        const bool decoded = d.Decode(part, 9, 13, false, false, [&](std::size_t row, const std::int32_t* v) {
            std::copy(v, v + 13, ours.begin() + std::ptrdiff_t(row * 13));
        });
        EXPECT_EQ(decoded, fits) << "cut at " << cut;
        if (decoded) {
            EXPECT_EQ(ours, Theirs(part, false, false)) << "cut at " << cut;
        }
    }
    std::uint32_t seed = 99;
    int decoded = 0;
    for (int trial = 0; trial < 400; ++trial) {
        Code bad = code;
        // One to three flips on a fresh copy; trial 5 makes three. The seed runs on from trial to
        // trial, so the flips vary yet repeat from run to run.
        for (int k = 0; k < 1 + trial % 3; ++k) {
            seed = seed * 1664525u + 1013904223u;
            // Flips start at byte 25, leaving the sides intact, so `Ours` still sizes its output
            // for 9 rows of 13. Separate bits of the seed pick the byte and the bit within it.
            bad[25 + (seed >> 8) % (bad.size() - 25)] ^= std::uint8_t(1u << ((seed >> 4) % 8));
        }
        const bool fits = HcompressTileFits(bad.data(), bad.size(), pixels);
        for (const bool smooth : {false, true}) {
            const auto ours = Ours(bad, false, smooth);
            EXPECT_EQ(ours.has_value(), fits) << "trial " << trial;
            if (!fits) continue;
            EXPECT_EQ(ours, Theirs(bad, false, smooth)) << "trial " << trial;
            decoded += ours.has_value();
        }
    }
    // Without a garbled tile that still decodes, the comparison with cfitsio above would never
    // have run.
    EXPECT_GT(decoded, 0);
    // A tile of other sides than the code's, and one whose code says one
    // pixel, which cfitsio's decoder would shift by -1.
    HcompressDecoder d;
    const auto none = [](std::size_t, const std::int32_t*) {};
    // 13 by 9 has the same 117 pixels as the coded 9 by 13, so the pixel count alone could not
    // tell them apart.
    EXPECT_FALSE(d.Decode(code, 13, 9, false, false, none));
    Code one = code;
    // Sets the low two bytes of each side to 00 01; the upper two are already zero for sides of 9
    // and 13.
    for (const std::size_t side : {2, 6}) one[side + 3] = 1, one[side + 2] = 0;
    // The count given agrees with the sides, so a mismatch is not what gets this tile refused.
    EXPECT_FALSE(HcompressTileFits(one.data(), one.size(), 1));
    EXPECT_FALSE(d.Decode(one, 1, 1, false, false, none));
}

}  // namespace
}  // namespace velaro::frames::detail
