// The focus watch driven tick by tick, as the window's end-to-end tests drive
// the timer: the simulator writes frames of known sigma under one name, the test
// fires the ticks, nothing sleeps.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/velaro-focus/focus_session.h"
#include "tools/webcam-sim/star_field.h"

namespace velaro::focus {
namespace {

namespace fs = std::filesystem;

double Truth(double sigma) { return 2.3548 * std::sqrt(sigma * sigma + 1.0 / 12.0); }

// A focus sweep through its sharpest frame (the fifth) and out again; the star's
// light stays the same, only the blur changes.
const std::vector<double> kSweep = {3.0, 2.4, 1.8, 1.4, 1.2, 1.35, 1.7, 2.3, 2.9};

tools::Frame SweepFrame(double sigma, std::uint64_t seed) {
    const double flux = tools::FluxForPeak(230, 1.2);
    tools::SkyOptions sky;
    sky.seed = seed;
    return tools::RenderStars(240, 180, {{100.8, 80.1, flux}, {200.5, 150.5, flux / 4}}, sigma, sky);
}

// The value of "key=" in a line, as text.
std::string Field(const std::string& line, const std::string& key) {
    const std::string padded = " " + line + " ";
    const std::size_t at = padded.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size() + 2;
    return padded.substr(from, padded.find(' ', from) - from);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class FocusWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = velaro::testing::MakeTempDir("focus-watch.");
        path_ = (dir_ / "webcam.bmp").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    void Write(const tools::Frame& f) { tools::WriteFileAtomic(path_, tools::EncodeBmp(f)); }

    fs::path dir_;
    std::string path_;
    std::ostringstream out_, err_;
};

TEST_F(FocusWatchTest, SweepGivesOneLinePerNewFrameAndMarksTheSharpestBest) {
    FocusWatch watch(path_, out_, err_);
    double t = 0;
    for (std::size_t i = 0; i < kSweep.size(); ++i) {
        Write(SweepFrame(kSweep[i], 40 + i));
        watch.Tick(t += 0.1);
        // The file as it stands: no new line.
        watch.Tick(t += 0.1);
    }
    EXPECT_EQ(err_.str(), "");
    const auto lines = Lines(out_.str());
    ASSERT_EQ(lines.size(), kSweep.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        SCOPED_TRACE(l);
        EXPECT_EQ(Field(l, "frame"), std::to_string(i + 1));
        EXPECT_EQ(Field(l, "time"), std::to_string(0.1 + 0.2 * double(i)).substr(0, 5));
        EXPECT_NEAR(std::stod(Field(l, "x")), 100.3, 0.1);
        EXPECT_NEAR(std::stod(Field(l, "y")), 79.6, 0.1);
        EXPECT_NEAR(std::stod(Field(l, "fwhm")), Truth(kSweep[i]), 0.03 * Truth(kSweep[i]));
        EXPECT_NEAR(std::stod(Field(l, "hfd")), Truth(kSweep[i]), 0.05 * Truth(kSweep[i]));
        EXPECT_GT(std::stod(Field(l, "snr")), 7.0);
        EXPECT_EQ(Field(l, "flux"), "");  // not in the watch's lines
        // The best so far: the frame with the smallest sigma up to here.
        const std::size_t sharpest = std::min<std::size_t>(i, 4);
        EXPECT_EQ(Field(l, "best"), std::to_string(sharpest + 1));
    }
    ASSERT_NE(watch.Best(), nullptr);
    EXPECT_EQ(watch.Best()->frame, 5);
    EXPECT_EQ(watch.BestLine().rfind("best=5 time=0.900 fwhm=", 0), 0u) << watch.BestLine();

    std::ostringstream csv;
    watch.WriteCsv(csv);
    const auto rows = Lines(csv.str());
    ASSERT_EQ(rows.size(), kSweep.size() + 1);
    EXPECT_EQ(rows[0], "frame,time,x,y,peak,flux,fwhm,hfd,snr,saturated,profile,stars");
    EXPECT_EQ(rows[5].rfind("5,0.900,", 0), 0u) << rows[5];
    EXPECT_EQ(rows[5].substr(rows[5].size() - 9), ",0,star,1");
}

TEST_F(FocusWatchTest, FailuresAreToldOncePerRunAndTheWatchCarriesOn) {
    FocusWatch watch(path_, out_, err_);
    watch.Tick(0.1);  // no file yet
    watch.Tick(0.2);
    const auto told = Lines(err_.str());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "velaro-focus: Datei " + path_ + " kann nicht geöffnet werden. Das System kann die angegebene Datei nicht finden.");

    Write(SweepFrame(2.0, 1));
    watch.Tick(0.3);
    ASSERT_EQ(Lines(out_.str()).size(), 1u);

    // Missing again: one more report for this run, and the next good frame counts.
    fs::remove(path_);
    watch.Tick(0.4);
    watch.Tick(0.5);
    EXPECT_EQ(Lines(err_.str()).size(), 2u);
    Write(SweepFrame(1.5, 2));
    watch.Tick(0.6);
    const auto lines = Lines(out_.str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Field(lines[1], "frame"), "2");
    EXPECT_EQ(Field(lines[1], "best"), "2");
    EXPECT_EQ(watch.Frames().size(), 2u);
}

TEST_F(FocusWatchTest, FrameWithoutAStarGetsALineAndAnEmptyCsvRow) {
    FocusWatch watch(path_, out_, err_);
    tools::SkyOptions sky;
    Write(tools::RenderStars(120, 90, {}, 1.0, sky));
    watch.Tick(0.1);
    EXPECT_EQ(out_.str(), "frame=1 time=0.100 star=none best=none\n");
    EXPECT_EQ(watch.BestLine(), "best=none");
    std::ostringstream csv;
    watch.WriteCsv(csv);
    EXPECT_EQ(Lines(csv.str()).at(1), "1,0.100,,,,,,,,,,");
}

TEST_F(FocusWatchTest, SaturatedFrameIsNeverBestWhileAnUnsaturatedOneExists) {
    FocusWatch watch(path_, out_, err_);
    // Sharper but clipped (its HFD may even read smaller), then blurred and clean.
    const double flux = tools::FluxForPeak(900, 1.0);
    tools::SkyOptions sky;
    Write(tools::RenderStars(240, 180, {{100.8, 80.1, flux}}, 1.0, sky));
    watch.Tick(0.1);
    ASSERT_TRUE(watch.Best() && watch.Best()->star->saturated);
    Write(SweepFrame(3.0, 9));
    watch.Tick(0.2);
    ASSERT_TRUE(watch.Best());
    EXPECT_EQ(watch.Best()->frame, 2);
    EXPECT_FALSE(watch.Best()->star->saturated);
}

}  // namespace
}  // namespace velaro::focus
