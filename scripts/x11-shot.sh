# Sourced by the screenshot scripts: the programs they need, the virtual X
# server they run under, and where a window stands on its screen.

# need_built BUILD PROGRAM...: every program is in BUILD/bin, or the script ends.
need_built() {
  local build=$1 exe
  shift
  for exe in "$@"; do
    [ -x "$build/bin/$exe" ] || { echo "missing $build/bin/$exe; build it first" >&2; exit 1; }
  done
}

# in_xvfb SCRIPT ARGS...: runs the script again under a fresh Xvfb of 1280x800,
# unless it already runs under one.
in_xvfb() {
  if [ -z "${VELARO_IN_XVFB:-}" ]; then
    exec env VELARO_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24" "$@"
  fi
}

# window_geometry NAME: waits up to 20 s for the window of that exact name to be
# shown; prints its geometry as WxH+X+Y.
window_geometry() {
  local info w h x y
  for _ in $(seq 100); do
    if info=$(xwininfo -name "$1" 2>/dev/null) && grep -q "IsViewable" <<<"$info"; then
      w=$(awk '/Width:/ {print $2}' <<<"$info"); h=$(awk '/Height:/ {print $2}' <<<"$info")
      x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info"); y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
      echo "${w}x${h}+${x}+${y}"; return 0
    fi
    sleep 0.2
  done
  return 1
}
