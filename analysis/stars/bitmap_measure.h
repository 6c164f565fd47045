// The measurement on a bitmap's red bytes (saturation 255), read a row piece
// at a time in place: for the tests, the fuzzing and the benchmarks, which
// build their frames as bitmaps. The program itself measures planes
// (star_measure.h), which the frame readers give; a bitmap becomes one through
// frames::BitmapPlane.
#pragma once

#include "analysis/stars/star_measure.h"
#include "platform/graphics/bitmap.h"

namespace velaro::stars {

StarResult MeasureStar(const TBitmap& frame, const MeasureOptions& options, const SearchHint* hint = nullptr);
inline StarResult MeasureStar(const TBitmap& frame, const SearchHint* hint = nullptr) { return MeasureStar(frame, {}, hint); }
StarResult MeasureStarNear(const TBitmap& frame, double x, double y, const MeasureOptions& options = {});

}  // namespace velaro::stars
