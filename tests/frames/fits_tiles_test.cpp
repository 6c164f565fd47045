// Compressed FITS images whose tiles this reader decodes itself, held against
// cfitsio reading the same bytes: the values must agree to the bit, for
// integer tiles, for quantised floats in every dither, and for lossless
// floats, as cfitsio (and so fpack) and astropy write them.
#include <gtest/gtest.h>

#include <fitsio.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "platform/frames/fits_limits.h"
#include "platform/frames/frame_reader.h"
#include "platform/frames/raw_image.h"
#include "tests/support/frame_writer.h"

namespace velaro::frames::detail {
namespace {

using testing::FitsCompression;
using testing::FitsOptions;
using testing::TestImage;

// Noise round a sky level with a few stars, as a camera's frame; some samples
// exactly 0 (which SUBTRACTIVE_DITHER_2 keeps exact) and some NaN (which
// quantised tiles code as ZBLANK) when asked for.
TestImage Sky(int width, int height, int channels, bool specials) {
    TestImage im = testing::MakeImage(width, height, channels);
    std::uint32_t state = 12345;
    const auto uniform = [&] {
        state = state * 1664525u + 1013904223u;
        return (double(state >> 8) + 0.5) / double(1u << 24);
    };
    for (double& v : im.samples) v = 1000 + 15 * std::sqrt(-2 * std::log(uniform())) * std::cos(6.2831853 * uniform());
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double dx = x - width / 3.0, dy = y - height / 2.0;
                im.At(x, y, c) += 20000 * std::exp(-(dx * dx + dy * dy) / 6.0);
            }
    if (specials)
        for (int k = 0; k < 6; ++k) {
            im.At((7 * k + 3) % width, (5 * k + 1) % height) = 0;
            im.At((11 * k + 5) % width, (3 * k + 2) % height) = std::numeric_limits<double>::quiet_NaN();
        }
    return im;
}

// The image read here (which must read its tiles itself) and by cfitsio alone
// are the same to the bit.
void ExpectAsCfitsio(const std::vector<std::uint8_t>& bytes, const std::string& what) {
    FitsTileRead here, cfitsio{true};
    const RawImage a = DecodeFits(bytes, kMaxFrameSamples, 0, &here);
    const RawImage b = DecodeFits(bytes, kMaxFrameSamples, 0, &cfitsio);
    EXPECT_TRUE(here.readHere) << what;
    EXPECT_FALSE(cfitsio.readHere) << what;
    ASSERT_EQ(a.samples.size(), b.samples.size()) << what;
    ASSERT_EQ(a.bottomUp, b.bottomUp) << what;
    for (std::size_t i = 0; i < a.samples.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a.samples[i]) != std::bit_cast<std::uint32_t>(b.samples[i])) {
            ADD_FAILURE() << what << ": sample " << i << " is " << a.samples[i] << " here, " << b.samples[i]
                          << " by cfitsio";
            return;
        }
}

struct TileCase {
    const char* name;
    int bitpix;
    FitsCompression compression;
    long tileWidth, tileHeight;  // 0: a row a tile; -1: one tile
    float q;                     // 0: cfitsio's 4; NaN: lossless
    int dither;                  // 0: cfitsio's SUBTRACTIVE_DITHER_1
    int seed = 0;
    int width = 40, height = 30, channels = 1;
    // BSCALE 2 and BZERO 100 on the compressed image, which cfitsio's writer
    // does not make of a float image: scaling its quantised values twice.
    bool scaled = false;
};

// Puts `card` in place of the card named `key` in the compressed image's
// header (after the primary one).
void Replace(std::vector<std::uint8_t>& fits, const std::string& key, std::string card) {
    card.resize(80, ' ');
    for (std::size_t at = 2880; at + 80 <= fits.size(); at += 80)
        if (std::memcmp(fits.data() + at, (key + std::string(8 - key.size(), ' ')).data(), 8) == 0) {
            std::memcpy(fits.data() + at, card.data(), 80);
            return;
        }
    ADD_FAILURE() << "no card " << key;
}

