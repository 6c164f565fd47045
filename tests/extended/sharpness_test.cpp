// The sharpness figure on truth frames of the Moon, a banded planet and the
// Sun: it falls at every step of a blur series and holds still under a change
// of exposure, sky or read noise; the published measures it was chosen among
// are measured on the same frames (VELARO_SHARPNESS_TABLE=1 prints the table
// of docs/focus.md).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/extended/sharpness.h"
#include "analysis/extended/target_kind.h"
#include "tests/extended/candidates.h"
#include "tests/extended/truth_frames.h"

namespace velaro::test {
namespace {

using extended::Region;

struct Target {
    const char* name;
    Truth truth;
    Region region;
};

const std::vector<Target>& Targets() {
    static const std::vector<Target> targets = [] {
        std::vector<Target> t;
        t.push_back({"Moon", MoonTruth(), {0, 0, 256, 256}});
        const Truth planet = PlanetTruth();
        t.push_back({"planet", planet, extended::DecideTarget(Expose(planet, {})).region});
        t.push_back({"Sun", SunTruth(), {0, 0, 256, 256}});
        return t;
    }();
    return targets;
}

constexpr double kBlurs[] = {0, 0.5, 1, 1.5, 2, 2.5, 3};

struct Row {
    int falls = 0;  // steps of the blur series at which the figure fell
    double gain = 0, sky = 0, noise = 0;  // worst change, as a fraction
};

double Change(double a, double b) { return std::fabs(b / a - 1); }

Row Evaluate(const Candidate& c, const Target& t) {
    Row row;
    std::vector<Truth> blurred;
    double previous = 0;
    for (double blur : kBlurs) {
        const double v = c.measure(Expose(t.truth, {.blur = blur}), t.region);
        if (blur > 0 && v < previous) ++row.falls;
        previous = v;
    }
    for (double blur : {0.0, 1.0, 2.0}) {
        const Truth b = Blurred(t.truth, blur);
        const double base = c.measure(Expose(b, {}), t.region);
        row.gain = std::max(row.gain, Change(base, c.measure(Expose(b, {.gain = 0.6}), t.region)));
        row.sky = std::max(row.sky, Change(base, c.measure(Expose(b, {.sky = 25}), t.region)));
        row.noise = std::max(row.noise, Change(c.measure(Expose(b, {.noise = 1}), t.region),
                                               c.measure(Expose(b, {.noise = 4}), t.region)));
    }
    return row;
}

TEST(Sharpness, FallsWithBlurAndHoldsUnderExposureSkyAndNoise) {
    const bool table = std::getenv("VELARO_SHARPNESS_TABLE") != nullptr;
    if (table) std::printf("| measure | target | falls (of 6) | gain 0.6 | sky +15 | noise sd 1 to 4 |\n|---|---|---|---|---|---|\n");
    for (const Candidate& c : Candidates()) {
        const bool ours = &c == &Candidates().back();
        if (!ours && !table) continue;
        for (const Target& t : Targets()) {
            const Row row = Evaluate(c, t);
            if (table)
                std::printf("| %s | %s | %d | %.1f %% | %.1f %% | %.1f %% |\n", c.name.c_str(), t.name, row.falls,
                            100 * row.gain, 100 * row.sky, 100 * row.noise);
            if (!ours) continue;
            SCOPED_TRACE(t.name);
            EXPECT_EQ(row.falls, 6);
            EXPECT_LE(row.gain, 0.05);
            EXPECT_LE(row.sky, 0.05);
            EXPECT_LE(row.noise, 0.05);
        }
    }
}

}  // namespace
}  // namespace velaro::test
