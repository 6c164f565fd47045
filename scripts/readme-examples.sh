#!/usr/bin/env bash
# Runs the commands whose output README.md shows and writes that output into it,
# between the lines "<!-- example NAME -->" and "<!-- /example -->", so that
# every example is what the command beside it prints. Then it takes the
# pictures again: docs/screenshot.png with the two workflow pictures
# (scripts/screenshot.sh, under Xvfb), the focus window's two pictures
# (scripts/focus-screenshot.sh) and docs/focus-curve.png
# (scripts/focus-curve.sh).
#
#   scripts/readme-examples.sh [--build DIR] [--no-pictures]
#
# The examples are made on the simulator's sharpest frame of the field that
# scripts/try-workflow.sh plays, written once to /tmp/velaro-frame.bmp as the
# README shows.
set -euo pipefail
source "$(dirname "$0")/common.sh"
take_build_option "$@"; set -- "${args[@]}"
bin=$build/bin
for exe in velaro-didav-shot webcam-sim velaro-focus; do
  [ -x "$bin/$exe" ] || { echo "readme-examples.sh: missing $bin/$exe; build it first" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
export XDG_RUNTIME_DIR=$tmp

# The field of scripts/try-workflow.sh and samples/starfield.bmp.
field="-W 320 -H 240 --stars 15 --seed 3 --no-saturate"
frame=/tmp/velaro-frame.bmp
sharpest="build/bin/webcam-sim $field --once --start 10 -q $frame"
# Runs a command as the README shows it, its build/bin/ being this build's.
run() { bash -c "${1//build\/bin/$bin}"; }
# An example block: a blank line, each line indented by four blanks, a blank line.
block() {
  echo
  sed 's/^/    /'
  echo
}

# The window's texts for that frame: the search result box and the panel after
# "Open Bitmap" and "Look for Bright Stars", then after "Scan Intensity
# Diagramm", clicked by the screenshot driver on Qt's offscreen platform.
run "$sharpest"
window() { QT_QPA_PLATFORM=offscreen "$bin/velaro-didav-shot" "$frame" 3 "$1" 2>/dev/null; }
box=$(window 31 | sed -n 's/^message \[Velaro Didav\]: //p')
search=$(window 31 | sed -n 's/^label: //p')
diagram=$(window 315 | sed -n 's/^label: //p')
[ -n "$box" ] && [ -n "$search" ] && [ -n "$diagram" ] || { echo "readme-examples.sh: the window gave no texts" >&2; exit 1; }
{
  echo "\$ $sharpest"
  echo "box after \"Look for Bright Stars\":       $box"
  echo "panel after \"Look for Bright Stars\":     $search"
  echo "panel after \"Scan Intensity Diagramm\":   $diagram"
} | block >"$tmp/window"

# velaro-focus once on that frame.
{
  echo "\$ $sharpest"
  echo "\$ build/bin/velaro-focus $frame"
  run "build/bin/velaro-focus $frame"
} | block >"$tmp/focus-once"

# velaro-focus --watch while the simulator writes frames 6 to 10 of the sweep,
# coming into focus, then Ctrl+C; and the start of its CSV.
cd "$tmp"
"$bin/webcam-sim" $field --once --start 5 -q "$frame"
"$bin/velaro-focus" --watch "$frame" --csv focus.csv --plot focus.png >watch.log 2>&1 &
watch=$!
until [ -s watch.log ]; do sleep 0.05; done
"$bin/webcam-sim" $field --start 6 --frames 5 --interval 500 -q "$frame"
sleep 0.3
kill -INT $watch
wait $watch
{
  echo "\$ build/bin/velaro-focus --watch $frame --csv focus.csv --plot focus.png"
  grep '^frame=' watch.log
  echo "^C"
  grep -v '^frame=' watch.log
  echo "\$ head -n 3 focus.csv"
  head -n 3 focus.csv
} | block >"$tmp/focus-watch"
cd "$root"

# Into the README: each marked block replaced by its new text.
awk -v dir="$tmp" '
  /^<!-- example [a-z-]+ -->$/ {
    print
    file = dir "/" $3
    if ((getline line < file) <= 0) { print "readme-examples.sh: no example " $3 > "/dev/stderr"; exit 1 }
    do print line; while ((getline line < file) > 0)
    close(file)
    skip = 1
    next
  }
  /^<!-- \/example -->$/ { skip = 0 }
  !skip { print }
' README.md >"$tmp/README.md"
cp "$tmp/README.md" README.md
echo "README.md: examples written"

if [ "${1:-}" != "--no-pictures" ]; then
  bash scripts/screenshot.sh --build "$build"
  bash scripts/focus-screenshot.sh --build "$build"
  bash scripts/focus-curve.sh
fi
