#!/usr/bin/env bash
# scripts/soak.sh [--build DIR] SECONDS [WxH] [more velaro-soak options]
# The endurance run of the timed refresh: the headless window ticking every
# 100 ms while webcam-sim rewrites the watched file in place as fast as it can,
# with and without its write lock by turns. Prints the figures (ticks, error
# boxes by text, resident memory) and exits non-zero on a fault.
# The build folder (default build) must hold velaro-soak and webcam-sim, or they
# are built there. JSON=FILE also writes the figures as JSON.
set -euo pipefail
source "$(dirname "$0")/common.sh"
take_build_option "$@"; set -- "${args[@]}"
cd "$root"
seconds=${1:?usage: scripts/soak.sh SECONDS [WxH] [velaro-soak options]}
size=${2:-3840x2160}
shift $(( $# >= 2 ? 2 : 1 ))
[ -x "$build/bin/velaro-soak" ] || cmake --build "$build" --target velaro-soak webcam-sim
args=(--seconds "$seconds" --size "$size" --tick-ms 100 --lock alternate --webcam-sim "$build/bin/webcam-sim")
[ -n "${JSON:-}" ] && args+=(--json "$JSON")
exec "$build/bin/velaro-soak" "${args[@]}" "$@"
