#!/usr/bin/env bash
# Configures and builds the program, its tools, tests and benchmarks into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELARO_TESTS=ON -DVELARO_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)"
