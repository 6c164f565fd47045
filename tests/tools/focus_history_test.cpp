// The focus window's history: which frame is the best, the change from the
// frame before, the "past best" cue, and the CSV, on hand-made figures.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <vector>

#include "focus/history/focus_history.h"

namespace velaro::focus {
namespace {

constexpr double kNone = -1;  // a frame without a star
// kSat + 1.5 becomes a saturated frame of HFD 1.5. Plain figures must stay below 1000, and kSat
// alone would count as an unsaturated 1000.
constexpr double kSat = 1000;  // added to an HFD: the frame is saturated

// Frames numbered from 1, one per figure.
FocusHistory HistoryOf(const std::vector<double>& hfds) {
    FocusHistory h;
    int frame = 0;
    for (double v : hfds) {
        FocusSample s;
        s.frame = ++frame;
        s.time = frame * 0.1;
        // NAN equals nothing, so it takes the other branch and lands in `hfd` without a noStar
        // text; the history itself has to pass over it.
        if (v == kNone) {
            s.noStar = "no star stands above the sky noise";
        } else {
            s.saturated = v > kSat;
            s.hfd = s.saturated ? v - kSat : v;
            // The fixed ratio makes FWHM changes predictable: 0.9 times the HFD change.
            s.fwhm = *s.hfd * 0.9;
        }
        h.Add(s);
    }
    return h;
}

struct BestCase {
    const char* name;
    std::vector<double> hfds;
    // Index into the samples from 0, one less than the frame number; nullopt when no frame
    // qualifies.
    std::optional<std::size_t> best;
};

TEST(FocusHistoryTest, BestIsTheSmallestHfdAndSaturatedFramesOnlyWhenNothingElse) {
    // Frames without a star keep their place in the count: in {3, kNone, 2.8, kNone} the best is
    // index 2, not 1.
    const std::vector<BestCase> cases = {
        {"empty", {}, std::nullopt},
        {"no star at all", {kNone, kNone}, std::nullopt},
        {"a V", {4, 3, 2.5, 3, 4}, 2},
        {"the earliest among equals", {3, 2, 2, 3}, 1},
        {"frames without a star do not count", {3, kNone, 2.8, kNone}, 2},
        {"a sharper saturated frame loses", {4, kSat + 1.5, 3}, 2},
        {"saturated only: the smallest of them", {kSat + 2, kSat + 1.5, kSat + 1.8}, 1},
        {"the first unsaturated frame takes over", {kSat + 1.2, kSat + 1.1, 5}, 2},
        {"not a number is no star", {NAN, 3}, 1},
    };
    for (const BestCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FocusHistory h = HistoryOf(c.hfds);
        EXPECT_EQ(h.BestIndex(), c.best);
        // The pointer and the index must agree on whether there is a best at all.
        EXPECT_EQ(h.Best() != nullptr, c.best.has_value());
    }
}

struct PastCase {
    const char* name;
    std::vector<double> hfds;
    bool past;
};

TEST(FocusHistoryTest, PastBestOnceTheHfdRoseForSeveralFramesAfterItsMinimum) {
    // With another threshold the cases of two and three rises would no longer sit on either side
    // of it, so the build stops here.
    static_assert(kPastBestRises == 3, "the cases below rise three times");
    // The rises must be unbroken up to the latest frame with a star. 2, 2.5, 3, 2.9, 3.6 rises
    // three times in all, but only once since the dip, so there is no cue; 2, kNone, 2.5, 3,
    // kNone, 3.6 rises three times in a row across the gaps.
    const std::vector<PastCase> cases = {
        {"still falling", {5, 4, 3, 2}, false},
        {"at the minimum", {5, 3, 2}, false},
        {"two rises are not enough", {4, 3, 2, 2.5, 3}, false},
        {"three rises", {4, 3, 2, 2.5, 3, 3.6}, true},
        {"many rises", {4, 2, 2.5, 3, 3.6, 4.4, 5}, true},
        {"a dip in the rise", {4, 2, 2.5, 3, 2.9, 3.6}, false},
        {"a flat step is no rise", {4, 2, 2.5, 3, 3, 3.6}, false},
        {"turned back: falling again", {4, 2, 2.5, 3, 3.6, 3.1}, false},
        {"frames without a star are skipped", {4, 2, kNone, 2.5, 3, kNone, 3.6}, true},
        {"a new best ends the cue", {4, 2, 2.5, 3, 3.6, 1.8}, false},
    };
    for (const PastCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HistoryOf(c.hfds).PastBest(), c.past);
    }
}

TEST(FocusHistoryTest, ChangeIsFromTheLastFrameWithAStar) {
    FocusHistory h = HistoryOf({3.0, kNone});
    EXPECT_FALSE(h.HfdChange()) << "the latest frame has no star";
    h = HistoryOf({3.0, kNone, 2.5});
    ASSERT_TRUE(h.HfdChange());
    // 2.5 - 3.0, reaching over the starless second frame.
    EXPECT_NEAR(*h.HfdChange(), -0.5, 1e-12);
    // 0.9 * 2.5 - 0.9 * 3.0 = 2.25 - 2.7; the tolerance absorbs binary rounding.
    EXPECT_NEAR(*h.FwhmChange(), -0.45, 1e-12);
    EXPECT_FALSE(HistoryOf({2.5}).HfdChange()) << "nothing before the first frame";

    // A frame whose profile gives no width has no FWHM change, but an HFD one.
    FocusSample noWidth;
    // `fwhm` stays unset and `noStar` empty: a star was measured, only its width is missing.
    noWidth.frame = 4;
    noWidth.hfd = 2.0;
    h.Add(noWidth);
    EXPECT_FALSE(h.FwhmChange());
    // 2.0 - 2.5: the same figure as above, now from the new pair of frames.
    EXPECT_NEAR(*h.HfdChange(), -0.5, 1e-12);
}

TEST(FocusHistoryTest, ResetForgetsFramesBestAndSkipped) {
    // Three rises after the 2 already set the cue, and the 4 added below is a fourth, so PastBest
    // has something to lose in the reset.
    FocusHistory h = HistoryOf({3, 2, 2.5, 3, 3.5});
    FocusSample late;
    late.frame = 9;
    late.hfd = 4;
    late.skipped = 3;
    h.Add(late);
    EXPECT_EQ(h.Skipped(), 3);
    EXPECT_TRUE(h.PastBest());
    h.Reset();
    EXPECT_TRUE(h.Samples().empty());
    EXPECT_FALSE(h.Best());
    EXPECT_FALSE(h.PastBest());
    EXPECT_EQ(h.Skipped(), 0);
    // The same sample again: its index is 0 although its frame number is 9, since indexes count
    // from the reset. Its HFD of 4 is the best now, as the earlier 2 is forgotten.
    h.Add(late);
    EXPECT_EQ(h.BestIndex(), std::optional<std::size_t>(0)) << "the next frame starts a new run";
}

TEST(FocusHistoryTest, CsvHasOneRowPerFrameWithEmptyFiguresForAFrameWithoutAStar) {
    FocusHistory h;
    FocusSample star;
    star.frame = 1;
    star.time = 0.25;
    star.hfd = 2.5;
    star.fwhm = 2.25;
    star.x = 10.5;
    star.y = 20.25;
    star.peak = 60000;
    star.saturated = true;
    h.Add(star);
    // Frame 3 follows frame 1 with one skipped, and that count is written even though the row has
    // no figures.
    FocusSample none;
    none.frame = 3;
    none.time = 0.5;
    none.skipped = 1;
    // The comma in the text makes the writer put the note in quotes; unquoted it would split into
    // two columns.
    none.noStar = "a ring, not a star";
    h.Add(none);
    std::ostringstream csv;
    h.WriteCsv(csv);
    // For the starless frame the saturated column is empty too, not 0: six empty fields stand
    // between the time and the skipped count.
    EXPECT_EQ(csv.str(),
              "frame,time,x,y,peak,hfd,fwhm,saturated,skipped,note\n"
              "1,0.250,10.500,20.250,60000.0,2.500,2.250,1,0,\n"
              "3,0.500,,,,,,,1,\"a ring, not a star\"\n");
}

}  // namespace
}  // namespace velaro::focus
