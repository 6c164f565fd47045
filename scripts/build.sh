#!/usr/bin/env bash
# Configures and builds into build/:
#   scripts/build.sh            the program, its tools, tests and benchmarks;
#   scripts/build.sh --program  only what the run command needs: the Debian
#                               packages of the program, the program and its
#                               tools (a build folder made here leaves the tests
#                               and benchmarks out; one that has them keeps them).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--program" ]; then
  bash scripts/deps.sh program
  if [ -f build/CMakeCache.txt ]; then cmake build >/dev/null; else cmake --preset program >/dev/null; fi
  cmake --build build -j"$(nproc)" --target velaro-didav picture-dump webcam-sim velaro-focus velaro-focus-window
  exit 0
fi
bash scripts/deps.sh
cmake --preset release -DVELARO_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)"