TEST(FitsTiles, ReadAsCfitsioReadsThem) {
    const float lossless = std::numeric_limits<float>::quiet_NaN();
    using C = FitsCompression;
    const TileCase cases[] = {
        {"rice rows, fpack's defaults", -32, C::Rice, 0, 0, 0, 0},
        // More samples in one tile than the dither's table has numbers: the
        // walk through the table wraps within the tile, and from its end
        // (ZDITHER0 10000) to its start.
        {"rice one tile, the table wrapped", -32, C::Rice, -1, -1, 0, 1, 10000, 160, 128},
        {"rice 16x16, dither 2", -32, C::Rice, 16, 16, 4, SUBTRACTIVE_DITHER_2, 77},
        {"rice rows, no dither", -32, C::Rice, 0, 0, 4, NO_DITHER},
        {"rice rows, a fixed step", -32, C::Rice, 0, 0, -0.5f, 1, 5},
        {"gzip one tile", -32, C::Gzip, -1, -1, 16, 1, 9000},
        {"gzip2 rows, dither 2", -32, C::Gzip2, 0, 0, 16, SUBTRACTIVE_DITHER_2, 300},
        {"gzip2 8x8, no dither", -32, C::Gzip2, 8, 8, 4, NO_DITHER},
        {"gzip lossless rows", -32, C::Gzip, 0, 0, lossless, 0},
        {"gzip2 lossless one tile", -32, C::Gzip2, -1, -1, lossless, 0},
        {"rice colour cube", -32, C::Rice, 8, 8, 4, 1, 42, 24, 16, 3},
        {"rice doubles", -64, C::Rice, 0, 0, 4, 1, 3},
        {"rice scaled floats", -32, C::Rice, 0, 0, 4, 1, 8, 40, 30, 1, true},
        {"hcompress one tile", -32, C::Hcompress, -1, -1, 4, 1, 9},
        {"hcompress 40x10, no dither", -32, C::Hcompress, 40, 10, 8, NO_DITHER},
        {"gzip2 unsigned 16 bits", 20, C::Gzip2, 0, 0, 0, 0},
        {"rice 8 bits one tile", 8, C::Rice, -1, -1, 0, 0},
    };
    for (const TileCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage im = Sky(c.width, c.height, c.channels, c.bitpix < 0);
        if (c.bitpix > 0)
            for (double& v : im.samples) v = std::round(c.bitpix == 8 ? std::min(v / 100, 255.0) : v);
        FitsOptions o{c.bitpix};
        o.compression = c.compression;
        o.tileWidth = c.tileWidth < 0 ? c.width : c.tileWidth;
        o.tileHeight = c.tileHeight < 0 ? c.height : c.tileHeight;
        o.quantizeLevel = c.q;
        o.quantizeMethod = c.dither;
        o.ditherSeed = c.seed;
        std::vector<std::uint8_t> bytes;
        ASSERT_NO_THROW(bytes = testing::EncodeFits(im, o));
        if (c.scaled) {
            Replace(bytes, "EXTNAME", "BSCALE  =                    2");
            Replace(bytes, "ZEXTEND", "BZERO   =                  100");
        }
        ExpectAsCfitsio(bytes, c.name);
        if (c.bitpix < 0) {
            // A NaN is 0 in the frame, as in an uncompressed file, not the
            // value cfitsio makes of a blank unless asked for nulls.
            const RawImage frame = DecodeFits(bytes, kMaxFrameSamples);
            for (int k = 0; k < 6; ++k)
                EXPECT_EQ(frame.samples[std::size_t((3 * k + 2) % c.height) * std::size_t(c.width) +
                                        std::size_t((11 * k + 5) % c.width)],
                          0.0f)
                    << c.name;
        }
    }
}

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FitsTiles, ReadAsCfitsioReadsRealWritersFiles) {
    // fpack's and astropy's quantised floats (the fuzz seeds, behind their
    // format byte), and fpack's lossless floats.
    for (const char* seed : {"fpack_rice_float", "astropy_rice_float_dither2"}) {
        auto bytes = FileBytes(std::filesystem::path(VELARO_FUZZ_SEEDS) / seed);
        ASSERT_FALSE(bytes.empty()) << seed;
        bytes.erase(bytes.begin());
        ExpectAsCfitsio(bytes, seed);
    }
    ExpectAsCfitsio(FileBytes(std::filesystem::path(VELARO_FRAME_CORPUS) / "fpack-float-unit.fz"), "fpack -q 0");
}

// cfitsio undoes a dither that ZQUANTIZ names on an integer image too.
TEST(FitsTiles, IntegerImagesThatNameADither) {
    for (const auto compression : {FitsCompression::Rice, FitsCompression::Gzip2, FitsCompression::Hcompress}) {
        TestImage sky = Sky(40, 30, 1, false);
        for (double& v : sky.samples) v = std::round(v);
        FitsOptions o{16};
        o.compression = compression;
        o.tileWidth = 40;
        o.tileHeight = 10;
        auto fits = testing::EncodeFits(sky, o);
        Replace(fits, "EXTNAME", "ZQUANTIZ= 'SUBTRACTIVE_DITHER_2'");
        ExpectAsCfitsio(fits, "compression " + std::to_string(int(compression)));
    }
}

