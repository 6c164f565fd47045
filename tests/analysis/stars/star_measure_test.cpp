// The focus measurement against frames whose truth is known: pixel-integrated
// Gaussian stars from the simulator at sub-pixel centres, on a sky of 20 with
// noise of sd 2, with a fainter star elsewhere in the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "analysis/stars/photometry.h"
#include "analysis/stars/bitmap_measure.h"
#include "platform/imageio/bmp_reader.h"
#include "simulation/starfield/star_field.h"

namespace velaro::stars {
namespace {

using simulation::Star;

// The frame as the program reads it: written as a bitmap file's bytes and decoded.
std::unique_ptr<TBitmap> Decoded(const simulation::Frame& frame) { return imageio::DecodeBmp(simulation::EncodeBmp(frame)); }

// FWHM and HFD of a Gaussian star of this sigma once its light is summed over
// pixels: the pixel's square widens it by a variance of 1/12.
double Truth(double sigma) { return 2.3548 * std::sqrt(sigma * sigma + 1.0 / 12.0); }

struct Case {
    double sigma, dx, dy;
};

// A 160 x 120 frame: the bright star near (60, 50) at the sub-pixel offset,
// 150 above the sky at its peak, and one of a third of its flux at (130, 95).
simulation::Frame TestFrame(const Case& c, std::uint64_t seed, double peak = 150.0) {
    const double flux = simulation::FluxForPeak(peak, c.sigma);
    // Simulator coordinates: pixel i covers [i, i + 1), so its centre is i + 0.5.
    const std::vector<Star> stars = {{60.5 + c.dx, 50.5 + c.dy, flux}, {130.5, 95.5, flux / 3}};
    simulation::SkyOptions sky;
    sky.seed = seed;
    return simulation::RenderStars(160, 120, stars, c.sigma, sky);
}

// Floating-point frames have no level step: the same frame at any scale (a
// stacker's 0..1 among them) gives the same figures, the peak in its units.
TEST(StarMeasure, FloatFramesAtAnyScaleGiveTheSameFigures) {
    const simulation::Frame f = TestFrame({1.5, 0.3, -0.2}, 7, 60.0);
    const auto levels = MeasureStar(*Decoded(f));
    ASSERT_TRUE(levels);
    for (double scale : {1e-4, 1.0 / 255, 1.0, 1e4}) {
        SCOPED_TRACE(scale);
        Plane p;
        p.width = f.width;
        p.height = f.height;
        p.levelStep = 0;
        p.saturation = 255 * scale;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) p.pixels.push_back(float(f.Red(x, y) * scale));
        const auto m = MeasureStar(p);
        ASSERT_TRUE(m) << m.Reason();
        EXPECT_NEAR(m->x, levels->x, 0.01);
        EXPECT_NEAR(m->y, levels->y, 0.01);
        EXPECT_NEAR(m->fwhm, levels->fwhm, 0.005 * levels->fwhm);
        EXPECT_NEAR(m->hfd, levels->hfd, 0.005 * levels->hfd);
        EXPECT_NEAR(m->peak, levels->peak * scale, 1e-5 * levels->peak * scale);
    }
}

// A webcam whose black level sits at the sky clips its noise at 0: the sky's
// level and noise come from the unclipped side, so neither the clip nor the
// noise it leaves is taken for stars. A bright star of sigma 2 and three faint
// ones; the bright one is found and measured, in a small frame and in one
// large enough to be searched on a binned copy.
TEST(StarMeasure, StarOnABlackSkyClippedAtZero) {
    const double sigma = 2.0;
    const double flux = simulation::FluxForPeak(180, sigma);
    const std::vector<Star> stars = {{160.3, 120.7, flux}, {40.5, 40.5, flux / 12}, {270.5, 60.5, flux / 15},
                                     {90.5, 200.5, flux / 10}};
    std::printf("%5s %4s %4s %2s | %8s %8s | %6s\n", "width", "sky", "sd", "n", "x err", "y err", "hfd%");
    for (int width : {320, 1280})
    for (double level : {0.0, 1.0, 3.0})
        for (double noise : {1.0, 2.5, 4.0})
            for (std::uint64_t seed : {1, 2}) {
                SCOPED_TRACE("width " + std::to_string(width) + " sky " + std::to_string(level) + " noise " +
                             std::to_string(noise) + " seed " + std::to_string(seed));
                simulation::SkyOptions sky;
                sky.sky = level;
                sky.noise = noise;
                sky.seed = seed;
                const auto m = MeasureStar(*Decoded(simulation::RenderStars(width, width * 3 / 4, stars, sigma, sky)));
                ASSERT_TRUE(m) << m.Reason();
                std::printf("%5d %4.0f %4.1f %2d | %8.4f %8.4f | %6.2f\n", width, level, noise, int(seed), m->x - 159.8,
                            m->y - 120.2, 100 * (m->hfd / Truth(sigma) - 1));
                EXPECT_EQ(m->profile, Profile::Star);
                EXPECT_NEAR(m->x, 159.8, 0.15);
                EXPECT_NEAR(m->y, 120.2, 0.15);
                EXPECT_NEAR(m->hfd, Truth(sigma), 0.05 * Truth(sigma));
            }
}

// Prints the table of errors; VELARO_FOCUS_SEED picks another run of noise.
TEST(StarMeasure, CentroidFwhmAndHfdMatchTheTruthOverSigmaAndCentre) {
    const double sigmas[] = {1.2, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0};
    const double offsets[][2] = {{0, 0}, {0.5, 0.5}, {0.25, -0.4}, {-0.45, 0.1}, {0.37, 0.21}};
    std::printf("%6s %6s %6s | %8s %8s | %7s %7s %7s\n", "sigma", "dx", "dy", "x err", "y err", "truth", "fwhm%", "hfd%");
    std::uint64_t seed = std::uint64_t(std::atoi(std::getenv("VELARO_FOCUS_SEED") ? std::getenv("VELARO_FOCUS_SEED") : "1"));
    for (double sigma : sigmas) {
        for (const auto& o : offsets) {
            const Case c{sigma, o[0], o[1]};
            const auto m = MeasureStar(*Decoded(TestFrame(c, seed++)));
            ASSERT_TRUE(m) << sigma;
            const double truth = Truth(sigma);
            const double ex = m->x - (60 + o[0]), ey = m->y - (50 + o[1]);
            const double ef = 100 * (m->fwhm / truth - 1), eh = 100 * (m->hfd / truth - 1);
            std::printf("%6.2f %6.2f %6.2f | %8.4f %8.4f | %7.3f %7.2f %7.2f\n", sigma, o[0], o[1], ex, ey, truth, ef, eh);
            EXPECT_LT(std::abs(ex), 0.1) << "sigma " << sigma << " dx " << o[0];
            EXPECT_LT(std::abs(ey), 0.1) << "sigma " << sigma << " dy " << o[1];
            const double tolerance = sigma < 1.3 ? 5.0 : 3.0;
            EXPECT_LT(std::abs(ef), tolerance) << "sigma " << sigma << " dx " << o[0] << " dy " << o[1];
            EXPECT_LT(std::abs(eh), tolerance) << "sigma " << sigma << " dx " << o[0] << " dy " << o[1];
            EXPECT_FALSE(m->saturated);
            EXPECT_NEAR(m->sky, 20.0, 0.3);
            EXPECT_NEAR(m->noise, 2.0, 0.4);
        }
    }
}

TEST(StarMeasure, HotPixelsAreNeitherTakenForTheStarNorLetIntoItsFigures) {
    const Case c{2.0, 0.3, -0.2};
    simulation::Frame frame = TestFrame(c, 7);
    const auto clean = MeasureStar(*Decoded(frame));
    ASSERT_TRUE(clean);
    auto setRed = [&](int x, int y, int v) { frame.bgr[(std::size_t(y) * frame.width + x) * 3 + 2] = std::uint8_t(v); };
    setRed(20, 100, 255);  // far brighter than the star, alone
    setRed(140, 10, 230);
    setRed(67, 55, 200);   // one inside the star's window, brighter than its peak
    const auto m = MeasureStar(*Decoded(frame));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->peakX, clean->peakX);
    EXPECT_EQ(m->peakY, clean->peakY);
    EXPECT_FALSE(m->saturated);
    EXPECT_NEAR(m->x, clean->x, 0.02);
    EXPECT_NEAR(m->y, clean->y, 0.02);
    EXPECT_NEAR(m->hfd, clean->hfd, 0.01 * clean->hfd);
    EXPECT_NEAR(m->fwhm, clean->fwhm, 0.01 * clean->fwhm);
}

