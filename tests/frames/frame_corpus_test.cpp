// Frames that other programs wrote (tests/frames/corpus, made by
// scripts/make-frame-corpus.sh): every file gives the star's figures, within
// 0.05 px and 1 % of the truth (3 % at 8 bits), and writers of the same depth
// give the same figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "focus/session/focus_session.h"

namespace velaro::focus {
namespace {

namespace fs = std::filesystem;

// A Gaussian of sigma s integrated over each pixel: FWHM and HFD alike.
double Size(double sigma) { return 2.3548200450309493 * std::sqrt(sigma * sigma + 1.0 / 12.0); }

struct Truth {
    double x, y, size;
};
// scripts/frame_corpus.py
const Truth kStar{23.3, 21.6, Size(2.0)};
const Truth kMosaic{39.0, 35.0, Size(3.0)};

struct Measured {
    std::string file;
    stars::StarMeasurement star;
};

std::vector<fs::path> CorpusFiles() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(VELARO_FRAME_CORPUS)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// WRITER-DEPTH[-VARIANT].EXT
std::string Depth(const std::string& name) {
    const std::size_t a = name.find('-'), b = name.find_first_of("-.", a + 1);
    return name.substr(a + 1, b - a - 1);
}

TEST(FrameCorpus, EveryWritersFrameGivesTheTruth) {
    const std::vector<fs::path> files = CorpusFiles();
    std::set<std::string> writers;
    std::map<std::string, std::vector<Measured>> byDepth;
    for (const fs::path& path : files) {
        const std::string name = path.filename().string();
        writers.insert(name.substr(0, name.find('-')));
        const std::string depth = Depth(name);
        const bool mosaic = depth == "bayer";
        const Truth& truth = mosaic ? kMosaic : kStar;
        const double share = depth == "8" ? 0.03 : 0.01;
        const auto channels = mosaic ? std::vector<frames::Channel>{frames::Channel::Red, frames::Channel::Green,
                                                                    frames::Channel::Blue, frames::Channel::Luminance}
                                     : std::vector<frames::Channel>{frames::Channel::Red};
        for (frames::Channel channel : channels) {
            SCOPED_TRACE(name + " channel " + std::to_string(int(channel)));
            stars::StarResult m = stars::NoStar{"not read"};
            try {
                m = MeasureFile(path.string(), {}, channel);
            } catch (const Exception& e) {
                ADD_FAILURE() << e.Message();
                continue;
            }
            ASSERT_TRUE(m) << m.Reason();
            EXPECT_NEAR(m->x, truth.x, 0.05);
            EXPECT_NEAR(m->y, truth.y, 0.05);
            EXPECT_NEAR(m->fwhm, truth.size, share * truth.size);
            EXPECT_NEAR(m->hfd, truth.size, share * truth.size);
            if (!mosaic) byDepth[depth].push_back({name, *m});
        }
    }
    for (const char* writer : {"astropy", "fitsio", "fpack", "gzip", "magick", "gm", "vips", "gdal", "netpbm", "ffmpeg",
                               "pil", "pypng", "tifffile", "libtiff"})
        EXPECT_TRUE(writers.count(writer)) << writer << " wrote nothing into the corpus";
    // The same levels from another writer are the same frame.
    for (const auto& [depth, all] : byDepth)
        for (const Measured& m : all) {
            SCOPED_TRACE(m.file + " against " + all.front().file);
            const stars::StarMeasurement &a = m.star, &b = all.front().star;
            EXPECT_NEAR(a.x, b.x, 1e-4);
            EXPECT_NEAR(a.y, b.y, 1e-4);
            EXPECT_NEAR(a.fwhm, b.fwhm, 1e-4 * b.fwhm);
            EXPECT_NEAR(a.hfd, b.hfd, 1e-4 * b.hfd);
        }
}

}  // namespace
}  // namespace velaro::focus
