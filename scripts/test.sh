#!/usr/bin/env bash
# Builds and runs every test: the unit and window tests, the same tests without
# Qt under AddressSanitizer and UndefinedBehaviorSanitizer, and a short fuzz run;
# in between, the Debian package is made and checked, and the program installed
# from it is started on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

echo "== Release build and tests"
# Warnings fail this build: the tree builds without one.
cmake --preset release -DVELARO_BENCH=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

echo "== Debian package"
deb=$(bash scripts/package.sh | tail -1)
bash tests/install/check_package.sh "$deb"

echo "== Sanitizer build and tests (no Qt)"
cmake --preset asan -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
# The endurance run is the Release pass's: under the sanitizers it would only
# repeat it, slower.
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs" -LE soak)

echo "== Fuzzing"
bash scripts/fuzz.sh "${VELARO_FUZZ_SECONDS:-60}"
