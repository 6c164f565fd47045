#include <gtest/gtest.h>

#include "analysis/mSchaerfe_klasse.h"
#include "platform/controls/image.h"

using namespace velaro;
using velaro::analysis::Schaerfe;

TEST(Schaerfe, StartsAtZero) {
    Schaerfe s;
    EXPECT_EQ(s.GetMaxPeak(), 0);
}
