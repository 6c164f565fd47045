// The measurement across the whole focus range, against frames of known truth
// (tests/analysis/stars/synthetic_sky.h): rings far from focus, stars with seeing's
// wings, saturated stars, and the light that is no star. Each table prints its
// errors; with VELARO_FOCUS_TABLE=DIR set, every frame goes there as a PGM with
// a line of truth and of our figures in DIR/cases.tsv, for
// scripts/focus-reference.py to measure the same frames with the field's tools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/stars/star_measure.h"
#include "tests/analysis/stars/synthetic_sky.h"

namespace velaro::stars {
namespace {

using testing::Model;
using testing::Shape;
using testing::Sky;
using testing::Source;

// Writes the frame and its truth for the reference script, when asked to.
void Record(const std::string& name, const Plane& p, double tx, double ty, double hfd, const StarResult& m) {
    const char* dir = std::getenv("VELARO_FOCUS_TABLE");
    if (!dir) return;
    const std::string file = std::string(dir) + "/" + name + ".pgm";
    std::ofstream pgm(file, std::ios::binary);
    pgm << "P5\n" << p.width << ' ' << p.height << "\n255\n";
    for (float v : p.pixels) pgm.put(char(static_cast<unsigned char>(v)));
    std::ofstream tsv(std::string(dir) + "/cases.tsv", std::ios::app);
    tsv << name << '\t' << tx << '\t' << ty << '\t' << hfd << '\t';
    if (m) tsv << m->x << '\t' << m->y << '\t' << m->hfd << '\n';
    else tsv << "nan\tnan\tnan\n";
}

struct Row {
    Model model;
    double peak;  // above the sky (noise 2); the flux is at least that of an SNR of 30 (synthetic_sky.h)
    double hfdTolerance;  // percent
    double centreTolerance;  // pixels
};

// Measures one star per row at a sub-pixel centre, over a few noise seeds,
// and checks HFD and centre against the truth.
void CheckTable(const char* title, const std::vector<Row>& rows, int seeds) {
    if (const char* more = std::getenv("VELARO_FOCUS_SEEDS")) seeds = std::max(1, std::atoi(more));
    std::printf("%s\n%-24s %5s | %8s %8s | %7s %7s | %s\n", title, "model", "peak", "x err", "y err", "truth", "hfd%",
                "profile");
    int n = 0;
    for (const Row& row : rows) {
        const double truth = testing::TrueHfd(row.model);
        const int size = std::max(128, int(2 * (2.5 * row.model.size + 45)) + 16);
        for (int s = 0; s < seeds; ++s) {
            const double cx = size / 2 + 0.13 + 0.29 * s, cy = size / 2 - 0.37 + 0.17 * s;
            Sky sky;
            sky.width = sky.height = size;
            sky.seed = 100 + 7 * n++;
            const double flux = std::max(testing::FluxForPeak(row.model, row.peak), testing::FluxForSnr(row.model, 30, 2));
            const Plane p = testing::Render(sky, {{cx, cy, flux, row.model}});
            const StarResult m = MeasureStar(p);
            Record(std::string(title).substr(0, 5) + std::to_string(n), p, cx, cy, truth, m);
            SCOPED_TRACE(testing::Describe(row.model) + " seed " + std::to_string(s));
            ASSERT_TRUE(m) << m.Reason();
            const double eh = 100 * (m->hfd / truth - 1);
            std::printf("%-24s %5.0f | %8.3f %8.3f | %7.2f %7.2f | %s\n", testing::Describe(row.model).c_str(), row.peak,
                        m->x - cx, m->y - cy, truth, eh, ProfileName(m->profile));
            EXPECT_LT(std::abs(eh), row.hfdTolerance);
            EXPECT_LT(std::hypot(m->x - cx, m->y - cy), row.centreTolerance);
        }
    }
}

Model Ring(double diameter, double obstruction) { return {Shape::Ring, diameter, 2.5, obstruction, 1.0}; }
Model Moffat(double fwhm, double beta) { return {Shape::Moffat, fwhm, beta}; }
Model Gauss(double fwhm) { return {Shape::Gaussian, fwhm}; }

TEST(FocusRange, RingsFarFromFocusAreCentredOnTheirHoleWithTheirHfd) {
    std::vector<Row> rows;
    for (double d : {10.0, 20.0, 30.0, 45.0, 60.0})
        for (double obstruction : {0.3, 0.4}) rows.push_back({Ring(d, obstruction), 60, 5.0, 1.0});
    CheckTable("rings", rows, 3);
}

TEST(FocusRange, RingsAreMarkedAndHaveNoFwhm) {
    Sky sky;
    const Plane p = testing::Render(sky, {{128.2, 127.6, testing::FluxForPeak(Ring(40, 0.4), 60), Ring(40, 0.4)}});
    const StarResult m = MeasureStar(p);
    ASSERT_TRUE(m) << m.Reason();
    EXPECT_EQ(m->profile, Profile::Ring);
    EXPECT_FALSE(m->HasFwhm());
}

TEST(FocusRange, MoffatStarsKeepTheLightOfTheirWings) {
    // At a peak of 30 noise deviations a star of FWHM 4 or less holds so little
    // light that the sky's noise alone moves its HFD by 5 to 9 % (one
    // deviation): those are checked at a peak of 75 deviations. At FWHM 3 and
    // less, noise and where the centre falls on its pixel still move the HFD
    // by up to 10 % (3 to 5 % for one deviation).
    std::vector<Row> rows;
    for (double beta : {2.5, 4.5})
        for (double fwhm : {2.0, 3.0, 4.0, 6.0, 10.0, 15.0, 20.0})
            rows.push_back({Moffat(fwhm, beta), fwhm <= 4 ? 150.0 : 60.0, fwhm <= 3 ? 10.0 : 5.0, 0.3});
    CheckTable("moffat", rows, 2);
}

TEST(FocusRange, SaturatedStarsAreCentredOnTheirWholeLight) {
    // The clipped core holds less light than the star had: the HFD reads
    // wide, as it does for every tool, and only the table shows by how much.
    const double anyHfd = 1e9;
    std::vector<Row> rows;
    for (double fwhm : {4.0, 8.0, 14.0, 20.0}) {
        rows.push_back({Gauss(fwhm), 900, anyHfd, 0.5});
        rows.push_back({Moffat(fwhm, 2.5), 900, anyHfd, 0.5});
    }
    CheckTable("saturated", rows, 2);
}

// A defocus series as the user turns the focuser towards focus: a wide ring
// shrinking to a sharp star, the exposure kept so that the brightest pixel
// stays about 80 above the sky (an 8-bit camera would clip a sharp star of
// the light that makes a wide ring visible). The HFD must fall at every step,
// or the user cannot tell which way to turn.
TEST(FocusRange, HfdFallsAtEveryStepOfADefocusSeries) {
    const std::vector<Model> series = {Ring(60, 0.35), Ring(50, 0.35), Ring(40, 0.35), Ring(30, 0.35),
                                       Ring(20, 0.35), Ring(14, 0.35), Ring(10, 0.35), Gauss(6),
                                       Gauss(4),       Gauss(3),       Gauss(2.2)};
    double previous = 1e9;
    for (std::size_t i = 0; i < series.size(); ++i) {
        Sky sky;
        sky.seed = 500 + i;
        const Plane p = testing::Render(sky, {{127.4, 128.3, testing::FluxForPeak(series[i], 80), series[i]}});
        const StarResult m = MeasureStar(p);
        ASSERT_TRUE(m) << testing::Describe(series[i]) << ": " << m.Reason();
        std::printf("%-24s hfd %7.3f truth %7.3f\n", testing::Describe(series[i]).c_str(), m->hfd,
                    testing::TrueHfd(series[i]));
        EXPECT_LT(m->hfd, previous) << testing::Describe(series[i]);
        previous = m->hfd;
    }
}

// Light that is no star beside a fainter real star, and skies that fool a
// pixel search: the star must win each time.
TEST(FocusRange, TheRightStarAmongHotPixelsStreaksGradientsAndCrowds) {
    const double sx = 90.3, sy = 70.6;
    const Model star = Gauss(3.5);
    auto with = [&](Sky sky, std::vector<Source> extra, auto&& poke) {
        std::vector<Source> sources = {{sx, sy, testing::FluxForPeak(star, 100), star}};
        sources.insert(sources.end(), extra.begin(), extra.end());
        sky.width = 200;
        sky.height = 150;
        Plane p = testing::Render(sky, sources);
        poke(p);
        return p;
    };
    auto set = [](Plane& p, int x, int y, float v) { p.pixels[std::size_t(y) * p.width + x] = v; };
    struct Case {
        const char* name;
        Plane frame;
    };
    Sky plain;
    Sky tilted;
    tilted.gradient = 150;
    tilted.level = 10;
    const std::vector<Case> cases = {
        {"hot pixels", with(plain, {}, [&](Plane& p) { set(p, 20, 100, 255); set(p, 150, 20, 230); })},
        {"hot pair", with(plain, {}, [&](Plane& p) { set(p, 40, 30, 255); set(p, 41, 30, 250); })},
        {"cosmic streak beside the star",
         with(plain, {}, [&](Plane& p) { for (int i = 0; i < 3; ++i) set(p, 97 + i, 66 + i, 240); })},
        {"streak far off", with(plain, {}, [&](Plane& p) { for (int i = 0; i < 6; ++i) set(p, 150 + i, 120, 250); })},
        {"gradient of 150 levels", with(tilted, {}, [](Plane&) {})},
        {"hot pixel in the star's wing", with(plain, {}, [&](Plane& p) { set(p, 95, 73, 250); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StarResult m = MeasureStar(c.frame);
        ASSERT_TRUE(m) << m.Reason();
        EXPECT_NEAR(m->x, sx, 0.15);
        EXPECT_NEAR(m->y, sy, 0.15);
        EXPECT_NEAR(m->hfd, testing::TrueHfd(star), 0.05 * testing::TrueHfd(star));
    }
}

// In a field of saturated stars the one with the most light wins, wherever it
// lies; --stars N gives the median of the N brightest unsaturated ones.
TEST(FocusRange, CrowdedFieldsPickTheBrightestAndStarsNTakesTheMedian) {
    Sky sky;
    sky.width = 320;
    sky.height = 240;
    std::vector<Source> field = {{40.2, 30.7, 20000, Gauss(4)},  {250.6, 40.1, 26000, Gauss(4)},
                                 {160.3, 200.4, 60000, Gauss(5)}, {90.5, 150.5, 22000, Gauss(4)}};
    const Model faint = Gauss(3);
    const double positions[][2] = {{60.3, 100.2}, {200.7, 120.4}, {280.1, 190.6}, {120.9, 60.3}, {30.4, 210.8}};
    for (const auto& [x, y] : positions) field.push_back({x, y, testing::FluxForPeak(faint, 80), faint});
    const Plane p = testing::Render(sky, field);
    const StarResult one = MeasureStar(p);
    ASSERT_TRUE(one) << one.Reason();
    EXPECT_TRUE(one->saturated);
    EXPECT_NEAR(one->x, 160.3, 0.5);
    EXPECT_NEAR(one->y, 200.4, 0.5);
    EXPECT_EQ(one->stars, 1);

    MeasureOptions five;
    five.stars = 5;
    const StarResult median = MeasureStar(p, five);
    ASSERT_TRUE(median) << median.Reason();
    EXPECT_EQ(median->stars, 5);
    EXPECT_NEAR(median->hfd, testing::TrueHfd(faint), 0.04 * testing::TrueHfd(faint));
    EXPECT_NEAR(median->fwhm, testing::TrueHfd(faint), 0.05 * testing::TrueHfd(faint));
    // More than the field holds: all there are.
    MeasureOptions many;
    many.stars = 9;
    const StarResult all = MeasureStar(p, many);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->stars, 5);
}

// A large frame is searched on a 2 x 2 binned copy: the same stars must come
// out, measured on the frame's own pixels.
TEST(FocusRange, BinnedSearchFindsWhatTheFullSearchFinds) {
    Sky sky;
    sky.width = 640;
    sky.height = 480;
    sky.gradient = 60;
    const Model ring = Ring(30, 0.35), sharp = Gauss(2.2), wide = Moffat(8, 2.5);
    const Plane p = testing::Render(sky, {{150.3, 120.7, testing::FluxForPeak(ring, 60), ring},
                                          {420.6, 300.2, testing::FluxForPeak(sharp, 200), sharp},
                                          {560.1, 80.9, testing::FluxForPeak(wide, 70), wide}});
    MeasureOptions full, binned;
    binned.binAbove = 0;
    for (int stars : {1, 3}) {
        full.stars = binned.stars = stars;
        const StarResult a = MeasureStar(p, full), b = MeasureStar(p, binned);
        ASSERT_TRUE(a) << a.Reason();
        ASSERT_TRUE(b) << b.Reason();
        EXPECT_NEAR(a->x, b->x, 0.05);
        EXPECT_NEAR(a->y, b->y, 0.05);
        EXPECT_NEAR(a->hfd, b->hfd, 0.02 * a->hfd);
        EXPECT_EQ(a->profile, b->profile);
        EXPECT_EQ(a->stars, b->stars);
    }
    for (const auto& [x, y] : {std::pair{150.0, 121.0}, {420.0, 300.0}, {560.0, 81.0}}) {
        const StarResult a = MeasureStarNear(p, x, y, full), b = MeasureStarNear(p, x, y, binned);
        ASSERT_TRUE(a && b);
        EXPECT_NEAR(a->x, b->x, 0.05);
        EXPECT_NEAR(a->hfd, b->hfd, 0.02 * a->hfd);
    }
}

TEST(FocusRange, TheStarNearestAPointIsTheOneClicked) {
    Sky sky;
    const Model a = Gauss(3), b = Moffat(5, 2.5);
    const Plane p = testing::Render(sky, {{60.3, 60.8, testing::FluxForPeak(a, 150), a},
                                          {180.6, 190.2, testing::FluxForPeak(b, 60), b}});
    const StarResult bright = MeasureStarNear(p, 62, 58);
    ASSERT_TRUE(bright) << bright.Reason();
    EXPECT_NEAR(bright->x, 60.3, 0.1);
    const StarResult clicked = MeasureStarNear(p, 175, 185);
    ASSERT_TRUE(clicked) << clicked.Reason();
    EXPECT_NEAR(clicked->x, 180.6, 0.2);
    EXPECT_NEAR(clicked->y, 190.2, 0.2);
}

TEST(FocusRange, EveryNoStarSaysWhy) {
    Sky sky;
    sky.width = 120;
    sky.height = 90;
    auto set = [](Plane& p, int x, int y, float v) { p.pixels[std::size_t(y) * p.width + x] = v; };
    Plane hot = testing::Render(sky, {});
    set(hot, 30, 30, 255);
    set(hot, 80, 50, 200);
    set(hot, 81, 50, 220);
    for (int i = 0; i < 4; ++i) set(hot, 50 + i, 70 + i, 240);
    const Model star = Gauss(4);
    const Plane edge = testing::Render(sky, {{1.0, 45.0, testing::FluxForPeak(star, 120), star}});
    struct Case {
        Plane frame;
        const char* reason;
    };
    // Most of a large frame lit: an object far wider than any star or ring.
    Plane lit = testing::Render({900, 700, 20, 2, 0, 3}, {});
    for (int y = 60; y < 640; ++y)
        for (int x = 100; x < 800; ++x) lit.pixels[std::size_t(y) * lit.width + x] = 200;
    const std::vector<Case> cases = {
        {Plane{}, "the frame is empty"},
        {lit, "nothing above the sky noise has a star's profile"},
        {testing::Render(sky, {}), "nothing stands above the sky noise"},
        {hot, "only hot pixels or streaks stand above the sky noise"},
        {edge, "only objects cut by the frame's edge stand above the sky noise"},
    };
    for (const Case& c : cases) {
        const StarResult m = MeasureStar(c.frame);
        EXPECT_FALSE(m) << c.reason;
        EXPECT_EQ(m.Reason(), c.reason);
    }
}

}  // namespace
}  // namespace velaro::stars
