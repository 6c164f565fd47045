// Writes the frames a camera behind a motor focuser would, one after another
// into one FITS file, each with its focuser position (FOCUSPOS): the focuser
// stepped inwards from 44000 to 30000 through its best at 36700, on stars or
// on the Moon. What the focus window's screenshots over positions follow.
//
//   focuser-sim [--moon] [--interval MS] OUT.fits
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "simulation/starfield/star_field.h"
#include "tests/extended/truth_frames.h"
#include "tests/support/frame_writer.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr double kBest = 36700;

// The blur at a position: the light cone's width grows with the distance from
// focus, over a floor set by the optics and the air.
double BlurAt(double position, double floor) { return std::hypot(floor, (position - kBest) / 2400); }

velaro::testing::TestImage Stars(double sigma, unsigned seed) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> at(40, 600);
    std::vector<velaro::simulation::Star> stars = {{320.5, 240.5, velaro::simulation::FluxForPeak(200, 1.0)}};
    for (int i = 0; i < 12; ++i) stars.push_back({at(rng), at(rng) * 0.75, velaro::simulation::FluxForPeak(60, 1.0)});
    velaro::simulation::SkyOptions sky;
    sky.seed = seed;
    const velaro::simulation::Frame f = velaro::simulation::RenderStars(kWidth, kHeight, stars, sigma, sky);
    velaro::testing::TestImage image = velaro::testing::MakeImage(kWidth, kHeight, 1);
    for (std::size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = f.bgr[3 * i + 2];
    return image;
}

velaro::testing::TestImage Moon(const velaro::test::Truth& truth, double blur, unsigned seed) {
    const velaro::Plane p = velaro::test::Expose(truth, {.blur = blur, .seed = seed});
    velaro::testing::TestImage image = velaro::testing::MakeImage(p.width, p.height, 1);
    for (std::size_t i = 0; i < p.pixels.size(); ++i) image.samples[i] = std::clamp(double(p.pixels[i]), 0.0, 255.0);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    bool moon = false;
    int interval = 250;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--moon")) moon = true;
        else if (!std::strcmp(argv[i], "--interval") && i + 1 < argc) interval = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::cout << "usage: focuser-sim [--moon] [--interval MS] OUT.fits\n";
            return 0;
        } else if (argv[i][0] == '-' || !out.empty()) {
            // Never an output file named after a mistyped option: it would be
            // written over.
            out.clear();
            break;
        } else out = argv[i];
    }
    if (out.empty()) {
        std::cerr << "usage: focuser-sim [--moon] [--interval MS] OUT.fits\n";
        return 2;
    }
    const velaro::test::Truth truth = velaro::test::MoonTruth(kWidth, kHeight);
    std::mt19937 air(7);
    std::normal_distribution<double> jitter(0, 0.04);  // the seeing's share of the blur
    unsigned seed = 1;
    for (double position = 44000; position >= 30000; position -= 1000) {
        const double wobble = 1 + jitter(air);
        const velaro::testing::TestImage image =
            moon ? Moon(truth, BlurAt(position, 0.5) * wobble, seed) : Stars(BlurAt(position, 1.0) * wobble, seed);
        ++seed;
        velaro::testing::FitsOptions fits;
        fits.keys = {{"FOCUSPOS", std::to_string(int(position))}};
        velaro::simulation::WriteFileAtomic(out, velaro::testing::EncodeFits(image, fits));
        std::this_thread::sleep_for(std::chrono::milliseconds(interval));
    }
    return 0;
}