// Where row 1 of the compressed image's table lies: after the primary header
// (one block) and the table's header.
std::size_t FirstRow(const std::vector<std::uint8_t>& fits) {
    for (std::size_t at = 2880; at + 80 <= fits.size(); at += 80)
        if (std::memcmp(fits.data() + at, "END     ", 8) == 0) return (at + 80 + 2879) / 2880 * 2880;
    return 0;
}

void PutDouble(std::vector<std::uint8_t>& fits, std::size_t at, double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) fits[at + std::size_t(i)] = std::uint8_t(bits >> (56 - 8 * i));
}

TEST(FitsTiles, HostileScalesGiveFiniteValues) {
    FitsOptions o{-32};
    o.compression = FitsCompression::Rice;
    o.tileWidth = 40;
    o.tileHeight = 30;
    const auto fits = testing::EncodeFits(Sky(40, 30, 1, false), o);
    // Row 1: the tile's descriptor, then ZSCALE and ZZERO as doubles.
    const std::string header(fits.begin() + 2880, fits.begin() + std::ptrdiff_t(FirstRow(fits)));
    ASSERT_NE(header.find("TTYPE2  = 'ZSCALE"), std::string::npos);
    ASSERT_NE(header.find("TTYPE3  = 'ZZERO"), std::string::npos);
    const std::size_t row = FirstRow(fits);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double scale, zero;
    } hostile[] = {{nan, 0}, {1, nan}, {inf, 0}, {1e300, 1e300}, {-1e300, 0}, {1e-300, -inf}, {3e30, 0}};
    for (const auto& h : hostile) {
        auto bad = fits;
        PutDouble(bad, row + 8, h.scale);
        PutDouble(bad, row + 16, h.zero);
        const std::string what = "scale " + std::to_string(h.scale) + ", zero " + std::to_string(h.zero);
        ExpectAsCfitsio(bad, what);
        for (float v : DecodeFits(bad, kMaxFrameSamples).samples) ASSERT_TRUE(std::isfinite(v)) << what;
    }
}

// A table whose blanks are a column, one value a tile, as older writers made
// it: the image's ZBLANK card becomes a column.
TEST(FitsTiles, BlanksFromAColumn) {
    FitsOptions o{-32};
    o.compression = FitsCompression::Rice;
    const TestImage sky = Sky(40, 30, 1, true);
    const auto fits = testing::EncodeFits(sky, o);
    const auto path = std::filesystem::temp_directory_path() / "velaro-zblank-column.fits";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(fits.data()), std::streamsize(fits.size()));
    fitsfile* f = nullptr;
    int status = 0, type = 0, blank = 0;
    fits_open_file(&f, path.c_str(), READWRITE, &status);
    fits_movabs_hdu(f, 2, &type, &status);
    fits_read_key(f, TINT, "ZBLANK", &blank, nullptr, &status);
    fits_delete_key(f, "ZBLANK", &status);
    char name[] = "ZBLANK", form[] = "1J";
    fits_insert_col(f, 4, name, form, &status);
    std::vector<int> blanks(30, blank);
    fits_write_col(f, TINT, 4, 1, 1, 30, blanks.data(), &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
    const auto withColumn = FileBytes(path);
    std::filesystem::remove(path);
    const std::string header(withColumn.begin(), withColumn.begin() + std::ptrdiff_t(FirstRow(withColumn)));
    ASSERT_NE(header.find("TTYPE4  = 'ZBLANK"), std::string::npos);
    ASSERT_EQ(header.find("ZBLANK  ="), std::string::npos);
    ExpectAsCfitsio(withColumn, "ZBLANK column");
    const RawImage frame = DecodeFits(withColumn, kMaxFrameSamples);
    EXPECT_EQ(frame.samples[2 * 40 + 5], 0.0f);  // a NaN's place
}

