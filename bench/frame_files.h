// Star-field frames written as bitmap files into one temporary folder per run,
// each written the first time a benchmark asks for it and removed at exit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simulation/starfield/star_field.h"

namespace velaro::bench {

// Frame n of the focus sweep, n = 10 by default (best focus of the default
// period). The main star sits where StarField::MainStarX/Y say.
simulation::Frame StarFrame(int width, int height, std::int64_t frame = 10);

// The frame as a bitmap file of 8 (256-entry grey palette, index = red byte),
// 24 or 32 (plain BI_RGB) bits per pixel.
std::vector<std::uint8_t> EncodeBmpBits(const simulation::Frame& frame, int bits);

// Path of frame n of width x height at `bits`, written on first use. `probe`,
// when not negative, overwrites the red byte at (8, 8) so that two files can be
// told apart by the window's change test.
std::string FrameFile(int width, int height, int bits, std::int64_t frame = 10, int probe = -1);

// The temporary folder of this run.
const std::string& BenchFolder();

}  // namespace velaro::bench
