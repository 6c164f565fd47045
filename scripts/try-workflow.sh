#!/usr/bin/env bash
# Tries the whole focusing workflow without a telescope: webcam-sim rewrites a
# frame file in place every 500 ms, the focus sweeping from blurred through sharp
# and back, while Velaro Didav runs in the foreground. In the window: "Open
# Bitmap" -> the frame file, "Look for Bright Stars", "Scan Intensity Diagramm",
# "Timerrefresh". The simulator stops when the program ends.
#
#   scripts/try-workflow.sh [--build DIR] [FRAME.bmp]        (default /tmp/velaro-frame.bmp)
#   scripts/try-workflow.sh [--build DIR] --check [SECONDS]  (default 20)
#
# --check runs the same under a virtual X server (Xvfb) and clicks through the
# window with xdotool; then the simulator rewrites the file in place as fast as
# it can, first without and then with a write lock (the way capture software
# holds the file), half of SECONDS each, while the timed refresh runs. It closes
# every error box after a moment, as a user would, and fails if ever more than
# one box is open at a time or the refresh no longer follows the file afterwards.
# A build folder named with --build must hold both programs; the default one is
# built when they are missing.
set -euo pipefail
source "$(dirname "$0")/common.sh"
take_build_option "$@"; set -- "${args[@]}"
[ "${1:-}" = "--check" ] || need_display "or check it without a screen: bash scripts/try-workflow.sh --check"
if [ ! -x "$build/bin/velaro-didav" ] || [ ! -x "$build/bin/webcam-sim" ]; then
  [ "$build_given" = 0 ] || { echo "missing velaro-didav or webcam-sim in $build" >&2; exit 1; }
  bash "$root/scripts/build.sh" --program  # what the run command builds
fi
# The field of samples/starfield.bmp: one bright star that never saturates.
field=(-W 320 -H 240 --stars 15 --seed 3 --no-saturate)

if [ "${1:-}" != "--check" ]; then
  frame=$(realpath -m "${1:-/tmp/velaro-frame.bmp}")
  "$build/bin/webcam-sim" "${field[@]}" --in-place --interval 500 -q "$frame" &
  sim=$!
  trap 'kill $sim 2>/dev/null || true; wait $sim 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -s "$frame" ] && break; sleep 0.1; done
  echo "webcam-sim writes $frame every 500 ms."
  echo "In the window: Open Bitmap -> $frame (type it; the dialog starts in the current folder),"
  echo "Look for Bright Stars, Scan Intensity Diagramm, Timerrefresh."
  rc=0; "$build/bin/velaro-didav" || rc=$?
  exit $rc
fi

# ---- --check ----
seconds=${2:-20}
rerun_in_xvfb --build "$build" "$@"
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
export XDG_RUNTIME_DIR=$tmp
frame=$tmp/frame.bmp

# Ids of the visible boxes: windows titled exactly "Velaro Didav" (the main
# window's title has a trailing blank).
boxes() { xdotool search --onlyvisible --name '^Velaro Didav$' 2>/dev/null || true; }
count() { boxes | grep -c . || true; }
# Closes the box with the given id by its default button, as a click on "OK" would.
close_box() { xdotool windowfocus --sync "$1" 2>/dev/null && xdotool key --clearmodifiers Return || true; }
# Clicks the window at (x, y) of its client area.
click() { xdotool mousemove $((wx + $1)) $((wy + $2)) click 1; sleep 0.4; }

"$build/bin/webcam-sim" "${field[@]}" --once --start 9 -q "$frame"
"$build/bin/velaro-didav" >"$tmp/program.log" 2>&1 &
program=$!
for _ in $(seq 100); do
  win=$(xdotool search --onlyvisible --name '^Velaro Didav $' 2>/dev/null | head -1) && [ -n "$win" ] && break
  sleep 0.2
done
[ -n "${win:-}" ] || { echo "velaro-didav opened no window" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$win")"
wx=$X; wy=$Y

# The session as the user starts it.
click 828 380                                      # Open Bitmap
xdotool type --delay 10 "$frame"; xdotool key Return; sleep 0.6
click 828 428                                      # Look for Bright Stars
id=$(boxes | head -1)
[ -n "$id" ] || { echo "no result box after Look for Bright Stars" >&2; exit 1; }
close_box "$id"; sleep 0.3
click 828 332                                      # Scan Intensity Diagramm
click 828 576                                      # Timerrefresh
[ "$(count)" -eq 0 ] || { echo "a box is open before the refresh run" >&2; exit 1; }
import -window root -crop 401x273+$((wx + 712))+$((wy + 32)) +repage "$tmp/before.png"

# Watches the boxes for $1 seconds: records the most open at once and closes
# each after about 0.4 s. Prints "MOST SEEN".
watch_boxes() {
  local end=$((SECONDS + $1)) most=0 seen=0 n id last=""
  while [ $SECONDS -lt $end ]; do
    n=$(count); [ "$n" -gt "$most" ] && most=$n
    id=$(boxes | head -1)
    if [ -n "$id" ]; then
      [ "$id" != "$last" ] && seen=$((seen + 1)) && last=$id
      sleep 0.4; n=$(count); [ "$n" -gt "$most" ] && most=$n
      close_box "$id"
    fi
    sleep 0.1
  done
  echo "$most $seen"
}
half=$(( (seconds + 1) / 2 ))
fail=0
for mode in "--in-place" "--lock"; do
  "$build/bin/webcam-sim" "${field[@]}" $mode --fast -q "$frame" &
  sim=$!
  read -r most seen < <(watch_boxes "$half")
  kill $sim; wait $sim 2>/dev/null || true
  echo "webcam-sim $mode --fast for ${half} s: $seen error boxes, at most $most open at a time"
  [ "$most" -le 1 ] || fail=1
  kill -0 $program 2>/dev/null || { echo "velaro-didav ended during the run" >&2; cat "$tmp/program.log" >&2; exit 1; }
done
sleep 0.5
for id in $(boxes); do close_box "$id"; done
sleep 0.3

# The refresh carries on: a sharp frame shows up in "Aktuelles Bild".
"$build/bin/webcam-sim" "${field[@]}" --once --start 10 -q "$frame"
sleep 1.6  # past the second the refresh waits after an error box, then a tick
import -window root -crop 401x273+$((wx + 712))+$((wy + 32)) +repage "$tmp/after.png"
# Height of the centre bar: blue pixels in column 200 (the scan point is on the star).
bar() { convert "$1" -crop 1x256+200+0 +repage -fill white +opaque '#0000ff' -fill black -opaque '#0000ff' \
          -format '%[fx:int(h*(1-mean)+0.5)]' info:; }
echo "centre bar before the run: $(bar "$tmp/before.png"), after a sharp frame: $(bar "$tmp/after.png") (its red byte: 237)"
[ "$(bar "$tmp/after.png")" -eq 237 ] || { echo "the refresh did not pick up the last frame" >&2; fail=1; }
[ "$(count)" -eq 0 ] || { echo "an error box is still open" >&2; fail=1; }

click 828 524                                      # Close
rc=0; wait $program || rc=$?
echo "velaro-didav ended with exit code $rc"
[ $rc -eq 0 ] && [ $fail -eq 0 ]
