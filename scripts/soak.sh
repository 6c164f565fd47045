#!/usr/bin/env bash
# scripts/soak.sh SECONDS [WxH] [more velaro-soak options]
# The endurance run of the timed refresh: the headless window ticking every
# 100 ms while webcam-sim rewrites the watched file in place as fast as it can,
# with and without its write lock by turns. Prints the figures (ticks, error
# boxes by text, resident memory) and exits non-zero on a fault.
# BUILD=DIR chooses the build folder (default build); it must hold velaro-soak
# and webcam-sim. JSON=FILE also writes the figures as JSON.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/soak.sh SECONDS [WxH] [velaro-soak options]}
size=${2:-3840x2160}
shift $(( $# >= 2 ? 2 : 1 ))
build=${BUILD:-build}
[ -x "$build/bin/velaro-soak" ] || cmake --build "$build" --target velaro-soak webcam-sim
args=(--seconds "$seconds" --size "$size" --tick-ms 100 --lock alternate --webcam-sim "$build/bin/webcam-sim")
[ -n "${JSON:-}" ] && args+=(--json "$JSON")
exec "$build/bin/velaro-soak" "${args[@]}" "$@"
