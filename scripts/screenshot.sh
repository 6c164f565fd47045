#!/usr/bin/env bash
# Takes docs/screenshot.png: the window under a virtual X server (Xvfb) after
# "Open Bitmap" with samples/starfield.bmp, "Look for Bright Stars", "Scan
# Intensity Diagramm" and "Show/Hide Scanpoint", clicked by the screenshot
# driver (velaro-didav-shot). It first checks that the program itself opens its
# window under plain Xvfb.
#
# Then a timed-refresh session: the driver opens a copy of the sample, finds the
# star, draws the diagram and switches "Timerrefresh" on; webcam-sim writes three
# more frames of the same field, the focus coming closer, and the window is taken
# twice, with tab "Aktuelles Bild" (workflow-current.png) and, after a click on
# it, tab "Altes Bild" (workflow-old.png), both next to OUTPUT.
#
#   scripts/screenshot.sh [--build DIR] [OUTPUT.png]
set -euo pipefail
source "$(dirname "$0")/common.sh"
take_build_option "$@"; set -- "${args[@]}"
out=$(realpath -m "${1:-$root/docs/screenshot.png}")
sample=$root/samples/starfield.bmp
need_built "$build" velaro-didav velaro-didav-shot webcam-sim
rerun_in_xvfb --build "$build" "$@"

tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
export XDG_RUNTIME_DIR=$tmp

# 1. The program as the user starts it: no command line, the window must open.
"$build/bin/velaro-didav" >"$tmp/plain.log" 2>&1 &
plain=$!
geometry=$(window_geometry "Velaro Didav ") || { echo "velaro-didav opened no window" >&2; cat "$tmp/plain.log" >&2; exit 1; }
kill -0 $plain 2>/dev/null || { echo "velaro-didav ended early" >&2; exit 1; }
echo "velaro-didav: window open at $geometry"
kill $plain; wait $plain 2>/dev/null || true

# Waits up to 30 s for "ready" in the driver's log $1.
wait_ready() {
  for _ in $(seq 150); do grep -q '^ready' "$1" && return 0; sleep 0.2; done
  echo "the driver did not get ready" >&2; cat "$1" >&2; return 1
}

# 2. The scripted session, then the picture of the screen cut to the window.
# The driver closes its window after 15 s, which must end it with exit code 0.
"$build/bin/velaro-didav-shot" "$sample" 15 >"$tmp/shot.log" 2>&1 &
shot=$!
wait_ready "$tmp/shot.log"
sed -n '/^\(message\|error\)/p' "$tmp/shot.log"
geometry=$(window_geometry "Velaro Didav ")
sleep 0.5  # let the last paint reach the screen
mkdir -p "$(dirname "$out")"
import -window root -crop "$geometry" +repage "$out"
echo "wrote $out ($geometry)"
rc=0; wait $shot || rc=$?
[ $rc -eq 0 ] || { echo "velaro-didav-shot ended with exit code $rc" >&2; cat "$tmp/shot.log" >&2; exit 1; }
echo "closing the window ended the program with exit code 0"

# 3. The timed refresh at work. The sample is frame 9 of this field (see
# samples/README.md); frames 8, 9 and 10 follow 400 ms apart, so the last two
# changed ticks leave frame 9's diagram on "Altes Bild" and the sharp frame 10's
# on "Aktuelles Bild".
cp "$sample" "$tmp/webcam.bmp"
"$build/bin/velaro-didav-shot" "$tmp/webcam.bmp" 60 3158 >"$tmp/flow.log" 2>&1 &
flow=$!
wait_ready "$tmp/flow.log"
"$build/bin/webcam-sim" -W 320 -H 240 --stars 15 --seed 3 --no-saturate \
  --start 8 --frames 3 --interval 400 "$tmp/webcam.bmp"
sleep 0.8  # a few ticks for the last frame, then the paint
sed -n '/^\(message\|error\)/p' "$tmp/flow.log"
grep -q '^error' "$tmp/flow.log" && { echo "the refresh session reported errors" >&2; exit 1; }
geometry=$(window_geometry "Velaro Didav ")
IFS='x+' read -r _ _ wx wy <<<"$geometry"
dir=$(dirname "$out")
import -window root -crop "$geometry" +repage "$dir/workflow-current.png"
# A click on the tab "Altes Bild" (the tab control stands at 712, 8 in the window).
xdotool mousemove $((wx + 712 + 134)) $((wy + 8 + 12)) click 1
sleep 0.5
import -window root -crop "$geometry" +repage "$dir/workflow-old.png"
echo "wrote $dir/workflow-current.png and $dir/workflow-old.png"
# "Close", clicked like the tab.
xdotool mousemove $((wx + 760 + 68)) $((wy + 504 + 20)) click 1
rc=0; wait $flow || rc=$?
[ $rc -eq 0 ] || { echo "velaro-didav-shot ended with exit code $rc" >&2; cat "$tmp/flow.log" >&2; exit 1; }
echo "the refresh session ended with exit code 0"
