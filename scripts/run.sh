#!/usr/bin/env bash
# Builds the program and starts its window. It first checks for a display, then
# installs only the Debian packages the program needs and builds only the
# program and its tools, picture-dump, webcam-sim and velaro-focus (scripts/test.sh
# builds and checks everything else).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set): start it from a desktop session," \
       "or without a screen as: xvfb-run bash scripts/run.sh" >&2
  exit 1
fi
bash scripts/build.sh --program
exec build/bin/velaro-didav "$@"
