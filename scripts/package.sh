#!/usr/bin/env bash
# Builds the program in Release and writes its Debian package with CPack:
# build/package/velaro-didav_VERSION_amd64.deb (printed at the end). A fresh
# build folder gets only the program and its tools; an existing one is built
# as configured (by scripts/test.sh with the tests).
#   sudo apt install ./build/package/velaro-didav_*_amd64.deb
# VELARO_MAINTAINER="Name <address>", VELARO_HOMEPAGE_URL=URL and
# VELARO_SCREENSHOT_URL=URL in the environment fill the package's fields.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh package
# Who publishes the package and where, when given in the environment: the
# Maintainer field (else whoever builds it), the home page and the address of
# the screenshot in the metainfo (else none).
options=()
for setting in VELARO_MAINTAINER VELARO_HOMEPAGE_URL VELARO_SCREENSHOT_URL; do
  [ -z "${!setting:-}" ] || options+=("-D$setting=${!setting}")
done
if [ -f build/CMakeCache.txt ]; then cmake build "${options[@]}" >/dev/null; else cmake --preset program "${options[@]}" >/dev/null; fi
cmake --build build -j"$(nproc)"
rm -f build/package/velaro-didav_*.deb
(cd build && cpack -G DEB >/dev/null)
if [ -z "${VELARO_MAINTAINER:-}" ] && [ -z "${DEBEMAIL:-}" ]; then
  echo "package.sh: no VELARO_MAINTAINER (or DEBFULLNAME and DEBEMAIL) given; the package names the one" \
       "who built it: $(dpkg-deb -f build/package/velaro-didav_*.deb Maintainer)" >&2
fi
ls build/package/velaro-didav_*.deb
