#!/usr/bin/env bash
# Plays a simulated focus sweep to velaro-focus --watch: webcam-sim rewrites the
# frame from blurred (sigma 4) through sharp (1.2) and back, velaro-focus
# measures every new frame, and on SIGINT writes the CSV and the focus curve.
#   scripts/focus-curve.sh [OUT.png]     (docs/focus-curve.png by default)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/focus-curve.png}")
bin=$PWD/build/bin
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
frame=webcam.bmp
sim=(--width 640 --height 480 --period 30 --sigma-sharp 1.2 --sigma-blurred 4 --noise 2 --peak 200 --no-saturate)

"$bin/webcam-sim" "${sim[@]}" --once "$frame" >/dev/null
"$bin/velaro-focus" --watch "$frame" --interval 20 --csv "$dir/focus.csv" --plot "$out" >"$dir/watch.log" &
watch=$!
# The sweep starts once the watch has measured the first frame.
until [ -s "$dir/watch.log" ]; do sleep 0.05; done
"$bin/webcam-sim" "${sim[@]}" --start 1 --frames 30 --interval 200 "$frame" >/dev/null
sleep 0.3
kill -INT "$watch"
wait "$watch"
tail -n 4 "$dir/watch.log"
echo "plot: $out"