TEST(StarMeasure, SaturatedStarIsSaidSoAndStillCentred) {
    const Case c{2.5, 0.2, 0.4};
    const auto m = MeasureStar(*Decoded(TestFrame(c, 3, 600.0)));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->saturated);
    EXPECT_EQ(m->peak, 255);
    EXPECT_NEAR(m->x, 60.2, 0.1);
    EXPECT_NEAR(m->y, 50.4, 0.1);
    // The fit leaves the clipped core out and follows the wings.
    EXPECT_NEAR(m->fwhm, Truth(2.5), 0.05 * Truth(2.5));
}

TEST(StarMeasure, NoStarInNoiseHotPixelsOrAnEmptyFrame) {
    simulation::SkyOptions sky;
    sky.seed = 11;
    simulation::Frame frame = simulation::RenderStars(400, 300, {}, 1.0, sky);
    EXPECT_FALSE(MeasureStar(*Decoded(frame)));
    for (const auto& [x, y] : {std::pair{10, 10}, {200, 150}, {399, 299}, {0, 150}})
        frame.bgr[(std::size_t(y) * frame.width + x) * 3 + 2] = 255;
    EXPECT_FALSE(MeasureStar(*Decoded(frame)));
    EXPECT_FALSE(MeasureStar(TBitmap()));
    EXPECT_FALSE(MeasureStar(TBitmap(50, 40, RGB(30, 30, 30))));
}

