#!/usr/bin/env bash
# Configures and builds the program, its tools, tests and benchmarks into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release -DVELARO_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)"
