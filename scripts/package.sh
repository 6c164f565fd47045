#!/usr/bin/env bash
# Builds the program in Release and writes its Debian package with CPack:
# build/package/velaro-didav_VERSION_amd64.deb (printed at the end). A fresh
# build folder gets only the program and its tools; an existing one is built
# as configured (by scripts/test.sh with the tests).
#   sudo apt install ./build/package/velaro-didav_*_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh package
if [ -f build/CMakeCache.txt ]; then cmake build >/dev/null; else cmake --preset program >/dev/null; fi
cmake --build build -j"$(nproc)"
rm -f build/package/velaro-didav_*.deb
(cd build && cpack -G DEB >/dev/null)
ls build/package/velaro-didav_*.deb
