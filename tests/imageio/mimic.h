// Our bitmap reader against another decoder, as Wuffs' "mimic" tests do it:
// every layout of tests/support/bmp_variants.h that the other decoder reads goes
// through both, and the pixels must agree, up to the differences that decoder
// is known for (given by the caller, and said in its test).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ios>
#include <string>
#include <vector>

#include "platform/imageio/bmp_reader.h"
#include "tests/support/bmp_variants.h"

namespace velaro::testbmp {

// What the other decoder made of a file: its size and its pixels as colour
// values, rows top to bottom; width 0 when it refused the file.
struct MimicPicture {
    int width = 0;
    int height = 0;
    std::vector<TColor> pixels;
};

struct Mimic {
    // Whether the other decoder reads this layout at all.
    std::function<bool(const Variant&)> reads;
    std::function<MimicPicture(const Variant&)> decode;
    // The bits of each of our pixels it is held to: all unless a known
    // difference loses some.
    std::function<TColor(const Variant&)> keep = [](const Variant&) { return TColor(0xFFFFFF); };
    // Pixels it leaves undefined, which are not compared.
    std::function<bool(const Variant&, int x, int y)> undefined = [](const Variant&, int, int) { return false; };
};

// Compares every layout the other decoder reads; returns how many were compared,
// which the caller checks against the list so that it is not silently skipped.
inline int CompareWithMimic(const Mimic& mimic) {
    int compared = 0;
    for (const Variant& v : AllVariants()) {
        if (!mimic.reads(v)) continue;
        SCOPED_TRACE(v.name);
        const MimicPicture theirs = mimic.decode(v);
        EXPECT_GT(theirs.width, 0) << "the other decoder refused the file";
        if (theirs.width == 0) continue;
        const auto ours = imageio::DecodeBmp(v.file);
        EXPECT_EQ(theirs.width, ours->Width());
        EXPECT_EQ(theirs.height, ours->Height());
        if (theirs.width != ours->Width() || theirs.height != ours->Height()) continue;
        const TColor keep = mimic.keep(v);
        int differ = 0;
        for (int y = 0; y < theirs.height; ++y)
            for (int x = 0; x < theirs.width; ++x) {
                if (mimic.undefined(v, x, y)) continue;
                const TColor mine = ours->ScanLine(y)[x] & keep;
                const TColor other = theirs.pixels[std::size_t(y) * std::size_t(theirs.width) + std::size_t(x)];
                if (mine != other && differ++ == 0)
                    ADD_FAILURE() << "first difference at " << x << "," << y << ": " << std::hex << mine << " vs "
                                  << other;
            }
        EXPECT_EQ(differ, 0);
        ++compared;
    }
    return compared;
}

}  // namespace velaro::testbmp
