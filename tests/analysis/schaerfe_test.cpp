/*
 * Pins down the search for the brightest red value in a picture: the peak, and the first position
 * that reaches it when columns are read left to right and each column top to bottom. Most checks
 * build a bitmap in memory, run FindMaximum and read peak and position back through the getters.
 * Scan size is independent of picture size, and positions beyond the picture count as 255.
 * Expected results come from a hand-written table and from a plain double loop over random
 * pictures. The last tests cover a search that throws partway and calls through an overridden
 * method.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "analysis/mSchaerfe_klasse.h"
#include "platform/controls/image.h"

using namespace velaro;
using velaro::analysis::Schaerfe;

namespace {

struct Px {
    int x, y;
    TColor c;
};

// The bitmap has to be assigned before the canvas is used, since an image holding no bitmap throws
// on pixel access. Pixels are set in list order over the fill, so a later entry for the same
// position wins.
std::unique_ptr<TImage> MakeImage(int w, int h, std::vector<Px> pixels = {}, TColor fill = clBlack) {
    auto img = std::make_unique<TImage>("Image1");
    img->SetBounds(0, 0, w, h);
    img->Picture().Assign(std::make_unique<TBitmap>(w, h, fill));
    for (const Px& p : pixels) img->Canvas().SetPixels(p.x, p.y, p.c);
    return img;
}

struct Result {
    int peak, x, y;
};

// Each call searches with a new object, so no peak from an earlier search can leak into the
// result.
Result Search(TImage& img, int w, int h) {
    Schaerfe s;
    s.FindMaximum(w, h, img);
    return {s.GetMaxPeak(), s.GetPeakX(), s.GetPeakY()};
}

}  // namespace

TEST(Schaerfe, AllZeroBeforeAnySearch) {
    Schaerfe s;
    EXPECT_EQ(std::tuple(s.GetMaxPeak(), s.GetPeakX(), s.GetPeakY()), std::tuple(0, 0, 0));
}

struct SearchCase {
    const char* name;
    int w, h;            // picture size
    // May be zero, negative or larger than the picture.
    int scanW, scanH;    // size handed to the search
    std::vector<Px> pixels;
    TColor fill;
    Result expected;
};

class SchaerfeSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(SchaerfeSearch, FindsFirstBrightestInColumnOrder) {
    const SearchCase& c = GetParam();
    auto img = MakeImage(c.w, c.h, c.pixels, c.fill);
    Result r = Search(*img, c.scanW, c.scanH);
    EXPECT_EQ(r.peak, c.expected.peak);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
}

// In WiderThanPicture the 200 at (4, 4) loses to column 10, the first one outside, whose top
// position reads 255. In InsideSaturatedComesFirst the white pixel at (4, 4) is met earlier and
// the later 255s only tie, so it stays. The names become part of the test names and must be
// unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchaerfeSearch,
    testing::Values(
        SearchCase{"AllBlack", 10, 10, 10, 10, {}, clBlack, {0, 0, 0}},
        SearchCase{"AllGreenAndBlue", 10, 10, 10, 10, {{4, 4, RGB(0, 255, 255)}}, RGB(0, 255, 0), {0, 0, 0}},
        SearchCase{"AllRed", 10, 10, 10, 10, {}, clRed, {255, 0, 0}},
        SearchCase{"SinglePixel", 10, 10, 10, 10, {{7, 3, RGB(180, 0, 0)}}, clBlack, {180, 7, 3}},
        SearchCase{"LeftmostColumnWins", 10, 10, 10, 10, {{5, 2, RGB(90, 0, 0)}, {3, 9, RGB(90, 0, 0)}}, clBlack,
                   {90, 3, 9}},
        SearchCase{"TopmostInColumnWins", 10, 10, 10, 10, {{3, 9, RGB(90, 0, 0)}, {3, 4, RGB(90, 0, 0)}}, clBlack,
                   {90, 3, 4}},
        SearchCase{"OnlyRedCounts", 10, 10, 10, 10, {{1, 1, RGB(100, 255, 255)}, {8, 8, RGB(200, 0, 0)}}, clBlack,
                   {200, 8, 8}},
        SearchCase{"ZeroWidth", 10, 10, 0, 10, {{1, 1, clRed}}, clBlack, {0, 0, 0}},
        SearchCase{"NegativeHeight", 10, 10, 10, -5, {{1, 1, clRed}}, clBlack, {0, 0, 0}},
        SearchCase{"WiderThanPicture", 10, 10, 12, 10, {{4, 4, RGB(200, 0, 0)}}, clBlack, {255, 10, 0}},
        SearchCase{"TallerThanPicture", 10, 10, 10, 12, {{4, 4, RGB(200, 0, 0)}}, clBlack, {255, 0, 10}},
        SearchCase{"InsideSaturatedComesFirst", 10, 10, 12, 10, {{4, 4, clWhite}}, clBlack, {255, 4, 4}},
        SearchCase{"EmptyPictureReadsOutside", 0, 0, 553, 731, {}, clBlack, {255, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The search must give exactly what reading every position in column order gives,
// for any scan size, also one reaching beyond the picture, and with many ties.
TEST(Schaerfe, MatchesAPlainColumnMajorScanOnRandomPictures) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        const int w = int(rng() % 12), h = int(rng() % 12);
        const int levels = 1 + int(rng() % 4);
        auto img = MakeImage(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Every third round uses reds from 252 to 255, so pixels inside can tie with the
                // 255 read outside. The other rounds use 0, 60, 120 or 180, with many ties among
                // so few levels.
                const int r = round % 3 == 0 ? 255 - int(rng() % levels) : int(rng() % levels) * 60;
                img->Canvas().SetPixels(x, y, RGB(std::uint8_t(r), std::uint8_t(rng()), std::uint8_t(rng())));
            }
        // Gives -2 to 12 against pictures of 0 to 11, so empty, partial and overhanging scans all
        // occur.
        const int sw = int(rng() % 15) - 2, sh = int(rng() % 15) - 2;
        int best = 0, bx = 0, by = 0;
        // The strict comparison keeps the first of equal values, and starting at 0 leaves an
        // all-black scan at (0, 0).
        for (int x = 0; x < sw; ++x)
            for (int y = 0; y < sh; ++y)
                if (Intensity(img->Canvas().Pixels(x, y)) > best) best = Intensity(img->Canvas().Pixels(x, y)), bx = x, by = y;
        Result r = Search(*img, sw, sh);
        ASSERT_EQ(std::tuple(r.peak, r.x, r.y), std::tuple(best, bx, by)) << w << "x" << h << " scanned " << sw << "x" << sh;
    }
}

TEST(Schaerfe, IconFailsAtFirstPixelAndKeepsThePreviousPeak) {
    auto img = MakeImage(10, 10, {{6, 7, RGB(150, 0, 0)}});
    Schaerfe s;
    s.FindMaximum(10, 10, *img);
    ASSERT_EQ(std::tuple(s.GetMaxPeak(), s.GetPeakX(), s.GetPeakY()), std::tuple(150, 6, 7));

    img->Picture().Assign(std::make_unique<TIcon>(2, 2, std::vector<std::uint32_t>(4)));
    try {
        s.FindMaximum(10, 10, *img);
        FAIL() << "the search must fail on an icon";
    } catch (const EInvalidOperation& e) {
        EXPECT_EQ(e.Message(), "Bild kann nur geändert werden, wenn es ein Bitmap enthält");
    }
    // The failed search has already reset the position but not yet stored a peak, hence the old
    // 150 beside (0, 0).
    EXPECT_EQ(std::tuple(s.GetMaxPeak(), s.GetPeakX(), s.GetPeakY()), std::tuple(150, 0, 0));

    // Nothing is asked of the picture for an empty size, so an icon is no error then.
    s.FindMaximum(0, 10, *img);
    // An empty scan still completes, so it replaces the 150 that the failed search left.
    EXPECT_EQ(s.GetMaxPeak(), 0);
}

TEST(Schaerfe, OperationsAreOverridable) {
    struct Counting : Schaerfe {
        int calls = 0;
        void FindMaximum(std::int32_t w, std::int32_t h, TImage& p) override {
            ++calls;
            Schaerfe::FindMaximum(w, h, p);
        }
    };
    auto img = MakeImage(2, 2, {{1, 1, RGB(9, 0, 0)}});
    Counting c;
    // Calling through the base reference reaches the override only if FindMaximum is virtual; the
    // peak of 9 shows the base search ran too.
    Schaerfe& s = c;
    s.FindMaximum(2, 2, *img);
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(s.GetMaxPeak(), 9);
}
