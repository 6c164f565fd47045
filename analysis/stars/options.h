// The tuning of the focus measurement in one place: what counts as a star, how
// the sky is estimated, how far the aperture may grow. The defaults are what the
// truth tables in the tests were measured with.
#pragma once

namespace velaro::stars {

struct MeasureOptions {
    // Sky mesh: the frame is cut into cells about this wide, each gets a robust
    // level and noise, and the map between cell centres is interpolated. Wide
    // enough that a defocused ring of 60 px covers only part of a cell.
    int meshCell = 64;
    // A frame of more pixels than this gets cells twice as wide: a large frame
    // has room for them and the mesh costs a quarter.
    long long largeFrame = 4'000'000;
    // Samples taken from each cell, along each axis.
    int meshSamples = 12;
    // Values farther than this many deviations from a cell's median are stars,
    // not sky, when the cell is estimated once more.
    double meshClip = 3.0;

    // Detection: a pixel of the lightly smoothed frame (1-2-1 on each axis) that
    // stands this many of the smoothed noise's deviations above the sky belongs
    // to an object, and an object needs this many such pixels.
    double detectSigmas = 5.0;
    int minArea = 5;
    // Larger rectangles are searched on a 2 x 2 binned copy.
    long long binAbove = 1'000'000;

    // A candidate whose peak stands fewer noise deviations above the sky than
    // this is not taken for a star: the brightest of the millions of sky pixels
    // of a large frame lies about five and a half above it.
    double minPeakSnr = 7.0;

    // Hot pixels, hot pairs and cosmic-ray streaks: light across the object's
    // narrow axis spread less than this (a variance, in pixels squared). The
    // sharpest star a camera records is a Gaussian of sigma 0.5 at least, whose
    // pixels spread it to about 0.33.
    double minStarVariance = 0.1;
    // Within a star's window, a pixel whose brightest neighbour holds less than
    // this share of its light (or less than the second figure in noise
    // deviations, when faint) is a lone hot pixel and is replaced by its
    // neighbours' mean.
    double hotNeighbourShare = 0.15;
    double hotNeighbourSigmas = 3.0;

    // The aperture grows in steps of a pixel until this many steps in a row add
    // no more light than the sky's noise over the ring added.
    int convergedSteps = 3;
    double convergedSigmas = 1.0;

    // A profile whose centre holds less than this share of its brightest
    // ring's mean is a ring (the secondary mirror's shadow); one that stays
    // above the second share out to 0.8 of the half-flux radius is a flat top.
    double ringCentreShare = 0.7;
    double flatShare = 0.85;

    // An object wider than twice this (in pixels) is no star, nor a ring a
    // focuser makes: a lit half of a frame, a flat field. Its window alone
    // would take memory out of all proportion.
    double maxExtent = 200;

    // How many objects, brightest first, are measured before giving up.
    int maxTries = 8;
    // With more than one, the median figures of this many unsaturated stars.
    int stars = 1;
};

}  // namespace velaro::stars