TEST(StarMeasure, HintFindsTheStarNearItAndFallsBackToTheWholeFrame) {
    const Case c{1.5, 0.1, 0.1};
    const auto bitmap = Decoded(TestFrame(c, 5));
    const auto full = MeasureStar(*bitmap);
    ASSERT_TRUE(full);
    const SearchHint near{58, 53, 4.0};
    const auto tracked = MeasureStar(*bitmap, &near);
    ASSERT_TRUE(tracked);
    // The box has a sky map of its own, so the object's extent, and with it
    // the sky's ring, may differ by a pixel: the same star, to a hair.
    EXPECT_NEAR(tracked->x, full->x, 0.005);
    EXPECT_NEAR(tracked->hfd, full->hfd, 0.002 * full->hfd);
    // Nothing near the hint stands above the noise: the whole frame is searched.
    const SearchHint empty{20, 100, 4.0};
    const auto found = MeasureStar(*bitmap, &empty);
    ASSERT_TRUE(found);
    EXPECT_DOUBLE_EQ(found->x, full->x);
}

// Frames are outside input: tiny, thin, flat, clipped or random ones must give
// a finite measurement or none, never a crash or a read outside the frame.
TEST(StarMeasure, OddFramesGiveFiniteFiguresOrNone) {
    const int sizes[][2] = {{1, 1}, {1, 40}, {40, 1}, {2, 3}, {5, 5}, {9, 9}, {17, 4}, {64, 48}};
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return unsigned(state >> 33);
    };
    for (const auto& [w, h] : sizes)
        for (int kind = 0; kind < 4; ++kind) {
            TBitmap b(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int v = 0;
                    switch (kind) {
                        case 0: v = int(next() % 256); break;                              // random bytes
                        case 1: v = x < w / 2 ? 0 : 255; break;                            // a hard edge
                        case 2: v = 20 + int(next() % 5) + (std::abs(x - w / 2) + std::abs(y - h / 2) < 3 ? 200 : 0); break;
                        case 3: v = (x + y) % 2 ? 255 : 10; break;                         // a checkerboard
                    }
                    b.ScanLine(y)[x] = RGB(std::uint8_t(v), 0, 0);
                }
            const auto m = MeasureStar(b);
            if (!m) continue;
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " kind " + std::to_string(kind));
            for (double v : {m->x, m->y, m->flux, m->hfd, m->snr}) EXPECT_TRUE(std::isfinite(v));
            EXPECT_EQ(m->HasFwhm(), m->profile == Profile::Star);
            EXPECT_GE(m->peakX, 0);
            EXPECT_LT(m->peakX, w);
            EXPECT_GE(m->peakY, 0);
            EXPECT_LT(m->peakY, h);
        }
}

TEST(StarMeasure, DiskRectangleAreaAddsUpToTheDisk) {
    EXPECT_NEAR(DiskRectangleArea(-5, 5, -5, 5, 2.0), M_PI * 4, 1e-9);
    EXPECT_NEAR(DiskRectangleArea(0, 5, 0, 5, 2.0), M_PI, 1e-9);
    EXPECT_NEAR(DiskRectangleArea(-0.5, 0.5, -0.5, 0.5, 10.0), 1.0, 1e-12);
    EXPECT_NEAR(DiskRectangleArea(3, 4, 3, 4, 2.0), 0.0, 1e-12);
    // Pixels tiling the plane share the disk out between them, whatever its centre.
    double sum = 0;
    for (int y = -4; y <= 4; ++y)
        for (int x = -4; x <= 4; ++x) sum += DiskRectangleArea(x - 0.3, x + 0.7, y + 0.1, y + 1.1, 2.7);
    EXPECT_NEAR(sum, M_PI * 2.7 * 2.7, 1e-9);
}

}  // namespace
}  // namespace velaro::stars
