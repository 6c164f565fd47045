#!/usr/bin/env bash
# Builds the program and starts its window. It first checks for a display, then
# installs only the Debian packages the program needs and builds only the
# program and its tools, picture-dump, webcam-sim and velaro-focus (scripts/test.sh
# builds and checks everything else).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
need_display "or without a screen as: xvfb-run bash scripts/run.sh"
bash scripts/build.sh --program
exec build/bin/velaro-didav "$@"
