# Sourced by the scripts in this folder: the one way they take their build
# folder, the one way they run themselves under a virtual X server, and where
# a window stands on that server's screen.
#
#   source "$(dirname "$0")/common.sh"
#   take_build_option "$@"; set -- "${args[@]}"   # --build DIR, anywhere; default build
#   rerun_in_xvfb "$@"                             # from here on under Xvfb
#   need_display "or ..."                          # a window needs a screen

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Sets `build` from "--build DIR" or "--build=DIR" (default: build in the tree)
# and `args` to the other arguments, in order. `build_given` says whether one
# was named, for scripts that build a missing program only in their own folder.
take_build_option() {
  build=$root/build build_given=0 args=()
  while (($#)); do
    case "$1" in
      --build) build=$(realpath -m "${2:?--build needs a folder}"); build_given=1; shift ;;
      --build=*) build=$(realpath -m "${1#--build=}"); build_given=1 ;;
      *) args+=("$1") ;;
    esac
    shift
  done
}

# Runs the calling script again, with the same arguments, under xvfb-run with a
# 1280x800 screen; returns at once when it already runs there.
rerun_in_xvfb() {
  [ -n "${VELARO_IN_XVFB:-}" ] && return 0
  exec env VELARO_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
}

# need_display HOW: ends the script, with one line that names HOW to do without
# a screen, when there is no display to open a window on and Qt was not told to
# use a platform of its own (QT_QPA_PLATFORM).
need_display() {
  [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ] && return 0
  echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set): start it from a desktop session, $1" >&2
  exit 1
}

# need_built BUILD PROGRAM...: every program is in BUILD/bin (or, named with a
# folder, such as libexec/velaro-didav/velaro-focus-window, under BUILD), or
# the script ends.
need_built() {
  local build=$1 exe path
  shift
  for exe in "$@"; do
    [[ "$exe" == */* ]] && path=$build/$exe || path=$build/bin/$exe
    [ -x "$path" ] || { echo "missing $path; build it first" >&2; exit 1; }
  done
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
