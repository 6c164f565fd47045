#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them for the given number of
# seconds in all (default 60), starting from the seed corpus our own code writes.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-60}
if [ ! -f fuzz/CMakeLists.txt ]; then echo "no fuzz targets yet"; exit 0; fi
cmake --preset fuzz -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)"
bash fuzz/run.sh build-fuzz "$total"
