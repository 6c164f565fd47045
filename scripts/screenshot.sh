#!/usr/bin/env bash
# Takes docs/screenshot.png: the window under a virtual X server (Xvfb) after
# "Open Bitmap" with samples/starfield.bmp, "Look for Bright Stars", "Scan
# Intensity Diagramm" and "Show/Hide Scanpoint", clicked by the screenshot
# driver (velaro-didav-shot). It first checks that the program itself opens its
# window under plain Xvfb.
#
#   scripts/screenshot.sh [OUTPUT.png]       BUILD_DIR=... to use another build
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=$(realpath -m "${1:-$root/docs/screenshot.png}")
sample=$root/samples/starfield.bmp
for exe in velaro-didav velaro-didav-shot; do
  [ -x "$build/bin/$exe" ] || { echo "missing $build/bin/$exe; build it first" >&2; exit 1; }
done

if [ -z "${VELARO_IN_XVFB:-}" ]; then
  exec env VELARO_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
export XDG_RUNTIME_DIR=$tmp

# Waits up to 20 s for the window named "Velaro Didav " (with its trailing blank);
# prints its geometry as WxH+X+Y.
window_geometry() {
  for _ in $(seq 100); do
    if info=$(xwininfo -name "Velaro Didav " 2>/dev/null) && grep -q "IsViewable" <<<"$info"; then
      w=$(awk '/Width:/ {print $2}' <<<"$info"); h=$(awk '/Height:/ {print $2}' <<<"$info")
      x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info"); y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
      echo "${w}x${h}+${x}+${y}"; return 0
    fi
    sleep 0.2
  done
  return 1
}

# 1. The program as the user starts it: no command line, the window must open.
"$build/bin/velaro-didav" >"$tmp/plain.log" 2>&1 &
plain=$!
geometry=$(window_geometry) || { echo "velaro-didav opened no window" >&2; cat "$tmp/plain.log" >&2; exit 1; }
kill -0 $plain 2>/dev/null || { echo "velaro-didav ended early" >&2; exit 1; }
echo "velaro-didav: window open at $geometry"
kill $plain; wait $plain 2>/dev/null || true

# 2. The scripted session, then the picture of the screen cut to the window.
# The driver closes its window after 15 s, which must end it with exit code 0.
"$build/bin/velaro-didav-shot" "$sample" 15 >"$tmp/shot.log" 2>&1 &
shot=$!
for _ in $(seq 150); do grep -q '^ready' "$tmp/shot.log" && break; sleep 0.2; done
grep -q '^ready' "$tmp/shot.log" || { echo "the driver did not get ready" >&2; cat "$tmp/shot.log" >&2; exit 1; }
sed -n '/^\(message\|error\)/p' "$tmp/shot.log"
geometry=$(window_geometry)
sleep 0.5  # let the last paint reach the screen
mkdir -p "$(dirname "$out")"
import -window root -crop "$geometry" +repage "$out"
echo "wrote $out ($geometry)"
rc=0; wait $shot || rc=$?
[ $rc -eq 0 ] || { echo "velaro-didav-shot ended with exit code $rc" >&2; cat "$tmp/shot.log" >&2; exit 1; }
echo "closing the window ended the program with exit code 0"
