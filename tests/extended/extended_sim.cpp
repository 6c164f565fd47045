// Writes the frames a webcam on the Moon (or on a banded planet) would, one
// after another into one BMP file, while the focus is turned towards its best:
// what the focus window's screenshot follows.
//
//   extended-sim [--planet] [--once] [--interval MS] OUT.bmp   (--once: the first frame alone)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "simulation/starfield/star_field.h"
#include "tests/extended/truth_frames.h"

int main(int argc, char** argv) {
    bool planet = false, once = false;
    int interval = 250;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--planet")) planet = true;
        else if (!std::strcmp(argv[i], "--once")) once = true;
        else if (!std::strcmp(argv[i], "--interval") && i + 1 < argc) interval = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::cout << "usage: extended-sim [--planet] [--once] [--interval MS] OUT.bmp\n";
            return 0;
        } else if (argv[i][0] == '-' || !out.empty()) {
            // Never an output file named after a mistyped option: it would be
            // written over.
            out.clear();
            break;
        } else out = argv[i];
    }
    if (out.empty()) {
        std::cerr << "usage: extended-sim [--planet] [--once] [--interval MS] OUT.bmp\n";
        return 2;
    }
    const velaro::test::Truth truth =
        planet ? velaro::test::PlanetTruth(640, 480, 120) : velaro::test::MoonTruth(640, 480);
    // Soft frames jittering with the seeing, then the focuser turned to its best.
    const std::vector<double> blurs = {2.0, 2.1, 1.9, 2.0, 2.2, 1.9, 2.0, 2.1, 0.6};
    unsigned seed = 1;
    for (const double blur : blurs) {
        const velaro::Plane p = velaro::test::Expose(truth, {.blur = blur, .seed = seed++});
        velaro::simulation::Frame f{p.width, p.height, std::vector<std::uint8_t>(p.pixels.size() * 3)};
        for (std::size_t i = 0; i < p.pixels.size(); ++i)
            f.bgr[3 * i] = f.bgr[3 * i + 1] = f.bgr[3 * i + 2] = std::uint8_t(std::clamp(p.pixels[i], 0.0f, 255.0f));
        velaro::simulation::WriteFileAtomic(out, velaro::simulation::EncodeBmp(f));
        if (once) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(interval));
    }
    return 0;
}
