// What the frame readers' fuzz targets share.
#pragma once

#include <cstdint>

// Frames larger than this are refused here: decoding a picture of 2^27 samples
// on every run would make the fuzzer crawl; the limit itself is a unit test's.
constexpr std::uint64_t kMaxFuzzSamples = std::uint64_t(1) << 20;