// cfitsio reads the tiles of a float image that is not quantised (no ZSCALE
// or ZZERO column, or ZQUANTIZ = 'NONE' on any image) as 4- or 8-byte floats:
// tiles of 1- or 2-byte integers it reads as doubles, as far past their buffer
// again as the tile is large. Such images are refused before cfitsio opens
// them, also when the lossless reading carries over from the compressed image
// before, as it does in cfitsio.
TEST(FitsTiles, LosslessTilesOfSmallIntegersAreRefused) {
    const TestImage sky = Sky(40, 30, 1, false);
    FitsOptions rice{16};
    rice.compression = FitsCompression::Rice;
    FitsOptions gzip = rice;
    gzip.compression = FitsCompression::Gzip;
    auto floatRice = testing::EncodeFits(sky, rice), floatGzip = testing::EncodeFits(sky, gzip);
    Replace(floatRice, "ZBITPIX", "ZBITPIX =                  -32");
    Replace(floatGzip, "ZBITPIX", "ZBITPIX =                  -32");
    auto quantisedNone = testing::EncodeFits(sky, rice), dithered = quantisedNone;
    Replace(quantisedNone, "EXTNAME", "ZQUANTIZ= 'NONE'");
    Replace(dithered, "EXTNAME", "ZQUANTIZ= 'SUBTRACTIVE_DITHER_1'");
    for (const auto* bad : {&floatRice, &floatGzip, &quantisedNone})
        EXPECT_THROW(DecodeFits(*bad, kMaxFrameSamples), EInvalidGraphic);
    EXPECT_EQ(DecodeFits(dithered, kMaxFrameSamples).width, 40);

    // A lossless float image, then the integer tiles that name a dither:
    // cfitsio still reads them as floats.
    FitsOptions lossless{-32};
    lossless.compression = FitsCompression::Gzip;
    lossless.quantizeLevel = std::numeric_limits<float>::quiet_NaN();
    auto both = testing::EncodeFits(sky, lossless);
    both.insert(both.end(), dithered.begin() + 2880, dithered.end());
    const FitsWalk walk = WalkFitsHeaders(both, 8);
    EXPECT_EQ(walk.checked, 2);
    EXPECT_NE(walk.stop.find("HDU 3: lossless tiles of Rice code"), std::string::npos) << walk.stop;
}

// A table's TFIELDS sizes cfitsio's column list before it reads a column: a
// garbled one is refused before cfitsio moves to the table (from the fuzz run,
// whose file asked it for 22 PB).
TEST(FitsTiles, GarbledColumnCountsAreRefused) {
    FitsOptions o{16};
    o.compression = FitsCompression::Rice;
    auto table = testing::EncodeFits(Sky(40, 30, 1, false), o);
    Replace(table, "ZIMAGE", "ZIMAGX  =                    T");  // a plain table
    Replace(table, "TFIELDS", "TFIELDS =        (           1");
    try {
        DecodeFits(table, kMaxFrameSamples);
        ADD_FAILURE() << "a table with a garbled TFIELDS was read";
    } catch (const EInvalidGraphic& e) {
        EXPECT_NE(std::string(e.Message()).find("HDU 2: TFIELDS out of range"), std::string::npos) << e.Message();
    }
}

// GZIP tiles are unpacked once, as they are read here; those left to cfitsio
// are checked before it decompresses any. A tile whose gzip stream is broken
// at its end (its check sum) is refused either way, one this reader reads (a
// quantised float) and one it leaves to cfitsio (lossless doubles), which
// reads the image when its tiles are sound.
TEST(FitsTiles, GzipTilesLeftToCfitsioAreCheckedFirst) {
    const TestImage sky = Sky(40, 30, 1, false);
    FitsOptions quantised{-32};
    quantised.compression = FitsCompression::Gzip;
    quantised.tileWidth = 40;
    quantised.tileHeight = 30;
    FitsOptions doubles = quantised;
    doubles.bitpix = -64;
    doubles.quantizeLevel = std::numeric_limits<float>::quiet_NaN();
    for (const FitsOptions& o : {quantised, doubles}) {
        const auto fits = testing::EncodeFits(sky, o);
        FitsTileRead read;
        EXPECT_EQ(DecodeFits(fits, kMaxFrameSamples, 0, &read).width, 40);
        EXPECT_EQ(read.readHere, o.bitpix == -32);
        // The one tile: its descriptor opens row 1, its code lies in the heap
        // after the table's one row.
        const std::size_t row = FirstRow(fits);
        const std::string header(fits.begin() + 2880, fits.begin() + std::ptrdiff_t(row));
        const std::size_t width = std::stoul(header.substr(header.find("NAXIS1  =") + 10, 20));
        const auto be32 = [&](std::size_t at) {
            return std::size_t(fits[at]) << 24 | std::size_t(fits[at + 1]) << 16 | std::size_t(fits[at + 2]) << 8 |
                   fits[at + 3];
        };
        const std::size_t end = row + width + be32(row + 4) + be32(row);
        auto broken = fits;
        for (std::size_t i = end - 8; i < end - 4; ++i) broken[i] ^= 0xFF;
        try {
            DecodeFits(broken, kMaxFrameSamples);
            ADD_FAILURE() << "read with a broken tile, " << o.bitpix;
        } catch (const EInvalidGraphic& e) {
            EXPECT_NE(std::string(e.Message()).find("tile 1 is not a whole gzip stream"), std::string::npos)
                << e.Message();
        }
    }
}

}  // namespace
}  // namespace velaro::frames::detail
