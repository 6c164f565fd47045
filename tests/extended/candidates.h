// The published focus measures the sharpness figure was chosen among, as
// their papers define them, for the comparison in docs/focus.md.
#pragma once

#include <string>
#include <vector>

#include "analysis/extended/region.h"
#include "platform/graphics/plane.h"

namespace velaro::test {

struct Candidate {
    std::string name;
    double (*measure)(const velaro::Plane&, const extended::Region&);
};

const std::vector<Candidate>& Candidates();

}  // namespace velaro::test
